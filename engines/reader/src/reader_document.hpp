// A document opened by the reader: its metadata, and the read and search
// requests the reader's worker sends (JSON in, JSON out). Only PDFs are
// opened here; the Reader parses books itself.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base.hpp"
#include "pdf/document.hpp"
#include "pdf/text.hpp"

namespace fg::reader {

inline constexpr size_t kMaxOutlineEntries = 10000;
inline constexpr size_t kMaxSearchResults = 1000;

class ReaderDocument {
 public:
  static Result<std::unique_ptr<ReaderDocument>> open(std::string_view format, Bytes bytes);

  Value metadata() const;
  // {type: "outline", maxEntries} | {type: "text", from, to} | {type: "pages"}
  Result<Value> read(const Value& request);
  // {query, maxResults?, caseSensitive?, fromPage?}
  Result<Value> search(const Value& request);

  const pdf::Document& pdf() const { return *doc_; }
  // The text of page i (0-based), extracted once.
  const std::string& pageText(size_t i);

 private:
  ReaderDocument() = default;
  std::vector<uint8_t> bytes_;
  std::optional<pdf::Document> doc_;
  std::vector<std::optional<std::string>> texts_;
  pdf::FontCache fonts_;
};

// A PDF date ("D:YYYYMMDDHHmmSS+HH'mm'", any tail left out) as an ISO 8601
// UTC time, or nothing.
std::optional<std::string> pdfDate(std::string_view raw);

}  // namespace fg::reader
