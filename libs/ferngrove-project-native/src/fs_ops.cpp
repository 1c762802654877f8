/*
 * Deletes folder trees, creates the private projects folder and shortens text without splitting a
 * UTF-8 character. remove_tree opens the parent folder, then reaches the target by name relative
 * to that descriptor; empty_directory repeats the same pattern down each level. Links are removed
 * as links and not entered, and an entry that has already vanished counts as removed. Errors come
 * back as the errno of the first failing call, which also ends the work and leaves the rest of the
 * tree in place.
 */
#include "ferngrove/project_native/fs_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace ferngrove::project_native {
namespace fs = std::filesystem;

std::pair<std::string, bool> truncate_utf8(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return {std::string(text), false};
  // The byte at end is the first one dropped. While it is a continuation byte the cut would split
  // a character, so end moves back to that character's lead byte: "aé" is 61 C3 A9, and a limit of
  // 2 steps from A9 to C3 and keeps just "a".
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return {std::string(text.substr(0, end)), true};
}

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Empties the directory open as dir_fd (which this call owns and closes).
std::error_code empty_directory(int dir_fd) {
  DIR* dir = fdopendir(dir_fd);
  if (dir == nullptr) {
    // The error is saved before close, which may overwrite errno.
    auto ec = last_error();
    close(dir_fd);
    return ec;
  }
  // Names first, removal after: unlinking while readdir walks the same
  // stream may skip entries.
  std::vector<std::pair<std::string, unsigned char>> names;
  // readdir returns null both at the end and on failure, and errno alone tells them apart, so it
  // is cleared before each call.
  errno = 0;
  while (dirent* e = readdir(dir)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(std::string(n), e->d_type);
    errno = 0;
  }
  std::error_code ec = errno != 0 ? last_error() : std::error_code();
  // This descriptor belongs to the stream and stays valid until closedir, so the stream must
  // outlive the removal loop.
  int fd = dirfd(dir);
  for (const auto& [name, type] : names) {
    if (ec) break;
    bool is_dir = type == DT_DIR;
    // Some file systems do not report the entry type, so it is looked up without following a link.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        ec = last_error();
        break;
      }
      is_dir = S_ISDIR(st.st_mode);
    }
    if (is_dir) {
      int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        // Replaced by a link or a file since it was listed: remove that.
        if (errno == ENOTDIR || errno == ELOOP) {
          if (unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) ec = last_error();
          continue;
        }
        if (errno == ENOENT) continue;
        ec = last_error();
        break;
      }
      // The recursive call takes over sub and closes it, even on failure. The folder itself can go
      // only once it is empty, hence the order.
      ec = empty_directory(sub);
      if (!ec && unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) ec = last_error();
    } else if (unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      ec = last_error();
    }
  }
  closedir(dir);
  return ec;
}

}  // namespace

std::error_code remove_tree(const fs::path& path) {
  fs::path parent = path.parent_path();
  fs::path name = path.filename();
  // A trailing slash leaves an empty filename, so "a/b/" is refused just like "." and "..".
  if (name.empty() || name == "." || name == "..") return std::make_error_code(std::errc::invalid_argument);
  int pfd = open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Without a parent the target cannot exist either, which counts as success.
  if (pfd < 0) return errno == ENOENT ? std::error_code() : last_error();
  std::error_code ec;
  int fd = openat(pfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOTDIR || errno == ELOOP) {
      if (unlinkat(pfd, name.c_str(), 0) != 0 && errno != ENOENT) ec = last_error();
    } else if (errno != ENOENT) {
      ec = last_error();
    }
  } else {
    ec = empty_directory(fd);
    if (!ec && unlinkat(pfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) ec = last_error();
  }
  close(pfd);
  return ec;
}

// An existing folder is accepted with its permissions unchanged; mode 0700 is applied just to a
// folder created here, not to parents made on the way.
NativeStatus ensure_projects_dir(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return support::ok_unit;
  fs::path parent = dir.parent_path();
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return support::Err{NativeError::io("create the projects directory", ec)};
  }
  if (mkdir(dir.c_str(), 0700) != 0) {
    // Another command made it meanwhile: it is theirs to have restricted.
    if (errno == EEXIST && fs::is_directory(dir, ec)) return support::ok_unit;
    return support::Err{NativeError::io_errno("create the projects directory")};
  }
  // The umask may have taken owner bits; the folder must be the owner's alone.
  if (chmod(dir.c_str(), 0700) != 0) return support::Err{NativeError::io_errno("restrict the projects directory")};
  return support::ok_unit;
}

}  // namespace ferngrove::project_native
