// HTML as the events of libxml2's HTML parser: what message bodies are read
// with, so tags, attributes, comments, raw-text elements and character
// references are taken the way a browser-grade tokeniser takes them.
#pragma once

#include <optional>
#include <string_view>

namespace ferngrove::mail::detail {

// The attributes of one start tag, as the parser gives them.
class HtmlAttributes {
 public:
  explicit HtmlAttributes(const unsigned char* const* pairs) : pairs_(pairs) {}
  // The value of the first attribute of that (lower-case) name; an empty
  // value for an attribute without one, nothing when it is absent.
  std::optional<std::string_view> find(std::string_view name) const;

 private:
  const unsigned char* const* pairs_;
};

// Events in document order. Names are lower case; text has its character
// references decoded. Every start has its end, also for elements the
// parser closes itself. The content of script and style elements is not
// reported, nor are comments.
class HtmlHandler {
 public:
  virtual ~HtmlHandler() = default;
  virtual void start(std::string_view name, const HtmlAttributes& attributes) = 0;
  virtual void end(std::string_view name) = 0;
  virtual void text(std::string_view text) = 0;
};

// Parses `html` (UTF-8, whatever a meta tag says) and reports it. Work stays
// linear in the input: see html.cpp for the two bounds this takes.
void parse_html(std::string_view html, HtmlHandler& handler);

}  // namespace ferngrove::mail::detail
