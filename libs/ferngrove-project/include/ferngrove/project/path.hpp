// Paths below the root of a project or repository, as the front end names
// them: forward slashes only, "." for the root, at most 512 bytes.
#pragma once

#include <compare>
#include <string>
#include <string_view>

#include "ferngrove/project/error.hpp"
#include "ferngrove/project/ids.hpp"
#include "ferngrove/support/json.hpp"

namespace ferngrove::project {

inline constexpr size_t kMaxRelativePathBytes = 512;

// The first broken rule as InvalidField "path" (see RelativeProjectPath).
ProjectStatus validate_relative_path(std::string_view text);

class RelativeProjectPath {
 public:
  // Accepts the text unchanged: no normalisation, folding or trimming.
  static ProjectResult<RelativeProjectPath> parse(std::string text);
  static RelativeProjectPath root() { return RelativeProjectPath("."); }
  static support::Result<RelativeProjectPath> from_json(const support::json::Value& v);

  const std::string& str() const { return text_; }
  bool is_root() const { return text_ == "."; }
  // RelativeProjectPath("a/b"), the text quoted as a string literal.
  std::string debug() const { return "RelativeProjectPath(" + debug_quote(text_) + ")"; }
  support::json::Value to_json() const { return support::json::Value(text_); }

  bool operator==(const RelativeProjectPath& o) const { return text_ == o.text_; }
  std::strong_ordering operator<=>(const RelativeProjectPath& o) const { return text_.compare(o.text_) <=> 0; }

 private:
  explicit RelativeProjectPath(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace ferngrove::project
