/*
 * Cuts texts into line or word tokens, merges those with diff3 and writes the outcome as regions
 * or as one text with conflict markers. Both writers walk the chunks in order: a clean chunk is
 * copied from the side it names, and with Grain::Words a conflicting one is first tried again word
 * by word. Tokens are views, so the text they were cut from must outlive them. Joined in order, a
 * text's tokens give back the same text.
 */
#include "text.hpp"

#include "json.hpp"

namespace fg::merge {
namespace {

// Any byte from 0x80 up counts as part of a word, so a multi-byte UTF-8 character is never cut in
// two.
bool isWordByte(unsigned char c) {
  return c >= 0x80 || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isBlank(unsigned char c) { return c == ' ' || c == '\t'; }

std::string join(const Tokens& t, Span s) {
  std::string out;
  for (size_t i = s.from; i < s.to; ++i) out.append(t[i]);
  return out;
}

// Uses the numbers of Chunk::side: 0 base, 1 local, 2 remote. It holds references only, so the
// three token lists must outlive it.
struct Sides {
  const Tokens& local;
  const Tokens& base;
  const Tokens& remote;
  const Tokens& of(int side) const { return side == 0 ? base : side == 1 ? local : remote; }
  Span span(const Chunk& c, int side) const { return side == 0 ? c.base : side == 1 ? c.local : c.remote; }
};

// A conflicting stretch of lines merged again word by word: its text when
// that merges cleanly.
bool mergeWords(const Sides& s, const Chunk& c, std::string& out) {
  // The joined strings are named because the word tokens below point into them.
  const std::string l = join(s.local, c.local), o = join(s.base, c.base), r = join(s.remote, c.remote);
  const Tokens tl = splitWords(l), to = splitWords(o), tr = splitWords(r);
  const Sides words{tl, to, tr};
  // Collected apart so that out stays as it was on a conflict; mergeWithMarkers passes its own
  // output here. Base "a b c", local "x b c" and remote "a b y" merge to "x b y".
  std::string merged;
  for (const Chunk& w : diff3(tl, to, tr)) {
    if (w.conflict) return false;
    merged += join(words.of(w.side), words.span(w, w.side));
  }
  out += merged;
  return true;
}

// Whether git ends its marker lines with "\r\n" for a conflict: when the
// line before it (or the first line) of both sides and the base's first
// line end so; a side whose break cannot be told leaves it to the next.
int endsCrlf(const Tokens& t, size_t i) {
  // Answers 1 for "\r\n", 0 for "\n" and -1 when the text cannot tell. Unless t is empty, i must
  // be a valid index.
  if (t.empty()) return -1;
  auto crlf = [](std::string_view l) { return l.size() > 1 && l[l.size() - 2] == '\r' && l.back() == '\n'; };
  if (i + 1 < t.size() || t[i].back() == '\n') return crlf(t[i]);
  // Only the last line can lack a break, so the line before it is asked, if there is one.
  if (i == 0) return -1;
  return crlf(t[i - 1]);
}
bool markersCrlf(const Sides& s, const Chunk& c) {
  int cr = endsCrlf(s.local, c.local.from ? c.local.from - 1 : 0);
  // A 0 settles it for "\n", while 1 and -1 both pass the question on, so the base has the last
  // word and must answer 1 itself.
  if (cr) cr = endsCrlf(s.remote, c.remote.from ? c.remote.from - 1 : 0);
  if (cr) cr = endsCrlf(s.base, 0);
  return cr > 0;
}

}  // namespace

Tokens splitLines(std::string_view text) {
  Tokens out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    // The break stays with its line: "a\nb" gives "a\n" and "b", and an empty text gives no lines.
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

Tokens splitWords(std::string_view text) {
  Tokens out;
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t j = i + 1;
    if (isWordByte(c)) {
      while (j < text.size() && isWordByte(static_cast<unsigned char>(text[j]))) ++j;
    } else if (isBlank(c)) {
      while (j < text.size() && isBlank(static_cast<unsigned char>(text[j]))) ++j;
    } else if (c == '\r' && j < text.size() && text[j] == '\n') {
      // Keeps "\r\n" as one token, so that a merge cannot part the two; a lone "\r" is a token of
      // its own.
      ++j;
    }
    out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

std::vector<Region> mergeRegions(std::string_view local, std::string_view base, std::string_view remote, Grain grain) {
  const Tokens l = splitLines(local), o = splitLines(base), r = splitLines(remote);
  const Sides s{l, o, r};
  std::vector<Region> out;
  auto clean = [&]() -> std::string& {
    // Only a conflict, or the start, opens a new clean region, so a stretch settled word by word
    // joins its clean neighbours too.
    if (out.empty() || out.back().conflict) out.emplace_back();
    return out.back().content;
  };
  for (const Chunk& c : diff3(l, o, r)) {
    if (!c.conflict) {
      clean() += join(s.of(c.side), s.span(c, c.side));
      continue;
    }
    std::string words;
    if (grain == Grain::Words && mergeWords(s, c, words)) {
      clean() += words;
      continue;
    }
    out.push_back({true, {}, join(l, c.local), join(r, c.remote)});
  }
  return out;
}

std::string regionsJson(const std::vector<Region>& regions) {
  json::Value list = json::Value::array();
  bool conflicts = false;
  for (const Region& r : regions) {
    json::Value v = json::Value::object();
    // A conflict has no "type", which is how a reader tells it from a clean region.
    if (r.conflict) {
      conflicts = true;
      v.set("local", json::Value(r.local));
      v.set("remote", json::Value(r.remote));
    } else {
      v.set("type", json::Value("clean"));
      v.set("content", json::Value(r.content));
    }
    list.push(std::move(v));
  }
  json::Value out = json::Value::object();
  out.set("regions", std::move(list));
  out.set("hasConflicts", json::Value(conflicts));
  return json::stringify(out);
}

std::string mergeWithMarkers(std::string_view local, std::string_view base, std::string_view remote, Grain grain) {
  const Tokens l = splitLines(local), o = splitLines(base), r = splitLines(remote);
  const Sides s{l, o, r};
  std::string out;
  for (const Chunk& c : diff3(l, o, r)) {
    if (!c.conflict) {
      out += join(s.of(c.side), s.span(c, c.side));
      continue;
    }
    if (grain == Grain::Words && mergeWords(s, c, out)) continue;
    const char* eol = markersCrlf(s, c) ? "\r\n" : "\n";
    auto side = [&](const char* marker, int which) {
      out += marker;
      out += eol;
      const std::string text = join(s.of(which), s.span(c, which));
      out += text;
      // Gives a last line without a break one, so that the next marker starts on its own line; an
      // empty side adds nothing.
      if (!text.empty() && text.back() != '\n') out += eol;
    };
    side("<<<<<<< local", 1);
    side("||||||| base", 0);
    side("=======", 2);
    out += ">>>>>>> remote";
    out += eol;
  }
  return out;
}

}  // namespace fg::merge
