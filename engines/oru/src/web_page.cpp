#include "web_page.hpp"

#include <array>
#include <cstdint>

#include "web_gate.hpp"

namespace fg::oru::web {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool startsWithNoCase(std::string_view s, size_t at, std::string_view what) {
  if (s.size() - at < what.size()) return false;
  for (size_t i = 0; i < what.size(); ++i)
    if (lower(s[at + i]) != what[i]) return false;
  return true;
}

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp == 0 || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) cp = 0xfffd;
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xc0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += char(0xe0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3f));
    out += char(0x80 | (cp & 0x3f));
  } else {
    out += char(0xf0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3f));
    out += char(0x80 | ((cp >> 6) & 0x3f));
    out += char(0x80 | (cp & 0x3f));
  }
}

// The named references pages use in running text; the others stay as
// written, which a reader still understands.
struct Named {
  std::string_view name;
  uint32_t cp;
};
constexpr Named kNamed[] = {
    {"amp", '&'},      {"lt", '<'},        {"gt", '>'},       {"quot", '"'},     {"apos", '\''},    {"nbsp", 0xa0},
    {"copy", 0xa9},    {"reg", 0xae},      {"trade", 0x2122}, {"hellip", 0x2026}, {"mdash", 0x2014}, {"ndash", 0x2013},
    {"lsquo", 0x2018}, {"rsquo", 0x2019},  {"ldquo", 0x201c}, {"rdquo", 0x201d}, {"laquo", 0xab},   {"raquo", 0xbb},
    {"bull", 0x2022},  {"middot", 0xb7},   {"deg", 0xb0},     {"euro", 0x20ac},  {"pound", 0xa3},   {"yen", 0xa5},
    {"cent", 0xa2},    {"sect", 0xa7},     {"para", 0xb6},    {"times", 0xd7},   {"divide", 0xf7},  {"plusmn", 0xb1},
    {"frac12", 0xbd},  {"frac14", 0xbc},   {"frac34", 0xbe},  {"eacute", 0xe9},  {"egrave", 0xe8},  {"agrave", 0xe0},
    {"aacute", 0xe1},  {"uuml", 0xfc},     {"ouml", 0xf6},    {"auml", 0xe4},    {"szlig", 0xdf},   {"ccedil", 0xe7},
    {"ntilde", 0xf1},  {"iuml", 0xef},     {"ecirc", 0xea},   {"rarr", 0x2192},  {"larr", 0x2190},  {"shy", 0xad},
    {"zwj", 0x200d},   {"zwnj", 0x200c},   {"thinsp", 0x2009}, {"ensp", 0x2002}, {"emsp", 0x2003},
};

// A character reference at `at` ('&'): its text and its length, or 0.
size_t reference(std::string_view s, size_t at, std::string& out) {
  size_t i = at + 1;
  if (i < s.size() && s[i] == '#') {
    ++i;
    bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
    if (hex) ++i;
    uint32_t cp = 0;
    size_t digits = 0;
    for (; i < s.size() && digits < 8; ++i, ++digits) {
      char c = s[i];
      int d = c >= '0' && c <= '9' ? c - '0' : hex && lower(c) >= 'a' && lower(c) <= 'f' ? lower(c) - 'a' + 10 : -1;
      if (d < 0) break;
      cp = cp * (hex ? 16 : 10) + uint32_t(d);
    }
    if (digits == 0) return 0;
    if (i < s.size() && s[i] == ';') ++i;
    appendUtf8(out, cp > 0x10ffff ? 0xfffd : cp);
    return i - at;
  }
  size_t end = i;
  while (end < s.size() && end - i < 8 && (alpha(s[end]) || (s[end] >= '0' && s[end] <= '9'))) ++end;
  if (end == s.size() || s[end] != ';') return 0;
  std::string_view name = s.substr(i, end - i);
  for (const Named& n : kNamed)
    if (n.name == name) {
      appendUtf8(out, n.cp);
      return end + 1 - at;
    }
  return 0;
}

enum class Kind { Inline, Block, Skip, Title, Pre, Item, Cell, Break, Heading };

