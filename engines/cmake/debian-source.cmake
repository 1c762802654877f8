# fg_debian_source(<package> <version> <dsc sha256> [<file>=<sha256>...])
#
# A source package from Debian for a kept library built into an engine,
# fetched and checked at configure time (cmake/fetch-debian-source.cmake)
# into ${FG_DEBIAN_SOURCES}/<package>, under the build tree, never
# committed: the .dsc pinned by sha256, and the tarballs it lists by theirs.
# Both builds of the engines call it (the outer one first, so the wasm32
# build finds each tree there and checked, and only reads its stamp).
set(_fg_debian_fetch ${CMAKE_CURRENT_LIST_DIR}/fetch-debian-source.cmake)

function(fg_debian_source package version dsc_sha256)
  if(NOT FG_DEBIAN_SOURCES)
    message(FATAL_ERROR "fg_debian_source(${package}): FG_DEBIAN_SOURCES is not set")
  endif()
  string(REPLACE ";" "," _files "${ARGN}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DOUT=${FG_DEBIAN_SOURCES} -DPACKAGE=${package} -DVERSION=${version}
                          -DDSC_SHA256=${dsc_sha256} -DFILES=${_files} -P ${_fg_debian_fetch}
    RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "could not prepare ${package}'s source")
  endif()
endfunction()

# zlib, for the engines that inflate or deflate (image, render): built once
# per side from Debian's source; the target's name is left in FG_ZLIB.
macro(fg_debian_zlib)
  fg_debian_source(zlib 1:1.2.13.dfsg-1 3fa1e6b2fc525062aa88207dda52fed8e045373c809d362fe8a2bfbf7cf515a8
    "zlib_1.2.13.dfsg.orig.tar.bz2=71feb7947e3c00ef125f83b79a4e529bde31171e5babe48b391f06758d1ab0a1"
    "zlib_1.2.13.dfsg-1.debian.tar.xz=f66cf3d4f2d7defcd4d1fd1fb0a11ee39f1e01b42ec7d059c9dc5c1695133c44")
  if(FG_ENGINE_SIDE STREQUAL "wasm")
    set(FG_ZLIB fg_zlib)
  else()
    set(FG_ZLIB fg-zlib)
  endif()
  if(NOT TARGET ${FG_ZLIB})
    set(_fg_zlib adler32 compress crc32 deflate inffast inflate inftrees trees uncompr zutil)
    list(TRANSFORM _fg_zlib PREPEND ${FG_DEBIAN_SOURCES}/zlib/)
    list(TRANSFORM _fg_zlib APPEND .c)
    add_library(${FG_ZLIB} STATIC ${_fg_zlib})
    target_include_directories(${FG_ZLIB} PUBLIC ${FG_DEBIAN_SOURCES}/zlib)
    target_compile_definitions(${FG_ZLIB} PRIVATE Z_HAVE_UNISTD_H)
    # A kept library built as Debian ships it: its warnings are not ours.
    target_compile_options(${FG_ZLIB} PRIVATE -O2 -w)
    set_target_properties(${FG_ZLIB} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
endmacro()

# libspng (with zlib), for the engines that read PNG (image, reader): built
# once per side from Debian's source; the target's name is left in FG_SPNG.
macro(fg_debian_spng)
  fg_debian_source(libspng 0.7.3-3 05f324accbf40d02f4d284047b9fb792e03481ede86c1425af01e4656c475028
    "libspng_0.7.3.orig.tar.gz=a50cadbe808ffda1a7fab17d145f52a23b163f34b3eb3696c7ecb5a52340fc1d"
    "libspng_0.7.3-3.debian.tar.xz=d24b992ef0839350dda99083a0c62a0bb1e403800ba9e9dfcf57754ba297d187")
  fg_debian_zlib()
  if(FG_ENGINE_SIDE STREQUAL "wasm")
    set(FG_SPNG fg_spng)
  else()
    set(FG_SPNG fg-spng)
  endif()
  if(NOT TARGET ${FG_SPNG})
    add_library(${FG_SPNG} STATIC ${FG_DEBIAN_SOURCES}/libspng/spng/spng.c)
    target_include_directories(${FG_SPNG} PUBLIC ${FG_DEBIAN_SOURCES}/libspng/spng)
    target_compile_definitions(${FG_SPNG} PUBLIC SPNG_STATIC)
    target_link_libraries(${FG_SPNG} PUBLIC ${FG_ZLIB})
    target_compile_options(${FG_SPNG} PRIVATE -O2 -w)
    set_target_properties(${FG_SPNG} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
endmacro()
