# The image engine's decoders and encoders, built into the module (and, for
# the core's tests, natively) from Debian's source packages: stb_image,
# stb_image_write and stb_image_resize, libspng with zlib, libwebp and
# giflib. None of them needs setjmp, which wasm32-wasi lacks (libpng's and
# libjpeg-turbo's error paths do). Fetched and checked at configure time
# into the build tree (cmake/fetch-debian-sources.cmake), never committed.
set(_src ${FG_ENGINES_GEN}/../image-src)
execute_process(COMMAND ${CMAKE_COMMAND} -DOUT=${_src}
  "-DPACKAGES=libstb=0.0~git20220908.8b5f1f3+ds-1=0daeb4140927e95287abc8395453f21d7c9d9c803d2407f4046d6e3a29e8e813;libspng=0.7.3-3=05f324accbf40d02f4d284047b9fb792e03481ede86c1425af01e4656c475028;zlib=1:1.2.13.dfsg-1=3fa1e6b2fc525062aa88207dda52fed8e045373c809d362fe8a2bfbf7cf515a8;libwebp=1.2.4-0.2+deb12u1=d9ed0b59e2010f255c28d0869fd15b31f9b08aed757bfc91862d43aa9ec1aa99;giflib=5.2.1-2.5+deb12u1=5206a92fd4a057768f429033a3a80bc1e06453f6c60dfec243d8188fa6ade3f4"
  -P ${FG_ENGINES_ROOT}/cmake/fetch-debian-sources.cmake
  RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "the image engine's sources could not be fetched")
endif()

set(_zlib adler32 crc32 deflate inffast inflate inftrees trees zutil)
list(TRANSFORM _zlib PREPEND ${_src}/zlib/)
list(TRANSFORM _zlib APPEND .c)
set(_gif dgif_lib gif_err gifalloc openbsd-reallocarray)
list(TRANSFORM _gif PREPEND ${_src}/giflib/)
list(TRANSFORM _gif APPEND .c)
file(GLOB _webp ${_src}/libwebp/src/dec/*.c ${_src}/libwebp/src/enc/*.c ${_src}/libwebp/src/dsp/*.c
  ${_src}/libwebp/src/utils/*.c ${_src}/libwebp/src/demux/*.c ${_src}/libwebp/sharpyuv/*.c)
# The vector variants of other machines: wasm32 has none of their headers.
list(FILTER _webp EXCLUDE REGEX "_(neon|sse2|sse41|mips32|mips_dsp_r2|msa)\\.c$")
set(_libs ${_zlib} ${_gif} ${_webp} ${_src}/libspng/spng/spng.c ${FG_ENGINES_ROOT}/image/lib/stb.c)

if(FG_ENGINE_SIDE STREQUAL "wasm")
  set(_target fg_image_libs)
  set(_core fg_image_core)
else()
  set(_target fg-image-libs)
  set(_core fg-image-core)
  # Natively the libraries serve only the core's tests.
  if(NOT TARGET ${_core})
    return()
  endif()
endif()
add_library(${_target} STATIC ${_libs})
target_include_directories(${_target} PUBLIC ${_src}/libstb ${_src}/libspng/spng ${_src}/zlib ${_src}/giflib
  ${_src}/libwebp/src ${_src}/libwebp)
target_compile_definitions(${_target} PRIVATE Z_HAVE_UNISTD_H)
target_compile_definitions(${_target} PUBLIC SPNG_STATIC)
# Kept libraries built as Debian ships them: their warnings are not ours.
target_compile_options(${_target} PRIVATE -O2 -w)
if(TARGET ${_core})
  target_link_libraries(${_core} PUBLIC ${_target})
endif()
