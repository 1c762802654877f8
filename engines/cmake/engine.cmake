# fg_engine(<name> [SODIUM] [LIBS <wasm targets>...] [NATIVE_LIBS <targets>...]
#           [TEST_MODULES <module>...])
#
# One engine folder, engines/<name>/, laid out as
#
#   src/*.cpp, src/<family>/*.cpp   the engine's rules (its core)
#   src/**/exports*.cpp             its boundary: the FG_EXPORT operations
#   *.ts                            its script side (index.ts loads the module)
#   tests/*_test.cpp                the core's gtest suite, compiled natively
#   tests/suite.mjs                 its cases under Node, jsc and Chromium
#   engine.cmake                    (optional) what only this engine needs
#
# This file is included by both builds of the engines: the wasm32 project
# (engines/wasm, FG_ENGINES_WASM set) makes the module ferngrove_<name>.wasm
# from the core and the exports, and each TEST_MODULES entry <module> from
# tests/<module>.cpp and the core (test-only modules the suites load beside
# the engine, never shipped); the outer project makes the native core
# `fg-<name>-core` and its tests `fg-<name>-core-tests` where tests/*_test.cpp
# exist (a core without them is compiled for wasm32 only) and the support
# library is built, and the ctest entries
# engines.<name>.node, .jsc and .chromium (where tests/suite.mjs exists).
#
# SODIUM links libsodium on both sides (Debian's source in the module,
# the system library natively); LIBS are further wasm32 targets, NATIVE_LIBS
# further native ones. Generated sources go to ${FG_ENGINES_GEN}/<name>,
# which both sides put on the core's include path. engine.cmake, when there,
# is included after the targets exist, with FG_ENGINE (the name) and
# FG_ENGINE_SIDE ("wasm" or "native") set.
#
# The engines' list is engines/engines.cmake, one fg_engine line each.

