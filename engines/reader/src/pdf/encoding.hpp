// Characters from PDF bytes: text strings (UTF-16BE or UTF-8 with their
// byte-order marks, else PDFDocEncoding), glyph names as fonts' encodings
// give them, and the single-byte encodings fonts start from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fg::reader::pdf {

void appendUtf8(std::string& out, uint32_t cp);

// A text string (the document information, outline titles) as UTF-8.
std::string textString(std::string_view bytes);

// The characters a glyph name stands for ("a", "uni00E9", "u1F600",
// "f_f_i", "a.sc"); empty when the name is not known.
std::string glyphText(std::string_view name);

enum class BaseEncoding { Standard, WinAnsi, MacRoman, PdfDoc };
// The character of a code in a base encoding, or 0.
uint32_t baseCharacter(BaseEncoding e, uint8_t code);
// The glyph name list a base encoding's code reaches, for /Differences to
// override; kept as characters (see glyphText).
std::string baseText(BaseEncoding e, uint8_t code);

}  // namespace fg::reader::pdf
