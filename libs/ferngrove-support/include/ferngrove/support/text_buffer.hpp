// Text written once, in place, and handed on whole: a large answer is
// written straight into the memory its reply passes on, without pieces to
// join or a final copy.
//
// Small texts live in ordinary heap memory. From 64 KiB on a text has a
// mapping of its own: address space reserved up front (1 GiB, untouched
// until written), so the text grows without copying, on a 2 MiB boundary
// and asking for 2 MiB pages, so touching it costs few page faults. When
// the buffer is dropped its mapping is kept for the next large text, with
// its first 32 MiB of pages still in place (a second one is given back), so
// answers up to that size are written without any page fault.
// A few bytes before the text stay free, so a short prefix (a reply's
// status byte) is put in front of it without moving it.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace ferngrove::support {

class TextBuffer {
 public:
  // Bytes kept free before the text for prefixed().
  static constexpr size_t kFrontRoom = 15;
  // From this size on (all bytes counted) the text has a mapping of its own.
  static constexpr size_t kMapFrom = size_t{64} << 10;

  TextBuffer() noexcept = default;
  explicit TextBuffer(std::string_view text);
  TextBuffer(TextBuffer&& other) noexcept;
  TextBuffer& operator=(TextBuffer&& other) noexcept;
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  ~TextBuffer();

  std::string_view view() const noexcept {
    return base_ ? std::string_view(base_ + kFrontRoom, size_) : std::string_view();
  }
  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // Whether the text has a mapping of its own (for tests and benchmarks).
  bool mapped() const noexcept { return mapped_; }
  // Whether the writer made every byte of the text well-formed UTF-8, so a
  // reader need not look again (a reply checks the text it hands WebKit).
  // Any later change of the text forgets it.
  bool known_utf8() const noexcept { return known_utf8_; }
  void mark_known_utf8() noexcept { known_utf8_ = true; }

  // At least n writable bytes right after the text; write there and pass
  // the end of what was written to commit(). Throws std::bad_alloc when no
  // memory can be had.
  char* room(size_t n) {
    known_utf8_ = false;
    if (!base_ || capacity_ - size_ < n) grow(n);
    return base_ + kFrontRoom + size_;
  }
  void commit(const char* end) noexcept { size_ = static_cast<size_t>(end - (base_ + kFrontRoom)); }
  void append(std::string_view s) {
    char* p = room(s.size());
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    size_ += s.size();
  }
  void push_back(char c) {
    *room(1) = c;
    ++size_;
  }
  // Drops the text from byte n on (n <= size()).
  void truncate(size_t n) noexcept {
    known_utf8_ = false;
    if (n < size_) {
      if (size_ > touched_) touched_ = size_;
      size_ = n;
    }
  }

  // The prefix and the text after it, followed by a NUL byte (not part of
  // the view): the prefix is written into the room before the text, which
  // stays where it is. A prefix longer than kFrontRoom throws
  // std::length_error.
  std::string_view prefixed(std::string_view prefix);

 private:
  void grow(size_t n);

  char* base_ = nullptr;  // kFrontRoom bytes, the text, then room for capacity_ - size_ bytes and a NUL
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t touched_ = 0;  // the largest size before a truncate
  bool mapped_ = false;
  bool known_utf8_ = false;
};

}  // namespace ferngrove::support
