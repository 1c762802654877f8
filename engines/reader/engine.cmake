# The reader engine's Flate decoder: libdeflate, from Debian's source in the
# module (the digests are pinned in engines/CMakeLists.txt) and the system's
# library in the native core. Signature marks arrive as PNG: libspng with
# zlib, from Debian's sources on both sides (the same packages the image
# engine pins in image/engine.cmake); zlib's streaming deflate also
# compresses the marks, a row at a time.
if(FG_ENGINE_SIDE STREQUAL "wasm")
  set(_ld ${FG_LIBDEFLATE_DIR}/lib)
  add_library(fg_libdeflate STATIC
    ${_ld}/deflate_decompress.c ${_ld}/zlib_decompress.c ${_ld}/adler32.c ${_ld}/crc32.c ${_ld}/utils.c)
  target_include_directories(fg_libdeflate PUBLIC ${FG_LIBDEFLATE_DIR})
  target_compile_options(fg_libdeflate PRIVATE -O2 -Wno-everything)
  target_link_libraries(fg_reader_core PUBLIC fg_libdeflate)
elseif(TARGET fg-reader-core)
  pkg_check_modules(FG_LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
  target_link_libraries(fg-reader-core PUBLIC PkgConfig::FG_LIBDEFLATE)
endif()

if(FG_ENGINE_SIDE STREQUAL "wasm")
  fg_debian_spng()
  target_link_libraries(fg_reader_core PUBLIC ${FG_SPNG})
elseif(TARGET fg-reader-core)
  fg_debian_spng()
  target_link_libraries(fg-reader-core PUBLIC ${FG_SPNG})
endif()
