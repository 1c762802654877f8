/*
 * Keeps a downloaded update in a file without a name and later swaps it in for the installed one.
 * anonymous_file comes first, then append for the pieces of the download, then install_file, which
 * copies the content through read_back into a temporary file beside the target and renames that
 * over the target. Until the rename the old file stays untouched, and a failed copy removes the
 * temporary file. FileHandle closes the descriptors it owns.
 */
#include "updater_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace ferngrove::shell::updater {
namespace {

namespace fs = std::filesystem;
using support::err;

std::string os_error(const std::string& what, int code) { return "updater: " + what + ": " + std::strerror(code); }

support::Status<> write_fd(int fd, const uint8_t* p, size_t n) {
  // write may take less than asked: if it accepts 6 of 10 bytes, p moves on by 6 and the loop
  // tries the other 4.
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return err(os_error("cannot write the update", errno));
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return support::ok_unit;
}

}  // namespace

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    // The source gives up its descriptor, so its destructor does not close it again.
    o.fd_ = -1;
  }
  return *this;
}

support::Result<FileHandle> anonymous_file(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err("updater: cannot create " + dir.string() + ": " + ec.message());
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // File systems without O_TMPFILE: a named file, unlinked at once.
    std::string name = (dir / "download-XXXXXX").string();
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return err(os_error("cannot create a file in " + dir.string(), errno));
    ::unlink(name.c_str());
  }
  return FileHandle(fd);
}

support::Status<> append(const FileHandle& file, std::span<const uint8_t> data) {
  return write_fd(file.get(), data.data(), data.size());
}

support::Status<> read_back(const FileHandle& file, uint64_t size,
                            const std::function<void(std::span<const uint8_t>)>& piece) {
  std::vector<uint8_t> buf(256 * 1024);
  for (uint64_t off = 0; off < size;) {
    // A size of 600 KiB is read as 256, 256 and 88 KiB, and pread leaves the offset at which
    // append writes alone.
    size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - off));
    ssize_t n = ::pread(file.get(), buf.data(), want, static_cast<off_t>(off));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(os_error("cannot read the downloaded update", errno));
    if (n == 0) return err("updater: the downloaded update is shorter than it was");
    piece(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)));
    off += static_cast<uint64_t>(n);
  }
  return support::ok_unit;
}

support::Status<> install_file(const FileHandle& file, uint64_t size, const fs::path& target_in) {
  std::error_code ec;
  // A symbolic link is resolved first, so the file it points to is replaced and the link stays.
  fs::path target = fs::exists(target_in, ec) ? fs::canonical(target_in, ec) : target_in;
  if (ec) return err("updater: cannot resolve " + target_in.string() + ": " + ec.message());
  mode_t mode = 0755;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return err("updater: " + target.string() + " is not a regular file");
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return err(os_error("cannot inspect " + target.string(), errno));
  }
  const fs::path dir = target.parent_path();
  // rename cannot cross file systems, so the temporary file goes into the target's own directory.
  std::string temp = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return err(os_error("cannot write beside " + target.string(), errno));
  FileHandle out(fd);
  auto fail = [&temp](std::string text) -> support::Status<> {
    ::unlink(temp.c_str());
    return err(std::move(text));
  };
  support::Status<> copied = support::ok_unit;
  auto read = read_back(file, size, [&](std::span<const uint8_t> piece) {
    // The callback cannot stop read_back, so after a failed write the remaining pieces are skipped
    // and the first error is kept.
    if (copied.ok()) copied = write_fd(out.get(), piece.data(), piece.size());
  });
  if (!read.ok()) return fail(read.error());
  if (!copied.ok()) return fail(copied.error());
  // mkostemp creates the file with mode 0600, which would leave the update not executable.
  if (::fchmod(out.get(), mode) != 0) return fail(os_error("cannot set the mode of the update", errno));
  if (::fsync(out.get()) != 0) return fail(os_error("cannot flush the update to disk", errno));
  // Closed before the rename, because Linux refuses to execute a file that is still open for
  // writing.
  out = FileHandle();
  if (::rename(temp.c_str(), target.c_str()) != 0)
    return fail(os_error("cannot replace " + target.string(), errno));
  // The rename itself must reach the disk before we report success.
  FileHandle d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() >= 0) ::fsync(d.get());
  return support::ok_unit;
}

}  // namespace ferngrove::shell::updater
