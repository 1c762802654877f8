// What the scheduling sources share inside the family.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "boundary.hpp"
#include "record.hpp"

namespace fg::store::scheduling {

inline constexpr size_t kSlugBytes = 16;
inline constexpr size_t kSecretBytes = 32;
inline constexpr int64_t kMinuteMs = 60000;

struct LinkKeys {
  wasm::Bytes snapshot, proof, slot;
};

std::string hex(const uint8_t* p, size_t n);
std::optional<wasm::Bytes> unhex(std::string_view s, size_t n);
std::string base64url(const uint8_t* p, size_t n);
std::optional<wasm::Bytes> fromBase64url(std::string_view s, size_t n);
Result<wasm::Bytes> secretBytes(std::string_view fragment);
Result<LinkKeys> linkKeys(std::string_view fragment, std::string_view slug);
std::string slotIdWith(const wasm::Bytes& slotKey, int64_t startMs, int64_t endMs);
// The same id as 32 hex digits into `out`, without a text of its own.
void slotIdInto(const wasm::Bytes& slotKey, int64_t startMs, int64_t endMs, char (&out)[32]);

// "HH:MM" of minutes into a day (0 to 1440).
inline std::string clockText(int64_t minutes) {
  std::string out = "00:00";
  int h = int(minutes / 60) % 100, m = int(minutes % 60);
  out[0] = char('0' + h / 10);
  out[1] = char('0' + h % 10);
  out[3] = char('0' + m / 10);
  out[4] = char('0' + m % 10);
  return out;
}

// A link's video room: the id the rooms service gave it and the guests'
// address of it, whose fragment holds the room's secret. The room travels
// to guests only inside the sealed snapshot, never to the service in clear.
struct Room {
  std::string id, url;
};
std::optional<Room> linkRoom(const Value& link);

// Integers of a record that may arrive as any JSON number kind.
std::optional<int64_t> intField(const Value& rec, std::string_view key);
std::optional<int64_t> instantField(const Value& rec, std::string_view key);

}  // namespace fg::store::scheduling
