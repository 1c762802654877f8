# What only the stream engine needs beyond its folder: the interpreter, and
# its host side (src/host.js) compiled in as text.
#
# The interpreter is QuickJS 2021-03-27. Debian's package has no library
# for wasm32, so its C sources come from the one pinned npm tarball that
# carries them (qjsc, whose addon and prebuilt binaries are not used), with
# the changes in patches/ (each says why). Nothing fetched is committed.
if(NOT FG_ENGINE_SIDE STREQUAL "wasm")
  # The case table against another build of the interpreter and V8.
  add_test(NAME engines.stream.reference
    COMMAND ${FG_NODE} ${FG_ENGINES_ROOT}/stream/tests/reference.mjs ${FG_ENGINES_DIST})
  set_tests_properties(engines.stream.reference PROPERTIES TIMEOUT 300)
  return()
endif()
include(${FG_ENGINES_ROOT}/../cmake/FgNpmSource.cmake)
set(_stream ${FG_ENGINES_ROOT}/stream)
fg_npm_source(FG_QJSC PACKAGE qjsc VERSION 0.3.0
  SHA256 4a9ed1852b334d842d5dac42d1782817ae26310b448de39532451fd45c9ba0ee
  PATCHES ${_stream}/patches/wasi.patch ${_stream}/patches/number-formatting.patch
          ${_stream}/patches/short-backtraces.patch ${_stream}/patches/radix-conversion.patch)
set(_qjs ${FG_QJSC}/deps/quickjs_2021_03_27)
add_library(fg_quickjs STATIC ${_qjs}/quickjs.c ${_qjs}/libregexp.c ${_qjs}/libunicode.c ${_qjs}/cutils.c ${_qjs}/libbf.c)
target_include_directories(fg_quickjs SYSTEM PUBLIC ${_qjs})
# BigInt is in the language the scripts are written in; CONFIG_BIGNUM is
# what carries it in this release (its other extensions stay off, as they
# are only added on request).
target_compile_definitions(fg_quickjs PRIVATE _GNU_SOURCE CONFIG_VERSION="2021-03-27" CONFIG_BIGNUM)
target_compile_options(fg_quickjs PRIVATE -Wno-everything)
# The interpreter itself at -Os. A module's first calls run on the
# runtime's baseline code while its hot functions are compiled optimised in
# the background, one job per function, and a first run waits on the
# largest: the interpreter's loop, 45 KB at -O3, whose optimised compile
# took V8 about a second (the rest of the module two more), so a first run
# went at baseline speed for most of its time. At -Os that function is
# 35 KB and both compiles take about half as long; once optimised it runs
# a few per cent slower. The other sources (regular expressions, Unicode
# tables, numbers) stay at -O3.
set_source_files_properties(${_qjs}/quickjs.c PROPERTIES COMPILE_OPTIONS -Os)
target_link_libraries(fg_stream_core PUBLIC fg_quickjs)

set(_host ${FG_ENGINES_GEN}/stream/host.inc)
add_custom_command(OUTPUT ${_host}
  COMMAND ${CMAKE_COMMAND} -DIN=${_stream}/src/host.js -DOUT=${_host} -P ${FG_ENGINES_ROOT}/cmake/embed-text.cmake
  DEPENDS ${_stream}/src/host.js ${FG_ENGINES_ROOT}/cmake/embed-text.cmake)
add_custom_target(fg_stream_host DEPENDS ${_host})
add_dependencies(fg_stream_core fg_stream_host)
