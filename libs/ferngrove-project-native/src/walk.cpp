#include "ferngrove/project_native/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "ferngrove/project_native/ignore.hpp"
#include "ferngrove/support/utf8.hpp"

namespace ferngrove::project_native::walk {
namespace {

using ignore::IgnoreFile;
using ignore::Verdict;

enum class Kind { File, Dir, Other };

struct Child {
  std::string name;
  Kind kind;
};

// One folder on the way down, with the ignore files that apply from it.
struct Level {
  std::string rel;  // "" for the root
  // For a folder above the root inside the same work tree: the root's path
  // below it ("src/app"); rules there match that prefix and the path.
  std::string above;
  IgnoreFile dot_ignore;
  IgnoreFile git_ignore;
  IgnoreFile exclude;  // info/exclude, only at a repository's top folder
  bool git_root = false;
  bool in_git = false;  // this folder or one above it is a work tree's top
  std::vector<Child> children;
  size_t next = 0;
};

// Small files only; a link, FIFO or device is not read (O_NOFOLLOW, then
// fstat), so a planted ignore file cannot block the walk or lead outside.
std::optional<std::string> read_small_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string data;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
    if (n == 0) out = std::move(data);
  }
  ::close(fd);
  return out;
}

std::vector<Child> read_dir(const std::string& path) {
  std::vector<Child> out;
  DIR* d = ::opendir(path.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    Kind kind = Kind::Other;
    unsigned char t = e->d_type;
    if (t == DT_UNKNOWN) {
      struct stat st;
      std::string full = path + "/" + e->d_name;
      if (::lstat(full.c_str(), &st) == 0) t = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
    }
    if (t == DT_REG) kind = Kind::File;
    else if (t == DT_DIR) kind = Kind::Dir;
    out.push_back({std::string(name), kind});
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const Child& a, const Child& b) { return a.name < b.name; });
  return out;
}

// The git directory of a work tree's top folder: ".git" itself, or the
// folder a ".git" file names with "gitdir: " (linked work trees).
std::optional<std::string> git_dir_of(const std::string& dir, Kind dot_git_kind) {
  if (dot_git_kind == Kind::Dir) return dir + "/.git";
  auto text = read_small_file(dir + "/.git");
  if (!text || text->rfind("gitdir: ", 0) != 0) return std::nullopt;
  std::string target = text->substr(8);
  while (!target.empty() && (target.back() == '\n' || target.back() == '\r')) target.pop_back();
  if (target.empty()) return std::nullopt;
  return target[0] == '/' ? target : dir + "/" + target;
}

// Where a git directory keeps what its work trees share, info/exclude among
// it: the folder its "commondir" file names (a linked work tree's git
// directory has one), else the git directory itself.
std::string common_dir_of(const std::string& git_dir) {
  auto text = read_small_file(git_dir + "/commondir");
  if (!text) return git_dir;
  std::string target = *text;
  while (!target.empty() && (target.back() == '\n' || target.back() == '\r')) target.pop_back();
  if (target.empty()) return git_dir;
  return target[0] == '/' ? target : git_dir + "/" + target;
}

// What `.git` is at a path, without following a link: a folder, a file
// (a linked work tree), or nothing of use.
Kind dot_git_kind(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Kind::Other;
  return S_ISDIR(st.st_mode) ? Kind::Dir : S_ISREG(st.st_mode) ? Kind::File : Kind::Other;
}

std::string join(const std::string& rel, const std::string& name) { return rel.empty() ? name : rel + "/" + name; }

// `path` relative to `dir` (an ancestor folder, "" for the root).
std::string_view relative_to(std::string_view path, const std::string& dir) {
  return dir.empty() ? path : path.substr(dir.size() + 1);
}

class Walk {
 public:
  Walk(std::filesystem::path root, const WalkBounds& bounds) : root_(root.native()), bounds_(bounds) {}

  void run(const std::function<bool(const std::string&)>& visit) {
    enter_above();
    enter("");
    while (!levels_.empty()) {
      Level& top = levels_.back();
      if (top.next >= top.children.size()) {
        levels_.pop_back();
        continue;
      }
      const Child& c = top.children[top.next++];
      std::string rel = join(top.rel, c.name);
      if (c.kind == Kind::Dir) {
        if (!wants_dir(c.name, rel) || ignored(rel, true)) continue;
        enter(rel);  // invalidates `top`
      } else if (c.kind == Kind::File) {
        if (has_reserved_segment(c.name) || !wants_file(rel) || ignored(rel, false)) continue;
        if (!visit(rel)) return;
      }
    }
  }

 private:
  void enter(const std::string& rel) {
    Level level;
    level.rel = rel;
    std::string dir = rel.empty() ? root_ : root_ + "/" + rel;
    level.children = read_dir(dir);
    for (const Child& c : level.children) {
      if (c.name == ".ignore" && c.kind == Kind::File) {
        if (auto t = read_small_file(dir + "/.ignore")) level.dot_ignore = IgnoreFile::parse(*t);
      } else if (c.name == ".gitignore" && c.kind == Kind::File) {
        if (auto t = read_small_file(dir + "/.gitignore")) level.git_ignore = IgnoreFile::parse(*t);
      } else if (c.name == ".git" && (c.kind == Kind::Dir || c.kind == Kind::File)) {
        level.git_root = true;
        if (auto gd = git_dir_of(dir, c.kind)) {
          if (auto t = read_small_file(common_dir_of(*gd) + "/info/exclude")) level.exclude = IgnoreFile::parse(*t);
        }
      }
    }
    level.in_git = level.git_root || (!levels_.empty() && levels_.back().in_git);
    levels_.push_back(std::move(level));
  }

