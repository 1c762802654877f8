/*
 * Opens a PDF and answers requests for its metadata, outline, page sizes, text and search hits as
 * JSON values. open copies the bytes and parses the copy, so the document does not depend on the
 * caller's buffer. Page text is extracted when first asked for and then kept, and the text and
 * search requests share that cache. Search compares a white-space-collapsed and usually
 * case-folded form of the text, so its positions refer to the collapsed text and not to what a
 * text request returns.
 */
#include "reader_document.hpp"

#include <algorithm>
#include <cstdio>

#include "pdf/encoding.hpp"
#include "pdf/outline.hpp"

namespace fg::reader {

namespace {

const char* const kInfoKeys[][2] = {{"Title", "title"},     {"Author", "author"},   {"Subject", "subject"},
                                    {"Keywords", "keywords"}, {"Creator", "creator"}, {"Producer", "producer"}};

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days since 1970-01-01. The year is counted from March so that the leap day falls at its end, and
// eras of 400 years have 146097 days each. For 1970-01-01 the year becomes 1969, era 4, yoe 369,
// doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
int64_t daysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// One UTF-8 character's UTF-16 length.
size_t utf16Units(unsigned char lead) { return lead >= 0xF0 ? 2 : (lead & 0xC0) == 0x80 ? 0 : 1; }

// A lower-case copy for matching, byte for byte the same length: ASCII and
// the two-byte Latin letters (U+00C0-U+00DE, U+0100-U+017F) fold.
std::string fold(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < out.size(); i++) {
    unsigned char c = uint8_t(out[i]);
    if (c >= 'A' && c <= 'Z') {
      out[i] = char(c + 32);
    } else if (c == 0xC3 && i + 1 < out.size()) {
      unsigned char d = uint8_t(out[i + 1]);
      // 0x97 is the multiplication sign, which sits among the capitals but has no lower case. The
      // others are 0x20 apart: C3 89 (É) becomes C3 A9 (é).
      if (d >= 0x80 && d <= 0x9E && d != 0x97) out[i + 1] = char(d + 0x20);
      i++;
    } else if ((c == 0xC4 || c == 0xC5) && i + 1 < out.size()) {
      unsigned char d = uint8_t(out[i + 1]);
      uint32_t cp = ((c & 0x1F) << 6) | (d & 0x3F);
      // Capitals are the even code points in some stretches and the odd ones in others, with the
      // small letter right after. The gaps between the stretches leave out U+0138, U+0149 and
      // U+0178, which do not follow that pairing.
      bool upper = (cp >= 0x100 && cp <= 0x137 && cp % 2 == 0) || (cp >= 0x139 && cp <= 0x148 && cp % 2 == 1) ||
                   (cp >= 0x14A && cp <= 0x177 && cp % 2 == 0) || (cp >= 0x179 && cp <= 0x17E && cp % 2 == 1);
      if (upper) {
        cp++;
        // Both bytes are rewritten because the step can cross a lead byte: U+013F is C4 BF and
        // U+0140 is C5 80.
        out[i] = char(0xC0 | (cp >> 6));
        out[i + 1] = char(0x80 | (cp & 0x3F));
      }
      i++;
    }
  }
  return out;
}

// Runs of white space as one blank, so a phrase matches across lines.
std::string collapse(std::string_view s, std::vector<size_t>* map) {
  // When map is given it gets one entry per output byte, the index in s that the byte came from; a
  // blank maps to the first character of its run. Leading white space adds nothing, as out is
  // still empty then.
  std::string out;
  bool white = false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    bool w = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (w) {
      if (!white && !out.empty()) {
        out += ' ';
        if (map) map->push_back(i);
      }
      white = true;
      continue;
    }
    white = false;
    out += c;
    if (map) map->push_back(i);
  }
  // A run adds a single blank, so removing one is enough to trim the end.
  if (!out.empty() && out.back() == ' ') {
    out.pop_back();
    if (map) map->pop_back();
  }
  return out;
}

size_t utf16Length(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += utf16Units(c);
  return n;
}

