// Scheduling links end to end through the core: the address texts, slots
// from hours and busy times (buffers, notice, day limits, a clock change),
// a snapshot that opens only under its own link, the guest's claim and
// every refusal, the service's state through claims and republication, and
// a received booking written with the same records wherever it is opened.
#include <sodium.h>
#include <gtest/gtest.h>

#include "civil.hpp"
#include "encoding.hpp"
#include "json.hpp"
#include "scheduling/scheduling.hpp"

namespace {

namespace sc = fg::store::scheduling;
using fg::json::Value;

// A parse failure marks the test failed but doesn't stop it: the caller then gets an empty Value.
// Input should therefore be literal JSON that is known to parse.
Value j(const std::string& text) {
  auto v = fg::json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? v.value() : Value();
}
// Returns a reference into `v`, or to one shared empty Value when the key is absent, so lookups
// can be chained without null checks. The reference lives no longer than `v`: when `v` is a
// temporary, copy the result if it is needed after the statement.
const Value& at(const Value& v, const char* key) {
  static const Value none;
  const Value* f = v.find(key);
  return f ? *f : none;
}
// An absent key and a value that isn't a string both read as "", so a comparison with a non-empty
// expected text fails cleanly instead of calling as_string on the wrong type.
std::string text(const Value& v, const char* key) { return at(v, key).is_string() ? at(v, key).as_string() : ""; }
template <class R>
std::string err(const R& r) { return r.ok() ? "ok" : r.error(); }
// With a start position of 0, rfind can match only at the front, so this is a prefix test. It
// suits errors whose code may be followed by further explanation.
bool begins(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
template <class R>
auto must(R&& r) {
  // EXPECT is used because ASSERT returns without a value and can't stand in a function that
  // returns one. The value is moved out and returned by value, so the result outlives the
  // temporary it came from.
  EXPECT_TRUE(r.ok()) << r.error();
  return std::move(r.value());
}
// Keeps the order of the slots, which the tests rely on when they pick a slot by index.
std::vector<std::string> ids(const Value& slots) {
  std::vector<std::string> out;
  for (const Value& s : slots.as_array()) out.push_back(text(s, "id"));
  return out;
}

// Monday 2026-03-02, 06:00 UTC (07:00 in Berlin).
constexpr const char* kNow = "2026-03-02T06:00:00.000Z";

// `extra` is spliced into the middle of a JSON object, so a non-empty one must end with a comma.
// The weekday list starts on Sunday: index 1 is Monday 09:00 to 11:00 and index 2 is Tuesday 09:00
// to 10:00. With 30-minute meetings that makes 4 + 2 = 6 slots.
Value link(const std::string& extra = "") {
  // The default duration is added only when `extra` doesn't name one, so the key never appears
  // twice in the object.
  std::string input = R"({"name":"Intro call","spacingMinutes":30,"timezone":"Europe/Berlin","noticeMinutes":0,"horizonDays":3,)" + extra +
                      (extra.find("durationMinutes") == std::string::npos ? R"("durationMinutes":30,)" : "") +
                      R"("weekdayHours":[[],[{"start":"09:00","end":"11:00"}],[{"start":"09:00","end":"10:00"}],[],[],[],[]]})";
  // The empty second argument means there is no earlier link, so the id, slug and keys are made
  // anew. Two calls with the same settings give two links that can't open each other's data.
  return must(sc::createLink(j(input), Value(), kNow));
}

TEST(Scheduling, AddressTexts) {
  // The last byte, 0x0f, ends in two set bits, so the last character of the slug carries data and
  // the altered endings below really differ from it.
  uint8_t sixteen[16] = {0xff, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string slug = must(sc::encodeSlug({sixteen, 16}));
  // 16 bytes are 128 bits: 21 characters hold 126 of them, and a 22nd holds the last two followed
  // by four zero bits.
  EXPECT_EQ(slug.size(), 22u);
  EXPECT_TRUE(sc::validateSlug(slug).ok());
  uint8_t secret[32];
  for (int i = 0; i < 32; ++i) secret[i] = uint8_t(i * 7);
  std::string s = must(sc::encodeSecret({secret, 32}));
  // 32 bytes are 256 bits: 42 characters hold 252 and the 43rd holds the last four, with no
  // padding character.
  EXPECT_EQ(s.size(), 43u);
  // The secret is accepted with the leading # of a URL fragment and comes back as hex. Bytes 0, 7
  // and 14 give 00, 07 and 0e.
  EXPECT_EQ(must(sc::decodeSecret("#" + s)).substr(0, 6), "00070e");
  struct Bad {
    std::string text;
    // Chooses the check a row goes through: validateSlug when true, decodeSecret when false.
    bool slug;
  } bad[] = {
      {slug.substr(0, 21), true},                  // short
      {slug + "A", true},                          // long
      {slug.substr(0, 21) + "/", true},            // not base64url
      {slug.substr(0, 21) + "B", true},            // trailing bits set: not the one text of its bytes
      {s.substr(0, 42), false},                    // short
      {s.substr(0, 42) + "=", false},              // padding
      {"", false},                                 // no fragment
  };
  // In the trailing-bits row, B stands for 000001. The last four bits of a slug's 22nd character
  // must be zero, so B is refused even though the length and alphabet are right; otherwise several
  // texts would name the same 16 bytes.
  for (auto& b : bad) {
    if (b.slug) EXPECT_TRUE(begins(err(sc::validateSlug(b.text)), "scheduling_slug_invalid")) << err(sc::validateSlug(b.text)) << b.text;
    else EXPECT_TRUE(begins(err(sc::decodeSecret(b.text)), "scheduling_secret_invalid")) << err(sc::decodeSecret(b.text)) << b.text;
  }
  // One byte too few is an error, not a shorter slug.
  EXPECT_FALSE(sc::encodeSlug({sixteen, 15}).ok());
}

TEST(Scheduling, LinkRecordsKeepTheirKeysThroughEdits) {
  Value l = link();
  EXPECT_EQ(text(l, "timezone"), "Europe/Berlin");
  EXPECT_TRUE(sc::validateSlug(text(l, "slug")).ok());
  EXPECT_TRUE(sc::decodeSecret(text(l, "secret")).ok());
  // Passing the earlier link makes this an edit. The hours are left out here, and they fall back
  // to the default week instead of the 09:00 to 11:00 Monday that `l` had, so an edit has to send
  // the hours it wants to keep.
  Value edited = must(sc::createLink(j(R"({"name":"  Longer call ","durationMinutes":60,"timezone":"UTC"})"), l, "2026-03-03T00:00:00.000Z"));
  EXPECT_EQ(text(edited, "name"), "Longer call");
  // Guests already hold an address made of the slug and secret, and bookings are sealed to the
  // owner's key. If an edit changed one of these, earlier addresses or waiting bookings could no
  // longer be opened.
  for (const char* k : {"id", "slug", "secret", "ownerPublicKey", "ownerSecretKey", "createdAt"}) EXPECT_EQ(text(edited, k), text(l, k)) << k;
  // Hours left out are the weekdays 09:00 to 17:00.
  EXPECT_EQ(fg::json::stringify(at(edited, "weekdayHours")).substr(0, 40), R"([[],[{"start":"09:00","end":"17:00"}],[{)");
  // Each row is a link with one thing wrong. Among the video rooms, an upper-case room id is
  // refused with the same text as a missing one, and the origin may carry neither a path with a
  // query nor a javascript scheme.
  struct Bad {
    const char* input;
    const char* error;
  } bad[] = {
      {R"({"name":" ","timezone":"UTC"})", "scheduling_link_name_required"},
      {R"({"name":"a","timezone":"Mars/Base"})", "scheduling_link_invalid: an unknown time zone"},
      {R"({"name":"a","timezone":"UTC","durationMinutes":1})", "scheduling_link_invalid: a meeting lasts 5 to 720 minutes"},
      {R"({"name":"a","timezone":"UTC","perDayLimit":0})", "scheduling_link_invalid: 1 to 100 bookings a day, or no limit"},
      {R"({"name":"a","timezone":"UTC","videoRoom":true})", "scheduling_link_invalid: a video room needs the id of its room"},
      {R"({"name":"a","timezone":"UTC","videoRoom":true,"meetingRoomId":"ABCDEFGHIJKLMNOP","meetingOrigin":"https://x.test"})",
       "scheduling_link_invalid: a video room needs the id of its room"},
      {R"({"name":"a","timezone":"UTC","videoRoom":true,"meetingRoomId":"abcdefghijklmnop"})",
       "scheduling_link_invalid: a video room needs the address guests open it at"},
      {R"({"name":"a","timezone":"UTC","videoRoom":true,"meetingRoomId":"abcdefghijklmnop","meetingOrigin":"https://x.test/evil?"})",
       "scheduling_link_invalid: a video room needs the address guests open it at"},
      {R"({"name":"a","timezone":"UTC","videoRoom":true,"meetingRoomId":"abcdefghijklmnop","meetingOrigin":"javascript://x"})",
       "scheduling_link_invalid: a video room needs the address guests open it at"},
      {R"({"name":"a","timezone":"UTC","weekdayHours":[[{"start":"10:00","end":"09:00"}],[],[],[],[],[],[]]})",
       "scheduling_link_invalid: hours run from an HH:MM to a later one"},
      {R"({"name":"a","timezone":"UTC","weekdayHours":[[{"start":"09:00","end":"12:00"},{"start":"11:00","end":"13:00"}],[],[],[],[],[],[]]})",
       "scheduling_link_invalid: hours of one day overlap"},
  };
  // The whole text is compared, not just the code in front of the colon, so a change of wording in
  // createLink has to be made here too.
  for (auto& b : bad) EXPECT_EQ(err(sc::createLink(j(b.input), Value(), kNow)), b.error) << b.input;
  // Revoking is final for the record: it can be neither edited nor published afterwards, and both
  // attempts give the same code.
  Value revoked = must(sc::revokeLink(l, kNow));
  EXPECT_TRUE(begins(err(sc::createLink(j(R"({"name":"a","timezone":"UTC"})"), revoked, kNow)), "scheduling_link_revoked")) << err(sc::createLink(j(R"({"name":"a","timezone":"UTC"})"), revoked, kNow));
  EXPECT_TRUE(begins(err(sc::publishLinkSealed(revoked, Value::array(), 1, kNow)), "scheduling_link_revoked")) << err(sc::publishLinkSealed(revoked, Value::array(), 1, kNow));
}

TEST(Scheduling, SlotsFollowHoursBusyTimesBuffersAndDayLimits) {
  // Cuts each start down to month, day, hour and minute: 2026-03-02T08:00:00.000Z becomes
  // 03-02T08:00. Each entry is followed by a space, the last one too, so the expected texts end in
  // one. A slot without a start would make substr throw.
  auto starts = [](const Value& computed) {
    std::string out;
    for (const Value& s : at(computed, "slots").as_array()) out += text(s, "start").substr(5, 11) + " ";
    return out;
  };
  // Monday 09:00–11:00 and Tuesday 09:00–10:00 Berlin (UTC+1) in a three-day horizon.
  Value l = link();
  // Berlin is one hour ahead of UTC, so Monday's slots start at 08:00, 08:30, 09:00 and 09:30 UTC.
  // The last ends at 10:00, exactly when the hours close, and is still offered.
  EXPECT_EQ(starts(must(sc::computeSlots(l, Value::array(), kNow))),
            "03-02T08:00 03-02T08:30 03-02T09:00 03-02T09:30 03-03T08:00 03-03T08:30 ");
  // The first case has a busy time from 08:15 to 09:00. It overlaps the meetings at 08:00 and
  // 08:30, but the one at 09:00 stays, because a meeting may start at the moment a busy time ends.
  struct Case {
    const char* name;
    // Link settings spliced into the JSON, each fragment ending in a comma as in link().
    std::string extra;
    // With 15-minute buffers, busy from 09:00 to 09:30 also takes 08:30, which ends at 09:00 and
    // needs until 09:15, and 09:30, which needs to be free from 09:15. The 08:00 meeting needs
    // only until 08:45 and stays. An all-day entry includes its end date, so equal start and end
    // dates block one full day.
    const char* busy;
    // In the day-limit case the booking at 10:00 UTC is 11:00 in Berlin, outside the offered
    // hours, yet it uses up Monday's one place. In the notice case 06:00 plus 150 minutes is
    // 08:30, and a slot starting exactly then is offered.
    const char* want;
  } cases[] = {
      {"a busy hour blocks the slots it overlaps", "", R"([{"start":"2026-03-02T08:15:00Z","end":"2026-03-02T09:00:00Z"}])",
       "03-02T09:00 03-02T09:30 03-03T08:00 03-03T08:30 "},
      {"buffers widen what a busy time blocks", R"("bufferBeforeMinutes":15,"bufferAfterMinutes":15,)",
       R"([{"start":"2026-03-02T09:00:00Z","end":"2026-03-02T09:30:00Z"}])", "03-02T08:00 03-03T08:00 03-03T08:30 "},
      {"an all-day event blocks its day in the link's zone", "", R"([{"start":"2026-03-02","end":"2026-03-02","allDay":true}])",
       "03-03T08:00 03-03T08:30 "},
      {"without calendar blocking only the link's bookings block", R"("blockBusy":false,)",
       R"([{"start":"2026-03-02T08:00:00Z","end":"2026-03-02T10:00:00Z"},{"start":"2026-03-03T08:00:00Z","end":"2026-03-03T08:30:00Z","booking":true}])",
       "03-02T08:00 03-02T08:30 03-02T09:00 03-02T09:30 03-03T08:30 "},
      {"a day with its bookings used up offers nothing", R"("perDayLimit":1,)",
       R"([{"start":"2026-03-02T10:00:00Z","end":"2026-03-02T10:30:00Z","booking":true}])", "03-03T08:00 03-03T08:30 "},
      {"notice keeps the first hours closed", R"("noticeMinutes":150,)", "[]", "03-02T08:30 03-02T09:00 03-02T09:30 03-03T08:00 03-03T08:30 "},
  };
  for (auto& c : cases) {
    // Sets the notice to zero unless the case brings its own, so that the key isn't given twice
    // and the other cases don't depend on the default notice.
    std::string extra = c.extra.find("noticeMinutes") == std::string::npos ? c.extra + R"("noticeMinutes":0,)" : c.extra;
    // Duration and spacing are left out, so the expected lists also hold createLink to its
    // defaults of 30-minute meetings every 30 minutes.
    Value lc = must(sc::createLink(j(R"({"name":"x","timezone":"Europe/Berlin","horizonDays":3,)" + extra +
                                     R"("weekdayHours":[[],[{"start":"09:00","end":"11:00"}],[{"start":"09:00","end":"10:00"}],[],[],[],[]]})"),
                                   Value(), kNow));
    EXPECT_EQ(starts(must(sc::computeSlots(lc, j(c.busy), kNow))), c.want) << c.name;
  }
  // The night the clocks go forward (Berlin, 29 March 2026): 02:00 and
  // 02:30 do not exist and are not offered; 03:00 is.
  Value night = must(sc::createLink(j(R"({"name":"x","timezone":"Europe/Berlin","noticeMinutes":0,"horizonDays":2,)"
                                      R"("weekdayHours":[[{"start":"01:00","end":"04:00"}],[],[],[],[],[],[]]})"),
                                    Value(), "2026-03-28T12:00:00.000Z"));
  // Before the change 01:00 and 01:30 are UTC+1, giving 00:00 and 00:30 UTC. After it 03:00 and
  // 03:30 are UTC+2, giving 01:00 and 01:30 UTC. Three hours on the clock thus yield four slots,
  // not six, and they follow each other without a gap in UTC.
  EXPECT_EQ(starts(must(sc::computeSlots(night, Value::array(), "2026-03-28T12:00:00.000Z"))),
            "03-29T00:00 03-29T00:30 03-29T01:00 03-29T01:30 ");
  // A reversed busy time fails the whole computation instead of being skipped, since ignoring it
  // could offer a time the owner meant to block.
  EXPECT_EQ(err(sc::computeSlots(l, j(R"([{"start":"2026-03-02T09:00:00Z","end":"2026-03-02T08:00:00Z"}])"), kNow)),
            "scheduling_busy_invalid: a busy time ends after it starts");
}

// One link seen from each side: the owner's record, what the owner sends, what the service keeps,
// what the guest reads after decryption, and the ids still open. Keeping them apart lets a test
// check what each side can see.
struct Published {
  Value link, publication, state, snapshot, open;
};

// Runs the whole path from owner to guest: seal, store over the `prior` state, fetch the seed,
// then open it with the link's secret. A `prior` that already holds a publication needs a higher
// `version`.
Published publish(const Value& l, const Value& busy = Value::array(), int64_t version = 1, const Value& prior = Value()) {
  Published p;
  p.link = l;
  p.publication = must(sc::publishLinkSealed(l, busy, version, kNow));
  p.state = must(sc::publishLink(prior, p.publication, kNow));
  // The seed is what a guest gets from the service: the ciphertext and, beside it, the list of
  // open ids. Claims change that list while the sealed snapshot stays as published.
  Value seed = must(sc::snapshotSeed(p.state));
  p.open = at(seed, "openSlotIds");
  p.snapshot = must(sc::openSnapshot(text(seed, "ciphertext"), text(l, "secret"), text(l, "slug"), version));
  return p;
}

// Without a note the key is left out altogether, which isn't the same input as an empty note.
Value guest(const char* note = nullptr) {
  Value g = j(R"({"name":"Ada Guest","email":"ada@example.org","guestTimezone":"America/New_York"})");
  if (note) g.set("note", Value(note));
  return g;
}

// The claim as the page posts it: the sealed booking as base64 of its JSON.
Value posted(const Value& sealed) {
  Value body = Value::object();
  body.set("version", at(sealed, "version"));
  body.set("slotId", at(sealed, "slotId"));
  std::string wrapper = fg::json::stringify(at(sealed, "sealedBooking"));
  // The length macro counts the terminating NUL that libsodium writes, so the buffer is one longer
  // than the text: 3 bytes need 5 places for 4 characters.
  std::string b64(sodium_base64_ENCODED_LEN(wrapper.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const uint8_t*>(wrapper.data()), wrapper.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // Drops that NUL, which would otherwise become part of the posted string.
  b64.pop_back();
  body.set("sealedBooking", Value(b64));
  body.set("proof", at(sealed, "proof"));
  return body;
}

TEST(Scheduling, SnapshotOpensOnlyUnderItsOwnLinkAndVersion) {
  Published p = publish(link());
  EXPECT_EQ(text(p.snapshot, "name"), "Intro call");
  // Four slots on Monday and two on Tuesday.
  EXPECT_EQ(at(p.snapshot, "slots").as_array().size(), 6u);
  // Before any claim, each slot of the snapshot is open, and both lists have the same order.
  EXPECT_EQ(ids(at(p.snapshot, "slots")), [&] {
    std::vector<std::string> v;
    for (const Value& s : p.open.as_array()) v.push_back(s.as_string());
    return v;
  }());
  // The service's copy names no time, zone or name.
  std::string kept = fg::json::stringify(p.state);
  // The quoted "secret" looks for the key name; the line after it looks for the secret's own
  // value.
  for (const char* leak : {"Intro call", "Europe/Berlin", "2026-03-02T08", "\"secret\""}) EXPECT_EQ(kept.find(leak), std::string::npos) << leak;
  EXPECT_EQ(kept.find(text(p.link, "secret")), std::string::npos);
  std::string ct = text(must(sc::snapshotSeed(p.state)), "ciphertext");
  // Same settings but its own keys. The three attempts below each change one input, first the
  // secret, then the slug, then the version, and each alone must make the ciphertext unreadable.
  // An old snapshot therefore can't be passed off under another version number.
  Value other = link();
  EXPECT_TRUE(begins(err(sc::openSnapshot(ct, text(other, "secret"), text(p.link, "slug"), 1)), "scheduling_snapshot_unreadable")) << err(sc::openSnapshot(ct, text(other, "secret"), text(p.link, "slug"), 1));
  EXPECT_TRUE(begins(err(sc::openSnapshot(ct, text(p.link, "secret"), text(other, "slug"), 1)), "scheduling_snapshot_unreadable")) << err(sc::openSnapshot(ct, text(p.link, "secret"), text(other, "slug"), 1));
  EXPECT_TRUE(begins(err(sc::openSnapshot(ct, text(p.link, "secret"), text(p.link, "slug"), 2)), "scheduling_snapshot_unreadable")) << err(sc::openSnapshot(ct, text(p.link, "secret"), text(p.link, "slug"), 2));
}

// The snapshot's texts are written by hand for speed: the same texts as the
// general writers give.
TEST(Scheduling, FastWritersMatchTheGeneralOnes) {
  uint8_t bytes[70];
  // The multiplier is odd, so the values don't repeat within the 70 bytes, and they wrap past 255
  // to cover high and low bytes alike.
  for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = uint8_t(i * 37 + 200);
  // Lengths 0 to 69 cover the empty input and each remainder modulo 3, where the padding differs.
  for (size_t n = 0; n < sizeof bytes; ++n) EXPECT_EQ(fg::store::toBase64Public(bytes, n), fg::store::toBase64(bytes, n)) << n;
  // The edges of the date arithmetic: -1 must round down into 1969 instead of towards zero, the
  // year grows to five digits one millisecond after 9999 ends, and the last row is the millisecond
  // before year 1.
  struct Case {
    int64_t ms;
    const char* text;
  } cases[] = {{0, "1970-01-01T00:00:00.000Z"},
               {-1, "1969-12-31T23:59:59.999Z"},
               {1772431200123, "2026-03-02T06:00:00.123Z"},
               {253402300799999, "9999-12-31T23:59:59.999Z"},
               {253402300800000, "10000-01-01T00:00:00.000Z"},
               {-62135596800001, "0000-12-31T23:59:59.999Z"}};
  for (const Case& c : cases) EXPECT_EQ(fg::store::civil::formatInstant(c.ms), c.text) << c.ms;
}

TEST(Scheduling, SlotsGroupedInTheGuestsZone) {
  Published p = publish(link());
  Value open = Value::array();
  // Copied id by id so that erasing the first leaves the published list as it was.
  for (const Value& id : p.open.as_array()) open.push(id);
  open.as_array().erase(open.as_array().begin());  // taken
  // Tokyo is nine hours ahead of UTC, so 08:30 UTC reads 17:30. The 08:00 slot is the one taken
  // and has also begun by 08:10, so the day starts with the snapshot's second slot.
  Value days = must(sc::slotsInTimezone(at(p.snapshot, "slots"), open, "Asia/Tokyo", "2026-03-02T08:10:00.000Z"));
  EXPECT_EQ(text(at(at(days, "days").as_array()[0], "slots").as_array()[0], "id"), text(at(p.snapshot, "slots").as_array()[1], "id"));
  std::string times;
  for (const Value& d : at(days, "days").as_array()) {
    times += text(d, "day") + ":";
    for (const Value& s : at(d, "slots").as_array()) times += " " + text(s, "time");
    times += "; ";
  }
  EXPECT_EQ(times, "2026-03-02: 17:30 18:00 18:30; 2026-03-03: 17:00 17:30; ");
  // A zone that isn't known falls back to UTC instead of failing, so the guest still sees the
  // slots.
  Value unknown = must(sc::slotsInTimezone(at(p.snapshot, "slots"), open, "Nowhere/Land", kNow));
  EXPECT_EQ(text(unknown, "timezone"), "UTC");
}

TEST(Scheduling, ClaimAcceptedOnceAndClosesWhatItOverlaps) {
  // Meetings longer than their spacing make neighbouring slots overlap. The Tuesday hour holds one
  // more, so there are four slots in all.
  Value l = link(R"("durationMinutes":60,)");
  Published p = publish(l);
  // 60-minute meetings every 30 minutes: 09:00, 09:30, 10:00 on Monday.
  std::vector<std::string> slotIds = ids(at(p.snapshot, "slots"));
  ASSERT_GE(slotIds.size(), 3u);
  // The middle slot, 09:30 to 10:30, is chosen because it overlaps both the one before and the one
  // after.
  Value plan = must(sc::planClaim(p.snapshot, text(l, "slug"), text(l, "secret"), slotIds[1], p.open, guest("See you"), kNow));
  Value sealed = must(sc::sealClaim(plan, text(p.snapshot, "ownerPub")));
  EXPECT_EQ(text(sealed, "proof").size(), 64u);
  // The sealed claim passes through the service, so the guest's name mustn't be readable in it.
  EXPECT_EQ(fg::json::stringify(sealed).find("Ada"), std::string::npos);
  Value claim = must(sc::openClaim(posted(sealed)));
  must(sc::verifyBooking(p.state, claim, kNow));
  // The claimed slot comes first in `closes`, then those it overlaps. The new state is returned
  // beside it and `p.state` stays as it was, which lets the refusals below start from a state
  // where the slot is still open.
  Value applied = must(sc::slotConflicts(p.state, slotIds[1]));
  EXPECT_EQ(fg::json::stringify(at(applied, "closes")), "[\"" + slotIds[1] + "\",\"" + slotIds[0] + "\",\"" + slotIds[2] + "\"]");
  Value state = at(applied, "state");
  // The same valid claim sent again finds its slot closed, so a repeated post can't book twice.
  EXPECT_TRUE(begins(err(sc::verifyBooking(state, claim, kNow)), "slot_unavailable")) << err(sc::verifyBooking(state, claim, kNow));
  Value seed = must(sc::snapshotSeed(state));
  // Of four slots, three are closed and Tuesday's stays open.
  EXPECT_EQ(at(seed, "openSlotIds").as_array().size(), slotIds.size() - 3);

  // Refusals: another link's proof, a stale version, an unknown slot, a
  // malformed proof, a link that holds its most bookings.
  Value other = link();
  Published q = publish(other);
  Value forged = must(sc::openClaim(posted(must(sc::sealClaim(
      must(sc::planClaim(q.snapshot, text(other, "slug"), text(other, "secret"), ids(at(q.snapshot, "slots"))[0], q.open, guest(), kNow)),
      text(p.snapshot, "ownerPub"))))));
  // The claim was made with another link's secret. Giving it a slot that this link does offer
  // leaves the proof as the thing to refuse.
  forged.set("slotId", Value(slotIds[3]));
  EXPECT_TRUE(begins(err(sc::verifyBooking(p.state, forged, kNow)), "proof_invalid")) << err(sc::verifyBooking(p.state, forged, kNow));
  Value stale = claim;
  // The state holds version 1. A version ahead of it is refused as stale too, so the two must be
  // equal.
  stale.set("version", Value(2));
  EXPECT_TRUE(begins(err(sc::verifyBooking(p.state, stale, kNow)), "snapshot_stale")) << err(sc::verifyBooking(p.state, stale, kNow));
  Value unknown = claim;
  // Has the form of a slot id but isn't in the state.
  unknown.set("slotId", Value(std::string(32, 'a')));
  EXPECT_TRUE(begins(err(sc::verifyBooking(p.state, unknown, kNow)), "slot_unknown")) << err(sc::verifyBooking(p.state, unknown, kNow));
  Value body = posted(sealed);
  // The length of 64 is right, but the upper-case letter is not accepted. The next body has only
  // 62 characters. Both are turned away by openClaim, before a state is looked at.
  body.set("proof", Value(std::string(63, 'a') + "A"));
  EXPECT_TRUE(begins(err(sc::openClaim(body)), "schedule_proof_malformed")) << err(sc::openClaim(body));
  body.set("proof", Value(std::string(62, 'a')));
  EXPECT_TRUE(begins(err(sc::openClaim(body)), "schedule_proof_malformed")) << err(sc::openClaim(body));
  Value full = p.state;
  Value many = Value::array();
  // Filler claims without a slot id, since here only their number matters.
  for (int i = 0; i < sc::Limits::kMaxClaims; ++i) many.push(j(R"({"claimId":"c"})"));
  full.set("claims", many);
  EXPECT_TRUE(begins(err(sc::verifyBooking(full, claim, kNow)), "capacity_reached")) << err(sc::verifyBooking(full, claim, kNow));
}

TEST(Scheduling, PlanningRefusalsCarryTheirCodes) {
  Value l = link();
  Published p = publish(l);
  std::vector<std::string> slotIds = ids(at(p.snapshot, "slots"));
  // All slots but the first are open, as if someone had booked it after the page was loaded.
  Value firstTaken = Value::array();
  for (size_t i = 1; i < slotIds.size(); ++i) firstTaken.push(Value(slotIds[i]));
  // Returns "ok" or the error text, so each row below differs from a good plan in one argument.
  auto plan = [&](const std::string& slot, const Value& open, const Value& g, const char* now) {
    return err(sc::planClaim(p.snapshot, text(l, "slug"), text(l, "secret"), slot, open, g, now));
  };
  std::string longNote(1001, 'n');
  // A slot that starts exactly now already counts as past. On 1 June the first slot is past as
  // well, but the expired snapshot is reported first. A clock three days before publication gives
  // the same code, so the snapshot has a lower time bound too.
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {plan(std::string(32, 'f'), p.open, guest(), kNow), "scheduling_slot_not_offered"},
      {plan(slotIds[0], firstTaken, guest(), kNow), "scheduling_slot_taken"},
      {plan(slotIds[0], p.open, guest(), "2026-03-02T08:00:00.000Z"), "scheduling_slot_in_past"},
      {plan(slotIds[0], p.open, guest(), "2026-06-01T00:00:00.000Z"), "scheduling_snapshot_expired"},
      {plan(slotIds[0], p.open, guest(), "2026-02-27T00:00:00.000Z"), "scheduling_snapshot_expired"},
      {plan(slotIds[0], p.open, j(R"({"name":" ","email":"a@b.c","guestTimezone":"UTC"})"), kNow),
       "scheduling_invalid_booking: booking is invalid: a name is required"},
      {plan(slotIds[0], p.open, j(R"({"name":"A","email":"nope","guestTimezone":"UTC"})"), kNow),
       "scheduling_invalid_booking: booking is invalid: the email address is not valid"},
      {plan(slotIds[0], p.open, j(R"({"name":"A","email":"a@b.c","guestTimezone":"Mars/Base"})"), kNow),
       "scheduling_invalid_booking: booking is invalid: the time zone is not known"},
      {plan(slotIds[0], p.open, guest(longNote.c_str()), kNow), "scheduling_booking_too_large"},
  };
  // Compares as much of the error as the row gives, so a row may state just the code or the full
  // message.
  for (auto& c : cases) EXPECT_EQ(c.got.substr(0, std::string(c.want).size()), c.want);
  // A note of exactly 1000 characters (not bytes) is taken.
  std::string note;
  // Each é takes two bytes in UTF-8, so the note is 2000 bytes long; a limit counted in bytes
  // would refuse it.
  for (int i = 0; i < 1000; ++i) note += "é";
  EXPECT_EQ(plan(slotIds[0], p.open, guest(note.c_str()), kNow), "ok");
}

TEST(Scheduling, RepublishingKeepsClaimsTheOwnerHasNotSeen) {
  Value l = link(R"("perDayLimit":1,)");
  Published p = publish(l);
  std::vector<std::string> slotIds = ids(at(p.snapshot, "slots"));
  // With one booking a day, claiming Monday's first slot closes all four of that day, though three
  // of them don't overlap it.
  Value state = at(must(sc::slotConflicts(p.state, slotIds[0])), "state");
  // The day's one booking is taken: Monday is closed, Tuesday stays.
  EXPECT_EQ(at(must(sc::snapshotSeed(state)), "openSlotIds").as_array().size(), 2u);
  // The claim is added to the state by hand here, as the tested calls close slots but aren't
  // relied on to record the claim itself.
  Value stored = state;
  Value claims = Value::array();
  Value c = j(R"({"claimId":"c1"})");
  c.set("slotId", Value(slotIds[0]));
  claims.push(c);
  stored.set("claims", claims);
  // The owner publishes again before seeing the claim: still closed.
  Value again = must(sc::publishLink(stored, must(sc::publishLinkSealed(l, Value::array(), 2, kNow)), kNow));
  // The new publication was made with no busy times and would offer Monday again. The stored claim
  // c1, which the owner hasn't listed as seen, keeps that day closed.
  EXPECT_EQ(at(must(sc::snapshotSeed(again)), "openSlotIds").as_array().size(), 2u);
  // The stored version is now 2, and publishing 2 once more is refused: a version must be higher
  // than the stored one, not equal to it.
  EXPECT_TRUE(begins(err(sc::publishLink(again, must(sc::publishLinkSealed(l, Value::array(), 2, kNow)), kNow)), "version_stale")) << err(sc::publishLink(again, must(sc::publishLinkSealed(l, Value::array(), 2, kNow)), kNow));
  // Once seen, the booking is one of its busy times and the claim no longer counts twice.
  Value seen = l;
  // Marking c1 as seen hands the booking over from the service's claims to the owner's busy times.
  // Both have to go in the same publication: a claim marked as seen without its busy time would
  // have nothing left to hold the slot.
  seen.set("claimsSeen", j(R"(["c1"])"));
  Value busy = j(R"([{"start":"2026-03-02T08:00:00.000Z","end":"2026-03-02T08:30:00.000Z","booking":true}])");
  Value third = must(sc::publishLink(again, must(sc::publishLinkSealed(seen, busy, 3, kNow)), kNow));
  EXPECT_EQ(at(must(sc::snapshotSeed(third)), "openSlotIds").as_array().size(), 2u);
  Value revoked = third;
  // A revoked state gives out no seed at all, so guests can't even fetch the ciphertext.
  revoked.set("revoked", Value(true));
  EXPECT_TRUE(begins(err(sc::snapshotSeed(revoked)), "link_revoked")) << err(sc::snapshotSeed(revoked));
}

TEST(Scheduling, ReceivedBookingIsTheSameRecordsOnEveryDevice) {
  Value l = link();
  Published p = publish(l);
  // The third slot, 10:00 in Berlin, which is the 09:00 UTC start checked on the event below.
  std::string slot = ids(at(p.snapshot, "slots"))[2];
  Value body = posted(must(sc::sealClaim(
      must(sc::planClaim(p.snapshot, text(l, "slug"), text(l, "secret"), slot, p.open, guest("Agenda: pricing"), kNow)), text(p.snapshot, "ownerPub"))));
  Value received = j(R"({"claimId":"c_1","receivedAt":"2026-03-02T06:01:00.000Z"})");
  received.set("slotId", Value(slot));
  received.set("sealedBooking", at(body, "sealedBooking"));
  // The two calls differ only in their clock, as when two devices open the same claim minutes
  // apart. Matching ids mean they come from the link and the claim, so both devices write the same
  // records instead of duplicates.
  Value a = must(sc::materializeBooking(l, received, Value::array(), "2026-03-02T06:02:00.000Z"));
  Value b = must(sc::materializeBooking(l, received, Value::array(), "2026-03-02T06:05:00.000Z"));
  EXPECT_EQ(text(a, "eventId"), "booking-" + text(l, "id") + "-c_1");
  EXPECT_EQ(text(a, "eventId"), must(sc::bookingEventId(text(l, "id"), "c_1")));
  for (const char* k : {"eventId", "personId"}) EXPECT_EQ(text(a, k), text(b, k)) << k;
  EXPECT_EQ(text(at(a, "participation"), "id"), text(at(b, "participation"), "id"));
  EXPECT_EQ(text(at(a, "participation"), "status"), "accepted");
  const Value& ev = at(a, "event");
  EXPECT_EQ(text(ev, "title"), "Intro call with Ada Guest");
  EXPECT_EQ(text(ev, "description"), "Booked through Intro call\n\nAgenda: pricing");
  EXPECT_EQ(text(ev, "startTime"), "2026-03-02T09:00:00.000Z");
  // Someone already known by the address is the booking's person.
  Value known = j(R"([{"id":"person-x","name":"Ada","emails":[{"address":"ADA@example.org","label":null,"primary":true}],"removed":false,"deleted":false}])");
  // The stored address is written ADA@ and the guest typed ada@, so the match ignores case. No new
  // person is returned, since the event uses the one already there.
  Value c = must(sc::materializeBooking(l, received, known, kNow));
  EXPECT_EQ(text(c, "personId"), "person-x");
  EXPECT_TRUE(at(c, "person").is_null());
  // Another link's keys open nothing; a claim naming another slot than the
  // booking inside is refused.
  EXPECT_TRUE(begins(err(sc::materializeBooking(link(), received, Value::array(), kNow)), "scheduling_booking_unreadable")) << err(sc::materializeBooking(link(), received, Value::array(), kNow));
  Value moved = received;
  // The sealed booking still names the third slot while the outer claim now names the first. The
  // two must agree, or a booking could be moved without the guest's part.
  moved.set("slotId", Value(ids(at(p.snapshot, "slots"))[0]));
  EXPECT_TRUE(begins(err(sc::materializeBooking(l, moved, Value::array(), kNow)), "scheduling_booking_mismatch")) << err(sc::materializeBooking(l, moved, Value::array(), kNow));
}

// One room for every booking: its secret is made on the link and kept
// through edits, reaches the guest only inside the sealed snapshot, and the
// booked event carries the same address the guest was shown.
TEST(Scheduling, VideoRoomTravelsSealedToTheGuestAndTheEvent) {
  Value l = link(R"("videoRoom":true,"meetingRoomId":"abcdefgh23456777","meetingOrigin":"https://book.example.test",)");
  const std::string roomSecret = text(l, "roomSecret");
  // The same length as a link secret, but a separate value.
  EXPECT_EQ(roomSecret.size(), 43u);
  EXPECT_NE(roomSecret, text(l, "secret"));
  EXPECT_EQ(text(l, "meetingRoomId"), "abcdefgh23456777");
  // The room's secret sits behind the #, in the fragment, which browsers don't send to the server.
  EXPECT_EQ(text(l, "meetingUrl"), "https://book.example.test/meet/abcdefgh23456777#" + roomSecret);
  // The same room id on another link still gets its own secret, so the secret isn't derived from
  // the id or the origin.
  EXPECT_NE(roomSecret, text(link(R"("videoRoom":true,"meetingRoomId":"abcdefgh23456777","meetingOrigin":"https://book.example.test",)"), "roomSecret"));

  // An edit that leaves the room on keeps it, whatever origin it names.
  Value edited = must(sc::createLink(j(R"({"name":"Intro","timezone":"UTC","videoRoom":true,"meetingOrigin":"https://other.test"})"), l, kNow));
  // The edit names a different origin and no room id, yet the whole address stays, so guests who
  // already booked can still reach the room.
  for (const char* k : {"meetingRoomId", "roomSecret", "meetingUrl"}) EXPECT_EQ(text(edited, k), text(l, k)) << k;

  Published p = publish(l);
  EXPECT_TRUE(at(p.snapshot, "videoRoom").as_bool());
  EXPECT_EQ(text(p.snapshot, "meetingRoomId"), "abcdefgh23456777");
  EXPECT_EQ(text(p.snapshot, "meetingUrl"), text(l, "meetingUrl"));
  // The general writer says the same.
  Value built = must(sc::buildSnapshot(l, at(p.snapshot, "slots"), 1, kNow));
  // The published snapshot and buildSnapshot are separate writers, so a field added to one has to
  // be added to the other.
  for (const char* k : {"meetingRoomId", "meetingUrl"}) EXPECT_EQ(text(built, k), text(p.snapshot, k)) << k;
  EXPECT_TRUE(at(built, "videoRoom").as_bool());
  // Neither what the service keeps nor what it was sent holds the secret.
  EXPECT_EQ(fg::json::stringify(p.state).find(roomSecret), std::string::npos);
  EXPECT_EQ(fg::json::stringify(p.publication).find(roomSecret), std::string::npos);
  // The room id is kept from the service as well, not just the secret.
  EXPECT_EQ(fg::json::stringify(p.state).find("abcdefgh23456777"), std::string::npos);

  std::string slot = ids(at(p.snapshot, "slots"))[0];
  Value body = posted(must(sc::sealClaim(
      must(sc::planClaim(p.snapshot, text(l, "slug"), text(l, "secret"), slot, p.open, guest(), kNow)), text(p.snapshot, "ownerPub"))));
  Value received = j(R"({"claimId":"c_r","receivedAt":"2026-03-02T06:01:00.000Z"})");
  received.set("slotId", Value(slot));
  received.set("sealedBooking", at(body, "sealedBooking"));
  // Copied, not bound by reference: the record it is taken from is a temporary that is gone after
  // this statement.
  const Value ev = at(must(sc::materializeBooking(l, received, Value::array(), kNow)), "event");
  EXPECT_EQ(text(ev, "meetingUrl"), text(p.snapshot, "meetingUrl"));
  EXPECT_EQ(text(ev, "meetingRoomId"), "abcdefgh23456777");

  // Turned off, the room leaves the link, its snapshot and later events.
  Value off = must(sc::createLink(j(R"({"name":"Intro","timezone":"UTC","videoRoom":false})"), l, kNow));
  // The fields read as null once the room is off, instead of keeping their old values for later.
  for (const char* k : {"meetingRoomId", "roomSecret", "meetingUrl"}) EXPECT_TRUE(at(off, k).is_null()) << k;
  Published q = publish(off);
  EXPECT_FALSE(at(q.snapshot, "videoRoom").as_bool());
  EXPECT_EQ(at(q.snapshot, "meetingUrl").is_null(), true);
  // The booking was sealed while the room was on and still opens, because the edit kept the link's
  // keys. Its event has no address, so the room is taken from the link as it stands when the
  // booking is opened.
  EXPECT_TRUE(at(at(must(sc::materializeBooking(off, received, Value::array(), kNow)), "event"), "meetingUrl").is_null());
  // Turned on again, it is a new room with a new secret.
  Value again = must(sc::createLink(j(R"({"name":"Intro","timezone":"UTC","videoRoom":true,"meetingRoomId":"zzzzzzzzzzzzzzzz","meetingOrigin":"http://127.0.0.1:8080"})"), off, kNow));
  // A plain http origin on the loopback address with a port is accepted, and the port is kept in
  // the address.
  EXPECT_EQ(text(again, "meetingUrl"), "http://127.0.0.1:8080/meet/zzzzzzzzzzzzzzzz#" + text(again, "roomSecret"));
  EXPECT_NE(text(again, "roomSecret"), roomSecret);
}

}  // namespace
