#include "note_text.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "ferngrove/support/utf8.hpp"

namespace fg::store::files {
namespace {

namespace utf8 = ferngrove::support::utf8;

struct CodeRange {
  char32_t from, to;
};
#include "word_chars.inc"

using Text = std::u32string;
using View = std::u32string_view;
using Span = std::pair<size_t, size_t>;
constexpr size_t npos = View::npos;

template <size_t N>
bool inRanges(const CodeRange (&table)[N], char32_t c) {
  auto it = std::upper_bound(std::begin(table), std::end(table), c, [](char32_t v, const CodeRange& r) { return v < r.from; });
  return it != std::begin(table) && c <= std::prev(it)->to;
}

// White space as the page's patterns and trim() know it.
bool isSpace(char32_t c) {
  return c == 32 || (c >= 9 && c <= 13) || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 ||
         c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000 || c == 0xfeff;
}
bool isBlank(char32_t c) { return c == ' ' || c == '\t'; }
bool isLineEnd(char32_t c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }
bool isDigit(char32_t c) { return c >= '0' && c <= '9'; }
bool isHex(char32_t c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool letterOrDigit(char32_t c) { return inRanges(kLettersDigits, c); }
bool tagFirst(char32_t c) { return c == '_' || letterOrDigit(c) || inRanges(kMarks, c); }
bool tagRest(char32_t c) { return c == '/' || c == '-' || tagFirst(c); }
bool oneOf(char32_t c, View set) { return set.find(c) != npos; }

Text decode(std::string_view s) {
  Text out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(utf8::decode(s, i));
  return out;
}

std::string encode(View s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) utf8::append(out, c);
  return out;
}

View trim(View s) {
  size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Calls line(from, text) for every line, without its line break.
template <typename F>
void eachLine(View text, F&& line) {
  for (size_t from = 0;;) {
    size_t end = text.find(U'\n', from);
    if (end == npos) {
      line(from, text.substr(from));
      return;
    }
    line(from, text.substr(from, end - from));
    from = end + 1;
  }
}

// ---- code: fenced blocks and inline spans, where markup is text ----

// A line of blanks and then three or more backticks or tildes opens or
// closes a fence.
bool isFenceLine(View line) {
  size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  if (i + 2 >= line.size() || (line[i] != '`' && line[i] != '~')) return false;
  return line[i + 1] == line[i] && line[i + 2] == line[i];
}

// A run of backticks closed by a run of the same length.
void inlineCode(View line, size_t offset, std::vector<Span>& out) {
  size_t i = 0;
  while (i < line.size()) {
    size_t open = line.find(U'`', i);
    if (open == npos) return;
    size_t run = open;
    while (run < line.size() && line[run] == '`') ++run;
    View ticks = line.substr(open, run - open);
    size_t close = line.find(ticks, run);
    while (close != npos &&
           ((close + ticks.size() < line.size() && line[close + ticks.size()] == '`') || line[close - 1] == '`')) {
      size_t skip = close;
      while (skip < line.size() && line[skip] == '`') ++skip;
      close = line.find(ticks, skip);
    }
    if (close == npos) return;
    out.emplace_back(offset + open, offset + close + ticks.size());
    i = close + ticks.size();
  }
}

std::vector<Span> codeSpans(View text) {
  std::vector<Span> spans;
  std::optional<size_t> fenceFrom;
  eachLine(text, [&](size_t from, View line) {
    if (isFenceLine(line)) {
      if (!fenceFrom) {
        fenceFrom = from;
      } else {
        spans.emplace_back(*fenceFrom, from + line.size());
        fenceFrom.reset();
      }
      return;
    }
    if (!fenceFrom) inlineCode(line, from, spans);
  });
  // An unclosed fence runs to the end of the text.
  if (fenceFrom) spans.emplace_back(*fenceFrom, text.size());
  return spans;
}

bool overlaps(const std::vector<Span>& spans, size_t from, size_t to) {
  auto it = std::partition_point(spans.begin(), spans.end(), [&](const Span& s) { return s.second <= from; });
  return it != spans.end() && it->first < to;
}

// ---- tags: "#name" and "#[name with spaces]" ----

// Where the name read after a "#" at `at` ends.
std::optional<size_t> tagNameEnd(View text, size_t at) {
  if (at < text.size() && text[at] == '[') {
    size_t end = text.find(U']', at + 1);
    View name = end == npos ? View() : text.substr(at + 1, end - at - 1);
    if (trim(name).empty() || name.find_first_of(U"\n[]") != npos) return std::nullopt;
    return end + 1;
  }
  if (at >= text.size() || !tagFirst(text[at])) return std::nullopt;
  size_t end = at + 1;
  while (end < text.size() && tagRest(text[end])) ++end;
  // A trailing "/" or "." ends a sentence, not a name.
  while (end > at + 1 && (text[end - 1] == '/' || text[end - 1] == '.')) --end;
  return end;
}

// The tags of a text, outside code; a "#" follows the line's start, white
// space or an opening bracket or quote.
std::vector<Span> findTags(View text) {
  const std::vector<Span> code = codeSpans(text);
  std::vector<Span> out;
  eachLine(text, [&](size_t from, View line) {
    for (size_t i = line.find(U'#'); i != npos; i = line.find(U'#', i)) {
      size_t at = from + i;
      bool mayStart = i == 0 || isSpace(text[at - 1]) || oneOf(text[at - 1], U"([{'\"");
      auto end = mayStart ? tagNameEnd(text, at + 1) : std::nullopt;
      if (end && !overlaps(code, at, *end)) {
        out.emplace_back(at, *end);
        i = *end - from;
      } else {
        i += 1;
      }
    }
  });
  return out;
}

// ---- links ----

// "[[target]]" becomes the target, "[[target|shown]]" the shown text.
Text unwrapWikiLinks(View s) {
  Text out;
  size_t copied = 0;
  for (size_t i = s.find(U"[["); i != npos; i = s.find(U"[[", i)) {
    size_t t = i + 2, te = t;
    while (te < s.size() && !oneOf(s[te], U"[]|\n")) ++te;
    size_t end = npos;
    std::optional<View> shown;
    if (te > t && te < s.size() && s[te] == '|') {
      size_t se = te + 1;
      while (se < s.size() && !oneOf(s[se], U"[]\n")) ++se;
      if (se + 1 < s.size() && s[se] == ']' && s[se + 1] == ']') {
        shown = s.substr(te + 1, se - te - 1);
        end = se + 2;
      }
    } else if (te > t && te + 1 < s.size() && s[te] == ']' && s[te + 1] == ']') {
      end = te + 2;
    }
    if (end == npos) {
      ++i;
      continue;
    }
    out.append(s.substr(copied, i - copied));
    out.append(shown ? *shown : s.substr(t, te - t));
    copied = i = end;
  }
  out.append(s.substr(copied));
  return out;
}

// Where the wiki links that end a line begin (with the blanks before
// them), or the line's length when it does not end in one.
size_t trailingLinksStart(View s) {
  size_t e = s.size();
  while (e > 0 && isBlank(s[e - 1])) --e;
  size_t start = npos;
  while (e >= 4 && s[e - 1] == ']' && s[e - 2] == ']') {
    size_t c = e - 2;
    while (c > 0 && !oneOf(s[c - 1], U"[]\n")) --c;
    if (c < 2 || s[c - 1] != '[' || s[c - 2] != '[') break;
    e = c - 2;
    while (e > 0 && isBlank(s[e - 1])) --e;
    start = e;
  }
  return start == npos ? s.size() : start;
}

Text collapseBlanks(View s) {
  Text out;
  for (size_t i = 0; i < s.size();) {
    size_t run = i;
    while (run < s.size() && isBlank(s[run])) ++run;
    if (run - i >= 2) {
      out.push_back(' ');
      i = run;
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

// Links and tags are what a note points at, not its name: tags are left
// out, wiki links after the name are dropped and those inside it keep their
// text. A line of links and tags alone keeps their text.
Text withoutLinkMarkup(View line) {
  Text s(line);
  auto tags = findTags(line);
  for (auto it = tags.rbegin(); it != tags.rend(); ++it) s.erase(it->first, it->second - it->first);
  View named = View(s).substr(0, trailingLinksStart(s));
  Text text = unwrapWikiLinks(trim(named).empty() ? View(s) : named);
  if (!trim(text).empty()) return collapseBlanks(text);
  Text linked = unwrapWikiLinks(line);
  Text out;
  for (size_t i = 0; i < linked.size();) {
    if (linked[i] != '#') {
      out.push_back(linked[i++]);
      continue;
    }
    size_t close = i + 1 < linked.size() && linked[i + 1] == '[' ? linked.find(U']', i + 2) : npos;
    if (close != npos) {
      out.append(View(linked).substr(i + 2, close - i - 2));
      i = close + 1;
    } else {
      ++i;
    }
  }
  return out;
}

// ---- marks around the title's words ----

// "[text](url)" and "![text](url)" become their text; the match at `i`
// ends at *end.
std::optional<View> linkText(View s, size_t i, size_t* end) {
  size_t open = s[i] == '!' ? i + 1 : i;
  if (open >= s.size() || s[open] != '[') return std::nullopt;
  size_t close = s.find(U']', open + 1);
  if (close == npos || close + 1 >= s.size() || s[close + 1] != '(') return std::nullopt;
  size_t paren = s.find(U')', close + 2);
  if (paren == npos) return std::nullopt;
  *end = paren + 1;
  return s.substr(open + 1, close - open - 1);
}

bool runOf(View s, size_t at, char32_t c, size_t k) {
  if (at + k > s.size()) return false;
  for (size_t j = 0; j < k; ++j)
    if (s[at + j] != c) return false;
  return true;
}

// "*a*", "**a**", "***a***" and the same with "_": the shortest closing run
// of the opening's length after a non-blank, the longest opening first.
std::optional<View> emphasis(View s, size_t i, size_t* end) {
  char32_t c = s[i];
  if (c != '*' && c != '_') return std::nullopt;
  size_t run = 0;
  while (run < 3 && i + run < s.size() && s[i + run] == c) ++run;
  for (size_t k = run; k >= 1; --k) {
    size_t b = i + k;
    if (b >= s.size() || isSpace(s[b])) continue;
    for (size_t q = b + 1; q < s.size() && !isLineEnd(s[q]); ++q) {
      if (!isSpace(s[q]) && runOf(s, q + 1, c, k)) {
        *end = q + 1 + k;
        return s.substr(b, q + 1 - b);
      }
    }
    if (runOf(s, b + 1, c, k)) {
      *end = b + 1 + k;
      return s.substr(b, 1);
    }
  }
  return std::nullopt;
}

// "~~a~~": the shortest run of text on the line up to the next "~~".
std::optional<View> strike(View s, size_t i, size_t* end) {
  if (!runOf(s, i, '~', 2)) return std::nullopt;
  for (size_t j = i + 2; j < s.size() && !isLineEnd(s[j]); ++j) {
    if (runOf(s, j + 1, '~', 2)) {
      *end = j + 3;
      return s.substr(i + 2, j + 1 - (i + 2));
    }
  }
  return std::nullopt;
}

// Backticks around text go; a run of two or more never closed goes too.
std::optional<View> ticks(View s, size_t i, size_t* end) {
  if (s[i] != '`') return std::nullopt;
  size_t run = i;
  while (run < s.size() && s[run] == '`') ++run;
  size_t text = run;
  while (text < s.size() && s[text] != '`') ++text;
  if (text < s.size()) {
    size_t close = text;
    while (close < s.size() && s[close] == '`') ++close;
    *end = close;
    return s.substr(run, text - run);
  }
  if (run - i < 2) return std::nullopt;
  *end = run;
  return View();
}

// Every match of `unwrap` from left to right, each replaced by its text.
template <typename F>
Text replaceAll(View s, F&& unwrap) {
  Text out;
  for (size_t i = 0; i < s.size();) {
    size_t end = 0;
    if (auto kept = unwrap(s, i, &end)) {
      out.append(*kept);
      i = end;
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

Text plainLine(View line) {
  Text marked = withoutLinkMarkup(line);
  View s = trim(marked);
  size_t hashes = 0;
  while (hashes < s.size() && s[hashes] == '#') ++hashes;
  if (hashes >= 1 && hashes <= 6 && (hashes == s.size() || isBlank(s[hashes]))) {
    s.remove_prefix(hashes);
    while (!s.empty() && isBlank(s[0])) s.remove_prefix(1);
  }
  while (!s.empty() && s[0] == '>') {
    s.remove_prefix(1);
    if (!s.empty() && isBlank(s[0])) s.remove_prefix(1);
  }
  size_t mark = 0;
  if (!s.empty() && oneOf(s[0], U"-*+")) {
    mark = 1;
  } else {
    while (mark < s.size() && isDigit(s[mark])) ++mark;
    mark = mark > 0 && mark < s.size() && (s[mark] == '.' || s[mark] == ')') ? mark + 1 : 0;
  }
  if (mark > 0 && mark < s.size() && isBlank(s[mark])) {
    s.remove_prefix(mark);
    while (!s.empty() && isBlank(s[0])) s.remove_prefix(1);
  }
  if (s.size() >= 3 && s[0] == '[' && oneOf(s[1], U" xX") && s[2] == ']') {
    s.remove_prefix(3);
    while (!s.empty() && isBlank(s[0])) s.remove_prefix(1);
  }
  Text t = replaceAll(s, linkText);
  t = replaceAll(t, emphasis);
  t = replaceAll(t, strike);
  t = replaceAll(t, ticks);
  // A rule line ("***", "---") is markup alone.
  if (std::all_of(t.begin(), t.end(), [](char32_t c) { return isSpace(c) || oneOf(c, U"*_~`=-"); })) return {};
  return Text(trim(t));
}

// ---- what is not the note's text ----

// A first block "---" … "---" of template fields.
View withoutFrontMatter(View text) {
  size_t i = 3;
  if (text.substr(0, 3) != U"---") return text;
  while (i < text.size() && isBlank(text[i])) ++i;
  if (i < text.size() && text[i] == '\r') ++i;
  if (i >= text.size() || text[i] != '\n') return text;
  for (size_t q = i + 1; q < text.size(); ++q) {
    size_t p = q;
    if (text[p] == '\r') ++p;
    if (p >= text.size() || text[p] != '\n' || text.substr(p + 1, 3) != U"---") continue;
    p += 4;
    while (p < text.size() && isBlank(text[p])) ++p;
    if (p == text.size()) return View();
    if (text[p] == '\r') ++p;
    if (p < text.size() && text[p] == '\n') return text.substr(p + 1);
  }
  return text;
}

bool isUuidAt(View s, size_t at) {
  if (at + 36 > s.size()) return false;
  for (size_t j = 0; j < 36; ++j) {
    bool dash = j == 8 || j == 13 || j == 18 || j == 23;
    if (dash ? s[at + j] != '-' : !isHex(s[at + j])) return false;
  }
  return true;
}

struct Edit {
  size_t from, to;
  Text insert;
};

// "{{embed ((uuid))}}" or "{{embed [[Title]]}}" at i.
std::optional<Edit> embedAt(View s, size_t i) {
  size_t p = i + 7;
  if (p >= s.size() || !isSpace(s[p])) return std::nullopt;
  while (p < s.size() && isSpace(s[p])) ++p;
  Text insert;
  if (s.substr(p, 2) == U"((" && isUuidAt(s, p + 2) && s.substr(p + 38, 2) == U"))") {
    p += 40;
  } else if (s.substr(p, 2) == U"[[") {
    size_t t = p + 2, te = t;
    while (te < s.size() && !oneOf(s[te], U"[]|\n")) ++te;
    if (te == t) return std::nullopt;
    size_t after = te;
    if (after < s.size() && s[after] == '|') {
      ++after;
      while (after < s.size() && !oneOf(s[after], U"[]\n")) ++after;
    }
    if (s.substr(after, 2) != U"]]") return std::nullopt;
    insert = U"[[" + Text(trim(s.substr(t, te - t))) + U"]]";
    p = after + 2;
  } else {
    return std::nullopt;
  }
  while (p < s.size() && isSpace(s[p])) ++p;
  if (s.substr(p, 2) != U"}}") return std::nullopt;
  return Edit{i, p + 2, std::move(insert)};
}

// References outside code become their block's text, which the title
// never has (empty); an embed of a wiki link becomes the bare link.
Text withoutReferences(View text) {
  const std::vector<Span> code = codeSpans(text);
  std::vector<Edit> edits;
  for (size_t i = text.find(U"{{embed"); i != npos; i = text.find(U"{{embed", i)) {
    auto e = embedAt(text, i);
    if (!e) {
      ++i;
      continue;
    }
    i = e->to;
    if (!overlaps(code, e->from, e->to)) edits.push_back(std::move(*e));
  }
  size_t embeds = edits.size();
  for (size_t i = text.find(U"(("); i != npos; i = text.find(U"((", i)) {
    if (!isUuidAt(text, i + 2) || text.substr(i + 38, 2) != U"))") {
      ++i;
      continue;
    }
    size_t to = i + 40;
    bool inEmbed = std::any_of(edits.begin(), edits.begin() + embeds, [&](const Edit& e) { return i >= e.from && to <= e.to; });
    if (!inEmbed && !overlaps(code, i, to)) edits.push_back(Edit{i, to, {}});
    i = to;
  }
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.from < b.from; });
  Text out;
  size_t at = 0;
  for (const Edit& e : edits) {
    out.append(text.substr(at, e.from - at));
    out.append(e.insert);
    at = e.to;
  }
  out.append(text.substr(at));
  return out;
}

Text withoutComments(View text) {
  Text out;
  size_t at = 0;
  for (size_t open = text.find(U"<!--"); open != npos; open = text.find(U"<!--", at)) {
    size_t close = text.find(U"-->", open + 4);
    if (close == npos) break;
    out.append(text.substr(at, open - at));
    at = close + 3;
  }
  out.append(text.substr(at));
  return out;
}

Text titleOf(View content) {
  Text body = withoutComments(withoutReferences(withoutFrontMatter(content)));
  Text title;
  size_t from = 0;
  while (title.empty() && from <= body.size()) {
    size_t end = std::min(body.find(U'\n', from), body.size());
    View line = View(body).substr(from, end - from);
    from = end + 1;
    if (!trim(line).empty()) title = plainLine(line);
  }
  return title;
}

// The title is on one of the first lines: a long note is read from its
// first 8 KiB (up to a line end) unless a front matter block or an HTML
// comment runs past them.
constexpr size_t kPrefix = 8192;

// Whether the text opens a front matter block ("---" alone on its first
// line) and whether a line "---" closes one somewhere after.
bool opensBlock(std::string_view t) {
  if (!t.starts_with("---")) return false;
  size_t i = 3;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  if (i < t.size() && t[i] == '\r') ++i;
  return i < t.size() && t[i] == '\n';
}
bool closesBlock(std::string_view t) {
  for (size_t at = t.find("\n---"); at != std::string_view::npos; at = t.find("\n---", at + 1)) {
    size_t p = at + 4;
    while (p < t.size() && (t[p] == ' ' || t[p] == '\t')) ++p;
    if (p == t.size()) return true;
    if (t[p] == '\r') ++p;
    if (p < t.size() && t[p] == '\n') return true;
  }
  return false;
}

std::string_view head(std::string_view content) {
  if (content.size() <= kPrefix) return content;
  size_t end = content.find('\n', kPrefix);
  if (end == std::string_view::npos) return content;
  std::string_view prefix = content.substr(0, end);
  size_t opened = prefix.rfind("<!--");
  if (opened != std::string_view::npos && prefix.find("-->", opened) == std::string_view::npos) return content;
  if (opensBlock(prefix) && !closesBlock(prefix)) return content;
  return prefix;
}

// ---- words ----

// Whether a line is "id:: …" or "collapsed:: …", which the page hides.
bool isHiddenPropertyLine(std::string_view line) {
  Text s = decode(line);
  size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  size_t key = i;
  if (i >= s.size() || !(s[i] == '_' || letterOrDigit(s[i]))) return false;
  while (i < s.size() && (oneOf(s[i], U"_.-") || letterOrDigit(s[i]))) ++i;
  Text name = s.substr(key, i - key);
  if (s.substr(i, 2) != U"::") return false;
  View rest = View(s).substr(i + 2);
  bool blanks = std::all_of(rest.begin(), rest.end(), isBlank);
  bool value = !rest.empty() && isBlank(rest[0]) && std::none_of(rest.begin(), rest.end(), isLineEnd);
  if (!blanks && !value) return false;
  for (char32_t& c : name)
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  return name == U"id" || name == U"collapsed";
}

bool fenceLine(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i + 2 < line.size() && (line[i] == '`' || line[i] == '~') && line[i + 1] == line[i] && line[i + 2] == line[i];
}

// After a line's opening marks: a heading's "#"s, quote marks, a list
// bullet or number with its task box.
size_t afterLineMarks(std::string_view t) {
  const size_t end = t.size();
  auto at = [&](size_t i) { return i < end ? t[i] : '\0'; };
  auto blank = [&](size_t i) { return at(i) == ' ' || at(i) == '\t'; };
  size_t i = 0;
  auto skipBlanks = [&] {
    while (blank(i)) ++i;
  };
  skipBlanks();
  size_t hashes = 0;
  while (at(i + hashes) == '#') ++hashes;
  if (hashes >= 1 && hashes <= 6 && blank(i + hashes)) {
    i += hashes;
    skipBlanks();
    return i;
  }
  for (;;) {
    char c = at(i);
    if (c == '>') {
      ++i;
      skipBlanks();
      continue;
    }
    if ((c == '-' || c == '*' || c == '+') && blank(i + 1)) {
      ++i;
      skipBlanks();
      char box = at(i + 1);
      if (at(i) == '[' && (box == ' ' || box == 'x' || box == 'X') && at(i + 2) == ']' && blank(i + 3)) {
        i += 3;
        skipBlanks();
      }
      continue;
    }
    size_t d = i;
    while (at(d) >= '0' && at(d) <= '9') ++d;
    if (d > i && (at(d) == '.' || at(d) == ')') && blank(d + 1)) {
      i = d + 1;
      skipBlanks();
      continue;
    }
    return i;
  }
}

int64_t wordsIn(std::string_view text, size_t from) {
  int64_t n = 0;
  bool inWord = false;
  for (size_t i = from; i < text.size();) {
    bool space = isSpace(utf8::decode(text, i));
    if (!space && !inWord) ++n;
    inWord = !space;
  }
  return n;
}

}  // namespace

std::string titleFromText(std::string_view content) {
  std::string_view first = head(content);
  Text title = titleOf(decode(first));
  if (title.empty() && first.size() < content.size()) title = titleOf(decode(content));
  return encode(title);
}

std::string deriveTitle(std::string_view content) {
  std::string title = titleFromText(content);
  return title.empty() ? std::string(kUntitled) : title;
}

int64_t wordCount(std::string_view content) {
  int64_t n = 0;
  bool inFence = false;
  const bool hasColons = content.find("::") != std::string_view::npos;
  for (size_t from = 0; from <= content.size();) {
    size_t end = std::min(content.find('\n', from), content.size());
    std::string_view line = content.substr(from, end - from);
    from = end + 1;
    if (fenceLine(line)) {
      inFence = !inFence;
    } else if (!inFence && hasColons && line.find("::") != std::string_view::npos && isHiddenPropertyLine(line)) {
      continue;
    }
    n += wordsIn(line, inFence ? 0 : afterLineMarks(line));
  }
  return n;
}

}  // namespace fg::store::files
