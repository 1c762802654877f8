/*
 * Turns uploaded CSV bytes into a sheet import plan, and writes single values back out as CSV
 * fields. On the way in, bytes become UTF-8 text, one reader splits that text into fields held as
 * offsets, and each column's type is settled from all its rows before any cell is written as JSON.
 * That order matters, because writing a cell relies on the type check having parsed it already.
 * The field table points into the decoded text, so the text has to outlive it. Plain row parsing
 * shares the same reader but skips decoding and typing.
 */
#include "sheets/csv.hpp"

#include <algorithm>
#include <cstdint>

#include "ferngrove/support/json.hpp"

#include "ferngrove/support/utf8.hpp"
#include "sheets/decimal.hpp"
#include "sheets/text.hpp"
#include "sheets/value.hpp"

namespace fg::render::sheets {

namespace {

// Appends one code point as one to four UTF-8 bytes: 0x20AC takes the three-byte branch and
// becomes E2 82 AC. Surrogates are not checked here, so callers must replace them first.
void putUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

// Windows-1252's 0x80–0x9F; the rest of its upper half is Latin-1.
constexpr uint16_t kCp1252[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                  0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                  0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Reads two bytes at a time in the given byte order, with the byte order mark already removed. An
// odd last byte is dropped.
std::string fromUtf16(std::span<const uint8_t> b, bool little) {
  std::string out;
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    uint32_t u = little ? b[i] | (b[i + 1] << 8) : (b[i] << 8) | b[i + 1];
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
      uint32_t v = little ? b[i + 2] | (b[i + 3] << 8) : (b[i + 2] << 8) | b[i + 3];
      if (v >= 0xDC00 && v <= 0xDFFF) {
        // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of 2 skips
        // the low half, which is consumed only when it really completes a pair.
        putUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        i += 2;
        continue;
      }
    }
    // A surrogate without its partner becomes U+FFFD, since UTF-8 cannot carry it; the unit after
    // it is still read on its own.
    putUtf8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
  }
  return out;
}

}  // namespace

// A byte order mark decides first; without a UTF-16 one, text that is valid UTF-8 is kept as it
// is. Windows-1252 has to come last because it accepts every byte, and would turn valid UTF-8 into
// wrong letters. There the byte E9 becomes U+00E9, written C3 A9.
std::string decodeText(std::span<const uint8_t> b) {
  if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) b = b.subspan(3);
  else if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) return fromUtf16(b.subspan(2), true);
  else if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) return fromUtf16(b.subspan(2), false);
  std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
  if (ferngrove::support::utf8::valid(s)) return std::string(s);
  std::string out;
  out.reserve(b.size() + b.size() / 4);
  for (uint8_t c : b) putUtf8(out, c < 0x80 ? c : c < 0xA0 ? kCp1252[c - 0x80] : c);
  return out;
}

namespace {

// A CSV read without a string per field: each field is a piece of the text
// itself, or, for a quoted field with doubled quotes or text after its
// closing quote, of `own`. A 50 MiB file holds millions of fields, and one
// allocation each was most of the time an import took.
struct Field {
  uint32_t at;   // in the text, or in `own` with kOwn set
  uint32_t size;
};
// The top bit of `at` tells the two sources apart, so offsets into either must stay below 2^31.
constexpr uint32_t kOwn = 0x80000000u;

struct Flat {
  std::string_view text;
  std::string own;
  std::vector<Field> fields;
  std::vector<size_t> rowEnds;  // each row's end in `fields`
  size_t width = 0;

