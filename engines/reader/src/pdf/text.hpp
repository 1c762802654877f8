// A page's text in the order its content draws it: glyphs are placed with
// the text and graphics state, a gap wider than a tenth of the font size
// starts a new word and a move off the baseline a new line, which is how
// poppler's pdftotext -raw and pdf.js read the same content.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "pdf/document.hpp"
#include "pdf/font.hpp"

namespace fg::reader::pdf {

// Fonts read once per document, by object number, across its pages.
using FontCache = std::unordered_map<uint32_t, std::unique_ptr<Font>>;

// Lines separated by "\n", words by one space; no trailing line feed.
std::string pageText(const Document& doc, const Page& page, FontCache& fonts);

}  // namespace fg::reader::pdf
