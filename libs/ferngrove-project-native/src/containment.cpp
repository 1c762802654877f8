/*
 * Holds a repository to one canonical folder. open() resolves the links in the root once, and the
 * later prefix comparisons rely on that stored form. resolve_existing() joins a requested path to
 * the root, lets the filesystem resolve its links, and accepts the result only if it still lies
 * below the root and has no reserved component. to_relative() maps the other way, and that last
 * test depends on it.
 */
#include "ferngrove/project_native/containment.hpp"

#include <sys/stat.h>

#include "ferngrove/project_native/walk.hpp"
#include "ferngrove/support/utf8.hpp"

namespace ferngrove::project_native {
namespace fs = std::filesystem;

namespace {

// The rest of `path` below `root`, compared by whole components; none when
// `root` is not a prefix.
std::optional<std::string> rest_below(const fs::path& path, const fs::path& root) {
  const std::string& p = path.native();
  const std::string& r = root.native();
  if (p == r) return std::string();
  // "/" already ends in the separator, so the general test below would look for a second slash and
  // refuse "/etc".
  if (r == "/") return p.size() > 1 && p[0] == '/' ? std::optional(p.substr(1)) : std::nullopt;
  // The byte after the prefix must be a slash: with root "/a/b", "/a/b/c" gives "c", while "/a/bc"
  // is refused.
  if (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/') return p.substr(r.size() + 1);
  return std::nullopt;
}

}  // namespace

bool has_invisible_component(std::string_view path) { return walk::has_reserved_segment(path); }

NativeResult<ContainedRoot> ContainedRoot::open(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return support::Err{NativeError::io("canonicalize project root", ec)};
  struct stat st;
  if (::lstat(canonical.c_str(), &st) != 0) return support::Err{NativeError::io_errno("stat project root")};
  if (!S_ISDIR(st.st_mode)) return support::Err{NativeError::containment("project root is not a directory")};
  return ContainedRoot(std::move(canonical));
}

std::optional<project::RelativeProjectPath> ContainedRoot::to_relative(const fs::path& absolute) const {
  auto rest = rest_below(absolute, root_);
  if (!rest || !support::utf8::valid(*rest)) return std::nullopt;
  if (rest->empty()) return project::RelativeProjectPath::root();
  auto parsed = project::RelativeProjectPath::parse(std::move(*rest));
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

NativeResult<fs::path> ContainedRoot::resolve_existing(const project::RelativeProjectPath& requested) const {
  fs::path candidate = requested.is_root() ? root_ : root_ / requested.str();
  std::error_code ec;
  fs::path canonical = fs::canonical(candidate, ec);
  if (ec == std::errc::no_such_file_or_directory) {
    return support::Err{NativeError::invalid("path", requested.str() + " does not exist")};
  }
  if (ec) return support::Err{NativeError::io("resolve " + requested.str(), ec)};
  if (!rest_below(canonical, root_)) {
    return support::Err{NativeError::containment("path resolves outside the project root")};
  }
  // Runs on the resolved path, because a link with a harmless name can lead into ".git" without
  // the request showing it.
  FG_CHECK(reject_invisible_target(canonical, requested));
  return canonical;
}

NativeStatus ContainedRoot::reject_invisible_target(const fs::path& target,
                                                     const project::RelativeProjectPath& requested) const {
  auto rel = to_relative(target);
  if (rel && has_invisible_component(rel->str())) {
    return support::Err{NativeError::containment(requested.str() + " resolves into a reserved subtree")};
  }
  return support::ok_unit;
}

}  // namespace ferngrove::project_native