  // The view is built from offsets on each call, so fields stay right when `own` grows or the Flat
  // is moved. A returned view lasts only as long as the text or `own` behind it.
  std::string_view field(const Field& f) const {
    return f.at & kOwn ? std::string_view(own).substr(f.at & ~kOwn, f.size) : text.substr(f.at, f.size);
  }
  size_t rows() const { return rowEnds.size(); }
  size_t rowStart(size_t r) const { return r ? rowEnds[r - 1] : 0; }
};

// Splits the text in one pass. Rows may differ in length; `width` keeps the longest. Empty text
// gives no rows.
Result<Flat> readCsv(std::string_view s) {
  // The delimiter the first line uses most, outside quotes.
  size_t counts[3] = {0, 0, 0};
  const char delims[3] = {',', ';', '\t'};
  bool quoted = false;
  for (char c : s) {
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == '\n' || c == '\r')) break;
    for (int k = 0; k < 3; ++k)
      if (!quoted && c == delims[k]) counts[k]++;
  }
  // On a tie the first of the largest counts wins, so comma goes before semicolon and semicolon
  // before tab.
  char delim = delims[std::max_element(counts, counts + 3) - counts];
  if (counts[0] == counts[1] && counts[1] == counts[2]) delim = ',';

  Flat t;
  t.text = s;
  const size_t n = s.size();
  size_t i = 0, rowFirst = 0;
  // A row ends; a line with nothing on it at all is no row.
  auto endRow = [&](bool any) {
    // Popping the lone empty field keeps rows contiguous in `fields`, which `rowStart` relies on.
    // A line holding just "" has one empty field too, but its quotes set `any`, so it stays a row.
    if (!any && t.fields.size() - rowFirst == 1 && t.fields.back().size == 0) t.fields.pop_back();
    else {
      t.width = std::max(t.width, t.fields.size() - rowFirst);
      t.rowEnds.push_back(t.fields.size());
    }
    rowFirst = t.fields.size();
  };
  bool any = false;
  while (true) {
    // One field, from i.
    Field f{uint32_t(i), 0};
    if (i < n && s[i] == '"') {
      any = true;
      size_t start = ++i;
      bool owned = false;
      while (true) {
        size_t q = s.find('"', i);
        if (q == std::string_view::npos) return Err{"The CSV file ends inside a quoted field."};
        if (q + 1 < n && s[q + 1] == '"') {
          // The first doubled quote moves the field into `own`, as its text is no longer one
          // unbroken piece of the input. For "a""b" this appends a and one quote, and the closing
          // quote later adds b.
          if (!owned) {
            owned = true;
            f.at = uint32_t(t.own.size()) | kOwn;
            t.own.append(s.substr(start, q - start));
          } else {
            t.own.append(s.substr(i, q - i));
          }
          t.own.push_back('"');
          i = q + 2;
          continue;
        }
        if (owned) t.own.append(s.substr(i, q - i));
        else {
          f.at = uint32_t(start);
          f.size = uint32_t(q - start);
        }
        i = q + 1;
        break;
      }
      // Text after the closing quote belongs to the field, quotes and all.
      size_t rest = i;
      while (rest < n && s[rest] != delim && s[rest] != '\r' && s[rest] != '\n') ++rest;
      if (rest > i) {
        // A field still lying in the input is copied to `own` first so the tail can follow it:
        // "ab"c reads as abc.
        if (!owned) {
          owned = true;
          size_t at = t.own.size();
          t.own.append(s.substr(f.at, f.size));
          f.at = uint32_t(at) | kOwn;
        }
        t.own.append(s.substr(i, rest - i));
        i = rest;
      }
      // Only the current field appends to `own` while it is being read, so everything from its
      // start to the end of `own` is its text.
      if (owned) f.size = uint32_t(t.own.size() - (f.at & ~kOwn));
    } else {
      size_t end = i;
      while (end < n && s[end] != delim && s[end] != '\r' && s[end] != '\n') ++end;
      f.size = uint32_t(end - i);
      any = any || end > i;
      i = end;
    }
    t.fields.push_back(f);
    if (t.fields.size() > kMaxImportCells) return Err{"The spreadsheet has more than 5,000,000 cells, more than a Sheet can hold."};
    if (t.fields.size() - rowFirst > kMaxImportColumns) return Err{"The spreadsheet has more than 16,384 columns."};
    if (i >= n) break;
    if (s[i] == delim) {
      // A delimiter promises another field even at the end of the text, so "a," has two fields,
      // the second empty.
      any = true;
      ++i;
      continue;
    }
    // A line ends: CR, LF or CRLF.
    if (s[i] == '\r' && i + 1 < n && s[i + 1] == '\n') ++i;
    ++i;
    endRow(any);
    any = false;
    if (i >= n) return t;
  }
  endRow(any);
  return t;
}

}  // namespace

