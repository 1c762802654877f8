/*
 * Pins down the outline rules with small texts, mostly through analyze, which runs the whole of
 * analyze_file as a caller would. Tables pair a path and a text with the expected exports, imports
 * or doc comment; the path's extension selects the rules, and no file is read. Many rows fix
 * results that follow from plain text matching rather than from the language's grammar, so a
 * change to a rule's order or prefix shows up here. The last test calls the extractors directly.
 */
#include "ferngrove/arch/parser.hpp"

#include <gtest/gtest.h>

namespace ferngrove::arch::parser {
namespace {

using K = SymbolKind;

// A failed expectation does not stop the test, so value_or supplies an empty analysis for the
// checks that follow instead of reading an empty optional.
FileAnalysis analyze(std::string_view path, std::string_view text, std::string_view root = "/repo") {
  auto a = analyze_file(path, text, root);
  EXPECT_TRUE(a.has_value()) << path;
  return a.value_or(FileAnalysis{});
}

TEST(Language, ByExactExtension) {
  struct Case { const char* path; std::optional<Language> want; };
  // Near misses come first: an upper-case extension, a name that is only an extension, and a dot
  // in a folder name instead of the file name. "x.d.ts" shows that the last dot decides.
  const Case cases[] = {
      {"main.py", std::nullopt},        {"Makefile", std::nullopt},         {"x.TS", std::nullopt},
      {".rs", std::nullopt},            {"dir.go/file", std::nullopt},      {"component.tsx", Language::TypeScript},
      {"util.jsx", Language::JavaScript}, {"a/b/main.go", Language::Go},    {"lib.rs", Language::Rust},
      {"x.d.ts", Language::TypeScript}, {"a.js", Language::JavaScript},
  };
  for (const auto& c : cases) EXPECT_EQ(language_from_path(c.path), c.want) << c.path;
  EXPECT_FALSE(analyze_file("main.py", "def f(): pass", "/").has_value());
}

TEST(Lines, BreaksAndTrim) {
  EXPECT_EQ(split_lines("a\nb\n").size(), 2u);
  EXPECT_EQ(split_lines("a\r\nb").size(), 2u);
  // A lone carriage return is text and does not split the line.
  EXPECT_EQ(split_lines("a\rb").size(), 1u);
  EXPECT_EQ(split_lines("").size(), 0u);
  // Two breaks give two empty lines; no third one follows the final break.
  EXPECT_EQ(split_lines("\n\n").size(), 2u);
  // The ideographic space and the no-break space are trimmed as well as ASCII blanks. The next
  // check makes sure that a letter of more than one byte survives at both ends.
  EXPECT_EQ(trim("\u3000 x\u00a0\t"), "x");
  EXPECT_EQ(trim(" \u00e9 "), "\u00e9");
}

// With no lines to read, only the results taken from the path are set.
TEST(Analysis, EmptyTextFollowsPathOnly) {
  auto a = analyze("/repo/src/index.ts", "");
  EXPECT_EQ(a.line_count, 0u);
  EXPECT_TRUE(a.exports.empty());
  EXPECT_TRUE(a.imports.empty());
  EXPECT_FALSE(a.doc_comment);
  EXPECT_EQ(a.test_count, 0u);
  EXPECT_TRUE(a.is_entry_point);
  EXPECT_EQ(a.path, "src/index.ts");
}

TEST(Analysis, PathRelativeToRootByComponent) {
  EXPECT_EQ(analyze("/repo/a/b.go", "", "/repo").path, "a/b.go");
  EXPECT_EQ(analyze("/repo/a/b.go", "", "/repo/").path, "a/b.go");
  // Shares the letters of /repo but not the component, so the path stays whole.
  EXPECT_EQ(analyze("/repository/b.go", "", "/repo").path, "/repository/b.go");
  EXPECT_EQ(analyze("/other/b.go", "", "/repo").path, "/other/b.go");
  // The byte 0xff is never valid in UTF-8. The extension is still recognized, and the stored path
  // holds the three bytes of U+FFFD in its place.
  EXPECT_EQ(analyze("/repo/\xff.go", "", "/repo").path, "\xef\xbf\xbd.go");
}

struct ExportCase {
  const char* path;
  const char* line;
  // Compared with the defaulted ==, so name, kind, line and order must all agree; an empty list
  // means the line exports nothing.
  std::vector<ExportedSymbol> want;
};

TEST(Exports, TableOfLines) {
  // Some empty results come from an early keyword match: "subtype = 1" contains "type ", which is
  // tried before "const " and is followed by "=", not a name. Others have no matching keyword,
  // such as let and enum. The Rust row "pub const fn name()" expects the name "fn", since the text
  // after "pub const " is taken as it is.
  const ExportCase cases[] = {
      {"a.ts", "export function handle(req) {", {{"handle", K::Function, 1}}},
      {"a.ts", "export default class Widget extends Base", {{"Widget", K::Type, 1}}},
      {"a.ts", "export interface Props {", {{"Props", K::Interface, 1}}},
      {"a.ts", "export const MAX = 3", {{"MAX", K::Constant, 1}}},
      {"a.ts", "export const handler = async (req) => {", {{"handler", K::Constant, 1}}},
      {"a.ts", "export type Id = string", {{"Id", K::Type, 1}}},
      {"a.ts", "export const subtype = 1", {}},
      {"a.ts", "export const run = function (x) {", {}},
      {"a.ts", "export { a, b }", {}},
      {"a.ts", "export * from './x'", {}},
      {"a.ts", "export type { T } from './t'", {}},
      {"a.ts", "export let x = 1", {}},
      {"a.ts", "export enum Color {", {}},
      {"a.js", "  export function $x() {}", {}},
      {"a.js", "export function a$b() {}", {{"a", K::Function, 1}}},
      {"a.ts", "export function f\u00fcr() {}", {{"f\u00fcr", K::Function, 1}}},
      {"a.go", "func (s *Server) Start() error {", {{"Start", K::Function, 1}}},
      {"a.go", "func helper()", {}},
      {"a.go", "func Exported(x int) {", {{"Exported", K::Function, 1}}},
      {"a.go", "type Reader interface {", {{"Reader", K::Interface, 1}}},
      {"a.go", "type Config struct {", {{"Config", K::Type, 1}}},
      {"a.go", "type ID string", {}},
      {"a.go", "type (", {}},
      {"a.go", "var ErrClosed = errors.New(msg)", {{"ErrClosed", K::Constant, 1}}},
      {"a.go", "const Max = 3", {{"Max", K::Constant, 1}}},
      {"a.go", "const (", {}},
      {"a.go", "func \u00c9clair()", {{"\u00c9clair", K::Function, 1}}},
      {"a.go", "func (s *Server Start", {}},
      {"a.rs", "pub(crate) fn x()", {}},
      {"a.rs", "pub async fn y()", {}},
      {"a.rs", "    pub fn new() -> Self {", {{"new", K::Function, 1}}},
      {"a.rs", "pub static COUNTER: AtomicU32", {{"COUNTER", K::Constant, 1}}},
      {"a.rs", "pub struct Point {", {{"Point", K::Type, 1}}},
      {"a.rs", "pub enum Shape {", {{"Shape", K::Type, 1}}},
      {"a.rs", "pub trait Draw {", {{"Draw", K::Interface, 1}}},
      {"a.rs", "pub const fn name()", {{"fn", K::Constant, 1}}},
      {"a.rs", "pub type Alias = u8;", {}},
      {"a.rs", "pub mod inner;", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(analyze(c.path, c.line).exports, c.want) << c.path << ": " << c.line;
  }
}

TEST(Exports, LineNumbersCountCrlfAndBlankLines) {
  auto a = analyze("x.ts", "// a\r\n\r\nexport function handle(req) {\r\n}\r\n");
  // An assertion rather than an expectation, because the next line reads exports[0].
  ASSERT_EQ(a.exports.size(), 1u);
  EXPECT_EQ(a.exports[0].line, 3u);
  // The comment, the blank line, the function and the closing brace; the final "\r\n" opens no
  // fifth line.
  EXPECT_EQ(a.line_count, 4u);
}

struct ImportCase {
  const char* path;
  const char* text;
  std::vector<std::string> want;
};

TEST(Imports, TableOfTexts) {
  // The Go row mixes three forms: the alias inside the block is accepted, the plain single import
  // too, but the single import with an alias (al "net") is not. The unclosed quote in 'lib returns
  // the text before it. Repeated imports are kept, and "use std::{" without a semicolon on its
  // line adds nothing.
  const ImportCase cases[] = {
      {"a.ts", "import x from './mod';", {"./mod"}},
      {"a.ts", "import x from \"./mod\";", {"./mod"}},
      {"a.ts", "import { y } from 'lib';", {"lib"}},
      {"a.ts", "import './polyfill';", {}},
      {"a.ts", "export * from './x'\nexport type { T } from './t'", {"./x", "./t"}},
      {"a.ts", "import x from lib", {}},
      {"a.ts", "import x from 'lib", {"import x from "}},
      {"a.go", "import (\n\t\"fmt\"\n\tstr \"strings\"\n)\nimport \"os\"\nimport al \"net\"", {"fmt", "strings", "os"}},
      {"a.go", "import\t\"os\"", {"os"}},
      {"a.rs", "use std::collections::{HashMap, HashSet};\npub use crate::a::B;\nuse std::{\n", {"std::collections", "crate::a::B"}},
      {"a.rs", "use a;\nuse a;", {"a", "a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(analyze(c.path, c.text).imports, c.want) << c.text;
}

struct DocCase {
  const char* path;
  const char* text;
  std::optional<std::string> want;
};

TEST(DocComment, TableOfTexts) {
  const DocCase cases[] = {
      {"a.ts", "\n\n/** Utilities.\n * Second line.\n */\nexport const a = 1", "Utilities.\nSecond line."},
      {"a.ts", "/**/\nexport const a = 1", std::nullopt},
      {"a.ts", "/** never closed", std::nullopt},
      {"a.ts", "// line\n/** later */", std::nullopt},
      {"a.js", "#!/usr/bin/env node\n/** x */", std::nullopt},
      {"a.ts", "/** ** starred\n   *\n */", "starred"},
      {"a.go", "// Build notes.\n\n// Package foo does things.\npackage foo", "Build notes.\nPackage foo does things."},
      {"a.go", "// Build notes.\n/* x */\n// Package foo does things.\npackage foo", "Package foo does things."},
      {"a.go", "//go:build linux\n\npackage foo\n// after", "go:build linux"},
      {"a.go", "////  Deep\n//\npackage x", "Deep\n"},
      {"a.go", "package x", std::nullopt},
      {"a.rs", "//! One\n//! Two\n\n//! more\nfn x() {}", "One\nTwo\nmore"},
      {"a.rs", "#![deny(warnings)]\n//! no", std::nullopt},
      {"a.rs", "//! a\n   \n//! b", "a"},
      {"a.rs", "//! a\n  //! b", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(analyze(c.path, c.text).doc_comment, c.want) << c.text;
}

TEST(Tests, FilesCountsAndMarkers) {
  struct Case { const char* path; bool test_file; bool entry; };
  // "tests.rs" is no test file, since the folder check wants slashes around the word. "index.jsx"
  // is no entry point, because the entry names are a fixed list without it.
  const Case files[] = {
      {"/r/store_test.go", true, false},  {"a/tests/b.rs", true, false}, {"button.spec.tsx", true, false},
      {"src/__tests__/x.js", true, false}, {"tests.rs", false, false},  {"/r/src/lib.rs", false, true},
      {"mod.rs", false, true},            {"doc.go", false, true},       {"index.jsx", false, false},
      {"a.test.ts", true, false},
  };
  for (const auto& c : files) {
    auto a = analyze(c.path, "", "/r");
    EXPECT_EQ(a.is_test_file, c.test_file) << c.path;
    EXPECT_EQ(a.is_entry_point, c.entry) << c.path;
  }
  auto go = analyze("x_test.go", "func TestParse(t *testing.T) {\nfunc TestMain(m *testing.M) {\n");
  // TestMain takes *testing.M, so only TestParse counts.
  EXPECT_EQ(go.test_count, 1u);
  EXPECT_FALSE(go.has_test_markers);
  auto rs = analyze("x.rs", "#[cfg(test)]\nmod t {\n    #[test]\n    fn a() {}\n  #[test]\n}");
  EXPECT_EQ(rs.test_count, 2u);
  EXPECT_TRUE(rs.has_test_markers);
  auto ts = analyze("x.ts", "describe('a', () => {\n  it('b', () => {})\n  test.each([])\n  it.skip()\n})");
  // it(, test.each and it.skip are the three; describe is a marker but not a test.
  EXPECT_EQ(ts.test_count, 3u);
  EXPECT_TRUE(ts.has_test_markers);
  // "submit(" contains "it(", and the marker search does not ask for a word boundary.
  EXPECT_TRUE(analyze("x.ts", "form.submit(x)").has_test_markers);
  EXPECT_FALSE(analyze("x.ts", "const a = 1").has_test_markers);
}

TEST(Helpers, Extractors) {
  EXPECT_EQ(extract_quoted_string("a \"b\" \"c\""), "b");
  EXPECT_EQ(extract_quoted_string("a \"b"), std::nullopt);
  // An empty pair of quotes is a value, unlike the unclosed quote above.
  EXPECT_EQ(extract_quoted_string("\"\""), "");
  EXPECT_EQ(extract_ts_export_name("export const x", "class "), std::nullopt);
  // The keyword is found, but "-" cannot start a name, so the result is no value rather than an
  // empty string.
  EXPECT_EQ(extract_ts_export_name("export const -x", "const "), std::nullopt);
  // The prefix is stripped as often as it repeats.
  EXPECT_EQ(extract_go_exported_name("func func Main()", "func "), "Main");
  // A receiver with nothing after it leaves no name.
  EXPECT_EQ(extract_go_exported_name("func (r R)", "func "), std::nullopt);
  EXPECT_EQ(extract_rust_name("x1_y: u8"), "x1_y");
  EXPECT_EQ(extract_rust_name("<T>"), std::nullopt);
}

}  // namespace
}  // namespace ferngrove::arch::parser
