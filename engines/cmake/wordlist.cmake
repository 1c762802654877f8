# cmake -DIN=<english.json> -DOUT=<wordlist.inc> -P wordlist.cmake
#
# The recovery phrase uses the standard BIP39 English list. It is read from
# the pinned npm package and accepted only when the list, one word a line,
# has the digest of the published english.txt.
set(_digest 2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda)
file(READ ${IN} _json)
string(JSON _count LENGTH "${_json}")
if(NOT _count EQUAL 2048)
  message(FATAL_ERROR "${IN}: expected 2048 words, found ${_count}")
endif()
set(_text "")
set(_inc "")
math(EXPR _last "${_count} - 1")
foreach(i RANGE ${_last})
  string(JSON _w GET "${_json}" ${i})
  string(APPEND _text "${_w}\n")
  string(APPEND _inc "\"${_w}\",\n")
endforeach()
string(SHA256 _sum "${_text}")
if(NOT _sum STREQUAL _digest)
  message(FATAL_ERROR "${IN}: word list digest ${_sum} is not the standard list's ${_digest}")
endif()
file(WRITE ${OUT}.tmp "${_inc}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
