// Availability: the open slots of a link from its hours and the owner's busy
// times, the sealed snapshot a guest opens, the description of the slots
// the service keeps, and the slots grouped by day in the guest's zone.
#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <unordered_set>

#include "civil.hpp"
#include "encoding.hpp"
#include "planning/recurrence.hpp"
#include "planning/tz.hpp"
#include "scheduling/scheduling.hpp"
#include "scheduling/util.hpp"
#include "workspace_common.hpp"

namespace fg::store::scheduling {

namespace {

using civil::kDayMs;

// Part of the authenticated data of each seal, so snapshots sealed under one label cannot be
// opened under another.
constexpr std::string_view kSnapshotLabel = "ferngrove-schedule-snapshot-v1";

// Half-open in effect: a span ending at 10:00 does not touch a slot that starts at 10:00.
struct Span {
  int64_t start, end;
  bool booking;
};

// A link's fields, read and checked once. Times are in minutes except `horizon`, which is in days.
// Code that takes a Settings relies on the ranges settingsOf enforced.
struct Settings {
  std::string id, slug, secret, name, zoneName, ownerPub;
  tz::Zone zone = tz::Zone::utc();
  int64_t duration = 30, spacing = 30, before = 0, after = 0, notice = 240, horizon = 60;
  std::optional<int64_t> perDay;
  bool blockBusy = true;
  Value hours;
};

// Stops at the first field that fails, so compute and the publishing functions never run on a
// half-read link.
Result<Settings> settingsOf(const Value& link) {
  FG_WASM_CHECK(workspace::stored(link, "SchedulingLink"));
  Settings s;
  s.id = std::string(workspace::idOf(link));
  s.slug = std::string(workspace::textField(link, "slug"));
  s.secret = std::string(workspace::textField(link, "secret"));
  s.name = std::string(workspace::textField(link, "name"));
  s.zoneName = std::string(workspace::textField(link, "timezone"));
  s.ownerPub = std::string(workspace::textField(link, "ownerPublicKey"));
  auto z = tz::Zone::find(s.zoneName);
  if (!z) return code("scheduling_link_invalid", "an unknown time zone");
  s.zone = *z;
  struct F {
    const char* key;
    int64_t* out;
    // Both ends are allowed. The lower bound of 5 on the spacing also keeps compute's loop over
    // start times moving; with 0 it would not end.
    int64_t lo, hi;
  } fields[] = {{"durationMinutes", &s.duration, 5, 720},   {"spacingMinutes", &s.spacing, 5, 720},
                {"bufferBeforeMinutes", &s.before, 0, 240}, {"bufferAfterMinutes", &s.after, 0, 240},
                {"noticeMinutes", &s.notice, 0, 43200},     {"horizonDays", &s.horizon, 1, 365}};
  // A missing number fails like one out of range, so the defaults in Settings do not stand in for
  // an absent field.
  for (auto& f : fields) {
    auto v = intField(link, f.key);
    if (!v || *v < f.lo || *v > f.hi) return code("scheduling_link_invalid", std::string(f.key) + " is out of range");
    *f.out = *v;
  }
  // Absent means no limit. A limit of zero or less is accepted here and makes compute skip every
  // day.
  if (auto p = intField(link, "perDayLimit")) s.perDay = *p;
  s.blockBusy = workspace::flag(link, "blockBusy");
  const Value* h = json::get(link, "weekdayHours");
  // compute indexes this list with civil::weekday, so it must hold one entry for each weekday.
  if (!h || !h->is_array() || h->as_array().size() != 7) return code("scheduling_link_invalid", "hours for 7 weekdays");
  s.hours = *h;
  FG_WASM_CHECK(validateSlug(s.slug));
  return s;
}

// Reads fixed positions and checks nothing, so the text must hold two digits, a separator and two
// digits. "17:30" gives (1 * 10 + 7) * 60 + 3 * 10 + 0 = 1050.
int minutesOf(std::string_view hhmm) { return ((hhmm[0] - '0') * 10 + (hhmm[1] - '0')) * 60 + (hhmm[3] - '0') * 10 + (hhmm[4] - '0'); }

// Busy times as the calendar hands them: instants, or for all-day events
// their first and last day, which block those whole days in the link's zone.
Result<std::vector<Span>> readBusy(const Value& busy, const Settings& s) {
  if (!busy.is_array()) return code("scheduling_busy_invalid", "a list of busy times");
  if (busy.as_array().size() > size_t(Limits::kMaxBusy)) return code("scheduling_busy_invalid", "at most 2000 busy times");
  std::vector<Span> out;
  out.reserve(busy.as_array().size());
  for (const Value& b : busy.as_array()) {
    Reader r(b, "SchedulingBusy", {"start", "end", "allDay", "booking"});
    std::string a = r.text("start"), e = r.text("end");
    bool allDay = r.boolean("allDay", false), booking = r.boolean("booking", false);
    // Checked before either text is parsed, so a missing or mistyped member is reported as such
    // and not as a bad time.
    FG_WASM_CHECK(r.status());
    Span sp{0, 0, booking};
    if (allDay) {
      // Only the first ten characters count, so a full instant serves as well as a bare day.
      auto d0 = civil::parseDay(a.substr(0, 10)), d1 = civil::parseDay(e.substr(0, 10));
      if (!d0 || !d1 || *d1 < *d0) return code("scheduling_busy_invalid", "an all-day time names its first and last day");
      sp.start = recurrence::instantOfWall(s.zone, *d0 * kDayMs);
      // The last day is included, so the span runs to the midnight after it: 3 to 4 May ends at 5
      // May 00:00. Both ends are converted separately, which gives a day with a clock change its
      // true length.
      sp.end = recurrence::instantOfWall(s.zone, (*d1 + 1) * kDayMs);
    } else {
      auto x = civil::parseInstant(a), y = civil::parseInstant(e);
      if (!x || !y || *y < *x) return code("scheduling_busy_invalid", "a busy time ends after it starts");
      sp.start = *x;
      sp.end = *y;
    }
    out.push_back(sp);
  }
  return out;
}

// Spans sorted by start with the latest end so far, so that "does anything
// overlap [a, b)" is one binary search.
struct Blocks {
  // Parallel lists in start order; maxEnds[i] is the latest end among spans 0 to i. A long early
  // span can outlast later ones: 9-17 and 10-11 give 17 and 17, so asking about 12-13 finds the
  // overlap that the last span's own end, 11, would miss.
  std::vector<int64_t> starts, maxEnds;
  explicit Blocks(std::vector<Span> spans) {
    std::sort(spans.begin(), spans.end(), [](const Span& x, const Span& y) { return x.start < y.start; });
    int64_t m = INT64_MIN;
    for (const Span& sp : spans) {
      starts.push_back(sp.start);
      m = std::max(m, sp.end);
      maxEnds.push_back(m);
    }
  }
  // i counts the spans that begin before b, and one of those overlaps if it ends after a. Both
  // comparisons are strict, so a busy 10-11 leaves 11-12 free. With no span before b the answer is
  // false and maxEnds is not read.
  bool overlaps(int64_t a, int64_t b) const {
    size_t i = size_t(std::lower_bound(starts.begin(), starts.end(), b) - starts.begin());
    return i > 0 && maxEnds[i - 1] > a;
  }
};

// `start` and `end` are instants, while `day` is the civil day number in the link's zone. The id
// fills all 32 characters without a terminator, so read it through idText, whose view lasts only
// while the slot stays where it is.
struct Slot {
  int64_t start, end, day;
  char id[32];
  std::string_view idText() const { return {id, sizeof id}; }
};

struct Computed {
  // In start order, which the scan for conflicts in publishLinkSealedText depends on.
  std::vector<Slot> slots;
  std::map<int64_t, int64_t> remaining;  // days with a limit: bookings left
  // The earliest and latest start a slot may have, both included.
  int64_t from, until;
};

// Walks the civil days of the link's zone from the end of the notice to the horizon, lays start
// times over each weekday's ranges, and keeps those that fall in the window and clear the blocking
// spans.
Result<Computed> compute(const Settings& s, const Value& busy, int64_t now) {
  FG_WASM_TRY(spans, readBusy(busy, s));
  FG_WASM_TRY(keys, linkKeys(s.secret, s.slug));
  std::map<int64_t, int64_t> bookedOnDay;
  std::vector<Span> blocking;
  for (const Span& sp : spans) {
    // A booking counts towards the day it starts on in the link's zone, even if it runs past
    // midnight.
    if (sp.booking) ++bookedOnDay[civil::floorDiv(recurrence::wallMs(s.zone, sp.start), kDayMs)];
    // With blockBusy off, ordinary busy times are ignored but bookings still block, so the same
    // time is not offered twice.
    if (s.blockBusy || sp.booking) blocking.push_back(sp);
  }
  Blocks blocks(std::move(blocking));
  Computed c;
  // With a notice of 240 minutes, at 09:00 the first start allowed is 13:00. A notice longer than
  // the horizon puts `from` after `until`, and the result is simply no slots.
  c.from = now + s.notice * kMinuteMs;
  c.until = now + s.horizon * kDayMs;
  // The first and last day are walked whole; the window test on each start trims them.
  int64_t firstDay = civil::floorDiv(recurrence::wallMs(s.zone, c.from), kDayMs);
  int64_t lastDay = civil::floorDiv(recurrence::wallMs(s.zone, c.until), kDayMs);
  const int64_t len = s.duration * kMinuteMs;
  for (int64_t day = firstDay; day <= lastDay; ++day) {
    // Stands for "no limit" and is never written out, because `remaining` is filled only when the
    // link has a limit.
    int64_t left = INT64_MAX;
    if (s.perDay) {
      auto it = bookedOnDay.find(day);
      left = *s.perDay - (it == bookedOnDay.end() ? 0 : it->second);
      // A limit of 2 with two bookings leaves 0, so the day offers nothing even where its hours
      // are free.
      if (left <= 0) continue;
    }
    bool any = false;
    const Value& ranges = s.hours.as_array()[size_t(civil::weekday(day))];
    if (!ranges.is_array() || ranges.as_array().empty()) continue;
    // Most days keep one offset from end to end: their starts are their
    // wall times less it, without asking the zone for each.
    const int64_t midnight = day * kDayMs;
    // `midnight` is a wall time read as if it were an instant, so it is off by the zone's own
    // offset. Sampling half a day outside both ends of the day leaves room for that. At an offset
    // of two hours, wall 10:00 less the offset is the instant 08:00.
    const int64_t offStart = recurrence::wallMs(s.zone, midnight - kDayMs / 2) - (midnight - kDayMs / 2);
    const int64_t offEnd = recurrence::wallMs(s.zone, midnight + kDayMs + kDayMs / 2) - (midnight + kDayMs + kDayMs / 2);
    const bool steady = offStart == offEnd;
    for (const Value& r : ranges.as_array()) {
      int a = minutesOf(workspace::textField(r, "start")), b = minutesOf(workspace::textField(r, "end"));
      // The whole slot must fit in the range. For 09:00 to 10:40 with 45 minutes every 30, t is
      // 540 and 570; at 600 the slot would end at 645, past 640. Spacing below the duration gives
      // overlapping slots, which the publication's conflicts sort out.
      for (int64_t t = a; t + s.duration <= b; t += s.spacing) {
        const int64_t wall = midnight + t * kMinuteMs;
        int64_t start = steady ? wall - offStart : recurrence::instantOfWall(s.zone, wall);
        // A start the clock skips (spring forward) reads as a later wall
        // time; it is not one of the link's start times.
        if (!steady && recurrence::wallMs(s.zone, start) != wall) continue;
        // The length is added to the instant, not to the wall time, so a slot across a clock
        // change still lasts its full minutes.
        int64_t end = start + len;
        if (start < c.from || start > c.until) continue;
        // The buffers widen the question, not the slot. With 10 minutes before and 15 after, a
        // slot from 10:00 to 10:30 needs 09:50 to 10:45 clear.
        if (blocks.overlaps(start - s.before * kMinuteMs, end + s.after * kMinuteMs)) continue;
        // The whole computation fails here instead of returning a shortened list, which a caller
        // could not tell from full availability.
        if (c.slots.size() >= size_t(Limits::kMaxSlots)) return code("scheduling_too_many_slots", "at most 6000 slots");
        Slot& made = c.slots.emplace_back();
        made.start = start;
        made.end = end;
        made.day = day;
        // The id is made from the slot's times with the link's slot key. materializeBooking makes
        // it again from the times inside a booking and compares, so both must use the same key and
        // inputs.
        slotIdInto(keys.slot, start, end, made.id);
        any = true;
      }
    }
    // A day on which no start survived gets no entry, even though it has bookings left.
    if (any && s.perDay) c.remaining[day] = left;
  }
  // A weekday's ranges may be listed in any order, so walking the days in order does not by itself
  // give slots in order.
  std::sort(c.slots.begin(), c.slots.end(), [](const Slot& x, const Slot& y) { return x.start < y.start; });
  return c;
}

Value slotValue(const Slot& sl) {
  Value v = Value::object();
  v.set("id", Value(sl.idText()));
  v.set("start", Value(civil::formatInstant(sl.start)));
  v.set("end", Value(civil::formatInstant(sl.end)));
  v.set("day", Value(civil::formatDay(sl.day)));
  return v;
}

// Sealing and opening must build the same bytes. The zero bytes keep the parts apart: without them
// slug "a1" with version 2 and slug "a" with version 12 would both read "a12".
std::string snapshotAad(std::string_view slug, int64_t version) {
  return std::string(kSnapshotLabel) + '\0' + std::string(slug) + '\0' + std::to_string(version);
}

Result<int64_t> nowMs(std::string_view now) {
  auto n = civil::parseInstant(now);
  if (!n) return code("scheduling_time_invalid", "now is an ISO time");
  return *n;
}

}  // namespace

Result<Value> computeSlots(const Value& link, const Value& busy, std::string_view now) {
  FG_WASM_TRY(s, settingsOf(link));
  FG_WASM_TRY(n, nowMs(now));
  FG_WASM_TRY(c, compute(s, busy, n));
  Value slots = Value::array();
  for (const Slot& sl : c.slots) slots.push(slotValue(sl));
  Value days = Value::object();
  for (auto [d, left] : c.remaining) days.set(civil::formatDay(d), Value(left));
  Value out = Value::object();
  out.set("slots", std::move(slots));
  out.set("remaining", std::move(days));
  out.set("from", Value(civil::formatInstant(c.from)));
  out.set("until", Value(civil::formatInstant(c.until)));
  return out;
}

// Takes the slots as given and keeps only id, start and end, dropping the day.
// publishLinkSealedText writes the same members in the same order as text, so a change to one
// belongs in the other.
Result<Value> buildSnapshot(const Value& link, const Value& slots, int64_t version, std::string_view now) {
  FG_WASM_TRY(s, settingsOf(link));
  FG_WASM_TRY(n, nowMs(now));
  if (version < 1) return code("scheduling_version_invalid", "versions count from 1");
  if (!slots.is_array()) return code("scheduling_slots_invalid", "a list of slots");
  Value list = Value::array();
  // Starting from now keeps validUntil defined for an empty list; the horizon then decides it.
  int64_t last = n;
  for (const Value& sl : slots.as_array()) {
    auto a = instantField(sl, "start"), b = instantField(sl, "end");
    std::string_view id = workspace::textField(sl, "id");
    if (!a || !b || *b <= *a || id.size() != 32) return code("scheduling_slots_invalid", "each slot has an id, a start and a later end");
    Value v = Value::object();
    v.set("id", Value(id));
    v.set("start", Value(civil::formatInstant(*a)));
    v.set("end", Value(civil::formatInstant(*b)));
    list.push(std::move(v));
    last = std::max(last, *b);
  }
  Value snap = Value::object();
  snap.set("v", Value(1));
  snap.set("slug", Value(s.slug));
  snap.set("version", Value(version));
  snap.set("name", Value(s.name));
  snap.set("durationMinutes", Value(s.duration));
  snap.set("timezone", Value(s.zoneName));
  snap.set("ownerPub", Value(s.ownerPub));
  std::optional<Room> room = linkRoom(link);
  // Tells a reader whether the two meeting members below are present.
  snap.set("videoRoom", Value(room.has_value()));
  if (room) {
    snap.set("meetingRoomId", Value(room->id));
    snap.set("meetingUrl", Value(room->url));
  }
  snap.set("generatedAt", Value(civil::formatInstant(n)));
  // Nothing in it can be booked after its last slot has begun.
  snap.set("validUntil", Value(civil::formatInstant(std::max(last, n + s.horizon * civil::kDayMs))));
  snap.set("slots", std::move(list));
  return snap;
}

namespace {
// Lays the result out as nonce, ciphertext and tag, which is how openSnapshot takes it apart, and
// returns it as base64.
Result<std::string> sealText(std::string_view plain, std::string_view slug, int64_t version, const LinkKeys& keys) {
  std::string aad = snapshotAad(slug, version);
  constexpr size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
  const size_t size = kNonce + plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES;
  // Not zeroed first: every byte is written below.
  std::unique_ptr<uint8_t[]> out(new uint8_t[size]);
  // A fresh nonce for each seal. It must be in place before the encryption, which reads it from
  // the front of this same buffer.
  randombytes_buf(out.get(), kNonce);
  unsigned long long clen = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.get() + kNonce, &clen, reinterpret_cast<const uint8_t*>(plain.data()), plain.size(),
                                             reinterpret_cast<const uint8_t*>(aad.data()), aad.size(), nullptr, out.get(),
                                             keys.snapshot.data());
  std::string text = toBase64Public(out.get(), size);
  // Measured on the base64 text, the form in which publishLink applies the same limit.
  if (text.size() > size_t(Limits::kMaxSnapshotChars)) return code("scheduling_snapshot_too_large", "at most 4 MiB");
  return text;
}
}  // namespace

