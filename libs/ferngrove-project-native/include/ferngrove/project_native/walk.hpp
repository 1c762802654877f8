// The repository walk behind files.list and files.search: one thread, no
// link followed, hidden entries included, entries in path order (segment by
// segment), ignore files applied as git and ripgrep apply them: `.ignore`
// everywhere, `.gitignore` and `.git/info/exclude` inside a git work tree
// (also those above a root below the tree's top folder), no `.ignore` from
// above the root and nothing from the user's global excludes.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ferngrove::project_native::walk {

// Path order: segments compared as byte strings, a path before its
// extensions ("a/b" < "a.txt", "B" < "a").
bool path_less(std::string_view a, std::string_view b);

// True when any "/"-separated segment is ".git" in any letter case.
bool has_reserved_segment(std::string_view path);

// Where a walk may skip whole folders without changing what the caller keeps.
struct WalkBounds {
  // Only paths after this one in path order (or equal, with after_inclusive).
  std::optional<std::string> after;
  bool after_inclusive = false;
  // Only paths below this folder (relative, without trailing "/").
  std::optional<std::string> under;
};

// Calls visit(relative path) for every regular file that no ignore rule
// excludes, in path order, within `bounds`; stops when visit returns false.
// Names that are not UTF-8 and reserved (".git") folders are never entered.
// Unreadable folders and ignore files are passed over silently. Only one
// folder is open at a time.
void walk_files(const std::filesystem::path& root, const WalkBounds& bounds,
                const std::function<bool(const std::string& relative)>& visit);

}  // namespace ferngrove::project_native::walk
