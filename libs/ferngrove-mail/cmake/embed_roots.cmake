# cmake -DIN=bundle.pem -DOUT=file.cpp -P embed_roots.cmake
# Writes the PEM bundle as a byte array; the library parses it once at first
# use. A bundle with no certificate is a build error, not an empty trust set.
file(READ "${IN}" _pem)
string(FIND "${_pem}" "-----BEGIN CERTIFICATE-----" _at)
if(_at EQUAL -1)
  message(FATAL_ERROR "${IN} holds no certificate")
endif()
file(READ "${IN}" _hex HEX)
string(LENGTH "${_hex}" _n)
math(EXPR _bytes "${_n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _body "${_hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" _body "${_body}")
file(WRITE "${OUT}.tmp"
"// Generated from ${IN} at build time; do not edit.\n"
"#include <cstddef>\n"
"namespace ferngrove::mail::detail {\n"
"extern const unsigned char kBuiltinRootsPem[] = {\n${_body}0x00};\n"
"extern const std::size_t kBuiltinRootsPemSize = ${_bytes};\n"
"}\n")
file(RENAME "${OUT}.tmp" "${OUT}")
