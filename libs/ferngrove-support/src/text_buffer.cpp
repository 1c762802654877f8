#include "ferngrove/support/text_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

namespace ferngrove::support {
namespace {

constexpr size_t kSmallest = 256;
constexpr size_t kHugePage = size_t{2} << 20;
// The address space a mapping starts with: the text grows inside it without
// a system call; only a text past it moves (mremap, still without copying).
constexpr size_t kReserved = size_t{1} << 30;
// Touched pages a kept mapping holds on to, and so the answer size that
// costs no page fault at all when the mapping is reused.
constexpr size_t kKeptPages = size_t{32} << 20;

// What a buffer of `capacity` text bytes takes in all.
size_t total_of(size_t capacity) { return TextBuffer::kFrontRoom + capacity + 1; }

size_t rounded(size_t bytes, size_t to) { return (bytes + to - 1) / to * to; }

// Address space for `bytes` (a multiple of kHugePage), starting on a 2 MiB
// boundary so that all of it can have 2 MiB pages; nothing is touched (no
// memory is taken before it is written). nullptr when none can be had.
char* reserve(size_t bytes) {
  const size_t over = bytes + kHugePage;
  void* got = ::mmap(nullptr, over, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (got == MAP_FAILED) return nullptr;
  auto start = reinterpret_cast<uintptr_t>(got);
  uintptr_t aligned = rounded(start, kHugePage);
  if (aligned > start) ::munmap(got, aligned - start);
  if (size_t tail = start + over - (aligned + bytes)) ::munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  auto* base = reinterpret_cast<char*>(aligned);
#ifdef MADV_HUGEPAGE
  ::madvise(base, bytes, MADV_HUGEPAGE);  // a hint: refused, it changes nothing
#endif
  return base;
}

// One mapping kept from the last large text that was dropped, with its
// first pages still in memory. Memory that is new to the process costs a
// page fault per page on first touch, which on a virtual machine is dear
// (measured here: 80-180 ms to touch 20 MiB of fresh 4 KiB pages, 2-7 ms
// for 2 MiB pages, nothing for pages already in place).
struct Kept {
  std::mutex mu;
  char* base = nullptr;
  size_t bytes = 0;
};

Kept& kept() {
  static Kept* k = new Kept();  // never destroyed: buffers may be dropped after exit starts
  return *k;
}

}  // namespace

TextBuffer::TextBuffer(std::string_view text) { append(text); }

TextBuffer::TextBuffer(TextBuffer&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      touched_(std::exchange(other.touched_, 0)),
      mapped_(std::exchange(other.mapped_, false)),
      known_utf8_(std::exchange(other.known_utf8_, false)) {}

TextBuffer& TextBuffer::operator=(TextBuffer&& other) noexcept {
  if (this != &other) {
    TextBuffer gone(std::move(*this));
    base_ = std::exchange(other.base_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    touched_ = std::exchange(other.touched_, 0);
    mapped_ = std::exchange(other.mapped_, false);
    known_utf8_ = std::exchange(other.known_utf8_, false);
  }
  return *this;
}

TextBuffer::~TextBuffer() {
  if (!base_) return;
  if (!mapped_) {
    std::free(base_);
    return;
  }
  const size_t bytes = total_of(capacity_);
  size_t used = rounded(std::max(touched_, size_) + kFrontRoom + 1, kHugePage);
  if (used > kKeptPages) {
    ::madvise(base_ + kKeptPages, std::min(used, bytes) - kKeptPages, MADV_DONTNEED);
  }
  Kept& k = kept();
  {
    std::lock_guard lock(k.mu);
    if (!k.base) {
      k.base = base_;
      k.bytes = bytes;
      return;
    }
  }
  ::munmap(base_, bytes);
}

void TextBuffer::grow(size_t n) {
  if (n > SIZE_MAX / 4 - size_) throw std::bad_alloc();
  const size_t want = size_ + n;
  if (!mapped_ && total_of(want) <= kMapFrom) {
    size_t capacity = capacity_ < kSmallest ? kSmallest : capacity_;
    while (capacity < want) capacity *= 2;
    if (total_of(capacity) > kMapFrom) capacity = kMapFrom - kFrontRoom - 1;
    void* grown = std::realloc(base_, total_of(capacity));
    if (!grown) throw std::bad_alloc();
    base_ = static_cast<char*>(grown);
    capacity_ = capacity;
    return;
  }
  if (mapped_) {
    // Past the reserved space: twice as much, moved by the kernel.
    size_t bytes = total_of(capacity_);
    size_t grown_bytes = bytes;
    while (grown_bytes < total_of(want)) grown_bytes *= 2;
    void* grown = ::mremap(base_, bytes, grown_bytes, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) throw std::bad_alloc();
    base_ = static_cast<char*>(grown);
    capacity_ = grown_bytes - kFrontRoom - 1;
    return;
  }
  // From the heap into a mapping: the kept one when it is free and large
  // enough, else a fresh reservation.
  char* base = nullptr;
  size_t bytes = 0;
  {
    Kept& k = kept();
    std::lock_guard lock(k.mu);
    if (k.base && k.bytes >= total_of(want)) {
      base = std::exchange(k.base, nullptr);
      bytes = std::exchange(k.bytes, 0);
    }
  }
  if (!base) {
    bytes = std::max(kReserved, rounded(total_of(want) * 2, kHugePage));
    base = reserve(bytes);
    if (!base) throw std::bad_alloc();
  }
  if (base_) {
    std::memcpy(base, base_, kFrontRoom + size_);
    std::free(base_);
  }
  base_ = base;
  capacity_ = bytes - kFrontRoom - 1;
  mapped_ = true;
}

std::string_view TextBuffer::prefixed(std::string_view prefix) {
  if (prefix.size() > kFrontRoom) throw std::length_error("TextBuffer: prefix longer than the room before the text");
  if (!base_) grow(0);
  char* start = base_ + kFrontRoom - prefix.size();
  if (!prefix.empty()) std::memcpy(start, prefix.data(), prefix.size());
  base_[kFrontRoom + size_] = '\0';
  return std::string_view(start, prefix.size() + size_);
}

}  // namespace ferngrove::support
