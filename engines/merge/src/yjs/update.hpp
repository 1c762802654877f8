// Yjs document updates (the version 1 encoding): reading them into their
// structs and delete sets, and merging several into one update with the
// bytes `Y.mergeUpdates` writes for them.
//
// What a script holds as values is written as the script would write it
// again: JSON content through JSON.parse and JSON.stringify, `any` values
// in lib0's shortest form for their number (a whole number within 31 bits
// as a variable integer, else a 32-bit float when that holds it exactly),
// object keys in the order a script object keeps them, and strings split
// inside a surrogate pair with U+FFFD on both sides, as Yjs splits them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "boundary.hpp"

namespace fg::merge::yjs {

using wasm::Err;
using wasm::Result;
using Bytes = std::vector<uint8_t>;

struct Id {
  uint64_t client = 0;
  uint64_t clock = 0;
};

enum class Kind { GC, Skip, Item };

// Content kinds by their reference number.
enum Ref : uint8_t { Deleted = 1, Json = 2, Binary = 3, String = 4, Embed = 5, Format = 6, Type = 7, Any = 8, Doc = 9 };

struct Struct {
  Kind kind = Kind::GC;
  Id id;
  uint64_t length = 0;
  // An item's fields.
  std::optional<Id> origin, rightOrigin;
  enum class Parent { None, Name, Item } parent = Parent::None;
  std::string parentName;
  Id parentItem;
  std::optional<std::string> parentSub;
  uint8_t ref = 0;
  // Content: String's text (UTF-8); Json's and Any's elements, each as it
  // is written; the encoded content of the kinds that have length 1.
  std::string text;
  std::vector<Bytes> parts;
  Bytes single;
};

struct DeleteRange {
  uint64_t clock;
  uint64_t len;
};
// Clients in the order the update lists them.
using DeleteSet = std::vector<std::pair<uint64_t, std::vector<DeleteRange>>>;

struct Update {
  std::vector<Struct> structs;  // Skips left out, as the merge reads them
  DeleteSet deletes;
};

Result<Update> readUpdate(std::span<const uint8_t> bytes);

// Y.mergeUpdates: one update comes back as it is.
Result<Bytes> mergeUpdates(const std::vector<std::span<const uint8_t>>& updates);

}  // namespace fg::merge::yjs