// The start of the UTF-8 character that holds byte i.
size_t charStart(std::string_view s, size_t i) {
  while (i > 0 && i < s.size() && (uint8_t(s[i]) & 0xC0) == 0x80) i--;
  return i;
}

// A missing or null key and a bad value both return nothing, and only the bad value sets error.
// Callers therefore have to look at error as well as the result.
std::optional<int64_t> optionalInt(const Value& request, std::string_view key, std::string* error) {
  const Value* v = json::get(request, key);
  if (!v || v->is_null()) return std::nullopt;
  auto n = json::safeInteger(*v);
  if (!n) *error = "Reader request " + std::string(key) + " must be a whole number";
  return n;
}

}  // namespace

std::optional<std::string> pdfDate(std::string_view raw) {
  std::string_view s = raw;
  if (s.substr(0, 2) == "D:") s.remove_prefix(2);
  // A field that starts past the end takes its fallback, but one that is cut short or holds a
  // non-digit fails. "D:2024" reads as 1 January 2024 at midnight, while "D:20243" is refused.
  auto digits = [&](size_t at, size_t n, int fallback) -> std::optional<int> {
    if (at >= s.size()) return fallback;
    if (at + n > s.size()) return std::nullopt;
    int v = 0;
    for (size_t i = at; i < at + n; i++) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  auto y = digits(0, 4, -1);
  if (!y || *y < 0) return std::nullopt;
  auto mo = digits(4, 2, 1), d = digits(6, 2, 1), h = digits(8, 2, 0), mi = digits(10, 2, 0), se = digits(12, 2, 0);
  if (!mo || !d || !h || !mi || !se) return std::nullopt;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The leap test adds a 29th to February, so 20240229 passes and 20230229 does not.
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > kDays[*mo - 1] + (*mo == 2 && isLeap(*y)) || *h > 23 || *mi > 59 ||
      *se > 59)
    return std::nullopt;
  int64_t offset = 0;
  // The offset is in minutes, so +05'30' gives 330. The apostrophe is optional and missing minutes
  // count as 0. A zone that is absent or cannot be read leaves the offset at 0, and the time is
  // taken as UTC.
  if (s.size() > 14 && (s[14] == '+' || s[14] == '-')) {
    auto oh = digits(15, 2, 0);
    size_t at = 17;
    if (at < s.size() && s[at] == '\'') at++;
    auto om = at < s.size() ? digits(at, 2, 0) : std::optional<int>(0);
    if (oh && om && *oh <= 23 && *om <= 59) offset = (s[14] == '+' ? 1 : -1) * int64_t(*oh * 60 + *om);
  }
  int64_t t = daysFromCivil(*y, *mo, *d) * 86400 + *h * 3600 + *mi * 60 + *se - offset * 60;
  // Rounds down instead of toward zero, so times before 1970 land on the right day: t = -1 gives
  // day -1 with rem 86399, which is 23:59:59 on 31 December 1969.
  int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  int64_t rem = t - days * 86400;
  // Back to a civil date.
  int64_t z = days + 719468, era = (z >= 0 ? z : z - 146096) / 146097, doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365, doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March, so 0 is March and 10 and 11 are January and February. Those two
  // belong to the next civil year, which the following line adds.
  int64_t mp = (5 * doy + 2) / 153, day = doy - (153 * mp + 2) / 5 + 1, month = mp + (mp < 10 ? 3 : -9);
  int64_t year = yoe + era * 400 + (month <= 2);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", int(year), int(month), int(day),
                int(rem / 3600), int(rem / 60 % 60), int(rem % 60));
  return std::string(buf);
}

Result<std::unique_ptr<ReaderDocument>> ReaderDocument::open(std::string_view format, Bytes bytes) {
  if (format != "pdf") return Err{"Reader engine opens PDF documents only (received \"" + std::string(format) + "\")"};
  std::unique_ptr<ReaderDocument> d(new ReaderDocument());
  // The copy must be in place before parsing, because the document is opened on bytes_ and not on
  // the caller's bytes.
  d->bytes_.assign(bytes.begin(), bytes.end());
  auto doc = pdf::Document::open(Bytes(d->bytes_.data(), d->bytes_.size()));
  if (!doc.ok()) return Err{doc.error()};
  d->doc_.emplace(std::move(doc.value()));
  // One empty slot per page. The vector is not resized later, so references returned by pageText
  // stay valid while this object lives.
  d->texts_.resize(d->doc_->pages().size());
  return d;
}

