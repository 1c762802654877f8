/*
 * Turns engine results into references held by the script side, writes the JSON for structured
 * results, and allocates and frees the argument buffers. Texts, bytes and JSON go out as pointer
 * and length through imported host functions, whose reference is returned as it is, or negated for
 * an error. JsonWriter appends to one buffer, with a single flag deciding where commas go.
 */
#include "boundary.hpp"

#include <cstdlib>
#include <cstring>

#define FG_HOST(name) __attribute__((import_module("fg_host"), import_name(name)))

extern "C" {
FG_HOST("text") int32_t fg_host_text(const char* p, size_t n);
FG_HOST("bytes") int32_t fg_host_bytes(const uint8_t* p, size_t n);
FG_HOST("json") int32_t fg_host_json(const char* p, size_t n);
FG_HOST("error") int32_t fg_host_error(const char* p, size_t n);
}

namespace fg::wasm {

Ref textRef(std::string_view utf8) { return fg_host_text(utf8.data(), utf8.size()); }
Ref bytesRef(View bytes) { return fg_host_bytes(bytes.data(), bytes.size()); }
Ref jsonRef(std::string_view json) { return fg_host_json(json.data(), json.size()); }
Ref errorRef(std::string_view message) { return -fg_host_error(message.data(), message.size()); }

void JsonWriter::comma() {
  if (!first_) out_ += ',';
  first_ = false;
}
JsonWriter& JsonWriter::begin() {
  comma();
  out_ += '{';
  first_ = true;
  return *this;
}
JsonWriter& JsonWriter::end() {
  out_ += '}';
  first_ = false;
  return *this;
}
// str writes any separating comma and quotes the key; setting first_ back to true then keeps
// comma() from putting one between the colon and the value.
JsonWriter& JsonWriter::key(std::string_view k) {
  str(k);
  out_ += ':';
  first_ = true;
  return *this;
}
JsonWriter& JsonWriter::str(std::string_view v) {
  comma();
  out_ += '"';
  static const char* hex = "0123456789abcdef";
  for (unsigned char c : v) {
    if (c == '"' || c == '\\') {
      out_ += '\\';
      out_ += char(c);
    } else if (c < 0x20) {
      out_ += "\\u00";
      out_ += hex[c >> 4];
      out_ += hex[c & 15];
    } else {
      out_ += char(c);
    }
  }
  out_ += '"';
  return *this;
}
JsonWriter& JsonWriter::num(int64_t v) {
  comma();
  out_ += std::to_string(v).c_str();
  return *this;
}
JsonWriter& JsonWriter::raw(std::string_view v) {
  comma();
  out_ += v;
  return *this;
}

}  // namespace fg::wasm

// Buffers for arguments. Freed buffers are wiped first: the glue copies
// passwords, keys and plaintexts into them.
FG_EXPORT("fg_alloc") void* fg_alloc(size_t n) { return std::malloc(n ? n : 1); }
// n must be the length asked of fg_alloc, since it decides how much is wiped.
FG_EXPORT("fg_free") void fg_free(void* p, size_t n) {
  if (!p) return;
  fg::wasm::wipe(p, n);
  std::free(p);
}
