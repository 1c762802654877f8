// Rich-text documents (the editor's JSON: {type: "doc", content: [...]})
// to HTML and to plain text, as the editor's own serializer writes them
// for its starter nodes and marks: paragraphs, headings 1–6, lists, quotes,
// code blocks, rules and line breaks; bold, code, italic, strike,
// underline and links. Link addresses with a scheme that could run script
// (javascript:, data:, vbscript: …) are written empty.
#pragma once

#include <string>

#include "base.hpp"

namespace fg::render::text {

Result<std::string> tiptapToHtml(const Value& doc);

// Blocks separated by a blank line, line breaks as "\n".
Result<std::string> tiptapToText(const Value& doc);

// One node of a document (a paragraph, a list …), appended as HTML or as
// text, for callers that hold blocks rather than a whole document.
Status appendNodeHtml(std::string& out, const Value& node);
Status appendNodeText(std::string& out, const Value& node);

// Text and attribute values escaped as a DOM's serialisation escapes them.
void escapeText(std::string& out, std::string_view s);
void escapeAttribute(std::string& out, std::string_view s);

// The address a link may keep: http(s), ftp(s), mailto, tel, callto, sms,
// cid, xmpp and relative addresses; anything else is "".
std::string allowedHref(std::string_view href);

}  // namespace fg::render::text
