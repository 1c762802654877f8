// libxml2's HTML parser (2.9 here) driven through SAX: no tree is built, and
// the handler sees start tags, end tags and text as the parser settles them.
//
// Two of its habits cost time in proportion to the product of two sizes,
// which a message can make large; both are bounded before they can bite:
//
// - every end tag is looked up in the stack of open elements, so thousands
//   of unclosed elements followed by thousands of stray end tags are
//   quadratic. When the stack is kMaxDepth deep, the run ends (the open
//   elements are reported closed) and a fresh parser goes on from there.
// - every attribute of a start tag is compared with those before it. The
//   input is cut before a start tag with more than kMaxAttributes, which
//   drops the rest as an unclosed tag would.
#include "html.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

namespace ferngrove::mail::detail {
namespace {

constexpr int kMaxDepth = 256;
constexpr size_t kMaxAttributes = 128;

std::string_view view(const xmlChar* s) { return s ? std::string_view(reinterpret_cast<const char*>(s)) : ""; }

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; }

// Index just past the attributes of the start tag whose name begins at
// `at`, or npos once it has more than kMaxAttributes. Quoted values are
// skipped as the parser skips them, so a ">" inside one ends nothing.
size_t past_start_tag(std::string_view html, size_t at) {
  const size_t n = html.size();
  size_t k = at;
  while (k < n && !blank(html[k]) && html[k] != '>') ++k;
  for (size_t count = 0;;) {
    while (k < n && blank(html[k])) ++k;
    if (k >= n || html[k] == '>') return k;
    if (++count > kMaxAttributes) return std::string_view::npos;
    while (k < n && !blank(html[k]) && html[k] != '=' && html[k] != '>') ++k;
    while (k < n && blank(html[k])) ++k;
    if (k >= n || html[k] != '=') continue;
    ++k;
    while (k < n && blank(html[k])) ++k;
    if (k < n && (html[k] == '"' || html[k] == '\'')) {
      size_t close = html.find(html[k], k + 1);
      // Unterminated, the parser drops the quote and reads on as a bogus name.
      if (close != std::string_view::npos) {
        k = close + 1;
        continue;
      }
      ++k;
    }
    while (k < n && !blank(html[k]) && html[k] != '>') ++k;
  }
}

// How much of `html` the parser is given: all of it, or up to the first
// start tag with too many attributes.
size_t parsable_length(std::string_view html) {
  for (size_t i = 0; (i = html.find('<', i)) != std::string_view::npos;) {
    if (html.compare(i, 4, "<!--") == 0) {
      size_t end = html.find("-->", i + 4);
      if (end == std::string_view::npos) break;
      i = end + 3;
    } else if (i + 1 < html.size() && name_start(html[i + 1])) {
      size_t end = past_start_tag(html, i + 1);
      if (end == std::string_view::npos) return i;
      i = end;
    } else {
      ++i;
    }
  }
  return html.size();
}

struct Run {
  HtmlHandler* handler = nullptr;
  htmlParserCtxtPtr ctxt = nullptr;
  std::string_view input;
  size_t resume = std::string_view::npos;  // where the next run starts, when this one was cut short
};

void on_start(void* data, const xmlChar* name, const xmlChar** attributes) {
  auto* run = static_cast<Run*>(data);
  if (run->resume != std::string_view::npos) return;
  run->handler->start(view(name), HtmlAttributes(attributes));
  htmlParserCtxtPtr ctxt = run->ctxt;
  if (ctxt->nameNr < kMaxDepth) return;
  // The parser stands at the end of this start tag (or, for an element it
  // opened itself, before what made it do so).
  const xmlParserInput* in = ctxt->input;
  size_t at = static_cast<size_t>(in->consumed) + static_cast<size_t>(in->cur - in->base);
  if (at < run->input.size() && run->input[at] == '>') at += 1;
  else if (run->input.compare(at, 2, "/>") == 0) at += 2;
  run->resume = std::min(at, run->input.size());
  for (int i = ctxt->nameNr; i-- > 0;) run->handler->end(view(ctxt->nameTab[i]));
  xmlStopParser(ctxt);
}

void on_end(void* data, const xmlChar* name) {
  auto* run = static_cast<Run*>(data);
  if (run->resume == std::string_view::npos) run->handler->end(view(name));
}

void on_text(void* data, const xmlChar* text, int len) {
  auto* run = static_cast<Run*>(data);
  if (run->resume == std::string_view::npos && len > 0)
    run->handler->text(std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(len)));
}

void on_raw(void*, const xmlChar*, int) {}
void on_diagnostic(void*, const char*, ...) {}

// One parser over `input`; where a later run has to start, or npos.
size_t parse_once(std::string_view input, HtmlHandler& handler) {
  htmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.startElement = on_start;
  sax.endElement = on_end;
  sax.characters = on_text;
  sax.ignorableWhitespace = on_text;
  sax.cdataBlock = on_raw;  // script and style content
  htmlParserCtxtPtr ctxt = htmlCreateMemoryParserCtxt(input.data(), static_cast<int>(input.size()));
  if (!ctxt) return std::string_view::npos;
  Run run{&handler, ctxt, input};
  if (ctxt->sax) xmlFree(ctxt->sax);
  ctxt->sax = reinterpret_cast<xmlSAXHandler*>(&sax);
  ctxt->userData = &run;
  // The body was converted to UTF-8 already; a meta tag naming another
  // charset must not make the parser convert it again.
  htmlCtxtUseOptions(ctxt, HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                               HTML_PARSE_IGNORE_ENC);
  xmlSwitchEncoding(ctxt, XML_CHAR_ENCODING_UTF8);
  sax.error = on_diagnostic;
  sax.warning = on_diagnostic;
  sax.fatalError = on_diagnostic;
  htmlParseDocument(ctxt);
  ctxt->sax = nullptr;
  htmlFreeParserCtxt(ctxt);
  return run.resume;
}

}  // namespace

std::optional<std::string_view> HtmlAttributes::find(std::string_view name) const {
  if (!pairs_) return std::nullopt;
  for (const unsigned char* const* p = pairs_; p[0]; p += 2)
    if (view(p[0]) == name) return view(p[1]);
  return std::nullopt;
}

void parse_html(std::string_view html, HtmlHandler& handler) {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  // The parser takes a NUL for the end of its input.
  std::string without_nul;
  if (html.find('\0') != std::string_view::npos) {
    without_nul.reserve(html.size());
    for (char c : html) {
      if (c == '\0') without_nul.append("\xEF\xBF\xBD");
      else without_nul.push_back(c);
    }
    html = without_nul;
  }
  html = html.substr(0, std::min(parsable_length(html), static_cast<size_t>(INT_MAX)));
  while (!html.empty()) {
    size_t resume = parse_once(html, handler);
    if (resume == std::string_view::npos || resume == 0) break;
    html.remove_prefix(resume);
  }
}

}  // namespace ferngrove::mail::detail
