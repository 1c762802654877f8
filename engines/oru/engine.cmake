# What only the assistant engine needs beyond its folder: its URL checks use
# the support library's WHATWG parser, built here without ICU (domains that
# need IDNA are refused), and the tool catalogue is its own JSON text,
# compiled in, as is the model catalogue.
if(FG_ENGINE_SIDE STREQUAL "wasm")
  target_sources(fg_oru_core PRIVATE ${_support}/src/url_parse.cpp ${_support}/src/url_host.cpp ${_support}/src/ascii.cpp)
  target_compile_definitions(fg_oru_core PRIVATE FERNGROVE_URL_NO_IDNA=1)
  target_include_directories(fg_oru_core PRIVATE ${_support}/src)
  set(_core fg_oru_core)
else()
  set(_core fg-oru-core)
  if(NOT TARGET ${_core})
    return()
  endif()
  # GCC 12 fails on the actions' coroutines ("array used as initializer"
  # over a braced list held across a suspension); clang, which builds the
  # module, takes them. The native tests cover the rest of the core, and
  # the suites under Node, jsc and Chromium the actions.
  get_target_property(_sources ${_core} SOURCES)
  list(FILTER _sources EXCLUDE REGEX "/actions\\.cpp$")
  set_property(TARGET ${_core} PROPERTY SOURCES ${_sources})
endif()
# The tool catalogue and the model catalogue, each a JSON text of its own.
set(_embedded "")
foreach(_text catalogue models)
  set(_inc ${FG_ENGINES_GEN}/oru/${_text}.inc)
  add_custom_command(OUTPUT ${_inc}
    COMMAND ${CMAKE_COMMAND} -DIN=${FG_ENGINES_ROOT}/oru/src/${_text}.json -DOUT=${_inc}
            -P ${FG_ENGINES_ROOT}/cmake/embed-text.cmake
    DEPENDS ${FG_ENGINES_ROOT}/oru/src/${_text}.json ${FG_ENGINES_ROOT}/cmake/embed-text.cmake)
  list(APPEND _embedded ${_inc})
endforeach()
add_custom_target(${_core}-texts DEPENDS ${_embedded})
add_dependencies(${_core} ${_core}-texts)
# Named outright as well as found by the compiler: a compiler launcher that
# writes the dependency file with paths relative to a base directory
# (ccache's base_dir) names each text under another path than the one this
# command writes, and the build would not rebuild the source that includes
# a changed text until the run after.
set_source_files_properties(${FG_ENGINES_ROOT}/oru/src/tools.cpp PROPERTIES OBJECT_DEPENDS ${FG_ENGINES_GEN}/oru/catalogue.inc)
set_source_files_properties(${FG_ENGINES_ROOT}/oru/src/catalogue.cpp PROPERTIES OBJECT_DEPENDS ${FG_ENGINES_GEN}/oru/models.inc)
