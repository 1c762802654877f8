// Source outlines of Go, Rust, TypeScript and JavaScript files, read line by
// line with fixed prefix and substring rules (no syntax tree). Pure functions:
// no input or output, no state, no errors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferngrove::arch::parser {

enum class Language { Go, Rust, TypeScript, JavaScript };

// By the exact, case-sensitive extension of the final path component.
std::optional<Language> language_from_path(const std::filesystem::path& path);

enum class SymbolKind { Function, Type, Interface, Constant, Variable };
// "function", "type", "interface", "constant", "variable".
std::string_view to_string(SymbolKind kind);

struct ExportedSymbol {
  std::string name;
  SymbolKind kind = SymbolKind::Function;
  uint32_t line = 0;
  bool operator==(const ExportedSymbol&) const = default;
};

struct FileAnalysis {
  std::string path;  // relative to the root when under it; lossy UTF-8
  Language language = Language::Go;
  std::vector<ExportedSymbol> exports;
  std::vector<std::string> imports;
  std::optional<std::string> doc_comment;
  uint32_t line_count = 0;
  uint32_t test_count = 0;
  bool is_entry_point = false;
  bool is_test_file = false;
  bool has_test_markers = false;
};

// None exactly when the path names no supported language. `text` is the
// file's whole (valid UTF-8) text; `root` the folder `path` is made relative
// to.
std::optional<FileAnalysis> analyze_file(const std::filesystem::path& path, std::string_view text,
                                         const std::filesystem::path& root);

// Helpers of analyze_file, exposed for their own tests.
std::optional<std::string> extract_quoted_string(std::string_view line);
std::optional<std::string> extract_ts_export_name(std::string_view line, std::string_view keyword);
std::optional<std::string> extract_go_exported_name(std::string_view line, std::string_view prefix);
std::optional<std::string> extract_rust_name(std::string_view rest);
std::optional<std::string> extract_file_doc_comment(std::string_view text, Language language);

// Lines split at "\n" ("\r\n" counts as one break; no empty line after a
// final break) and Unicode White_Space trimming, as every rule reads them.
std::vector<std::string_view> split_lines(std::string_view text);
std::string_view trim(std::string_view s);

}  // namespace ferngrove::arch::parser