// Slug and version come from the snapshot itself, so the authenticated data agrees with what is
// sealed.
Result<std::string> sealSnapshot(const Value& snapshot, std::string_view secret) {
  std::string_view slug = workspace::textField(snapshot, "slug");
  auto version = intField(snapshot, "version");
  if (!version) return code("scheduling_snapshot_invalid", "a snapshot has a version");
  FG_WASM_TRY(keys, linkKeys(secret, slug));
  return sealText(json::stringify(snapshot), slug, *version, keys);
}

// Derives the key from the fragment as sealSnapshot does from the secret, so the two must be the
// same text. A wrong slug or version fails authentication just as altered bytes do.
Result<Value> openSnapshot(std::string_view ciphertext, std::string_view fragment, std::string_view slug, int64_t version) {
  FG_WASM_TRY(keys, linkKeys(fragment, slug));
  auto bytes = fromBase64(ciphertext);
  const size_t overhead = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + crypto_aead_xchacha20poly1305_ietf_ABYTES;
  // Also keeps the subtraction for the plain text's size below from wrapping round.
  if (!bytes || bytes->size() < overhead) return code("scheduling_snapshot_unreadable", "not a sealed snapshot");
  std::string aad = snapshotAad(slug, version);
  wasm::Text plain(bytes->size() - overhead, '\0');
  unsigned long long plen = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<uint8_t*>(plain.data()), &plen, nullptr,
                                                 bytes->data() + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
                                                 bytes->size() - crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
                                                 reinterpret_cast<const uint8_t*>(aad.data()), aad.size(), bytes->data(),
                                                 keys.snapshot.data()) != 0)
    return code("scheduling_snapshot_unreadable", "it was sealed for another link or changed");
  auto v = json::parse(std::string_view(plain.data(), plen));
  if (!v.ok() || !v.value().is_object()) return code("scheduling_snapshot_unreadable", "its content is not a snapshot");
  return std::move(v.value());
}

