// PDF syntax out: objects as text, and an incremental update appended to a
// file (new and changed objects, then a cross-reference section of the same
// kind as the file's newest, chained to it by /Prev). The file's own bytes
// stay untouched in front of the update.
#pragma once

#include <string>
#include <vector>

#include "base.hpp"
#include "pdf/document.hpp"
#include "pdf/object.hpp"

namespace fg::reader::pdf {

// The object's PDF text. A stream cannot be written as a direct object:
// false then (only dictionaries read from a file hold one, by reference).
bool writeObject(const Object& o, std::string& out);

class Update {
 public:
  explicit Update(const Document& doc) : doc_(doc), next_(doc.size() ? doc.size() : 1) {}

  // A number for an object not in the file yet.
  Ref allocate() { return Ref{next_++, 0}; }
  // Writes object `r` (new, or replacing the file's) with this text.
  void put(Ref r, std::string body);
  // A stream object: its dictionary's entries (without /Length) and data.
  void putStream(Ref r, const std::string& dictEntries, std::string_view data);

  // The file followed by the update, or an error when the file's newest
  // cross-reference section cannot be chained to.
  Result<std::vector<uint8_t>> finish();

 private:
  const Document& doc_;
  uint32_t next_;
  std::vector<std::pair<Ref, std::string>> objects_;
};

}  // namespace fg::reader::pdf
