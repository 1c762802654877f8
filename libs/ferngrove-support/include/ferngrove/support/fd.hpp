// A file descriptor that is closed when its holder goes, unless handed on.
#pragma once

#include <unistd.h>

#include <utility>

namespace ferngrove::support {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { close(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes the held descriptor now and holds fd instead.
  void reset(int fd = -1) {
    close();
    fd_ = fd;
  }
  // Hands the descriptor on; the holder no longer closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes now and answers close()'s result (0 when nothing was held): a
  // written file's last error may show only here.
  int close() {
    const int fd = std::exchange(fd_, -1);
    return fd >= 0 ? ::close(fd) : 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace ferngrove::support
