// Names that come from the user or from files before anything touches the
// disk or runs git: repository aliases (also the repository's folder),
// workspace folder names and branch names.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "ferngrove/project/error.hpp"
#include "ferngrove/support/json.hpp"

namespace ferngrove::project {

class SanitizedRemote;

inline constexpr size_t kMaxSlugBytes = 64;
inline constexpr size_t kDerivedSlugBytes = 61;

// Lowercase ASCII letters and digits of the text, each run of anything else
// turned into one "-" between words, cut to `maximum` bytes, never starting
// or ending with "-"; empty when the text has no ASCII letter or digit.
std::string slugify(std::string_view text, size_t maximum = std::numeric_limits<size_t>::max());

// 1 to 64 bytes of lowercase letters, digits and single hyphens, a letter or
// digit at each end.
bool is_slug(std::string_view text);

namespace detail {
struct NameText {
  std::string text;
  bool operator==(const NameText&) const = default;
  std::strong_ordering operator<=>(const NameText& o) const { return text.compare(o.text) <=> 0; }
};
}  // namespace detail

class RepositoryAlias {
 public:
  // The slug rule; field "repository alias".
  static ProjectResult<RepositoryAlias> parse(std::string text);
  // slugify(text, 61), or "repo" when that is empty.
  static RepositoryAlias derive(std::string_view text);
  // The remote's last non-empty path segment without ".git", derived.
  static RepositoryAlias from_remote(const SanitizedRemote& remote);

  const std::string& str() const { return t_.text; }
  support::json::Value to_json() const { return support::json::Value(t_.text); }
  bool operator==(const RepositoryAlias&) const = default;
  std::strong_ordering operator<=>(const RepositoryAlias&) const = default;

 private:
  explicit RepositoryAlias(std::string text) : t_{std::move(text)} {}
  detail::NameText t_;
};

class WorkspaceFolderName {
 public:
  // The slug rule; field "workspace folder".
  static ProjectResult<WorkspaceFolderName> parse(std::string text);
  // slugify(text, 61), or "project" when that is empty.
  static WorkspaceFolderName derive(std::string_view text);
  // The name cut to leave room for "-{ordinal}" within 64 bytes, trailing
  // hyphens removed, then the suffix.
  static WorkspaceFolderName with_ordinal(const WorkspaceFolderName& name, uint32_t ordinal);

  const std::string& str() const { return t_.text; }
  support::json::Value to_json() const { return support::json::Value(t_.text); }
  bool operator==(const WorkspaceFolderName&) const = default;
  std::strong_ordering operator<=>(const WorkspaceFolderName&) const = default;

 private:
  explicit WorkspaceFolderName(std::string text) : t_{std::move(text)} {}
  detail::NameText t_;
};

// A git branch name, checked by git's rules as far as they concern a name
// typed by a user; field "branch".
class BranchName {
 public:
  static ProjectResult<BranchName> parse(std::string text);

  const std::string& str() const { return t_.text; }
  support::json::Value to_json() const { return support::json::Value(t_.text); }
  bool operator==(const BranchName&) const = default;
  std::strong_ordering operator<=>(const BranchName&) const = default;

 private:
  explicit BranchName(std::string text) : t_{std::move(text)} {}
  detail::NameText t_;
};

// True when the code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);
// The text without Unicode White_Space at either end.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace ferngrove::project
