// A font as text extraction needs it: how its strings split into codes,
// what each code reads as (ToUnicode, else the encoding's glyph names, else
// a Type 1 program's own encoding) and how far each glyph advances.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "pdf/document.hpp"

namespace fg::reader::pdf {

struct Glyph {
  uint32_t code = 0;
  std::string text;    // UTF-8; empty for a glyph that reads as nothing
  double width = 0;    // advance in text space, before font size and scaling
  bool wordSpace = false;  // the single-byte code 32, which Tw widens
};

class Font {
 public:
  static Font load(const Document& doc, const Object& fontDict);

  std::vector<Glyph> decode(std::string_view bytes) const;
  bool vertical() const { return vertical_; }

 private:
  void readToUnicode(const std::string& cmap);
  void readSimpleEncoding(const Document& doc, const Object& dict);
  void readCompositeWidths(const Document& doc, const Object& descendant);

  bool composite_ = false;
  bool vertical_ = false;
  // Code lengths by leading byte, from the CMap's code space (composite).
  std::vector<std::pair<std::string, std::string>> codespace_;
  std::map<uint32_t, std::string> toUnicode_;
  std::map<uint32_t, uint32_t> cids_;  // code to CID for embedded CMaps
  bool identity_ = true;
  std::string simple_[256];
  double simpleWidths_[256] = {};
  bool hasWidths_ = false;
  std::map<uint32_t, double> cidWidths_;
  double defaultWidth_ = 1000;
  double scale_ = 0.001;  // glyph space to text space (Type 3: its matrix)
};

// The bfchar/bfrange (or cidchar/cidrange) maps and code space of a CMap's
// text, for the font above and tests.
struct CMapData {
  std::vector<std::pair<std::string, std::string>> codespace;  // low, high bytes
  std::map<uint32_t, std::string> unicode;                     // code to UTF-8
  std::map<uint32_t, uint32_t> cids;
};
CMapData parseCMap(std::string_view text);

}  // namespace fg::reader::pdf