// i must be below the page count; the slot is indexed without a check. The first call for a page
// also adds to the fonts shared by later pages.
const std::string& ReaderDocument::pageText(size_t i) {
  if (!texts_[i]) texts_[i] = pdf::pageText(*doc_, doc_->pages()[i], fonts_);
  return *texts_[i];
}

Value ReaderDocument::metadata() const {
  Value m = Value::object();
  m.set("format", "pdf");
  m.set("version", doc_->version());
  m.set("pageCount", Value(doc_->pages().size()));
  pdf::Object info = doc_->get(doc_->trailer(), "Info");
  Value all = Value::object();
  for (const auto& [k, v] : info.entries()) {
    pdf::Object r = doc_->resolve(v);
    // Values that do not resolve to a string are dropped, so the lookups below can treat each one
    // found as text.
    if (r.isString()) all.set(k, pdf::textString(r.text()));
  }
  for (const auto& [key, field] : kInfoKeys) {
    const Value* v = all.find(key);
    // A key the file lacks still gets its field, with a default Value, so the result has the same
    // shape for each document.
    m.set(field, v ? *v : Value());
  }
  for (const auto& [key, field] : {std::pair{"CreationDate", "creationDate"}, std::pair{"ModDate", "modificationDate"}}) {
    const Value* v = all.find(key);
    auto iso = v ? pdfDate(v->as_string()) : std::nullopt;
    // A date that cannot be read gets the default Value too; its original text can still be found
    // under info.
    m.set(field, iso ? Value(*iso) : Value());
  }
  // Moved out after the last find, since v points into all.
  m.set("info", std::move(all));
  pdf::Object root = doc_->resolve(doc_->trailer().get("Root"));
  pdf::Object outlines = doc_->get(root, "Outlines");
  m.set("hasOutline", outlines.isDict() && outlines.get("First").isRef());
  m.set("repaired", doc_->repaired());
  m.set("maxOutlineEntries", Value(kMaxOutlineEntries));
  return m;
}

Result<Value> ReaderDocument::read(const Value& request) {
  const Value* type = json::getString(request, "type");
  if (!type) return Err{"Reader read request needs a type (\"outline\", \"text\" or \"pages\")"};
  std::string error;
  if (type->as_string() == "outline") {
    auto max = optionalInt(request, "maxEntries", &error);
    // maxEntries is required here: a missing one gets the same error as one out of range.
    if (!error.empty() || !max || *max < 1 || uint64_t(*max) > kMaxOutlineEntries)
      return Err{"Reader outline maxEntries must be between 1 and " + std::to_string(kMaxOutlineEntries)};
    pdf::Outline o = pdf::readOutline(*doc_, size_t(*max));
    Value out = Value::object();
    out.set("entries", std::move(o.entries));
    out.set("count", Value(o.count));
    out.set("truncated", o.truncated);
    return out;
  }
  size_t n = doc_->pages().size();
  if (type->as_string() == "pages") {
    Value pages = Value::array();
    for (const auto& p : doc_->pages()) {
      Value e = Value::object();
      // The box is measured before rotation, so a quarter turn swaps the sides: a 595 by 842 page
      // with rotate 90 is reported as 842 by 595.
      bool turned = p.rotate == 90 || p.rotate == 270;
      double w = p.box[2] - p.box[0], h = p.box[3] - p.box[1];
      e.set("width", turned ? h : w);
      e.set("height", turned ? w : h);
      e.set("rotate", Value(int64_t(p.rotate)));
      pages.push(std::move(e));
    }
    Value out = Value::object();
    out.set("pages", std::move(pages));
    return out;
  }
  if (type->as_string() == "text") {
    auto from = optionalInt(request, "from", &error);
    auto to = optionalInt(request, "to", &error);
    if (!error.empty()) return Err{error};
    // The range is from up to but not including to. Neither bound means the whole document, from
    // alone means that one page, and to alone starts at page 0.
    int64_t f = from.value_or(0), t = to.value_or(from ? f + 1 : int64_t(n));
    // Equal bounds are accepted and give an empty list.
    if (f < 0 || t < f || uint64_t(t) > n)
      return Err{"Reader text request must name pages between 0 and " + std::to_string(n)};
    Value pages = Value::array();
    for (int64_t i = f; i < t; i++) {
      Value e = Value::object();
      e.set("page", Value(i));
      e.set("text", pageText(size_t(i)));
      pages.push(std::move(e));
    }
    Value out = Value::object();
    out.set("pages", std::move(pages));
    return out;
  }
  return Err{"Reader read request type \"" + type->as_string() + "\" is not known"};
}

