# What only the render engine needs beyond its folder: the support library's
# ASCII helpers, which the wasm32 build of the JSON layer leaves out; and the
# workbook codecs' kept libraries, zlib and expat, from Debian's source
# packages (cmake/debian-source.cmake), on both sides, so the core's tests
# run the code the module ships.
if(FG_ENGINE_SIDE STREQUAL "wasm")
  target_sources(fg_render_core PRIVATE ${_support}/src/ascii.cpp)
  set(_core fg_render_core)
  set(_expat fg_expat)
else()
  # The workbook codecs against openpyxl, exceljs, LibreOffice and
  # gnumeric (tests/xlsx_checkers.mjs).
  add_test(NAME engines.render.xlsx
    COMMAND ${FG_NODE} ${FG_ENGINES_ROOT}/render/tests/xlsx_checkers.mjs ${FG_ENGINES_DIST})
  set_tests_properties(engines.render.xlsx PROPERTIES TIMEOUT 300)
  set(_core fg-render-core)
  set(_expat fg-expat)
  if(NOT TARGET ${_core})
    return()
  endif()
endif()

fg_debian_zlib()
fg_debian_source(expat 2.5.0-1+deb12u2 6fc87dbd01f49999ed368cfb37c08d35e41348dda2281d60642f3aa14cb77e32
  "expat_2.5.0.orig.tar.gz=ab00ee05c7067fd10a35c5d2a4922ebba746ddd50ff83b79c828da17bbdf1757"
  "expat_2.5.0-1+deb12u2.debian.tar.xz=7e29f5db5067e55193540089ed0f3ec9676704cf79dcea81a9bfb9f49435ae53")
set(_x ${FG_DEBIAN_SOURCES}/expat/expat/lib)
# The configuration expat's own build would write. No XML_DTD: the codecs
# refuse every document type declaration, so parameter entities and
# external subsets have no reader to reach. The hash salt's entropy comes
# from the platform's source (WASI's random_get behind arc4random_buf).
set(_cfg ${FG_ENGINES_GEN}/render/expat-${FG_ENGINE_SIDE})
if(FG_ENGINE_SIDE STREQUAL "wasm")
  set(_entropy "#define HAVE_ARC4RANDOM_BUF 1\n#define _GNU_SOURCE 1\n")
else()
  set(_entropy "#define HAVE_GETRANDOM 1\n")
endif()
file(WRITE ${_cfg}/expat_config.h.new
  "#ifndef EXPAT_CONFIG_H\n#define EXPAT_CONFIG_H 1\n#define BYTEORDER 1234\n${_entropy}"
  "#define HAVE_STDINT_H 1\n#define HAVE_STDLIB_H 1\n#define HAVE_STRING_H 1\n#define HAVE_UNISTD_H 1\n"
  "#define HAVE_SYS_TYPES_H 1\n#define XML_NS 1\n#define XML_CONTEXT_BYTES 1024\n#endif\n")
file(COPY_FILE ${_cfg}/expat_config.h.new ${_cfg}/expat_config.h ONLY_IF_DIFFERENT)
if(NOT TARGET ${_expat})
  add_library(${_expat} STATIC ${_x}/xmlparse.c ${_x}/xmlrole.c ${_x}/xmltok.c)
  target_include_directories(${_expat} PUBLIC ${_x} PRIVATE ${_cfg})
  target_compile_definitions(${_expat} PUBLIC XML_STATIC)
  # A kept library built as Debian ships it: its warnings are not ours.
  target_compile_options(${_expat} PRIVATE -O2 -w)
  set_target_properties(${_expat} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(FG_ENGINE_SIDE STREQUAL "wasm")
    target_sources(${_expat} PRIVATE ${FG_ENGINES_ROOT}/render/lib/expat_env.c)
    target_compile_definitions(${_expat} PRIVATE getenv=fg_expat_getenv)
  endif()
endif()
target_link_libraries(${_core} PUBLIC ${FG_ZLIB} ${_expat})