// Takes text that is already decoded. Cells are copied out, so the table does not depend on `s`;
// short rows are not padded.
Result<Table> parseCsv(std::string_view s) {
  FG_WASM_TRY(flat, readCsv(s));
  Table rows(flat.rows());
  for (size_t r = 0; r < flat.rows(); ++r)
    for (size_t k = flat.rowStart(r); k < flat.rowEnds[r]; ++k) rows[r].emplace_back(flat.field(flat.fields[k]));
  return rows;
}

namespace {

bool isNumber(std::string_view s) { return parseDecimal(trimBlanks(s)).has_value(); }

// "2024-03-01", or month/day/year ("3/1/2024", "03-01-2024") that exists.
std::optional<std::string> isoDate(std::string_view s) {
  s = trimBlanks(s);
  double serial;
  if (s.size() == 10 && parseIsoDay(s, serial)) return std::string(s);
  int parts[3] = {0, 0, 0}, n = 0, digits = 0;
  char sep = 0;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      parts[n] = parts[n] * 10 + (c - '0');
      if (++digits > 4) return std::nullopt;
    } else if ((c == '/' || c == '-') && n < 2 && digits > 0 && (!sep || sep == c)) {
      sep = c;
      ++n;
      digits = 0;
    } else {
      return std::nullopt;
    }
  }
  // The year must be last and have four digits, so "3/1/24" is no date.
  if (n != 2 || digits != 4) return std::nullopt;
  // Each part has at most four digits, so the longest result is 14 characters and fits with its
  // terminator.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", parts[2], parts[0], parts[1]);
  if (!parseIsoDay(buf, serial)) return std::nullopt;
  return std::string(buf);
}

// A number's text that JSON.stringify would write back the same: no sign
// but a minus, no leading zero but a lone one, a fraction without trailing
// zeros, 15 digits at most, no exponent and not small enough for one.
bool writesAsItself(std::string_view s) {
  size_t i = s.size() && s[0] == '-' ? 1 : 0;
  const size_t intStart = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  const size_t whole = i - intStart;
  if (whole == 0 || (whole > 1 && s[intStart] == '0')) return false;
  size_t digits = whole, frac = 0;
  if (i < s.size() && s[i] == '.') {
    const size_t fracStart = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    frac = i - fracStart;
    if (frac == 0 || s[i - 1] == '0') return false;
    digits += frac;
    if (s[intStart] == '0') {
      // Six zeros or more after "0." make JavaScript use an exponent: 0.000001 is written as is,
      // 0.0000001 as 1e-7. The loop ends because the last digit was just found not to be zero.
      size_t zeros = 0;
      while (s[fracStart + zeros] == '0') ++zeros;
      if (zeros >= 6) return false;
    }
  }
  if (i != s.size() || digits > 15) return false;
  return !(whole == 1 && s[intStart] == '0' && frac == 0 && intStart == 1);  // "-0" is written 0
}

bool sameLetters(std::string_view s, std::string_view lowerCase) {
  if (s.size() != lowerCase.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if ((s[i] >= 'A' && s[i] <= 'Z' ? char(s[i] - 'A' + 'a') : s[i]) != lowerCase[i]) return false;
  return true;
}

bool isTrue(std::string_view s) { return sameLetters(trimBlanks(s), "true"); }
bool isBool(std::string_view s) { return isTrue(s) || sameLetters(trimBlanks(s), "false"); }

}  // namespace

