#include "sheets/csv.hpp"

#include <algorithm>

#include "ferngrove/support/utf8.hpp"
#include "sheets/decimal.hpp"
#include "sheets/text.hpp"
#include "sheets/value.hpp"

namespace fg::render::sheets {

namespace {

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

std::string fromUtf16(std::span<const uint8_t> b, bool little) {
  std::string out;
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    uint32_t u = little ? b[i] | (b[i + 1] << 8) : (b[i] << 8) | b[i + 1];
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
      uint32_t v = little ? b[i + 2] | (b[i + 3] << 8) : (b[i + 2] << 8) | b[i + 3];
      if (v >= 0xDC00 && v <= 0xDFFF) {
        putUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        i += 2;
        continue;
      }
    }
    putUtf8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
  }
  return out;
}

}  // namespace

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

Result<Table> parseCsv(std::string_view s) {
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
  char delim = delims[std::max_element(counts, counts + 3) - counts];
  if (counts[0] == counts[1] && counts[1] == counts[2]) delim = ',';

  Table rows;
  std::vector<std::string> row;
  std::string field;
  size_t cells = 0;
  bool inQuotes = false, wasQuoted = false, any = false;
  auto endField = [&] {
    row.push_back(std::move(field));
    field.clear();
    wasQuoted = false;
    ++cells;
  };
  auto endRow = [&] {
    endField();
    if (!(row.size() == 1 && row[0].empty() && !any)) rows.push_back(std::move(row));
    row.clear();
    any = false;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (inQuotes) {
      if (c == '"') {
        if (i + 1 < s.size() && s[i + 1] == '"') {
          field.push_back('"');
          ++i;
        } else {
          inQuotes = false;
        }
      } else {
        field.push_back(c);
      }
      continue;
    }
    if (c == '"' && field.empty() && !wasQuoted) {
      inQuotes = wasQuoted = any = true;
    } else if (c == delim) {
      any = true;
      endField();
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      endRow();
    } else {
      field.push_back(c);
      any = true;
    }
    if (cells > kMaxImportCells) return Err{"The spreadsheet has more than 5,000,000 cells, more than a Sheet can hold."};
    if (row.size() > kMaxImportColumns) return Err{"The spreadsheet has more than 16,384 columns."};
  }
  if (inQuotes) return Err{"The CSV file ends inside a quoted field."};
  if (any || !field.empty() || !row.empty()) endRow();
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
  if (n != 2 || digits != 4) return std::nullopt;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", parts[2], parts[0], parts[1]);
  if (!parseIsoDay(buf, serial)) return std::nullopt;
  return std::string(buf);
}

bool isBool(std::string_view s) {
  std::string l = lower(trimBlanks(s));
  return l == "true" || l == "false";
}

}  // namespace

Result<Value> csvImportPlan(std::span<const uint8_t> bytes, std::string_view sheetName) {
  if (bytes.size() > kMaxImportBytes) return Err{std::string(kTooLarge)};
  FG_WASM_TRY(table, parseCsv(decodeText(bytes)));
  size_t width = 0;
  for (const auto& r : table) width = std::max(width, r.size());
  Value columns = Value::array();
  std::vector<std::string> types(width, "text");
  for (size_t c = 0; c < width; ++c) {
    bool num = true, date = true, boolean = true, anyValue = false;
    for (size_t r = 1; r < table.size(); ++r) {
      if (c >= table[r].size() || trimBlanks(table[r][c]).empty()) continue;
      anyValue = true;
      const std::string& v = table[r][c];
      num = num && isNumber(v);
      date = date && isoDate(v).has_value();
      boolean = boolean && isBool(v);
    }
    if (anyValue) types[c] = num ? "number" : date ? "date" : boolean ? "checkbox" : "text";
    std::string name = table.empty() || c >= table[0].size() ? "" : std::string(trimBlanks(table[0][c]));
    Value col = Value::object();
    col.set("name", name.empty() ? "Column " + std::to_string(c + 1) : name);
    col.set("type", types[c]);
    columns.push(std::move(col));
  }
  Value rows = Value::array();
  for (size_t r = 1; r < table.size(); ++r) {
    Value row = Value::array();
    for (size_t c = 0; c < width; ++c) {
      std::string v = c < table[r].size() ? table[r][c] : "";
      if (trimBlanks(v).empty()) row.push(Value());
      else if (types[c] == "number") row.push(Value(*parseDecimal(trimBlanks(v))));
      else if (types[c] == "date") row.push(Value(*isoDate(v)));
      else if (types[c] == "checkbox") row.push(Value(lower(trimBlanks(v)) == "true"));
      else row.push(Value(std::move(v)));
    }
    rows.push(std::move(row));
  }
  Value sheet = Value::object();
  sheet.set("name", sheetName.empty() ? std::string_view("Sheet 1") : sheetName);
  sheet.set("columns", std::move(columns));
  sheet.set("rows", std::move(rows));
  Value sheets = Value::array();
  sheets.push(std::move(sheet));
  Value plan = Value::object();
  plan.set("sheets", std::move(sheets));
  return plan;
}

std::string csvField(std::string_view text, bool isText) {
  std::string v(text);
  if (isText && !v.empty() && (v[0] == '=' || v[0] == '+' || v[0] == '-' || v[0] == '@')) v.insert(v.begin(), '\'');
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
