/*
 * Turns the text of one source file into a FileAnalysis by matching prefixes and substrings,
 * without parsing. analyze_file picks the language from the extension and fills what depends on
 * the path or the whole text: path, flags, markers, doc comment. It then walks the lines once and
 * hands each trimmed, non-empty line to the test, import and export rules, which add to the same
 * FileAnalysis. Since the rules see only text, words inside strings and comments can match too.
 * Between lines only the running line count, the collected results and the Go import-block flag
 * survive. Views point into the caller's text; what enters the result is copied into strings.
 */
#include "ferngrove/arch/parser.hpp"

#include <unicode/uchar.h>

#include "ferngrove/support/utf8.hpp"

namespace ferngrove::arch::parser {
namespace {

namespace utf8 = ferngrove::support::utf8;

// Calls f(line) for every line; "\r\n" is one break, a final break opens no
// further line, a lone "\r" is text.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // The last line has no break, so it is passed on as it stands: a "\r" at the very end of the
    // text stays part of the line.
    if (nl == std::string_view::npos) {
      f(text.substr(pos));
      return;
    }
    size_t end = nl;
    // The end > pos check keeps an empty line from looking at a byte before its own start.
    if (end > pos && text[end - 1] == '\r') --end;
    f(text.substr(pos, end - pos));
    pos = nl + 1;
  }
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

bool is_space_cp(char32_t c) {
  // ASCII is answered without ICU: the space and 0x09 to 0x0D, which are tab, line feed, vertical
  // tab, form feed and carriage return.
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

// Decodes the character that ends at `end` (exclusive); returns its start.
size_t prev_char_start(std::string_view s, size_t end) {
  // Needs end >= 1. Steps back over continuation bytes (10xxxxxx) but covers at most four bytes,
  // the longest UTF-8 sequence, so a run of stray continuation bytes cannot drag it further.
  size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && end - i < 4) --i;
  return i;
}

// Plain ASCII bytes are judged directly; a character is decoded only when its first byte is 0x80
// or above.
std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b == ' ' || (b >= 0x09 && b <= 0x0D)) { ++i; continue; }
      break;
    }
    size_t j = i;
    char32_t c = utf8::decode(s, j);
    if (!is_space_cp(c)) break;
    // Progress rests on decode having moved j past the character it read.
    i = j;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    unsigned char b = static_cast<unsigned char>(s[end - 1]);
    if (b < 0x80) {
      if (b == ' ' || (b >= 0x09 && b <= 0x0D)) { --end; continue; }
      break;
    }
    size_t start = prev_char_start(s, end);
    size_t j = start;
    char32_t c = utf8::decode(s, j);
    // The decoded character must end exactly at end. If it does not, the bytes found are not one
    // whole character, and trimming stops rather than cut into them.
    if (j != end || !is_space_cp(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

// Strips every repetition, not just the first: "////  Deep" without "//" is "  Deep". An empty p
// would match forever, hence the check in the loop.
std::string_view trim_start_matches(std::string_view s, std::string_view p) {
  while (!p.empty() && starts_with(s, p)) s.remove_prefix(p.size());
  return s;
}

// Defines where a name stops for all three export rules. "$" is not a name character, so a$b is
// read as "a" and $x yields no name at all.
bool is_name_cp(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  UChar32 u = static_cast<UChar32>(c);
  // Digits are not alphabetic in Unicode, so the number categories are asked for separately; they
  // also let in characters such as a superscript two.
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  int8_t t = u_charType(u);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// The name run at the start of `s` (possibly empty).
std::string_view name_run(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    char32_t c = utf8::decode(s, j);
    if (!is_name_cp(c)) break;
    i = j;
  }
  return s.substr(0, i);
}

// Maps an empty name run to "no name", so that callers need only one check.
std::optional<std::string> nonempty(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

std::string join_lines(const std::vector<std::string_view>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\n';
    out += parts[i];
  }
  return out;
}

std::optional<std::string> go_doc(std::string_view text) {
  std::vector<std::string_view> collected;
  bool done = false;
  for_each_line(text, [&](std::string_view raw) {
    if (done) return;
    std::string_view line = trim(raw);
    if (starts_with(line, "//")) {
      // A bare "//" adds an empty part, which keeps paragraph breaks in the joined text.
      collected.push_back(trim(trim_start_matches(line, "//")));
    } else if (starts_with(line, "package ")) {
      done = true;
    } else if (!line.empty()) {
      collected.clear();
    }
  });
  if (collected.empty()) return std::nullopt;
  return join_lines(collected);
}

// Takes the //! lines at the top of the file. Lines arrive untrimmed here, unlike in go_doc: an
// empty line is skipped, but one holding only blanks, or an indented //!, ends the comment.
std::optional<std::string> rust_doc(std::string_view text) {
  std::vector<std::string_view> used;
  bool done = false;
  for_each_line(text, [&](std::string_view line) {
    if (done) return;
    if (line.empty()) return;
    if (!starts_with(line, "//!")) { done = true; return; }
    std::string_view t = trim(trim_start_matches(line, "//!"));
    if (!t.empty()) used.push_back(t);
  });
  if (used.empty()) return std::nullopt;
  return join_lines(used);
}

std::optional<std::string> ts_doc(std::string_view text) {
  std::string_view rest = trim_start(text);
  if (!starts_with(rest, "/**")) return std::nullopt;
  size_t close = rest.find("*/");
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view body = close > 3 ? rest.substr(3, close - 3) : std::string_view();
  std::vector<std::string_view> used;
  for_each_line(body, [&](std::string_view raw) {
    std::string_view t = trim(trim_start_matches(trim(raw), "*"));
    if (!t.empty()) used.push_back(t);
  });
  if (used.empty()) return std::nullopt;
  return join_lines(used);
}

std::string lossy_generic(const std::filesystem::path& p) { return utf8::lossy(p.native()); }

// `path` without the leading components of `root`; the whole path when it is
// not under it.
std::string strip_root(const std::filesystem::path& path, const std::filesystem::path& root) {
  // Compares whole components, so /repository/b.go is not taken to be under /repo. Nothing is
  // normalized: "." and ".." count as ordinary components.
  auto pi = path.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri) {
    if (ri->empty()) continue;  // a trailing separator of the root
    if (pi == path.end() || *pi != *ri) return lossy_generic(path);
    ++pi;
  }
  std::string out;
  for (; pi != path.end(); ++pi) {
    if (pi->empty()) continue;
    if (!out.empty()) out += '/';
    out += pi->native();
  }
  // Converted only after joining, so the comparison above works on the original bytes.
  return utf8::lossy(out);
}

// The final component as text; none when it is not UTF-8 (or absent).
std::optional<std::string> file_name_text(const std::filesystem::path& path) {
  std::filesystem::path name = path.filename();
  if (name.empty() || !utf8::valid(name.native())) return std::nullopt;
  return name.native();
}

// The per-line rules, fed one trimmed line at a time so that the whole text
// is split and trimmed once for all of them.

void test_line(FileAnalysis& a, std::string_view l) {
  switch (a.language) {
    case Language::Go:
      // Both conditions are needed: TestMain(m *testing.M) has the prefix but is not counted.
      if (starts_with(l, "func Test") && contains(l, "*testing.T")) ++a.test_count;
      break;
    case Language::Rust:
      if (starts_with(l, "#[test]")) ++a.test_count;
      break;
    case Language::TypeScript:
    case Language::JavaScript:
      if (starts_with(l, "it(") || starts_with(l, "it.") || starts_with(l, "test(") || starts_with(l, "test."))
        ++a.test_count;
      break;
  }
}

// Searches the whole text for substrings, not line starts as test_line does. "form.submit(x)"
// therefore sets the marker through "it(" without adding to test_count.
bool test_markers(Language language, std::string_view text) {
  switch (language) {
    case Language::Go: return false;
    case Language::Rust: return contains(text, "#[cfg(test)]");
    case Language::TypeScript:
    case Language::JavaScript:
      return contains(text, "describe(") || contains(text, "it(") || contains(text, "test(");
  }
  return false;
}

// in_block belongs to the caller and must keep its value from line to line. Inside a block any
// quoted text is an import, so an alias before it does not matter; on a single line the quote must
// follow "import" directly.
void go_import_line(FileAnalysis& a, std::string_view l, bool& in_block) {
  if (in_block) {
    if (l == ")") {
      in_block = false;
    } else if (auto q = extract_quoted_string(l)) {
      a.imports.push_back(std::move(*q));
    }
    return;
  }
  if (starts_with(l, "import (")) {
    in_block = true;
  } else if (starts_with(l, "import \"") || starts_with(l, "import\t\"")) {
    if (auto q = extract_quoted_string(l)) a.imports.push_back(std::move(*q));
  }
}

void rust_import_line(FileAnalysis& a, std::string_view l) {
  std::string_view rest;
  if (starts_with(l, "use ")) rest = l.substr(4);
  else if (starts_with(l, "pub use ")) rest = l.substr(8);
  else return;
  size_t semi = rest.find(';');
  // The semicolon must be on the same line, so a use list spread over several lines adds nothing.
  if (semi == std::string_view::npos) return;
  rest = rest.substr(0, semi);
  // A group is recorded by its common path: "std::collections::{HashMap, HashSet}" becomes
  // "std::collections".
  size_t brace = rest.find("::{");
  if (brace != std::string_view::npos) rest = rest.substr(0, brace);
  a.imports.emplace_back(rest);
}

// Covers re-exports as well as imports, but needs " from ", so a bare import './polyfill' is not
// recorded. The module is the text between the last two quotes of one kind; a single quote
// anywhere on the line decides the kind.
void ts_import_line(FileAnalysis& a, std::string_view l) {
  if (!(starts_with(l, "import ") || starts_with(l, "export ")) || !contains(l, " from ")) return;
  char quote = contains(l, "'") ? '\'' : '"';
  size_t last = l.rfind(quote);
  if (last == std::string_view::npos) return;
  size_t before = last == 0 ? std::string_view::npos : l.rfind(quote, last - 1);
  // With just one quote, everything before it is recorded: "import x from 'lib" gives "import x
  // from ".
  if (before == std::string_view::npos) {
    a.imports.emplace_back(l.substr(0, last));
  } else {
    a.imports.emplace_back(l.substr(before + 1, last - before - 1));
  }
}

void ts_export_line(FileAnalysis& a, std::string_view l, uint32_t n) {
  static constexpr std::pair<std::string_view, SymbolKind> kKeywords[] = {
      {"function ", SymbolKind::Function}, {"interface ", SymbolKind::Interface}, {"type ", SymbolKind::Type},
      {"const ", SymbolKind::Constant},    {"class ", SymbolKind::Type},
  };
  // Lines with " from " name symbols of another module and are left to ts_import_line.
  if (!starts_with(l, "export ") || starts_with(l, "export {") || contains(l, " from ")) return;
  // The first keyword found anywhere in the line decides, even if no name follows it. "export
  // const run = function (x) {" matches "function " before "const ", finds "(" where the name
  // should start, and exports nothing. The order of the table therefore matters.
  for (const auto& [kw, kind] : kKeywords) {
    if (!contains(l, kw)) continue;
    if (auto name = extract_ts_export_name(l, kw)) a.exports.push_back({std::move(*name), kind, n});
    return;
  }
}

void go_export_line(FileAnalysis& a, std::string_view l, uint32_t n) {
  std::optional<std::string> name;
  SymbolKind kind = SymbolKind::Function;
  if (starts_with(l, "func ")) {
    name = extract_go_exported_name(l, "func ");
  } else if (starts_with(l, "type ")) {
    bool iface = contains(l, "interface");
    // Other type declarations, such as "type ID string", are not listed. When both words occur,
    // "interface" wins.
    if (!iface && !contains(l, "struct")) return;
    name = extract_go_exported_name(l, "type ");
    kind = iface ? SymbolKind::Interface : SymbolKind::Type;
  } else if (starts_with(l, "const ")) {
    name = extract_go_exported_name(l, "const ");
    kind = SymbolKind::Constant;
  } else if (starts_with(l, "var ")) {
    name = extract_go_exported_name(l, "var ");
    // Variables are reported as constants, like pub static in Rust.
    kind = SymbolKind::Constant;
  }
  if (name) a.exports.push_back({std::move(*name), kind, n});
}

void rust_export_line(FileAnalysis& a, std::string_view l, uint32_t n) {
  static constexpr std::pair<std::string_view, SymbolKind> kPrefixes[] = {
      {"pub fn ", SymbolKind::Function},    {"pub struct ", SymbolKind::Type},
      {"pub enum ", SymbolKind::Type},      {"pub trait ", SymbolKind::Interface},
      {"pub const ", SymbolKind::Constant}, {"pub static ", SymbolKind::Constant},
  };
  // The space after pub is part of the test, so pub(crate) items stay out.
  if (!starts_with(l, "pub ")) return;
  for (const auto& [prefix, kind] : kPrefixes) {
    // The text right after the prefix is taken as the name, whatever it is: "pub const fn name()"
    // is listed as a constant called "fn".
    if (!starts_with(l, prefix)) continue;
    if (auto name = extract_rust_name(l.substr(prefix.size()))) a.exports.push_back({std::move(*name), kind, n});
    return;
  }
}

}  // namespace

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  for_each_line(text, [&](std::string_view l) { out.push_back(l); });
  return out;
}