namespace {
// The value is escaped by the JSON writer, but the key is written as it is, so it must need no
// escaping.
void putText(std::string& out, std::string_view key, std::string_view value, bool comma = true) {
  if (comma) out += ',';
  out += '"';
  out += key;
  out += "\":";
  out += json::stringify(Value(value));
}
// Writes a leading comma, so the object must already have a member; both texts below begin with
// "v".
void putInt(std::string& out, std::string_view key, int64_t value) {
  out += ",\"";
  out += key;
  out += "\":";
  out += std::to_string(value);
}
}  // namespace

// Written as text: a link bookable a year ahead has thousands of slots, and
// the snapshot and the publication are what its owner's calendar waits on.
Result<std::string> publishLinkSealedText(const Value& link, const Value& busy, int64_t version, std::string_view now) {
  // Computes the slots, writes and seals the snapshot for guests, then wraps the ciphertext in the
  // publication the service reads. Both parts come from one `c`, so their slot ids agree.
  FG_WASM_TRY(s, settingsOf(link));
  FG_WASM_TRY(n, nowMs(now));
  if (!workspace::textField(link, "revokedAt").empty()) return code("scheduling_link_revoked", "a revoked link is not published");
  if (version < 1) return code("scheduling_version_invalid", "versions count from 1");
  FG_WASM_TRY(c, compute(s, busy, n));
  FG_WASM_TRY(keys, linkKeys(s.secret, s.slug));
  int64_t last = n;
  for (const Slot& sl : c.slots) last = std::max(last, sl.end);
  // The same text goes inside the seal and outside it: planClaim checks the inner one,
  // verifyBooking the outer one.
  const std::string validUntil = civil::formatInstant(std::max(last, n + s.horizon * civil::kDayMs));

  // The snapshot, as buildSnapshot makes it.
  std::string snap = "{\"v\":1";
  putText(snap, "slug", s.slug);
  putInt(snap, "version", version);
  putText(snap, "name", s.name);
  putInt(snap, "durationMinutes", s.duration);
  putText(snap, "timezone", s.zoneName);
  putText(snap, "ownerPub", s.ownerPub);
  if (std::optional<Room> room = linkRoom(link)) {
    snap += ",\"videoRoom\":true";
    putText(snap, "meetingRoomId", room->id);
    putText(snap, "meetingUrl", room->url);
  } else {
    snap += ",\"videoRoom\":false";
  }
  putText(snap, "generatedAt", civil::formatInstant(n));
  putText(snap, "validUntil", validUntil);
  snap += ",\"slots\":[";
  // An estimate of the bytes per slot; if it is off, the string only grows once more.
  snap.reserve(snap.size() + c.slots.size() * 112 + 2);
  for (size_t i = 0; i < c.slots.size(); ++i) {
    const Slot& sl = c.slots[i];
    if (i) snap += ',';
    snap += "{\"id\":\"";
    snap += sl.idText();
    snap += "\",\"start\":\"";
    civil::appendInstant(snap, sl.start);
    snap += "\",\"end\":\"";
    civil::appendInstant(snap, sl.end);
    snap += "\"}";
  }
  snap += "]}";
  FG_WASM_TRY(ciphertext, sealText(snap, s.slug, version, keys));

  // What the service keeps: slot ids, the day group of each, and which
  // other slots a booking of it closes (those its buffered time overlaps);
  // no time, name or zone.
  std::map<int64_t, int64_t> groupOf;
  // A day gets its group number when its first slot turns up, and the entry at that position is
  // its bookings left, or null without a limit. Slots on two days with 3 and 1 left give [3,1],
  // and the slots carry day 0 or 1.
  std::string days = "[";
  for (const Slot& sl : c.slots)
    if (groupOf.emplace(sl.day, int64_t(groupOf.size())).second) {
      if (groupOf.size() > 1) days += ',';
      auto it = c.remaining.find(sl.day);
      days += it == c.remaining.end() ? "null" : std::to_string(it->second);
    }
  days += ']';
  const int64_t before = s.before * kMinuteMs, after = s.after * kMinuteMs;
  std::string out = "{\"v\":1";
  putText(out, "slug", s.slug);
  putInt(out, "version", version);
  // Base64 needs no escaping.
  out.reserve(ciphertext.size() + c.slots.size() * 80 + 512);
  out += ",\"ciphertext\":\"";
  out += ciphertext;
  out += '"';
  putText(out, "proofKey", hex(keys.proof.data(), keys.proof.size()));
  putText(out, "validUntil", validUntil);
  out += ",\"slots\":[";
  // Slots of one day come together, so the lookup runs only when the day changes. Without slots
  // this is end(), and the loop that reads it does not run.
  auto group = groupOf.begin();
  auto number = [&](int64_t v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
  };
  for (size_t i = 0; i < c.slots.size(); ++i) {
    const Slot& a = c.slots[i];
    if (i) out += ',';
    if (group->first != a.day) group = groupOf.find(a.day);
    out += "{\"id\":\"";
    out += a.idText();
    out += "\",\"day\":";
    number(group->second);
    out += ",\"conflicts\":[";
    bool first = true;
    // Writes positions in the slot list, not ids. The service closes slots by these positions, so
    // the order of the list must not change after this.
    auto add = [&](size_t j) {
      if (!first) out += ',';
      first = false;
      number(int64_t(j));
    };
    // Slots are sorted by start and all last the same, so the ones a
    // booking of `a` closes are its neighbours on either side.
    for (size_t j = i; j-- > 0 && c.slots[j].end + after > a.start;) add(j);
    // The test from compute, seen from the other slot: its own buffers must stay clear of a's
    // time. With 30-minute slots every 30 minutes, 0 before and 15 after, booking 10:00 closes
    // 09:30, which needs until 10:15, but not 10:30.
    for (size_t j = i + 1; j < c.slots.size() && c.slots[j].start - before < a.end; ++j) add(j);
    out += "]}";
  }
  out += "],\"days\":" + days + ",\"claimsSeen\":";
  // publishLink applies again the claims that are not named here, so this list must go with the
  // busy times the slots were computed from.
  const Value* seen = json::get(link, "claimsSeen");
  out += seen && seen->is_array() ? json::stringify(*seen) : "[]";
  // Coverage starts at now, not at c.from: the time inside the notice counts as covered though it
  // holds no slots.
  out += ",\"coverage\":{\"from\":\"" + civil::formatInstant(n) + "\",\"until\":\"" + civil::formatInstant(c.until) +
         "\",\"slots\":" + std::to_string(c.slots.size()) + "}}";
  return out;
}