// The plan's JSON text written as it is worked out: a tree of values for
// millions of cells cost more than reading them.
Result<std::string> csvImportPlanText(std::span<const uint8_t> bytes, std::string_view sheetName) {
  if (bytes.size() > kMaxImportBytes) return Err{std::string(kTooLarge)};
  std::string decoded;
  std::string_view text;
  // Text that is valid UTF-8 and cannot start with a byte order mark is read in place, without a
  // copy. Otherwise `decoded` owns the text and must live as long as `t`.
  if (bytes.size() < 2 || (bytes[0] != 0xEF && bytes[0] != 0xFF && bytes[0] != 0xFE)) {
    text = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!ferngrove::support::utf8::valid(text)) text = decoded = decodeText(bytes);
  } else {
    text = decoded = decodeText(bytes);
  }
  FG_WASM_TRY(t, readCsv(text));
  const size_t width = t.width, rows = t.rows();
  // A row shorter than the widest one reads as empty in its missing columns.
  auto cell = [&](size_t r, size_t c) {
    size_t k = t.rowStart(r) + c;
    return k < t.rowEnds[r] ? t.field(t.fields[k]) : std::string_view();
  };
  enum Type { Text, Number, Date, Checkbox };
  std::vector<Type> types(width, Text);
  // The first row holds the names, so types come from the second row on. Blank cells count neither
  // way, and one value that doesn't fit rules a type out: 1, blank, 2 is a number column, while 1,
  // x is text. A column of blanks only stays text.
  for (size_t c = 0; c < width; ++c) {
    bool num = true, date = true, boolean = true, anyValue = false;
    for (size_t r = 1; r < rows && (num || date || boolean); ++r) {
      std::string_view v = cell(r, c);
      if (trimBlanks(v).empty()) continue;
      anyValue = true;
      num = num && isNumber(v);
      date = date && isoDate(v).has_value();
      boolean = boolean && isBool(v);
    }
    if (anyValue) types[c] = num ? Number : date ? Date : boolean ? Checkbox : Text;
  }

  std::string out;
  out.reserve(text.size() + text.size() / 4 + 256);
  using ferngrove::support::json::write_string;
  out += R"({"sheets":[{"name":)";
  write_string(out, sheetName.empty() ? std::string_view("Sheet 1") : sheetName);
  out += R"(,"columns":[)";
  static constexpr std::string_view kTypeNames[] = {"text", "number", "date", "checkbox"};
  for (size_t c = 0; c < width; ++c) {
    if (c) out += ',';
    std::string_view name = rows && c < t.rowEnds[0] ? trimBlanks(cell(0, c)) : std::string_view();
    out += R"({"name":)";
    write_string(out, name.empty() ? "Column " + std::to_string(c + 1) : std::string(name));
    out += R"(,"type":")";
    out += kTypeNames[types[c]];
    out += "\"}";
  }
  out += R"(],"rows":[)";
  for (size_t r = 1; r < rows; ++r) {
    out += r > 1 ? ",[" : "[";
    for (size_t c = 0; c < width; ++c) {
      if (c) out += ',';
      std::string_view v = cell(r, c);
      if (trimBlanks(v).empty()) out += "null";
      else if (types[c] == Number) {
        std::string_view n = trimBlanks(v);
        // Text such as 12.5 is copied straight through, while 1.50 or 007 is parsed and written
        // anew. Parsing has a result here because every cell of a number column that isn't blank
        // passed `isNumber`.
        if (writesAsItself(n)) out += n;
        else ferngrove::support::json::write_js_to(out, Value(*parseDecimal(n)));
      }
      else if (types[c] == Date) write_string(out, *isoDate(v));
      else if (types[c] == Checkbox) out += isTrue(v) ? "true" : "false";
      else write_string(out, v);
    }
    out += ']';
  }
  out += "]}]}";
  return out;
}

Result<Value> csvImportPlan(std::span<const uint8_t> bytes, std::string_view sheetName) {
  FG_WASM_TRY(text, csvImportPlanText(bytes, sheetName));
  return json::parse(text);
}

std::string csvField(std::string_view text, bool isText) {
  std::string v(text);
  // Spreadsheet programs read a field starting with one of these as a formula, so text gets an
  // apostrophe in front: =1+2 becomes '=1+2. Values not marked as text, such as the number -5,
  // keep their sign as it is.
  if (isText && !v.empty() && (v[0] == '=' || v[0] == '+' || v[0] == '-' || v[0] == '@')) v.insert(v.begin(), '\'');
  // Blanks at either end are quoted too, since some CSV readers trim bare fields.
  bool quote = v.find_first_of(",\"\r\n") != std::string::npos || (!v.empty() && (v.front() == ' ' || v.back() == ' '));
  if (!quote) return v;
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace fg::render::sheets
