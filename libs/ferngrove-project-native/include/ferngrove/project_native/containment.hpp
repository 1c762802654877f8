// Confinement of a repository read to the repository's folder, and the
// reserved ".git" subtree that no read shows.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "ferngrove/project/path.hpp"
#include "ferngrove/project_native/error.hpp"

namespace ferngrove::project_native {

// True when a "/"-separated segment is ".git" in any letter case.
bool has_invisible_component(std::string_view path);

class ContainedRoot {
 public:
  // The canonical folder; io("canonicalize project root"), io("stat project
  // root"), containment("project root is not a directory").
  static NativeResult<ContainedRoot> open(const std::filesystem::path& path);

  const std::filesystem::path& root() const { return root_; }

  // The path below the root as a valid relative path ("." for the root), or
  // none when it is not below it or breaks the relative-path rules.
  std::optional<project::RelativeProjectPath> to_relative(const std::filesystem::path& absolute) const;

  // The canonical path of an existing entry inside the root. Errors:
  // invalid("path", "{} does not exist"), io("resolve {}"),
  // containment("path resolves outside the project root"), and those of
  // reject_invisible_target.
  NativeResult<std::filesystem::path> resolve_existing(const project::RelativeProjectPath& requested) const;

  // containment("{} resolves into a reserved subtree") when the target lies
  // under ".git" (a link such as hooks -> .git/hooks).
  NativeStatus reject_invisible_target(const std::filesystem::path& target,
                                       const project::RelativeProjectPath& requested) const;

 private:
  explicit ContainedRoot(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;
};

}  // namespace ferngrove::project_native