Result<Value> publishLinkSealed(const Value& link, const Value& busy, int64_t version, std::string_view now) {
  FG_WASM_TRY(text, publishLinkSealedText(link, busy, version, now));
  return json::parse(text);
}

// Works from the link's stored marks without settingsOf, so a link whose hours are not valid still
// gets a state.
Result<Value> publicationCoverage(const Value& link, std::string_view now) {
  FG_WASM_CHECK(workspace::stored(link, "SchedulingLink"));
  FG_WASM_TRY(n, nowMs(now));
  auto horizon = intField(link, "horizonDays").value_or(60);
  Value out = Value::object();
  auto published = instantField(link, "publishedAt");
  auto until = instantField(link, "coveredUntil");
  // With a 60-day horizon, a publication 20 hours old reaches 59 days and 4 hours ahead and is
  // current; one 3 days old reaches 57 days and is outOfDate. Lengthening the horizon by more than
  // a day has the same effect at once.
  int64_t wanted = n + horizon * kDayMs;
  std::string state;
  // The order decides: a revoked link reads as revoked even if its publication still covers the
  // window.
  if (!workspace::textField(link, "revokedAt").empty()) state = "revoked";
  else if (!published || !until) state = "unpublished";
  // The published window slides with the clock: once its far end falls a
  // day behind what the link offers, guests see fewer days than promised.
  else if (*until < wanted - kDayMs) state = "outOfDate";
  else state = "current";
  out.set("state", Value(state));
  out.set("publishedAt", published ? Value(civil::formatInstant(*published)) : Value());
  out.set("coveredUntil", until ? Value(civil::formatInstant(*until)) : Value());
  out.set("wantedUntil", Value(civil::formatInstant(wanted)));
  // Held at 0 when the publication time lies ahead of this clock.
  out.set("ageMinutes", published ? Value(std::max<int64_t>(0, (n - *published) / kMinuteMs)) : Value());
  double fraction = 0;
  // Capped at 1, since a horizon shortened after publishing leaves more covered than wanted. For
  // 57 of 60 days this gives 0.95.
  if (until && *until > n) fraction = std::min(1.0, double(*until - n) / double(wanted - n));
  // Whole days, rounded down, and 0 once the covered time has passed.
  out.set("coveredDays", Value(until && *until > n ? (*until - n) / kDayMs : 0));
  out.set("fraction", Value(std::round(fraction * 1000) / 1000));
  return out;
}

