// A PDF file opened for reading: its cross-reference sections (tables,
// streams and hybrids, followed through /Prev across incremental updates,
// newest first), objects in object streams, and the page tree. A file whose
// cross-reference data is damaged is read by scanning for its objects, as
// viewers do. Encrypted files are refused.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base.hpp"
#include "pdf/object.hpp"

namespace fg::reader::pdf {

inline constexpr std::string_view kEncrypted = "This PDF is password-protected, so it cannot be opened here.";

struct XrefEntry {
  enum Kind : uint8_t { Free, InFile, InStream } kind = Free;
  uint32_t gen = 0;
  uint64_t offset = 0;  // InFile: byte offset; InStream: the object stream's number
  uint32_t index = 0;   // InStream: position inside the object stream
};

struct Page {
  Ref ref;
  Object dict;       // the page dictionary, inherited entries filled in
  double box[4] = {0, 0, 612, 792};  // crop box (or media box)
  int rotate = 0;    // 0, 90, 180 or 270
};

class Document {
 public:
  // With `allPages` false only where each page sits is kept, and a page is
  // read when asked for (by page()): a signer changes a few pages of a file
  // that may have thousands.
  static Result<Document> open(Bytes file, bool allPages = true);

  Bytes file() const { return file_; }
  const Object& trailer() const { return trailer_; }
  // Every page, read; empty when the document was opened without them.
  const std::vector<Page>& pages() const { return pages_; }
  size_t pageCount() const { return allPages_ ? pages_.size() : leaves_.size(); }
  // Page `index` (below pageCount()).
  Page page(size_t index) const;
  std::string version() const { return version_; }
  // The offset of the newest cross-reference section (for appending one).
  size_t lastXref() const { return lastXref_; }
  uint32_t size() const { return size_; }
  bool repaired() const { return repaired_; }

  // Follows references (a chain of them too); null for a missing object.
  Object resolve(const Object& o) const;
  Object object(Ref r) const;
  // A dictionary entry, resolved.
  Object get(const Object& dict, std::string_view key) const { return resolve(dict.get(key)); }
  // The decoded data of a stream object.
  Result<std::string> streamData(const Object& stream) const;
  // The page index of a page object, or -1.
  int pageIndex(Ref r) const;

 private:
  explicit Document(Bytes file) : file_(file) {}
  wasm::Status readXrefChain();
  wasm::Status readXrefAt(size_t offset, bool newest, std::vector<size_t>& seen);
  wasm::Status readXrefTable(size_t offset, Object* trailer);
  wasm::Status readXrefStream(const Object& stream);
  void setEntry(uint32_t num, XrefEntry e);
  wasm::Status reconstruct();
  struct Inherited {
    Object resources, mediaBox, cropBox, rotate;
  };
  wasm::Status readPages();
  Page makePage(Ref ref, const Object& node, const Inherited& inh) const;
  // An object as object() reads it, without keeping it.
  Object load(Ref r) const;
  std::optional<Object> fromObjectStream(uint32_t streamNum, uint32_t index, uint32_t num) const;

  Bytes file_;
  std::string version_;
  std::unordered_map<uint32_t, XrefEntry> xref_;
  Object trailer_;
  bool allPages_ = true;
  std::vector<Page> pages_;
  // Opened without the pages: each page's object and what it inherits.
  struct Leaf {
    Ref ref;
    uint32_t inherited;
  };
  std::vector<Leaf> leaves_;
  std::vector<Inherited> inherited_;
  std::map<std::pair<uint32_t, uint32_t>, int> pageIndex_;
  size_t lastXref_ = 0;
  uint32_t size_ = 0;
  bool repaired_ = false;
  // Decoded object streams and objects read once, by number.
  mutable std::unordered_map<uint32_t, std::shared_ptr<std::string>> objStreams_;
  mutable std::unordered_map<uint32_t, Object> cache_;
  mutable int depth_ = 0;
};

}  // namespace fg::reader::pdf
