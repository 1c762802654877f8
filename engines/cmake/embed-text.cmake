# cmake -DIN=file -DOUT=file.inc -P embed-text.cmake
# Writes the file as one C++ raw string literal, to be #included where a
# constant of the engine's own text (a catalogue) is defined.
file(READ ${IN} _text)
string(FIND "${_text}" ")fgtext\"" _clash)
if(NOT _clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw string's closing mark")
endif()
file(WRITE ${OUT} "R\"fgtext(${_text})fgtext\"\n")