  // A root below a work tree's top folder is walked as git sees it from
  // there: the `.gitignore` files from the top folder down and info/exclude
  // apply; `.ignore` files above the root do not.
  void enter_above() {
    std::error_code ec;
    std::filesystem::path root = std::filesystem::canonical(root_, ec);
    if (ec) return;
    std::vector<std::filesystem::path> chain;  // the root's ancestors, nearest first
    for (auto p = root.parent_path(); !p.empty(); p = p.parent_path()) {
      chain.push_back(p);
      if (p == p.root_path()) break;
    }
    if (dot_git_kind(root.native() + "/.git") != Kind::Other) return;  // the root is a top folder itself
    size_t top = chain.size();
    Kind top_kind = Kind::Other;
    for (size_t i = 0; i < chain.size() && top == chain.size(); ++i) {
      Kind k = dot_git_kind(chain[i].native() + "/.git");
      if (k != Kind::Other) {
        top = i;
        top_kind = k;
      }
    }
    if (top == chain.size()) return;
    for (size_t i = top + 1; i-- > 0;) {
      Level level;
      std::string dir = chain[i].native();
      level.above = root.lexically_relative(chain[i]).generic_string();
      if (auto t = read_small_file(dir + "/.gitignore")) level.git_ignore = IgnoreFile::parse(*t);
      if (i == top) {
        level.git_root = true;
        if (auto gd = git_dir_of(dir, top_kind))
          if (auto t = read_small_file(common_dir_of(*gd) + "/info/exclude")) level.exclude = IgnoreFile::parse(*t);
      }
      level.in_git = true;
      levels_.push_back(std::move(level));
    }
  }

  // The deepest ignore file of a kind that has an opinion decides; `.ignore`
  // outranks `.gitignore`, which outranks info/exclude. Git's files stop at
  // the top folder of the innermost repository.
  bool ignored(const std::string& rel, bool is_dir) {
    Verdict v = Verdict::None;
    for (size_t i = levels_.size(); i-- > 0 && v == Verdict::None;) {
      const Level& l = levels_[i];
      if (!l.dot_ignore.empty()) v = l.dot_ignore.match(relative_to(rel, l.rel), is_dir);
    }
    if (v != Verdict::None) return v == Verdict::Ignore;
    if (!levels_.back().in_git) return false;
    Verdict g = Verdict::None, x = Verdict::None;
    for (size_t i = levels_.size(); i-- > 0;) {
      const Level& l = levels_[i];
      std::string below;
      if (!l.above.empty()) below = l.above + "/" + rel;
      std::string_view r = l.above.empty() ? relative_to(rel, l.rel) : std::string_view(below);
      if (g == Verdict::None && !l.git_ignore.empty()) g = l.git_ignore.match(r, is_dir);
      if (x == Verdict::None && !l.exclude.empty()) x = l.exclude.match(r, is_dir);
      if (l.git_root) break;
    }
    if (g != Verdict::None) return g == Verdict::Ignore;
    return x == Verdict::Ignore;
  }

  bool wants_dir(const std::string& name, const std::string& rel) const {
    if (has_reserved_segment(name) || !support::utf8::valid(name)) return false;
    if (bounds_.under) {
      const std::string& u = *bounds_.under;
      bool ancestor = u.size() > rel.size() && u.compare(0, rel.size(), rel) == 0 && u[rel.size()] == '/';
      bool inside = rel == u || (rel.size() > u.size() && rel.compare(0, u.size(), u) == 0 && rel[u.size()] == '/');
      if (!ancestor && !inside) return false;
    }
    if (bounds_.after) {
      const std::string& a = *bounds_.after;
      bool ancestor = a.size() > rel.size() && a.compare(0, rel.size(), rel) == 0 && a[rel.size()] == '/';
      // Every path below `rel` sorts right after it and before its next
      // sibling, so the subtree lies wholly before the bound unless it holds it.
      if (!ancestor && path_less(rel, a)) return false;
    }
    return true;
  }

  bool wants_file(const std::string& rel) const {
    if (bounds_.under) {
      const std::string& u = *bounds_.under;
      if (!(rel.size() > u.size() && rel.compare(0, u.size(), u) == 0 && rel[u.size()] == '/')) return false;
    }
    if (bounds_.after) {
      const std::string& a = *bounds_.after;
      if (bounds_.after_inclusive ? path_less(rel, a) : !path_less(a, rel)) return false;
    }
    return true;
  }

  std::string root_;
  const WalkBounds& bounds_;
  std::vector<Level> levels_;
};

}  // namespace

bool path_less(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    // A segment end sorts before any byte that continues the other segment.
    if (x == '/') return true;
    if (y == '/') return false;
    return x < y;
  }
  return a.size() < b.size();
}

bool has_reserved_segment(std::string_view path) {
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    size_t end = slash == std::string_view::npos ? path.size() : slash;
    std::string_view seg = path.substr(pos, end - pos);
    if (seg.size() == 4 && seg[0] == '.' && (seg[1] | 0x20) == 'g' && (seg[2] | 0x20) == 'i' && (seg[3] | 0x20) == 't')
      return true;
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return false;
}

void walk_files(const std::filesystem::path& root, const WalkBounds& bounds,
                const std::function<bool(const std::string& relative)>& visit) {
  Walk(root, bounds).run(visit);
}

}  // namespace ferngrove::project_native::walk