std::optional<Language> language_from_path(const std::filesystem::path& path) {
  // A copy, because filename() returns a temporary and ext below is a view into this string.
  const std::string name = path.filename().native();
  size_t dot = name.rfind('.');
  // A leading dot marks a hidden file rather than an extension: ".rs" has no language.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string_view ext = std::string_view(name).substr(dot + 1);
  if (ext == "go") return Language::Go;
  if (ext == "rs") return Language::Rust;
  if (ext == "ts" || ext == "tsx") return Language::TypeScript;
  if (ext == "js" || ext == "jsx") return Language::JavaScript;
  return std::nullopt;
}

std::string_view to_string(SymbolKind kind) {
  switch (kind) {
    case SymbolKind::Function: return "function";
    case SymbolKind::Type: return "type";
    case SymbolKind::Interface: return "interface";
    case SymbolKind::Constant: return "constant";
    case SymbolKind::Variable: return "variable";
  }
  return "function";
}

// The first pair of double quotes counts and escapes are not understood. An empty pair gives an
// empty string, which is different from no value.
std::optional<std::string> extract_quoted_string(std::string_view line) {
  size_t a = line.find('"');
  if (a == std::string_view::npos) return std::nullopt;
  size_t b = line.find('"', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  return std::string(line.substr(a + 1, b - a - 1));
}

std::optional<std::string> extract_ts_export_name(std::string_view line, std::string_view keyword) {
  size_t at = line.find(keyword);
  if (at == std::string_view::npos) return std::nullopt;
  return nonempty(name_run(line.substr(at + keyword.size())));
}

std::optional<std::string> extract_go_exported_name(std::string_view line, std::string_view prefix) {
  std::string_view rest = trim_start_matches(trim(line), prefix);
  // A method has its receiver first. From "(s *Server) Start() error {" the part after the first
  // ")" is cut at the next one, leaving "Start(", and name_run stops at the bracket. "const (" has
  // no ")" and so yields nothing.
  if (starts_with(rest, "(")) {
    size_t close = rest.find(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view after = rest.substr(close + 1);
    size_t next = after.find(')');
    rest = trim(next == std::string_view::npos ? after : after.substr(0, next));
  }
  std::string_view name = name_run(rest);
  if (name.empty()) return std::nullopt;
  size_t i = 0;
  char32_t first = utf8::decode(name, i);
  // Go exports a name by its upper-case first letter, which need not be ASCII.
  bool upper = (first >= 'A' && first <= 'Z') ||
               (first >= 0x80 && u_hasBinaryProperty(static_cast<UChar32>(first), UCHAR_UPPERCASE));
  if (!upper) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> extract_rust_name(std::string_view rest) { return nonempty(name_run(rest)); }

std::optional<std::string> extract_file_doc_comment(std::string_view text, Language language) {
  switch (language) {
    case Language::Go: return go_doc(text);
    case Language::Rust: return rust_doc(text);
    case Language::TypeScript:
    case Language::JavaScript: return ts_doc(text);
  }
  return std::nullopt;
}

std::optional<FileAnalysis> analyze_file(const std::filesystem::path& path, std::string_view text,
                                         const std::filesystem::path& root) {
  std::optional<Language> language = language_from_path(path);
  if (!language) return std::nullopt;
  FileAnalysis a;
  a.language = *language;
  a.path = strip_root(path, root);

  std::optional<std::string> name = file_name_text(path);
  static constexpr std::string_view kEntryNames[] = {"index.ts", "index.tsx", "index.js",
                                                     "doc.go",   "lib.rs",    "mod.rs"};
  if (name) {
    for (std::string_view e : kEntryNames) a.is_entry_point = a.is_entry_point || *name == e;
  }
  // A file name that is not UTF-8 becomes empty here, so only the two folder checks can still mark
  // the file as a test.
  std::string file = name.value_or("");
  std::string whole = lossy_generic(path);
  // The folder checks use the path as given, not the one relative to root, so folders above root
  // count too. "/tests/" needs both slashes: "a/tests/b.rs" matches, "tests.rs" does not.
  a.is_test_file = (file.size() >= 8 && file.ends_with("_test.go")) || contains(whole, "/tests/") ||
                   contains(file, ".test.") || contains(file, ".spec.") || contains(whole, "__tests__");

  a.has_test_markers = test_markers(a.language, text);
  a.doc_comment = extract_file_doc_comment(text, a.language);
  // Lives outside the lambda so that an import block stays open across lines.
  bool go_block = false;
  for_each_line(text, [&](std::string_view raw) {
    // Counted before blank lines are dropped, so symbol lines are numbered from 1 as an editor
    // shows them.
    uint32_t n = ++a.line_count;
    std::string_view l = trim(raw);
    if (l.empty()) return;
    test_line(a, l);
    switch (a.language) {
      case Language::Go:
        go_import_line(a, l, go_block);
        go_export_line(a, l, n);
        break;
      case Language::Rust:
        rust_import_line(a, l);
        rust_export_line(a, l, n);
        break;
      case Language::TypeScript:
      case Language::JavaScript:
        ts_import_line(a, l);
        ts_export_line(a, l, n);
        break;
    }
  });
  return a;
}

}  // namespace ferngrove::arch::parser
