// The zip container of a workbook. Reading trusts nothing in the file: the
// central directory must lie inside the bytes, names must stay inside the
// archive, and every entry is inflated against a budget shared by the whole
// archive, so a small file that unpacks to gigabytes stops at the budget.
// Writing makes deflated entries with fixed times, so the same workbook
// always gives the same bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base.hpp"

namespace fg::render::sheets::zip {

struct Entry {
  std::string name;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressed = 0, size = 0, offset = 0;
};

class Archive {
 public:
  // `budget` caps the bytes all reads together may unpack.
  static Result<Archive> open(std::span<const uint8_t> bytes, uint64_t budget);

  const Entry* find(std::string_view name) const;
  const std::vector<Entry>& entries() const { return entries_; }

  // The entry's bytes, handed to `sink` piece by piece; a sink's failure
  // stops the read and is its answer.
  Status read(const Entry& e, const std::function<Status(std::string_view)>& sink);
  Result<std::string> readAll(const Entry& e);

 private:
  std::span<const uint8_t> bytes_;
  std::vector<Entry> entries_;
  uint64_t budget_ = 0;
};

class Writer {
 public:
  void add(std::string_view name, std::string_view data);
  std::vector<uint8_t> finish();

 private:
  std::vector<uint8_t> out_;
  std::vector<uint8_t> directory_;
  uint16_t count_ = 0;
};

}  // namespace fg::render::sheets::zip
