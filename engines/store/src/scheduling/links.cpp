// Link records: the settings the owner edits, and the address and box keys
// made once when the link is created and kept through every edit.
#include <sodium.h>

#include <algorithm>

#include "civil.hpp"
#include "ids.hpp"
#include "planning/tz.hpp"
#include "scheduling/scheduling.hpp"
#include "scheduling/util.hpp"
#include "workspace_common.hpp"

namespace fg::store::scheduling {

std::optional<int64_t> intField(const Value& rec, std::string_view key) {
  const Value* v = json::get(rec, key);
  if (!v) return std::nullopt;
  return json::safeInteger(*v);
}

std::optional<int64_t> instantField(const Value& rec, std::string_view key) {
  return civil::parseInstant(workspace::textField(rec, key));
}

namespace {

// Minutes of the day of "HH:MM" ("24:00" ends a day).
std::optional<int> clock(std::string_view s) {
  // The places are fixed, so "9:00" is refused for its length. "09:30" gives 570 and "24:00" gives
  // 1440, while "24:01" is turned down.
  if (s.size() != 5 || s[2] != ':') return std::nullopt;
  for (size_t i : {0, 1, 3, 4})
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  int h = (s[0] - '0') * 10 + (s[1] - '0'), m = (s[3] - '0') * 10 + (s[4] - '0');
  if (m > 59 || h > 24 || (h == 24 && m != 0)) return std::nullopt;
  return h * 60 + m;
}

Value range(const char* a, const char* b) {
  Value r = Value::object();
  r.set("start", Value(a));
  r.set("end", Value(b));
  return r;
}

// Entries 1 to 5 get one range and entries 0 and 6 stay empty arrays, so the week has the seven
// entries that readHours also demands.
Value defaultHours() {
  Value week = Value::array();
  for (int d = 0; d < 7; ++d) {
    Value day = Value::array();
    if (d >= 1 && d <= 5) day.push(range("09:00", "17:00"));
    week.push(std::move(day));
  }
  return week;
}

// Reads the ranges as minutes, checks them and writes them out again, so what is stored is sorted
// by start whatever order the input had. A day may be empty, but a range may not cross midnight
// because its end must be later than its start.
Result<Value> readHours(const Value& v) {
  if (!v.is_array() || v.as_array().size() != 7) return code("scheduling_link_invalid", "hours for each of the 7 weekdays");
  Value week = Value::array();
  for (const Value& day : v.as_array()) {
    if (!day.is_array() || day.as_array().size() > 12) return code("scheduling_link_invalid", "at most 12 ranges a day");
    std::vector<std::pair<int, int>> ranges;
    for (const Value& r : day.as_array()) {
      Reader rd(r, "SchedulingHours", {"start", "end"});
      std::string a = rd.text("start"), b = rd.text("end");
      // The texts are used only after the reader has reported no error for this range.
      FG_WASM_CHECK(rd.status());
      auto s = clock(a), e = clock(b);
      if (!s || !e || *e <= *s) return code("scheduling_link_invalid", "hours run from an HH:MM to a later one");
      ranges.emplace_back(*s, *e);
    }
    // Once sorted, an overlap shows up between neighbours, so one pass is enough. Ranges that
    // touch are allowed: 09:00 to 12:00 followed by 12:00 to 17:00 passes, but a second start of
    // 11:59 fails.
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i)
      if (ranges[i].first < ranges[i - 1].second) return code("scheduling_link_invalid", "hours of one day overlap");
    Value out = Value::array();
    for (auto [s, e] : ranges) {
      out.push(range(clockText(s).c_str(), clockText(e).c_str()));
    }
    week.push(std::move(out));
  }
  return week;
}

// One row per whole-number setting: createLink reads, checks and stores it from here. Both lo and
// hi are allowed values, def is used when the input leaves the setting out, and what is the error
// text.
struct Bound {
  const char* key;
  int64_t def, lo, hi;
  const char* what;
};
// The key is both the input's name and the name stored on the link. A new row also needs its key
// in the list of names that createLink gives its Reader. The notice limit is 30 * 24 * 60 = 43200
// minutes.
constexpr Bound kBounds[] = {
    {"durationMinutes", 30, 5, 720, "a meeting lasts 5 to 720 minutes"},
    {"spacingMinutes", 30, 5, 720, "start times are 5 to 720 minutes apart"},
    {"bufferBeforeMinutes", 0, 0, 240, "a buffer is 0 to 240 minutes"},
    {"bufferAfterMinutes", 0, 0, 240, "a buffer is 0 to 240 minutes"},
    {"noticeMinutes", 240, 0, 43200, "notice is 0 to 30 days"},
    {"horizonDays", 60, 1, 365, "a link is bookable 1 to 365 days ahead"},
};

// A room id as the rooms service makes them: 16 of a-z and 2-7.
bool roomIdText(std::string_view s) {
  if (s.size() != 16) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'))) return false;
  return true;
}

// "http(s)://host[:port]" and nothing after it: the guests' address of a
// room is made from it, so no path, query, fragment or blank may ride along.
bool originText(std::string_view s) {
  // Searching from the end means that everything before the last "://" must be exactly "http" or
  // "https", so a second "://" in the text is refused.
  size_t at = s.rfind("://");
  if (at == std::string_view::npos || (s.substr(0, at) != "https" && s.substr(0, at) != "http")) return false;
  std::string_view host = s.substr(at + 3);
  if (host.empty() || host.size() > 253) return false;
  // Colons and square brackets are let in for ports and IPv6 hosts. '/', '?', '#', '@' and blanks
  // are not in the set, which lets createLink append its own path and fragment directly.
  for (char c : host)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':' ||
          c == '[' || c == ']'))
      return false;
  return true;
}

}  // namespace

