// Ignore files in git's gitignore syntax (.gitignore, .ignore and the
// repository's info/exclude): pattern lines and their matching.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ferngrove::project_native::ignore {

// git's wildmatch with path semantics: "*", "?" and classes never match "/";
// "**" between slashes (or at either end) spans folders; "\" escapes.
bool wildmatch(std::string_view pattern, std::string_view text);

enum class Verdict { None, Ignore, Include };

struct Pattern {
  std::string glob;       // without "!", leading "/" and trailing "/"
  bool negated = false;   // "!": re-includes what earlier lines excluded
  bool dir_only = false;  // trailing "/"
  bool anchored = false;  // a "/" at the start or in the middle
};

// The patterns of one ignore file, matched against paths relative to the
// folder the file applies to.
class IgnoreFile {
 public:
  IgnoreFile() = default;
  static IgnoreFile parse(std::string_view text);

  // The last pattern that matches decides; None when none matches.
  Verdict match(std::string_view relative, bool is_dir) const;
  bool empty() const { return patterns_.empty(); }
  const std::vector<Pattern>& patterns() const { return patterns_; }

 private:
  std::vector<Pattern> patterns_;
};

}  // namespace ferngrove::project_native::ignore