set(FG_ENGINES_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
get_filename_component(FG_ENGINES_ROOT ${FG_ENGINES_ROOT} ABSOLUTE)

# An engine's core and boundary sources, split by name.
function(_fg_engine_sources name core_var exports_var)
  file(GLOB_RECURSE _all CONFIGURE_DEPENDS ${FG_ENGINES_ROOT}/${name}/src/*.cpp)
  set(_exports ${_all})
  list(FILTER _exports INCLUDE REGEX "/exports[^/]*\\.cpp$")
  list(FILTER _all EXCLUDE REGEX "/exports[^/]*\\.cpp$")
  set(${core_var} ${_all} PARENT_SCOPE)
  set(${exports_var} ${_exports} PARENT_SCOPE)
endfunction()

function(fg_engine name)
  cmake_parse_arguments(E "SODIUM" "" "LIBS;NATIVE_LIBS;TEST_MODULES" ${ARGN})
  set(_dir ${FG_ENGINES_ROOT}/${name})
  if(NOT IS_DIRECTORY ${_dir}/src)
    message(FATAL_ERROR "fg_engine(${name}): ${_dir}/src is missing")
  endif()
  _fg_engine_sources(${name} _core _exports)
  if(NOT _exports)
    message(FATAL_ERROR "fg_engine(${name}): no src/**/exports*.cpp, so the module would export nothing")
  endif()
  set(_gen ${FG_ENGINES_GEN}/${name})
  file(MAKE_DIRECTORY ${_gen})
  set_property(GLOBAL APPEND PROPERTY FG_ENGINES ${name})
  set_property(GLOBAL APPEND PROPERTY FG_ENGINE_TEST_MODULES ${E_TEST_MODULES})

  if(FG_ENGINES_WASM)
    set(_libs fg_engine_common ${E_LIBS})
    if(E_SODIUM)
      list(APPEND _libs sodium)
    endif()
    # The core is a library even where only the module uses it, so test
    # modules link the same rules the module does.
    if(_core)
      add_library(fg_${name}_core STATIC ${_core})
      target_compile_options(fg_${name}_core PRIVATE ${FG_WASM_CXX_FLAGS})
      set(_scope PUBLIC)
    else()
      add_library(fg_${name}_core INTERFACE)
      set(_scope INTERFACE)
    endif()
    target_include_directories(fg_${name}_core ${_scope} ${_dir}/src ${_gen})
    target_link_libraries(fg_${name}_core ${_scope} ${_libs})
    if(E_SODIUM)
      target_compile_definitions(fg_${name}_core ${_scope} SODIUM_STATIC=1)
    endif()
    add_executable(ferngrove_${name} ${_exports})
    set(_modules ferngrove_${name})
    foreach(_m IN LISTS E_TEST_MODULES)
      add_executable(${_m} ${_dir}/tests/${_m}.cpp)
      list(APPEND _modules ${_m})
    endforeach()
    foreach(_m IN LISTS _modules)
      target_compile_options(${_m} PRIVATE ${FG_WASM_CXX_FLAGS})
      # The objects of the core a module's exports reach, the bulk memory
      # routines and sbrk in place of wasi-libc's and the allocation
      # functions in place of libc++'s.
      target_link_libraries(${_m} PRIVATE fg_${name}_core fg_bulk_memory fg_sbrk fg_new)
      target_link_options(${_m} PRIVATE ${FG_WASM_LINK_FLAGS})
      set_target_properties(${_m} PROPERTIES SUFFIX .wasm)
      install(TARGETS ${_m} RUNTIME DESTINATION .)
    endforeach()
    set(FG_ENGINE_SIDE wasm)
  else()
    file(GLOB _suite CONFIGURE_DEPENDS ${_dir}/tests/suite.mjs)
    if(_suite)
      _fg_engine_suites(${name} "${E_TEST_MODULES}")
    endif()
    file(GLOB _tests CONFIGURE_DEPENDS ${_dir}/tests/*_test.cpp)
    if(_core AND _tests AND TARGET ferngrove-support)
      add_library(fg-${name}-core STATIC ${_core})
      target_include_directories(fg-${name}-core PUBLIC ${_dir}/src ${_gen})
      target_link_libraries(fg-${name}-core PUBLIC fg-engine-common ${E_NATIVE_LIBS})
      if(E_SODIUM)
        target_link_libraries(fg-${name}-core PUBLIC PkgConfig::FG_SODIUM)
      endif()
      fg_warnings(fg-${name}-core)
      fg_gtest(fg-${name}-core-tests SOURCES ${_tests} LIBS fg-${name}-core)
      # For cases that compare with what a script engine writes.
      target_compile_definitions(fg-${name}-core-tests PRIVATE FG_NODE="${FG_NODE}")
    endif()
    set(FG_ENGINE_SIDE native)
  endif()

  if(EXISTS ${_dir}/engine.cmake)
    set(FG_ENGINE ${name})
    include(${_dir}/engine.cmake)
  endif()
endfunction()

# The engine's suite under V8 (Node), JavaScriptCore (the webview's engine)
# and Chromium (a real page, the module streamed as application/wasm).
function(_fg_engine_suites name test_modules)
  set(_paths "")
  foreach(_m IN LISTS test_modules)
    list(APPEND _paths ${FG_ENGINES_WASM_OUT}/${_m}.wasm)
  endforeach()
  set(_tests ${FG_ENGINES_ROOT}/tests)
  add_test(NAME engines.${name}.node
    COMMAND ${FG_NODE} ${_tests}/run-node.mjs ${FG_ENGINES_DIST} ${name} ${_paths})
  add_test(NAME engines.${name}.chromium
    COMMAND ${FG_NODE} ${_tests}/chromium.mjs ${FG_ENGINES_DIST} ${name} ${_paths})
  set_tests_properties(engines.${name}.node engines.${name}.chromium PROPERTIES TIMEOUT 300)
  if(FG_JSC)
    add_test(NAME engines.${name}.jsc
      COMMAND ${FG_JSC} -m ${_tests}/run-jsc.mjs -- ${FG_ENGINES_DIST} ${name} ${_paths})
    set_tests_properties(engines.${name}.jsc PROPERTIES TIMEOUT 300)
  endif()
endfunction()