// A link has a room only if video is switched on, the id has the right form and an address is
// stored. Anything less counts as no room, and createLink then asks for a room id and origin
// again.
std::optional<Room> linkRoom(const Value& link) {
  if (!workspace::flag(link, "videoRoom")) return std::nullopt;
  Room r{std::string(workspace::textField(link, "meetingRoomId")), std::string(workspace::textField(link, "meetingUrl"))};
  if (!roomIdText(r.id) || r.url.empty()) return std::nullopt;
  return r;
}

// Hands out the engine's own constants, so callers needn't keep copies of these numbers.
Value limits() {
  Value v = Value::object();
  v.set("maxNameChars", Value(Limits::kMaxNameChars));
  v.set("maxEmailChars", Value(Limits::kMaxEmailChars));
  v.set("maxNoteChars", Value(Limits::kMaxNoteChars));
  v.set("maxSealedBookingBytes", Value(Limits::kMaxSealedBookingBytes));
  v.set("maxSlots", Value(Limits::kMaxSlots));
  v.set("maxClaims", Value(Limits::kMaxClaims));
  v.set("maxSnapshotChars", Value(Limits::kMaxSnapshotChars));
  v.set("maxBusy", Value(Limits::kMaxBusy));
  return v;
}

// Creates a link when existing is null and edits a copy of it otherwise. The input is the full set
// of settings, not a patch: a bound or the hours left out of an edit go back to their defaults
// instead of keeping the stored value. Input checks come before the record is built, so a refused
// input makes no keys.
Result<Value> createLink(const Value& input, const Value& existing, std::string_view now) {
  if (!civil::parseInstant(now)) return code("scheduling_link_invalid", "now is an ISO time");
  if (!existing.is_null()) FG_WASM_CHECK(workspace::stored(existing, "SchedulingLink"));
  Reader r(input, "SchedulingLinkInput",
           {"name", "durationMinutes", "timezone", "weekdayHours", "spacingMinutes", "bufferBeforeMinutes", "bufferAfterMinutes",
            "noticeMinutes", "horizonDays", "perDayLimit", "blockBusy", "videoRoom", "meetingRoomId", "meetingOrigin"});
  std::string rawName = r.text("name");
  std::string zone = r.text("timezone");
  bool blockBusy = r.boolean("blockBusy", true);
  bool videoRoom = r.boolean("videoRoom", false);
  std::optional<std::string> roomId = r.nullableText("meetingRoomId"), origin = r.nullableText("meetingOrigin");
  std::optional<double> perDay = r.nullableNumber("perDayLimit");
  int64_t values[std::size(kBounds)];
  for (size_t i = 0; i < std::size(kBounds); ++i) values[i] = r.integer(kBounds[i].key, kBounds[i].def);
  const Value* hours = r.raw("weekdayHours");
  // All fields are read before this one check, so none of the values above may be relied on until
  // it has passed.
  FG_WASM_CHECK(r.status());
  FG_WASM_TRY(name, workspace::cleanName(rawName, "scheduling_link"));
  // The limit counts bytes, not characters: a name of 100 two-byte letters just fits.
  if (name.size() > 200) return code("scheduling_link_name_too_long", "at most 200 bytes");
  if (!tz::Zone::find(zone)) return code("scheduling_link_invalid", "an unknown time zone");
  for (size_t i = 0; i < std::size(kBounds); ++i)
    if (values[i] < kBounds[i].lo || values[i] > kBounds[i].hi) return code("scheduling_link_invalid", kBounds[i].what);
  // An absent or null limit skips this test and is stored as null, meaning no limit. A value such
  // as 2.5 fails because the cast cuts it to 2.
  if (perDay && (*perDay != double(int64_t(*perDay)) || *perDay < 1 || *perDay > 100))
    return code("scheduling_link_invalid", "1 to 100 bookings a day, or no limit");
  // One room serves every booking: an edit keeps the room the link has,
  // and only a link without one takes the id of a room just made.
  std::optional<Room> kept = existing.is_null() ? std::nullopt : linkRoom(existing);
  // A different room id in the input drops the kept room. If video is on, the link then takes the
  // new id, a fresh room secret and a new address, so an origin is needed as well. With the same
  // id or none, the stored room stays.
  if (kept && roomId && *roomId != kept->id) kept.reset();
  if (videoRoom && !kept) {
    if (!roomId || !roomIdText(*roomId)) return code("scheduling_link_invalid", "a video room needs the id of its room");
    if (!origin || !originText(*origin)) return code("scheduling_link_invalid", "a video room needs the address guests open it at");
  }
  Value week = defaultHours();
  if (hours && !hours->is_null()) {
    FG_WASM_TRY(h, readHours(*hours));
    week = std::move(h);
  }

  // Starting from a copy carries over the fields that an edit doesn't set, among them the slug,
  // the keys and the publication state.
  Value link = existing.is_null() ? Value::object() : existing;
  if (existing.is_null()) {
    uint8_t slug[kSlugBytes], secret[kSecretBytes];
    randombytes_buf(slug, sizeof slug);
    randombytes_buf(secret, sizeof secret);
    uint8_t pk[crypto_box_PUBLICKEYBYTES];
    wasm::Bytes sk(crypto_box_SECRETKEYBYTES);
    crypto_box_keypair(pk, sk.data());
    link.set("id", Value(createId()));
    link.set("slug", Value(base64url(slug, sizeof slug)));
    link.set("secret", Value(base64url(secret, sizeof secret)));
    // Clears the raw bytes from the stack; from here on the link holds the secret as text.
    sodium_memzero(secret, sizeof secret);
    link.set("ownerPublicKey", Value(base64url(pk, sizeof pk)));
    link.set("ownerSecretKey", Value(base64url(sk.data(), sk.size())));
    link.set("createdAt", Value(now));
    link.set("revokedAt", Value());
    // This and the fields around it are set only at creation. Setting them on an edit would lose
    // what has been published and which claims were seen.
    link.set("publishedVersion", Value(0));
    link.set("publishedAt", Value());
    link.set("coveredUntil", Value());
    link.set("claimsSeen", Value::array());
    link.set("deleted", Value(false));
  } else if (!workspace::textField(existing, "revokedAt").empty()) {
    return code("scheduling_link_revoked", "a revoked link is not edited");
  }
  link.set("name", Value(name));
  link.set("timezone", Value(zone));
  link.set("weekdayHours", std::move(week));
  for (size_t i = 0; i < std::size(kBounds); ++i) link.set(kBounds[i].key, Value(values[i]));
  link.set("perDayLimit", perDay ? Value(int64_t(*perDay)) : Value());
  link.set("blockBusy", Value(blockBusy));
  link.set("videoRoom", Value(videoRoom));
  // Switching video off clears the room completely, so switching it on again needs a room id and
  // origin and makes a new secret.
  if (!videoRoom) {
    link.set("meetingRoomId", Value());
    link.set("roomSecret", Value());
    link.set("meetingUrl", Value());
  } else if (!kept) {
    // The room's secret is made here like the link's own and kept only on
    // the link; guests get it in the sealed snapshot.
    uint8_t secret[kSecretBytes];
    randombytes_buf(secret, sizeof secret);
    std::string text = base64url(secret, sizeof secret);
    sodium_memzero(secret, sizeof secret);
    link.set("meetingRoomId", Value(*roomId));
    link.set("roomSecret", Value(text));
    // The secret goes after the '#', a part of the address that browsers don't send to the server.
    // The origin was checked to have no path, so "/meet/" can follow it directly.
    link.set("meetingUrl", Value(*origin + "/meet/" + *roomId + "#" + text));
  }
  link.set("updatedAt", Value(now));
  return link;
}

// The first revocation time is kept: revoking again moves only updatedAt. The slug and keys stay
// on the record, and createLink refuses to edit it from then on.
Result<Value> revokeLink(const Value& link, std::string_view now) {
  FG_WASM_CHECK(workspace::stored(link, "SchedulingLink"));
  if (!civil::parseInstant(now)) return code("scheduling_link_invalid", "now is an ISO time");
  Value out = link;
  if (workspace::textField(link, "revokedAt").empty()) out.set("revokedAt", Value(now));
  out.set("updatedAt", Value(now));
  return out;
}

}  // namespace fg::store::scheduling
