// Files of the updater: the download lives in an anonymous file until both
// signatures are checked; installing writes a copy beside the program,
// flushes it and renames it over the program in one step, so a failure at
// any point leaves the installed program as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "ferngrove/support/result.hpp"

namespace ferngrove::shell::updater {

class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle();
  FileHandle(FileHandle&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileHandle& operator=(FileHandle&& o) noexcept;
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// An unnamed read-write file in `dir` (created, mode 0700, when missing):
// nothing is left behind when the process ends mid-download.
support::Result<FileHandle> anonymous_file(const std::filesystem::path& dir);
support::Status<> append(const FileHandle& file, std::span<const uint8_t> data);
// Calls `piece` with the file's first `size` bytes in order.
support::Status<> read_back(const FileHandle& file, uint64_t size,
                            const std::function<void(std::span<const uint8_t>)>& piece);

// Replaces `target` (through symbolic links, its real file) with the first
// `size` bytes of `file`, keeping the target's permission bits (0755 for a
// new file).
support::Status<> install_file(const FileHandle& file, uint64_t size, const std::filesystem::path& target);

}  // namespace ferngrove::shell::updater
