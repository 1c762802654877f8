/*
 * Finds the script and style elements of a page whose text stands in the page itself, so that
 * build_table can hash that text. The scan goes from one '<' to the next, steps over comments, has
 * read_attributes find the end of a start tag, then looks for the matching end tag. No tree is
 * built and no error is reported: a comment, start tag or element left open ends the scan, and
 * what was found before it is returned.
 */
#include "ferngrove/embed/builder.hpp"
#include "ferngrove/support/ascii.hpp"

namespace ferngrove::embed {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

using support::ascii::lower;

bool iequals_at(std::string_view s, size_t pos, std::string_view word) {
  // substr throws when pos is past the end, hence the test first; pos equal to the size only gives
  // an empty rest.
  return pos <= s.size() && support::ascii::istarts_with(s.substr(pos), word);
}

// Reads the attributes of a start tag from pos (just after its name) up to
// and including '>'. Returns the position after '>', or npos.
size_t read_attributes(std::string_view s, size_t pos, bool& has_src, bool& has_nonce) {
  has_src = has_nonce = false;
  size_t i = pos;
  while (i < s.size()) {
    while (i < s.size() && (is_space(s[i]) || s[i] == '/')) ++i;
    if (i >= s.size()) return std::string_view::npos;
    if (s[i] == '>') return i + 1;
    size_t name_start = i;
    while (i < s.size() && !is_space(s[i]) && s[i] != '=' && s[i] != '>' && s[i] != '/') ++i;
    std::string name;
    for (size_t k = name_start; k < i; ++k) name.push_back(lower(s[k]));
    if (name == "src") has_src = true;
    if (name == "nonce") has_nonce = true;
    while (i < s.size() && is_space(s[i])) ++i;
    if (i < s.size() && s[i] == '=') {
      ++i;
      while (i < s.size() && is_space(s[i])) ++i;
      if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
        const char q = s[i];
        // A quoted value is skipped in one step, so a '>' inside it, as in title="a>b", does not
        // end the tag.
        const size_t end = s.find(q, i + 1);
        if (end == std::string_view::npos) return std::string_view::npos;
        i = end + 1;
      } else {
        while (i < s.size() && !is_space(s[i]) && s[i] != '>') ++i;
      }
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::vector<InlineElement> inline_elements(std::string_view html) {
  std::vector<InlineElement> out;
  size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.compare(i, 4, "<!--") == 0) {
      const size_t end = html.find("-->", i + 4);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    std::string_view tag;
    if (iequals_at(html, i + 1, "script"))
      tag = "script";
    else if (iequals_at(html, i + 1, "style"))
      tag = "style";
    const size_t after_name = i + 1 + tag.size();
    // The name must end here: "scripts" or "styled" begin with a known name but are other
    // elements.
    if (tag.empty() || after_name >= html.size() ||
        !(is_space(html[after_name]) || html[after_name] == '>' || html[after_name] == '/')) {
      ++i;
      continue;
    }
    bool has_src = false, has_nonce = false;
    const size_t body = read_attributes(html, after_name, has_src, has_nonce);
    if (body == std::string_view::npos) break;
    // Raw text runs to the first "</script" / "</style", whatever the case.
    size_t close = body;
    for (;;) {
      close = html.find("</", close);
      if (close == std::string_view::npos) break;
      const size_t after = close + 2 + tag.size();
      if (iequals_at(html, close + 2, tag) && after < html.size() &&
          (is_space(html[after]) || html[after] == '/' || html[after] == '>'))
        break;
      close += 2;
    }
    if (close == std::string_view::npos) break;
    const bool is_script = tag == "script";
    // A script with src has no text to hash, yet its body was still searched for the end tag, so
    // markup inside it is not taken for elements.
    if (!(is_script && has_src))
      out.push_back({is_script ? HashKind::Script : HashKind::Style,
                     std::string(html.substr(body, close - body)), has_nonce});
    // With a style element holding a{} at the start of the page, body is 7 and close is 10, so the
    // scan resumes at 17, on the '>' of the end tag.
    i = close + 2 + tag.size();
  }
  return out;
}

}  // namespace ferngrove::embed