Kind kindOf(std::string_view name) {
  static constexpr std::string_view kSkip[] = {"script", "style", "noscript", "template", "svg", "math", "iframe",
                                               "object", "canvas", "select"};
  static constexpr std::string_view kBlock[] = {"p", "div", "section", "article", "header", "footer", "main", "aside",
                                                "nav", "blockquote", "ul", "ol", "dl", "dt", "dd", "table", "tr",
                                                "form", "figure", "figcaption", "address", "hr", "fieldset", "details",
                                                "summary", "body", "html", "caption", "thead", "tbody", "tfoot"};
  for (auto n : kSkip)
    if (n == name) return Kind::Skip;
  if (name == "title") return Kind::Title;
  if (name == "pre" || name == "textarea") return Kind::Pre;
  if (name == "li") return Kind::Item;
  if (name == "td" || name == "th") return Kind::Cell;
  if (name == "br") return Kind::Break;
  if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') return Kind::Heading;
  for (auto n : kBlock)
    if (n == name) return Kind::Block;
  return Kind::Inline;
}

// The text being written: runs of white space become one space, and block
// edges a line break (at most one blank line in a row).
struct Writer {
  std::string out;
  int pendingBreaks = 0;
  bool pendingSpace = false;

  void brk(int n) {
    if (!out.empty() && n > pendingBreaks) pendingBreaks = n;
    pendingSpace = false;
  }
  void ws() { pendingSpace = !out.empty() && pendingBreaks == 0; }
  void flush() {
    if (pendingBreaks) {
      out.append(size_t(pendingBreaks), '\n');
      pendingBreaks = 0;
    } else if (pendingSpace) {
      out += ' ';
    }
    pendingSpace = false;
  }
  void text(std::string_view s) {
    if (s.empty()) return;
    flush();
    out += s;
  }
  // Running text: white space folded, references decoded.
  void run(std::string_view s, bool pre) {
    std::string piece;
    for (size_t i = 0; i < s.size();) {
      char c = s[i];
      if (c == '&') {
        std::string ref;
        if (size_t n = reference(s, i, ref)) {
          if (ref == "\xc2\xa0" && !pre) {
            piece += ' ';
          } else {
            piece += ref;
          }
          i += n;
          continue;
        }
      }
      if (!pre && space(c)) {
        text(piece);
        piece.clear();
        while (i < s.size() && space(s[i])) ++i;
        ws();
        continue;
      }
      if (pre && c == '\n') {
        text(piece);
        piece.clear();
        out += '\n';
        ++i;
        continue;
      }
      if (c == '\r') {
        ++i;
        continue;
      }
      piece += c;
      ++i;
    }
    text(piece);
  }
};

// The end of a tag that starts at `at` ('<'), past quoted attribute values.
size_t tagEnd(std::string_view s, size_t at) {
  char quote = 0;
  for (size_t i = at + 1; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

// Where the raw text of `name` ends: the start of its end tag, or the end.
size_t rawEnd(std::string_view s, size_t from, std::string_view name) {
  for (size_t i = s.find('<', from); i != std::string_view::npos; i = s.find('<', i + 1)) {
    if (i + 2 + name.size() > s.size()) break;
    if (s[i + 1] != '/' || !startsWithNoCase(s, i + 2, name)) continue;
    char after = i + 2 + name.size() < s.size() ? s[i + 2 + name.size()] : '>';
    if (space(after) || after == '>' || after == '/') return i;
  }
  return s.size();
}

uint32_t kWindows1252[32] = {0x20ac, 0x81,   0x201a, 0x192,  0x201e, 0x2026, 0x2020, 0x2021, 0x2c6,  0x2030, 0x160,
                             0x2039, 0x152,  0x8d,   0x17d,  0x8f,   0x90,   0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
                             0x2013, 0x2014, 0x2dc,  0x2122, 0x161,  0x203a, 0x153,  0x9d,   0x17e,  0x178};

std::string trimmed(std::string_view s) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::string toUtf8(std::string_view b, std::string_view charset) {
  std::string out;
  out.reserve(b.size());
  bool latin = charset == "iso-8859-1" || charset == "latin1" || charset == "windows-1252" || charset == "cp1252" ||
               charset == "us-ascii" || charset == "ascii" || charset == "iso-8859-15" || charset == "l1";
  if (latin) {
    for (unsigned char c : b) {
      if (c < 0x80) out += char(c);
      else appendUtf8(out, c < 0xa0 ? kWindows1252[c - 0x80] : c);
    }
    return out;
  }
  size_t i = 0;
  if (b.substr(0, 3) == "\xef\xbb\xbf") i = 3;
  while (i < b.size()) {
    unsigned char c = static_cast<unsigned char>(b[i]);
    if (c < 0x80) {
      // NUL would end the text for some readers; a page never means it.
      out += c ? char(c) : ' ';
      ++i;
      continue;
    }
    size_t n = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    bool good = n && i + n <= b.size();
    uint32_t cp = n == 2 ? c & 0x1f : n == 3 ? c & 0x0f : c & 0x07;
    for (size_t k = 1; good && k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(b[i + k]);
      if ((d & 0xc0) != 0x80) good = false;
      cp = (cp << 6) | (d & 0x3f);
    }
    if (good && ((n == 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff))))
      good = false;
    if (!good) {
      out += "\xef\xbf\xbd";
      ++i;
      // Skip the continuation bytes of the broken sequence as one error.
      while (i < b.size() && (static_cast<unsigned char>(b[i]) & 0xc0) == 0x80) ++i;
      continue;
    }
    out.append(b.substr(i, n));
    i += n;
  }
  return out;
}

std::string charsetOf(std::string_view contentType, std::string_view head) {
  auto after = [](std::string_view s, size_t at) {
    std::string v;
    while (at < s.size() && (s[at] == '"' || s[at] == '\'' || space(s[at]))) ++at;
    while (at < s.size() && (alpha(s[at]) || (s[at] >= '0' && s[at] <= '9') || s[at] == '-' || s[at] == '_'))
      v += lower(s[at++]);
    return v;
  };
  for (std::string_view s : {contentType, head.substr(0, 2048)}) {
    for (size_t i = 0; i + 8 <= s.size(); ++i)
      if (startsWithNoCase(s, i, "charset=")) return after(s, i + 8);
  }
  return {};
}

std::string cutText(std::string text, size_t limit, bool* cut) {
  if (cut) *cut = text.size() > limit;
  if (text.size() <= limit) return text;
  size_t at = limit;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) --at;
  text.resize(at);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  text += kPageCut;
  return text;
}

