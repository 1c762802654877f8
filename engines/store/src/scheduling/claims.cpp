// Claims: the guest's plan and sealed booking, the service's state of a
// published link and its checks of a claim, and the owner's records of a
// received booking.
#include <sodium.h>

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "civil.hpp"
#include "encoding.hpp"
#include "people/people.hpp"
#include "planning/planning.hpp"
#include "planning/tz.hpp"
#include "scheduling/scheduling.hpp"
#include "scheduling/util.hpp"
#include "workspace_common.hpp"

namespace fg::store::scheduling {

namespace {

// How far ahead of this device's clock a snapshot may have been made: more
// than that and the device's clock is wrong, not the snapshot.
constexpr int64_t kClockSlackMs = 12 * 3600000LL;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the two-byte "é" counts as
// one and a limit in characters does not depend on the script.
size_t codePoints(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Strips spaces, tabs and line breaks at both ends. Text made of nothing else becomes empty, which
// is what lets the "is required" checks catch it.
std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// Checks the shape only: one "@" with text on both sides, a dot somewhere after it, and none of
// the listed separators. planClaim and materializeBooking share it, so tightening it also affects
// bookings already sealed.
bool plausibleEmail(std::string_view e) {
  size_t at = e.find('@');
  return e.size() <= size_t(Limits::kMaxEmailChars) && at != std::string_view::npos && at > 0 && at + 1 < e.size() &&
         e.find('@', at + 1) == std::string_view::npos && e.find('.', at) != std::string_view::npos &&
         e.find_first_of(" \t\r\n<>\"(),;:") == std::string_view::npos;
}

Err invalid(std::string_view what) { return code("scheduling_invalid_booking", "booking is invalid: " + std::string(what)); }

// Capital letters are refused, so an id or a key has one spelling and can be compared as text.
bool isHex(std::string_view s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Result<int64_t> nowMs(std::string_view now) {
  auto n = civil::parseInstant(now);
  if (!n) return code("scheduling_time_invalid", "now is an ISO time");
  return *n;
}

// The result points into `snapshot` and is null when the id is not there or the snapshot has no
// list of slots.
const Value* findSlot(const Value& snapshot, std::string_view id) {
  const Value* slots = json::get(snapshot, "slots");
  if (!slots || !slots->is_array()) return nullptr;
  for (const Value& s : slots->as_array())
    if (workspace::textField(s, "id") == id) return &s;
  return nullptr;
}

// The service's state: which slots are closed and how many bookings each
// day group still takes.
struct State {
  // `closed` runs parallel to the slots in `v`, and `index` maps a slot's id to its position in
  // both. After a change to `closed`, the list inside `v` must be written again, as applyClaim
  // does.
  Value v;
  std::unordered_map<std::string, size_t> index;
  std::vector<bool> closed;
};

Result<State> readState(const Value& v) {
  State s;
  s.v = v;
  const Value* slots = json::get(v, "slots");
  if (!slots || !slots->is_array()) return code("scheduling_state_invalid", "a published link's slots");
  s.closed.assign(slots->as_array().size(), false);
  // A repeated id would keep its first position; publishLink refuses such lists.
  for (size_t i = 0; i < slots->as_array().size(); ++i) s.index.emplace(workspace::textField(slots->as_array()[i], "id"), i);
  if (const Value* c = json::get(v, "closed"); c && c->is_array())
    for (const Value& x : c->as_array())
      if (auto k = json::safeInteger(x); k && *k >= 0 && size_t(*k) < s.closed.size()) s.closed[size_t(*k)] = true;
  // Positions outside the slot list were skipped above, so `closed` can be indexed by slot without
  // further checks.
  return s;
}

// Closes the slot, the slots its booking overlaps, and its whole day once
// the day's bookings reach the limit; answers the ids it newly closed.
std::vector<std::string> applyClaim(State& s, size_t i) {
  // `i` must be a position taken from `index`. The function does not ask whether the slot is
  // already closed, so applying one claim twice would take two bookings from its day.
  const Value& slots = *s.v.find("slots");
  std::vector<std::string> closes;
  // Records only slots that were still open, so a slot that is reached both as a conflict and
  // through its day is reported once.
  auto close = [&](size_t k) {
    if (k < s.closed.size() && !s.closed[k]) {
      s.closed[k] = true;
      closes.emplace_back(workspace::textField(slots.as_array()[k], "id"));
    }
  };
  const Value& slot = slots.as_array()[i];
  close(i);
  if (const Value* c = json::get(slot, "conflicts"); c && c->is_array())
    for (const Value& x : c->as_array())
      if (auto k = json::safeInteger(x); k && *k >= 0) close(size_t(*k));
  auto day = intField(slot, "day");
  Value* days = json::findMutable(s.v, "days");
  if (day && days && days->is_array() && *day >= 0 && size_t(*day) < days->as_array().size()) {
    Value& left = days->as_array()[size_t(*day)];
    // A day without a limit is null here and keeps no count. With 2 left the entry becomes 1 and
    // the day stays open; with 1 left it becomes 0 and the rest of the day's slots close.
    if (auto n = json::safeInteger(left)) {
      left = Value(std::max<int64_t>(0, *n - 1));
      if (*n - 1 <= 0)
        for (size_t k = 0; k < s.closed.size(); ++k)
          if (intField(slots.as_array()[k], "day") == day) close(k);
    }
  }
  // Rebuilt from the flags as positions in rising order, the form readState reads back.
  Value closed = Value::array();
  for (size_t k = 0; k < s.closed.size(); ++k)
    if (s.closed[k]) closed.push(Value(int64_t(k)));
  s.v.set("closed", std::move(closed));
  return closes;
}

// Undoes the layers in turn: base64, a JSON wrapper, base64 again for its `box`, then the sealed
// box, which takes both halves of the link's key pair.
Result<std::string> openBox(std::string_view sealedBooking, const Value& link) {
  auto raw = fromBase64(sealedBooking);
  if (!raw) return code("scheduling_booking_unreadable", "not a sealed booking");
  auto wrapper = json::parse(std::string_view(reinterpret_cast<const char*>(raw->data()), raw->size()));
  if (!wrapper.ok()) return code("scheduling_booking_unreadable", "not a sealed booking");
  auto box = fromBase64(workspace::textField(wrapper.value(), "box"));
  auto pk = fromBase64url(workspace::textField(link, "ownerPublicKey"), crypto_box_PUBLICKEYBYTES);
  auto sk = fromBase64url(workspace::textField(link, "ownerSecretKey"), crypto_box_SECRETKEYBYTES);
  // The size check also keeps the subtraction below from wrapping round.
  if (!box || !pk || !sk || box->size() < crypto_box_SEALBYTES) return code("scheduling_booking_unreadable", "not a sealed booking");
  wasm::Text plain(box->size() - crypto_box_SEALBYTES, '\0');
  if (crypto_box_seal_open(reinterpret_cast<uint8_t*>(plain.data()), box->data(), box->size(), pk->data(), sk->data()) != 0)
    return code("scheduling_booking_unreadable", "sealed for another link");
  return std::string(plain.data(), plain.size());
}

}  // namespace

// Runs on the guest's side. It checks the snapshot, the slot and the guest's entries, and returns
// the booking still in plain form with what sealClaim needs to seal it and prove it.
Result<Value> planClaim(const Value& snapshot, std::string_view slug, std::string_view fragment, std::string_view slotId,
                        const Value& openSlotIds, const Value& guest, std::string_view now) {
  FG_WASM_TRY(n, nowMs(now));
  FG_WASM_TRY(keys, linkKeys(fragment, slug));
  auto version = intField(snapshot, "version");
  if (workspace::textField(snapshot, "slug") != slug || !version) return code("scheduling_snapshot_unreadable", "another link's snapshot");
  // Both ends are judged by this device's clock. A snapshot made 11 hours ahead of it passes, one
  // made 13 hours ahead is refused, and one past its validUntil is refused at once.
  auto generated = instantField(snapshot, "generatedAt"), validUntil = instantField(snapshot, "validUntil");
  if (!generated || !validUntil || n > *validUntil || n + kClockSlackMs < *generated)
    return code("scheduling_snapshot_expired", "the availability is older or newer than this device's clock");
  const Value* slot = findSlot(snapshot, slotId);
  if (!slot) return code("scheduling_slot_not_offered", "the link does not offer that time");
  // The snapshot lists what was free when it was made; the open ids say what still is. A missing
  // list counts as nothing open.
  bool open = false;
  if (openSlotIds.is_array())
    for (const Value& id : openSlotIds.as_array())
      if (id.is_string() && id.as_string() == slotId) open = true;
  if (!open) return code("scheduling_slot_taken", "that time is no longer open");
  auto start = instantField(*slot, "start"), end = instantField(*slot, "end");
  if (!start || !end) return code("scheduling_snapshot_unreadable", "a slot without times");
  // A slot that starts exactly now counts as begun, the same rule slotsInTimezoneText uses to
  // leave it out.
  if (*start <= n) return code("scheduling_slot_in_past", "that time has begun");

  Reader r(guest, "SchedulingGuest", {"name", "email", "guestTimezone", "note"});
  std::string name = trim(r.text("name", "")), email = trim(r.text("email", "")), zone = r.text("guestTimezone", "UTC");
  // The note may be missing or null; either way it ends as empty text and is left out of the
  // booking.
  std::optional<std::string> note = r.nullableText("note");
  if (!r.ok()) return invalid(r.error());
  if (name.empty()) return invalid("a name is required");
  if (codePoints(name) > size_t(Limits::kMaxNameChars)) return invalid("the name is longer than 100 characters");
  // The ends are already trimmed, so this catches breaks inside the name, which becomes part of
  // the event's title.
  if (name.find_first_of("\r\n") != std::string::npos) return invalid("the name is one line");
  if (email.empty()) return invalid("an email address is required");
  if (!plausibleEmail(email)) return invalid("the email address is not valid");
  if (!tz::Zone::find(zone)) return invalid("the time zone is not known");
  std::string noteText = note ? trim(*note) : std::string();
  if (codePoints(noteText) > size_t(Limits::kMaxNoteChars)) return code("scheduling_booking_too_large", "a note of at most 1000 characters");

  Value booking = Value::object();
  booking.set("v", Value(1));
  booking.set("slug", Value(slug));
  booking.set("slotId", Value(slotId));
  // The times come from the snapshot's slot, not from the guest. materializeBooking derives the
  // slot id from them again, so any other time would be refused there.
  booking.set("start", Value(civil::formatInstant(*start)));
  booking.set("end", Value(civil::formatInstant(*end)));
  booking.set("name", Value(name));
  booking.set("email", Value(email));
  booking.set("guestTimezone", Value(zone));
  if (!noteText.empty()) booking.set("note", Value(noteText));
  booking.set("bookedAt", Value(civil::formatInstant(n)));
  Value plan = Value::object();
  plan.set("slug", Value(slug));
  plan.set("version", Value(*version));
  plan.set("slotId", Value(slotId));
  // Meant for sealClaim, whose result carries the proof made with this key and not the key itself.
  plan.set("proofKey", Value(hex(keys.proof.data(), keys.proof.size())));
  plan.set("booking", std::move(booking));
  return plan;
}

// Seals the booking to the owner's public key and proves the claim separately, so the service can
// check the proof without reading the booking.
Result<Value> sealClaim(const Value& plan, std::string_view ownerPub) {
  Reader r(plan, "SchedulingPlan", {"slug", "version", "slotId", "proofKey", "booking"});
  std::string slug = r.text("slug"), slotId = r.text("slotId"), proofKey = r.text("proofKey");
  int64_t version = r.integer("version", 0);
  const Value* booking = r.object("booking", true);
  FG_WASM_CHECK(r.status());
  auto pk = fromBase64url(ownerPub, crypto_box_PUBLICKEYBYTES);
  if (!pk) return code("scheduling_owner_key_invalid", "the link's key is not readable");
  std::string plain = json::stringify(*booking);
  // A sealed box is longer than its content by a fixed number of bytes, for the one-time public
  // key and the tag.
  std::vector<uint8_t> box(plain.size() + crypto_box_SEALBYTES);
  crypto_box_seal(box.data(), reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), pk->data());
  Value sealed = Value::object();
  sealed.set("v", Value(1));
  std::string boxText = toBase64(box.data(), box.size());
  sealed.set("box", Value(boxText));
  // Measured on the whole wrapper as JSON, before the base64 that openClaim allows for with its
  // factor of 4/3.
  if (json::stringify(sealed).size() > size_t(Limits::kMaxSealedBookingBytes))
    return code("scheduling_booking_too_large", "the sealed booking is too large");
  // Covers the base64 text of the box, not its bytes, so the text must reach verifyBooking
  // unchanged. Slug, version and slot are covered too, so a proof does not carry over to another
  // slot or a later publication.
  FG_WASM_TRY(proof, claimProof(proofKey, slug, version, slotId, boxText));
  Value out = Value::object();
  out.set("version", Value(version));
  out.set("slotId", Value(slotId));
  // The wrapper leaves here as an object, while openClaim and openBox read it as the base64 of its
  // JSON text.
  out.set("sealedBooking", std::move(sealed));
  out.set("proof", Value(proof));
  return out;
}

// Turns a publication into the service's state. `existing` is null for a first publication and
// otherwise a state made here before, whose claims carry over. Nothing is returned until every
// check has passed.
Result<Value> publishLink(const Value& existing, const Value& publication, std::string_view now) {
  FG_WASM_TRY(n, nowMs(now));
  // Revoking is final: a later publication does not bring the link back.
  if (!existing.is_null() && workspace::flag(existing, "revoked")) return code("link_revoked", "the link was revoked");
  Reader r(publication, "SchedulingPublication",
           {"v", "slug", "version", "ciphertext", "proofKey", "validUntil", "slots", "days", "claimsSeen", "coverage"});
  int64_t v = r.integer("v", 0), version = r.integer("version", 0);
  std::string slug = r.text("slug"), ciphertext = r.text("ciphertext"), proofKey = r.text("proofKey"),
              validUntil = r.text("validUntil");
  std::vector<std::string> seen = r.texts("claimsSeen");
  const Value* slots = r.raw("slots");
  const Value* days = r.raw("days");
  const Value* coverage = r.raw("coverage");
  if (!r.ok()) return code("publication_invalid", r.error());
  if (v != 1) return code("publication_unsupported", "a publication of a later version");
  if (!validateSlug(slug).ok()) return code("publication_invalid", "the slug");
  if (!existing.is_null() && workspace::textField(existing, "slug") != slug) return code("publication_invalid", "another link's slug");
  // The version must rise. With 4 stored, 5 is taken, while 4 or lower is stale, so a late or
  // repeated upload cannot replace newer availability.
  if (!existing.is_null() && version <= intField(existing, "version").value_or(0))
    return code("version_stale", "a later version is published");
  if (version < 1) return code("publication_invalid", "versions count from 1");
  if (ciphertext.empty() || ciphertext.size() > size_t(Limits::kMaxSnapshotChars)) return code("publication_too_large", "the snapshot");
  if (!isHex(proofKey, 64)) return code("publication_invalid", "the proof key");
  if (!civil::parseInstant(validUntil)) return code("publication_invalid", "validUntil");
  if (!slots || !slots->is_array() || slots->as_array().size() > size_t(Limits::kMaxSlots))
    return code("publication_invalid", "at most 6000 slots");
  if (!days || !days->is_array()) return code("publication_invalid", "days");
  // Null means the day has no limit; otherwise the entry is a whole number from 0 up.
  for (const Value& d : days->as_array())
    if (!d.is_null() && json::safeInteger(d).value_or(-1) < 0) return code("publication_invalid", "a day's bookings left");
  // The bounds for the references between the lists: a slot's day must be below `groups` and its
  // conflicts below `count`.
  const int64_t count = int64_t(slots->as_array().size()), groups = int64_t(days->as_array().size());
  std::unordered_set<std::string_view> ids;
  Value clean = Value::array();
  for (const Value& s : slots->as_array()) {
    Reader sr(s, "SchedulingPublishedSlot", {"id", "day", "conflicts"});
    std::string id = sr.text("id");
    int64_t day = sr.integer("day", -1);
    const Value* conflicts = sr.raw("conflicts");
    if (!sr.ok() || !isHex(id, 32) || day < 0 || day >= groups || !conflicts || !conflicts->is_array())
      return code("publication_invalid", "a slot");
    for (const Value& c : conflicts->as_array())
      if (auto k = json::safeInteger(c); !k || *k < 0 || *k >= count) return code("publication_invalid", "a slot's conflicts");
    // The set keeps views, so they are taken from the publication, which outlives the loop, and
    // not from the local `id`, which ends with each turn.
    if (!ids.insert(workspace::textField(s, "id")).second) return code("publication_invalid", "a repeated slot id");
    clean.push(s);
  }
  Value state = Value::object();
  state.set("v", Value(1));
  state.set("slug", Value(slug));
  state.set("version", Value(version));
  state.set("ciphertext", Value(ciphertext));
  state.set("proofKey", Value(proofKey));
  state.set("validUntil", Value(validUntil));
  state.set("publishedAt", Value(civil::formatInstant(n)));
  state.set("coverage", coverage ? *coverage : Value());
  state.set("slots", std::move(clean));
  state.set("days", *days);
  // Starts empty because times taken by bookings the owner had seen are already missing from the
  // new slots.
  state.set("closed", Value::array());
  // Needs a `claims` member in an existing state, which every state made here has.
  Value claims = existing.is_null() ? Value::array() : *existing.find("claims");
  state.set("claims", claims);
  state.set("revoked", Value(false));
  // Claims the owner had not yet seen are not in its busy times: they close
  // their slots in the new publication as they did in the old.
  FG_WASM_TRY(st, readState(state));
  std::set<std::string> seenSet(seen.begin(), seen.end());
  if (claims.is_array())
    for (const Value& c : claims.as_array()) {
      // A claim the owner had seen is already counted in the slots and in the days' bookings left,
      // so applying it again would take it off the day twice.
      if (seenSet.count(std::string(workspace::textField(c, "claimId")))) continue;
      auto it = st.index.find(std::string(workspace::textField(c, "slotId")));
      if (it != st.index.end()) applyClaim(st, it->second);
    }
  // Returns the state with `closed` and `days` as the replay left them, not the one built above.
  return std::move(st.v);
}

// What a guest's page starts from: the sealed snapshot passed on unopened, and beside it the ids
// still open, which change with each claim while the ciphertext stays the same.
Result<Value> snapshotSeed(const Value& state) {
  if (workspace::flag(state, "revoked")) return code("link_revoked", "the link was revoked");
  FG_WASM_TRY(st, readState(state));
  Value open = Value::array();
  const Value& slots = *state.find("slots");
  for (size_t i = 0; i < st.closed.size(); ++i)
    if (!st.closed[i]) open.push(Value(workspace::textField(slots.as_array()[i], "id")));
  Value out = Value::object();
  out.set("ciphertext", Value(workspace::textField(state, "ciphertext")));
  out.set("openSlotIds", std::move(open));
  // openSnapshot needs this very version, since it is part of the authenticated data.
  out.set("version", Value(intField(state, "version").value_or(0)));
  return out;
}

// Checks the form of a claim without looking at any state, and takes out the `box` text the proof
// covers. Whether the claim fits the link is left to verifyBooking.
Result<Value> openClaim(const Value& body) {
  Reader r(body, "SchedulingClaim", {"version", "slotId", "sealedBooking", "proof"});
  const Value* version = r.raw("version");
  std::string slotId = r.text("slotId"), sealed = r.text("sealedBooking"), proof = r.text("proof");
  if (!r.ok()) return code("claim_invalid", r.error());
  if (!version || !json::safeInteger(*version)) return code("claim_invalid", "the version is an integer");
  // Base64 writes three bytes as four characters, and the extra 4 allow for rounding up. Testing
  // the text first turns away an oversized body before it is decoded.
  if (sealed.size() > size_t(Limits::kMaxSealedBookingBytes) * 4 / 3 + 4) return code("booking_too_large", "the sealed booking");
  if (!isHex(proof, 64)) return code("schedule_proof_malformed", "a proof is 64 lowercase hex digits");
  if (!isHex(slotId, 32)) return code("claim_invalid", "the slot id");
  auto raw = fromBase64(sealed);
  if (!raw) return code("claim_invalid", "the sealed booking is base64");
  auto wrapper = json::parse(std::string_view(reinterpret_cast<const char*>(raw->data()), raw->size()));
  // A missing `v` is refused as well, because an empty optional differs from 1.
  if (!wrapper.ok() || intField(wrapper.value(), "v") != 1) return code("claim_invalid", "the sealed booking");
  std::string_view box = workspace::textField(wrapper.value(), "box");
  auto boxBytes = fromBase64(box);
  // A box shorter than the sealing overhead cannot hold a booking, which can be told without the
  // owner's key.
  if (!boxBytes || boxBytes->size() < crypto_box_SEALBYTES) return code("claim_invalid", "the sealed booking");
  Value out = Value::object();
  out.set("version", Value(*json::safeInteger(*version)));
  out.set("slotId", Value(slotId));
  out.set("sealedBooking", Value(sealed));
  out.set("box", Value(box));
  out.set("proof", Value(proof));
  return out;
}

// Expects a claim as openClaim returns it. It decides but changes nothing; closing the slot is the
// work of slotConflicts.
Result<Value> verifyBooking(const Value& state, const Value& claim, std::string_view now) {
  FG_WASM_TRY(n, nowMs(now));
  if (workspace::flag(state, "revoked")) return code("link_revoked", "the link was revoked");
  FG_WASM_TRY(st, readState(state));
  auto version = intField(claim, "version");
  auto validUntil = instantField(state, "validUntil");
  // The versions must be equal, not just close: a newer publication may have renumbered the days
  // and dropped slots, so the guest has to load it first.
  if (version != intField(state, "version") || !validUntil || n > *validUntil)
    return code("snapshot_stale", "the availability changed");
  std::string slotId(workspace::textField(claim, "slotId"));
  auto it = st.index.find(slotId);
  if (it == st.index.end()) return code("slot_unknown", "the link does not offer that time");
  // Uses the stored proof key, so nothing here needs the link's secret. It comes before the test
  // for a closed slot, so "taken" is answered only to a claim with a valid proof.
  if (!verifyClaimProof(workspace::textField(state, "proofKey"), workspace::textField(state, "slug"), *version, slotId,
                        workspace::textField(claim, "box"), workspace::textField(claim, "proof")))
    return code("proof_invalid", "the claim was not made with the link");
  if (st.closed[it->second]) return code("slot_unavailable", "that time is taken");
  const Value* claims = json::get(state, "claims");
  // Counts all the claims in the state, including those carried over from earlier publications.
  if (claims && claims->is_array() && claims->as_array().size() >= size_t(Limits::kMaxClaims))
    return code("capacity_reached", "the link holds its most bookings");
  Value out = Value::object();
  out.set("slotId", Value(slotId));
  out.set("index", Value(int64_t(it->second)));
  return out;
}

// Answers what a booking of the slot closes, along with the state after it. It does not test
// whether the slot is still open, so verifyBooking has to come first, and it leaves the `claims`
// list as it was.
Result<Value> slotConflicts(const Value& state, std::string_view slotId) {
  FG_WASM_TRY(st, readState(state));
  auto it = st.index.find(std::string(slotId));
  if (it == st.index.end()) return code("slot_unknown", "the link does not offer that time");
  std::vector<std::string> closes = applyClaim(st, it->second);
  Value out = Value::object();
  Value list = Value::array();
  for (auto& c : closes) list.push(Value(c));
  out.set("closes", std::move(list));
  out.set("state", std::move(st.v));
  return out;
}

// Runs on the owner's side, with the link's secret key. It opens the box, checks that the booking
// belongs to the claimed slot, and returns the event, the guest's person and the accepted
// participation for the caller to store.
Result<Value> materializeBooking(const Value& link, const Value& claim, const Value& persons, std::string_view now) {
  FG_WASM_CHECK(workspace::stored(link, "SchedulingLink"));
  // Parsed only to refuse a bad time early; the text itself is what the calls below receive.
  FG_WASM_TRY(n, nowMs(now));
  (void)n;
  Reader r(claim, "SchedulingReceivedClaim", {"claimId", "slotId", "sealedBooking", "receivedAt"});
  std::string claimId = r.text("claimId"), slotId = r.text("slotId"), sealed = r.text("sealedBooking");
  std::string receivedAt = r.text("receivedAt", now);
  FG_WASM_CHECK(r.status());
  // Built from the link and the claim, so handling the same claim again leads to the same event
  // id.
  FG_WASM_TRY(eventId, bookingEventId(workspace::idOf(link), claimId));
  FG_WASM_TRY(plain, openBox(sealed, link));
  auto parsed = json::parse(plain);
  if (!parsed.ok()) return code("scheduling_booking_unreadable", "its content is not a booking");
  const Value& b = parsed.value();
  std::string_view slug = workspace::textField(link, "slug");
  auto start = instantField(b, "start"), end = instantField(b, "end");
  FG_WASM_TRY(keys, linkKeys(workspace::textField(link, "secret"), slug));
  // The service only checked the slot id; the times inside the box must be
  // that slot's, or a guest could book one time and write another.
  if (workspace::textField(b, "slug") != slug || workspace::textField(b, "slotId") != slotId || !start || !end ||
      slotIdWith(keys.slot, *start, *end) != slotId)
    return code("scheduling_booking_mismatch", "the booking is not for the slot it claimed");
  std::string name = trim(workspace::textField(b, "name")), email = trim(workspace::textField(b, "email"));
  // Repeats the guest's checks, since the service passes the box on without being able to read it.
  if (name.empty() || !plausibleEmail(email)) return code("scheduling_booking_mismatch", "a booking without a name or address");
  std::string linkName(workspace::textField(link, "name"));
  std::string note = trim(workspace::textField(b, "note"));
  std::string description = "Booked through " + linkName;
  if (!note.empty()) description += "\n\n" + note;

  Value input = Value::object();
  input.set("title", Value(linkName + " with " + name));
  input.set("description", Value(description));
  input.set("startTime", Value(civil::formatInstant(*start)));
  input.set("endTime", Value(civil::formatInstant(*end)));
  input.set("timezone", Value(workspace::textField(link, "timezone")));
  // The link's own room, never one a booking names: the guest got the same
  // address from the snapshot.
  if (std::optional<Room> room = linkRoom(link)) {
    input.set("meetingUrl", Value(room->url));
    input.set("meetingRoomId", Value(room->id));
  }
  FG_WASM_TRY(event, planning::createEvent(input, eventId, now));

  FG_WASM_TRY(found, people::findEmailPerson(persons, email));
  Value person;
  std::string personId;
  // A person who already has the address is used as is: the name the guest typed does not change
  // the record, and `person` stays null in the result.
  if (found.is_object()) {
    personId = std::string(workspace::idOf(found));
  } else {
    Value patch = Value::object();
    patch.set("name", Value(name));
    Value emails = Value::array();
    Value e = Value::object();
    e.set("address", Value(email));
    e.set("label", Value());
    e.set("primary", Value(true));
    emails.push(std::move(e));
    patch.set("emails", std::move(emails));
    // Named after the claim, so two devices making it make one person.
    FG_WASM_TRY(p, people::createPerson(patch, eventId, now));
    personId = std::string(workspace::idOf(p));
    person = std::move(p);
  }
  FG_WASM_TRY(part, people::createParticipation(eventId, personId, now));
  Value answer = Value::object();
  answer.set("status", Value("accepted"));
  // The guest's own time of booking is preferred; without it the answer is dated when the claim
  // was received, or now if that is missing too.
  answer.set("respondedAt", Value(workspace::textField(b, "bookedAt").empty() ? std::string(receivedAt)
                                                                                : std::string(workspace::textField(b, "bookedAt"))));
  FG_WASM_TRY(accepted, people::recordResponse(part, answer, now));

  Value guest = Value::object();
  guest.set("name", Value(name));
  guest.set("email", Value(email));
  guest.set("guestTimezone", Value(workspace::textField(b, "guestTimezone")));
  guest.set("note", note.empty() ? Value() : Value(note));
  Value out = Value::object();
  out.set("claimId", Value(claimId));
  out.set("eventId", Value(eventId));
  out.set("event", std::move(event));
  // Null when the person already existed, so only `personId` is sure to be filled.
  out.set("person", std::move(person));
  out.set("personId", Value(personId));
  out.set("participation", std::move(accepted));
  out.set("guest", std::move(guest));
  return out;
}

}  // namespace fg::store::scheduling