Result<std::string> slotsInTimezoneText(const Value& slots, const Value& openSlotIds, std::string_view timezone,
                                        std::string_view now) {
  FG_WASM_TRY(n, nowMs(now));
  if (!slots.is_array() || !openSlotIds.is_array()) return code("scheduling_slots_invalid", "slots and open slot ids are lists");
  auto zone = tz::Zone::find(timezone);
  // An unknown zone falls back to UTC instead of failing, and the answer names the zone really
  // used.
  std::string used = zone ? std::string(timezone) : "UTC";
  tz::Zone z = zone.value_or(tz::Zone::utc());
  // Holds views into openSlotIds, as the items below hold pointers into `slots`; neither list may
  // change while this runs.
  std::unordered_set<std::string_view> open;
  open.reserve(openSlotIds.as_array().size() * 2);
  for (const Value& id : openSlotIds.as_array())
    if (id.is_string()) open.insert(id.as_string());
  struct Item {
    int64_t start, end, wallStart;
    const std::string* id;
  };
  std::vector<Item> items;
  items.reserve(slots.as_array().size());
  for (const Value& sl : slots.as_array()) {
    const Value* id = json::get(sl, "id");
    // Closed slots are passed over before their times are read, so only an open slot with bad
    // times fails the call.
    if (!id || !id->is_string() || !open.count(id->as_string())) continue;
    auto a = instantField(sl, "start"), b = instantField(sl, "end");
    if (!a || !b) return code("scheduling_slots_invalid", "each slot has a start and an end");
    if (*a <= n) continue;
    items.push_back({*a, *b, recurrence::wallMs(z, *a), &id->as_string()});
  }
  // The grouping opens a new day whenever the day differs from the item before, so it depends on
  // this order.
  std::sort(items.begin(), items.end(), [](const Item& x, const Item& y) { return x.start < y.start; });
  // Written directly: the grouping is what a guest's page waits on.
  std::string out = "{\"timezone\":" + json::stringify(Value(used)) + ",\"days\":[";
  // No real day has this number, so the first item opens a group.
  int64_t current = INT64_MIN;
  bool firstDay = true, firstSlot = true;
  for (const Item& it : items) {
    // The day is the guest's, not the link's: a slot at 23:30 UTC on Monday falls on Tuesday for a
    // zone two hours ahead. Rounding down keeps the minutes below from going negative.
    int64_t day = civil::floorDiv(it.wallStart, kDayMs);
    if (day != current) {
      if (!firstDay) out += "]}";
      if (!firstDay) out += ',';
      firstDay = false;
      firstSlot = true;
      current = day;
      out += "{\"day\":\"" + civil::formatDay(day) + "\",\"weekday\":" + std::to_string(civil::weekday(day)) + ",\"slots\":[";
    }
    if (!firstSlot) out += ',';
    firstSlot = false;
    // Minutes since the guest's midnight, for example 870 for half past two in the afternoon.
    int64_t mins = (it.wallStart - day * kDayMs) / kMinuteMs;
    std::string hhmm = clockText(mins);
    out += "{\"id\":" + json::stringify(Value(*it.id)) + ",\"start\":\"" + civil::formatInstant(it.start) + "\",\"end\":\"" +
           civil::formatInstant(it.end) + "\",\"time\":\"" + hhmm + "\"}";
  }
  // Closes the last day's list and object; when no slot is left, `days` stays an empty list.
  if (!firstDay) out += "]}";
  out += "]}";
  return out;
}

Result<Value> slotsInTimezone(const Value& slots, const Value& openSlotIds, std::string_view timezone, std::string_view now) {
  FG_WASM_TRY(text, slotsInTimezoneText(slots, openSlotIds, timezone, now));
  return json::parse(text);
}

}  // namespace fg::store::scheduling