PageText htmlToText(std::string_view s) {
  Writer w;
  w.out.reserve(s.size() / 4);
  PageText page;
  int preDepth = 0;
  std::array<int, 8> lists{};  // the open lists' next numbers (0: bullets)
  size_t listDepth = 0;
  size_t i = 0;
  while (i < s.size()) {
    size_t lt = s.find('<', i);
    if (lt == std::string_view::npos) lt = s.size();
    if (lt > i) w.run(s.substr(i, lt - i), preDepth > 0);
    i = lt;
    if (i >= s.size()) break;
    // Comments, doctype and processing instructions carry no text.
    if (s.compare(i, 4, "<!--") == 0) {
      size_t end = s.find("-->", i + 4);
      i = end == std::string_view::npos ? s.size() : end + 3;
      continue;
    }
    if (s.compare(i, 9, "<![CDATA[") == 0) {
      size_t end = s.find("]]>", i + 9);
      size_t stop = end == std::string_view::npos ? s.size() : end;
      w.text(s.substr(i + 9, stop - i - 9));
      i = end == std::string_view::npos ? s.size() : end + 3;
      continue;
    }
    bool closing = i + 1 < s.size() && s[i + 1] == '/';
    size_t nameAt = i + (closing ? 2 : 1);
    if (nameAt >= s.size() || !alpha(s[nameAt])) {
      if (i + 1 < s.size() && (s[i + 1] == '!' || s[i + 1] == '?' || closing)) {
        size_t end = s.find('>', i);
        i = end == std::string_view::npos ? s.size() : end + 1;
        continue;
      }
      // A '<' that starts no tag is text.
      w.text("<");
      ++i;
      continue;
    }
    size_t end = tagEnd(s, i);
    if (end == std::string_view::npos) break;
    std::string name;
    for (size_t k = nameAt; k < end && !space(s[k]) && s[k] != '/' && name.size() < 16; ++k) name += lower(s[k]);
    bool selfClosing = s[end - 1] == '/';
    i = end + 1;
    Kind kind = kindOf(name);
    if (closing) {
      switch (kind) {
        case Kind::Pre:
          if (preDepth) --preDepth;
          w.brk(2);
          break;
        case Kind::Heading:
        case Kind::Block:
          if ((name == "ul" || name == "ol") && listDepth) --listDepth;
          w.brk(name == "tr" || name == "dt" || name == "dd" ? 1 : 2);
          break;
        case Kind::Item:
          w.brk(1);
          break;
        default:
          break;
      }
      continue;
    }
    switch (kind) {
      case Kind::Skip:
      case Kind::Title: {
        if (selfClosing) break;
        size_t stop = rawEnd(s, i, name);
        if (kind == Kind::Title && page.title.empty()) {
          Writer tw;
          tw.run(s.substr(i, stop - i), false);
          page.title = trimmed(tw.out);
        }
        size_t close = stop < s.size() ? s.find('>', stop) : std::string_view::npos;
        i = close == std::string_view::npos ? s.size() : close + 1;
        break;
      }
      case Kind::Pre:
        w.brk(2);
        if (!selfClosing) ++preDepth;
        break;
      case Kind::Break:
        w.flush();
        w.out += '\n';
        break;
      case Kind::Heading:
        w.brk(2);
        w.text(std::string(size_t(name[1] - '0'), '#') + " ");
        break;
      case Kind::Item: {
        w.brk(1);
        int& n = lists[listDepth ? std::min(listDepth, lists.size()) - 1 : 0];
        w.text(std::string(listDepth > 1 ? 2 * (listDepth - 1) : 0, ' ') + (listDepth && n ? std::to_string(n++) + ". " : "- "));
        break;
      }
      case Kind::Cell:
        if (!w.out.empty() && w.out.back() != '\n' && w.pendingBreaks == 0) w.text(" | ");
        break;
      case Kind::Block:
        if (name == "ul" || name == "ol") {
          if (listDepth < lists.size()) lists[listDepth] = name == "ol" ? 1 : 0;
          ++listDepth;
        }
        w.brk(name == "tr" || name == "dt" || name == "dd" || name == "ul" || name == "ol" ? 1 : 2);
        break;
      case Kind::Inline:
        if (name == "img") {
          // An image's alternative text is what a reader of the page hears.
          std::string_view tag = s.substr(nameAt, end - nameAt);
          for (size_t k = 0; k + 4 < tag.size(); ++k)
            if (startsWithNoCase(tag, k, "alt=") && (k == 0 || space(tag[k - 1]))) {
              char q = tag[k + 4];
              size_t from = k + 5, to = (q == '"' || q == '\'') ? tag.find(q, from) : std::string_view::npos;
              if (to != std::string_view::npos && to > from) {
                Writer aw;
                aw.run(tag.substr(from, to - from), false);
                w.ws();
                w.text(trimmed(aw.out));
                w.ws();
              }
              break;
            }
        }
        break;
    }
  }
  page.text = std::move(w.out);
  while (!page.text.empty() && (page.text.back() == ' ' || page.text.back() == '\n')) page.text.pop_back();
  return page;
}

