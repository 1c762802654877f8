# The image engine's decoders and encoders, built into the module (and, for
# the core's tests, natively) from Debian's source packages: stb_image,
# stb_image_write and stb_image_resize, libspng with zlib, libwebp and
# giflib. None of them needs setjmp, which wasm32-wasi lacks (libpng's and
# libjpeg-turbo's error paths do). Fetched and checked at configure time
# into the build tree (cmake/debian-source.cmake), never committed.
set(_src ${FG_DEBIAN_SOURCES})
fg_debian_source(libstb 0.0~git20220908.8b5f1f3+ds-1 0daeb4140927e95287abc8395453f21d7c9d9c803d2407f4046d6e3a29e8e813
  "libstb_0.0~git20220908.8b5f1f3+ds.orig.tar.xz=6949c8ff9f86d982cff1b384f1301a731cbaf3b3fa4d1728c7b48a02386d31d8"
  "libstb_0.0~git20220908.8b5f1f3+ds-1.debian.tar.xz=5c10b002873398da74e690c03091e698c8d9aef126e2aa6b082504c648918cbe")
fg_debian_source(libwebp 1.2.4-0.2+deb12u1 d9ed0b59e2010f255c28d0869fd15b31f9b08aed757bfc91862d43aa9ec1aa99
  "libwebp_1.2.4.orig.tar.gz=7bf5a8a28cc69bcfa8cb214f2c3095703c6b73ac5fba4d5480c205331d9494df"
  "libwebp_1.2.4-0.2+deb12u1.debian.tar.xz=69cdba4dfe2e1b34d55fa80c1b29c31cacd40dd183812d6bcca7e508a2f7afcd")
fg_debian_source(giflib 5.2.1-2.5+deb12u1 5206a92fd4a057768f429033a3a80bc1e06453f6c60dfec243d8188fa6ade3f4
  "giflib_5.2.1.orig.tar.gz=31da5562f44c5f15d63340a09a4fd62b48c45620cd302f77a6d9acf0077879bd"
  "giflib_5.2.1-2.5+deb12u1.debian.tar.xz=efa4369de943f7918c2b0b049a125268937ab12039ea6ed01d34ab2125def0df")

set(_gif dgif_lib gif_err gifalloc openbsd-reallocarray)
list(TRANSFORM _gif PREPEND ${_src}/giflib/)
list(TRANSFORM _gif APPEND .c)
file(GLOB _webp ${_src}/libwebp/src/dec/*.c ${_src}/libwebp/src/enc/*.c ${_src}/libwebp/src/dsp/*.c
  ${_src}/libwebp/src/utils/*.c ${_src}/libwebp/src/demux/*.c ${_src}/libwebp/sharpyuv/*.c)
# The vector variants of other machines: wasm32 has none of their headers.
list(FILTER _webp EXCLUDE REGEX "_(neon|sse2|sse41|mips32|mips_dsp_r2|msa)\\.c$")
set(_libs ${_gif} ${_webp} ${FG_ENGINES_ROOT}/image/lib/stb.c)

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
fg_debian_spng()
add_library(${_target} STATIC ${_libs})
target_include_directories(${_target} PUBLIC ${_src}/libstb ${_src}/giflib
  ${_src}/libwebp/src ${_src}/libwebp)
target_link_libraries(${_target} PUBLIC ${FG_SPNG} ${FG_ZLIB})
# Kept libraries built as Debian ships them: their warnings are not ours.
target_compile_options(${_target} PRIVATE -O2 -w)
if(TARGET ${_core})
  target_link_libraries(${_core} PUBLIC ${_target})
endif()