Result<Value> ReaderDocument::search(const Value& request) {
  const Value* q = json::getString(request, "query");
  if (!q) return Err{"Reader search needs a query"};
  std::string error;
  auto max = optionalInt(request, "maxResults", &error);
  auto fromPage = optionalInt(request, "fromPage", &error);
  if (!error.empty()) return Err{error};
  int64_t limit = max.value_or(100);
  if (limit < 1 || uint64_t(limit) > kMaxSearchResults)
    return Err{"Reader search maxResults must be between 1 and " + std::to_string(kMaxSearchResults)};
  const Value* cs = json::get(request, "caseSensitive");
  bool sensitive = cs && cs->is_bool() && cs->as_bool();
  // The query is collapsed the same way as the page text, so a line break in either matches a
  // blank in the other. A query of white space alone becomes empty and finds nothing.
  std::string needle = collapse(q->as_string(), nullptr);
  if (!sensitive) needle = fold(needle);
  Value results = Value::array();
  size_t total = 0;
  size_t n = doc_->pages().size();
  // A negative fromPage counts as 0, and one past the end leaves no pages to search.
  size_t start = fromPage && *fromPage > 0 ? std::min<size_t>(size_t(*fromPage), n) : 0;
  if (!needle.empty()) {
    for (size_t p = start; p < n; p++) {
      const std::string& raw = pageText(p);
      std::string hay = collapse(raw, nullptr);
      // fold keeps the byte length, so an offset found in look is also valid in hay, from which
      // the reported text is cut.
      std::string look = sensitive ? hay : fold(hay);
      // The search resumes after the whole needle, so hits do not overlap: "aa" is found twice in
      // "aaaa".
      for (size_t at = look.find(needle); at != std::string::npos; at = look.find(needle, at + needle.size())) {
        // Matches begin on a character, not inside one.
        if (at > 0 && (uint8_t(look[at]) & 0xC0) == 0x80) continue;
        total++;
        // Hits past the limit are still counted, which keeps total exact and lets truncated be
        // worked out from it.
        if (results.as_array().size() >= size_t(limit)) continue;
        // About 40 bytes of context on each side. Both cuts move back to the start of a character,
        // so before can be a few bytes longer than 40 and after a few shorter.
        size_t b = charStart(hay, at >= 40 ? at - 40 : 0), e = at + needle.size();
        size_t a = e + 40 >= hay.size() ? hay.size() : charStart(hay, e + 40);
        Value r = Value::object();
        r.set("page", Value(p));
        // Counted in UTF-16 units, as JavaScript strings are, and within the collapsed page text.
        r.set("index", Value(utf16Length(std::string_view(hay).substr(0, at))));
        r.set("length", Value(utf16Length(std::string_view(hay).substr(at, needle.size()))));
        r.set("before", hay.substr(b, at - b));
        r.set("match", hay.substr(at, needle.size()));
        r.set("after", hay.substr(e, a - e));
        results.push(std::move(r));
      }
    }
  }
  Value out = Value::object();
  out.set("query", q->as_string());
  out.set("results", std::move(results));
  out.set("total", Value(total));
  out.set("truncated", total > size_t(limit));
  return out;
}

}  // namespace fg::reader