Value projectResponse(const Value& request, const Value& policy, const Value& response, std::string_view body) {
  Value out = Value::object();
  auto fail = [&out](std::string why) {
    out.set("ok", Value(false));
    out.set("error", Value(std::move(why)));
    return out;
  };
  const Value* requested = json::getString(request, "url");
  const Value* landed = json::getString(response, "url");
  const Value* u = landed ? landed : requested;
  if (!u) return fail("web fetch refused: no address");
  // The address the answer came from passes the same gate as the first.
  Checked checked = checkUrl(u->as_string());
  if (!checked.url) return fail(checked.refusal);
  const std::string& url = *checked.url;
  const Value* status = json::get(response, "status");
  double code = status && status->is_number() ? status->as_double() : 0;
  if (code < 200 || code >= 300)
    return fail("Fetching " + url + " failed: HTTP " + (status && status->is_number() ? json::stringify(*status) : "without a status") + ".");
  const Value* typeV = json::getString(response, "contentType");
  std::string type = typeV ? typeV->as_string() : std::string();
  std::string mime;
  for (char c : type) {
    if (c == ';') break;
    if (!space(c)) mime += lower(c);
  }
  bool html = mime == "text/html" || mime == "application/xhtml+xml";
  bool text = mime.empty() || mime.rfind("text/", 0) == 0 || mime.find("json") != std::string::npos ||
              mime.find("xml") != std::string::npos;
  if (!text) return fail("The page at " + url + " is not text (" + type + ").");
  size_t limit = kPageTextLimit;
  if (const Value* m = json::get(policy, "maxChars"); m && m->is_number() && m->as_double() >= 100)
    limit = size_t(std::min(m->as_double(), 100000.0));
  // A page that decoded the body itself says so with its charset.
  const Value* given = json::getString(response, "charset");
  std::string charset = given ? given->as_string() : charsetOf(type, html ? body : std::string_view());
  for (char& c : charset) c = lower(c);
  std::string decoded = toUtf8(body, charset);
  PageText page = html ? htmlToText(decoded) : PageText{{}, std::move(decoded)};
  bool cut = false;
  std::string shown = cutText(std::move(page.text), limit, &cut);
  out.set("ok", Value(true));
  out.set("url", Value(url));
  out.set("status", Value(code));
  out.set("contentType", Value(mime));
  out.set("title", Value(page.title));
  out.set("text", Value(std::move(shown)));
  out.set("truncated", Value(cut));
  return out;
}

}  // namespace fg::oru::web
