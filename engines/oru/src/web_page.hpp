// What the model is given of a fetched page: its readable text, read with a
// tokenizer that knows comments, quoted attributes, raw-text elements and
// character references (a '>' inside an attribute or a comment must not end
// a tag, or markup leaks into the text), decoded from the page's charset,
// white space folded, and cut to a size a turn can carry.
#pragma once

#include <string>
#include <string_view>

#include "json.hpp"

namespace fg::oru::web {

using json::Value;

inline constexpr size_t kPageTextLimit = 20000;
inline constexpr std::string_view kPageCut = "\n[The page goes on; only its first part is shown.]";

struct PageText {
  std::string title;
  std::string text;
};

// `html` must be valid UTF-8 (see toUtf8).
PageText htmlToText(std::string_view html);

// The body as UTF-8: windows-1252 for the Latin-1 family and US-ASCII, UTF-8
// otherwise, every invalid sequence as U+FFFD. `charset` is the content
// type's parameter or a <meta charset> of the page; empty means UTF-8.
std::string toUtf8(std::string_view bytes, std::string_view charset);

// The charset a content type or the start of an HTML page names, lower case.
std::string charsetOf(std::string_view contentType, std::string_view head);

// The text cut to `limit` bytes at a character boundary, with kPageCut.
std::string cutText(std::string text, size_t limit, bool* cut = nullptr);

// A response as the model may see it: {ok, url, status, contentType, title,
// text, truncated} or {ok: false, error}. `response` is {url, status,
// contentType} as the page received it (the url after the last redirect,
// checked again here); `policy` may set maxChars (at most 100,000).
Value projectResponse(const Value& request, const Value& policy, const Value& response, std::string_view body);

}  // namespace fg::oru::web
