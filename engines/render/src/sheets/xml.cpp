/*
 * Reads XML in pieces through expat and escapes text for XML output. A Reader passes element
 * starts, element ends and text to a Handler, with namespace prefixes removed. The handler reports
 * trouble by setting its failure text, which stops the parser, and each feed or finish turns the
 * outcome into a status. Call finish after the last piece, because only then is an incomplete
 * document noticed.
 */
#include "sheets/xml.hpp"

#include <expat.h>

namespace fg::render::sheets::xml {

namespace {

// Drops the prefix: "r:id" becomes "id". The result is a view into the given name.
std::string_view local(const char* name) {
  std::string_view n(name);
  size_t colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

}  // namespace

// What the expat callbacks need. It lives on the heap, so the address given to expat as user data
// stays fixed.
struct Reader::State {
  XML_Parser parser = nullptr;
  Handler* handler = nullptr;
  std::string part;
  bool doctype = false;
  Attributes attrs;
};

// The handler is kept by pointer and must outlive the reader.
Reader::Reader(Handler& h, std::string_view part) : s_(std::make_unique<State>()) {
  s_->handler = &h;
  s_->part = std::string(part);
  s_->parser = XML_ParserCreate(nullptr);
  XML_SetUserData(s_->parser, s_.get());
  XML_SetElementHandler(
      s_->parser,
      [](void* u, const XML_Char* name, const XML_Char** atts) {
        auto* s = static_cast<State*>(u);
        // One list is reused for all elements, so its contents hold only during the start call.
        s->attrs.clear();
        for (size_t i = 0; atts[i]; i += 2) s->attrs.emplace_back(local(atts[i]), std::string_view(atts[i + 1]));
        s->handler->start(local(name), s->attrs);
        if (!s->handler->failure.empty()) XML_StopParser(s->parser, XML_FALSE);
      },
      [](void* u, const XML_Char* name) {
        auto* s = static_cast<State*>(u);
        s->handler->end(local(name));
        if (!s->handler->failure.empty()) XML_StopParser(s->parser, XML_FALSE);
      });
  // Expat may deliver one run of text in several calls, so a handler has to join them. A failure
  // set here takes effect at the next element or in check.
  XML_SetCharacterDataHandler(s_->parser, [](void* u, const XML_Char* t, int n) {
    auto* s = static_cast<State*>(u);
    s->handler->text(std::string_view(t, size_t(n)));
  });
  XML_SetStartDoctypeDeclHandler(s_->parser, [](void* u, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* s = static_cast<State*>(u);
    s->doctype = true;
    // Stops at the start of the declaration, before any entity in it is read.
    XML_StopParser(s->parser, XML_FALSE);
  });
}

Reader::~Reader() {
  if (s_ && s_->parser) XML_ParserFree(s_->parser);
}

// The order matters: a stop from a callback also makes expat return an error, so the doctype and
// the handler's own message are tested first, or both would be reported as malformed XML.
Status Reader::check(int rc) {
  if (s_->doctype)
    return Err{"The workbook's " + s_->part + " declares a document type (and with it entities), which no workbook needs; it was not read."};
  if (!s_->handler->failure.empty()) return Err{s_->handler->failure};
  if (rc == XML_STATUS_ERROR)
    return Err{"The workbook's " + s_->part + " is not well-formed XML (line " +
               std::to_string(XML_GetCurrentLineNumber(s_->parser)) + ": " + XML_ErrorString(XML_GetErrorCode(s_->parser)) + ")."};
  return okStatus();
}

Status Reader::feed(std::string_view piece) {
  return check(XML_Parse(s_->parser, piece.data(), int(piece.size()), XML_FALSE));
}

// The empty final piece tells expat that the input is over, so unclosed elements and an empty
// document become errors.
Status Reader::finish() { return check(XML_Parse(s_->parser, "", 0, XML_TRUE)); }

// Appends t to out, fit for both element text and quoted attributes. Line ends and tabs become
// character references, since a parser would otherwise normalise them.
void escape(std::string& out, std::string_view t) {
  for (size_t i = 0; i < t.size(); ++i) {
    unsigned char c = uint8_t(t[i]);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\r': out += "&#13;"; break;
      case '\n': out += "&#10;"; break;
      case '\t': out += "&#9;"; break;
      default:
        // The remaining control characters are not allowed in XML 1.0, even as references, so they
        // are dropped.
        if (c < 0x20) break;
        // U+FFFE and U+FFFF (EF BF BE, EF BF BF) are not XML characters.
        if (c == 0xEF && i + 2 < t.size() && uint8_t(t[i + 1]) == 0xBF && (uint8_t(t[i + 2]) & 0xFE) == 0xBE) {
          // Skips two bytes here and the third through the loop's own step.
          i += 2;
          break;
        }
        out.push_back(char(c));
    }
  }
}

}  // namespace fg::render::sheets::xml
