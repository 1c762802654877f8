// The PDF token and object syntax over a byte buffer: white space and
// comments, numbers, literal and hex strings, names with # escapes, arrays,
// dictionaries, "n g R" references, and the keywords between them.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base.hpp"
#include "pdf/object.hpp"

namespace fg::reader::pdf {

inline bool isWhite(uint8_t c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
inline bool isDelimiter(uint8_t c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}
inline bool isRegular(uint8_t c) { return !isWhite(c) && !isDelimiter(c); }

// Nesting beyond this is refused: no file's structure needs it, and the
// reader is recursive.
inline constexpr int kMaxNesting = 64;

class Lexer {
 public:
  explicit Lexer(Bytes buf, size_t pos = 0) : buf_(buf), pos_(pos) {}

  size_t pos() const { return pos_; }
  void seek(size_t p) { pos_ = p < buf_.size() ? p : buf_.size(); }
  bool atEnd() { skipWhite(); return pos_ >= buf_.size(); }
  Bytes buffer() const { return buf_; }

  void skipWhite();
  // The next run of regular characters (a keyword or number), without
  // consuming it; empty at a delimiter or the end.
  std::string_view peekWord();
  std::string_view readWord();
  // Reads "keyword" when it comes next.
  bool accept(std::string_view keyword);

  // One object. `n g R` is read as a reference; a keyword where an object
  // should be is an error, except inside content streams (see readOperand).
  Result<Object> readObject(int depth = 0);
  // For content streams: an operand or an operator keyword (returned as a
  // name in `op` with no object).
  Result<Object> readOperand(std::string* op);

 private:
  Result<Object> readLiteralString();
  Result<Object> readHexString();
  Object readName();
  Result<Object> readArray(int depth);
  Result<Object> readDict(int depth);
  std::optional<Object> readNumber(std::string_view word);

  Bytes buf_;
  size_t pos_;
};

// Parses "n g obj" followed by its object at `offset`, with the stream data's
// extent when a stream follows. `streamLength` answers a /Length that is a
// reference (or nothing); a wrong or missing length is mended by finding
// "endstream".
struct IndirectObject {
  Ref ref;
  Object value;
};
using LengthOf = std::function<std::optional<int64_t>(Ref)>;
Result<IndirectObject> readIndirect(Bytes file, size_t offset, const LengthOf& lengthOf);

// Where "endstream" closes data that starts at `from`, or npos.
size_t findEndstream(Bytes file, size_t from);

}  // namespace fg::reader::pdf
