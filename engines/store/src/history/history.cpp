/*
 * Keeps snapshot text in content records whose id comes from the SHA-256 of the text and a
 * projection version, so equal text under one version shares a record. prepareContent builds a
 * record around encodePayload, and readContent takes it apart again and proves it; opening,
 * resolving, promoting and wire validation all rely on that check. A snapshot holds its text
 * inline or names a record by contentId: migrateInlineSnapshot goes from the first form to the
 * second, and resolveSnapshot puts the text back before projectSnapshot can show it. Planning and
 * usage only compute answers from the lists passed in, and nothing here saves or deletes.
 */
#include "history.hpp"

#include "civil.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "encoding.hpp"
#include "ferngrove/support/utf8.hpp"
#include "workspace_common.hpp"

namespace fg::store::history {
namespace {

using workspace::idOf;
using workspace::textField;

// Limits the raw text, 67,108,864 bytes, not the payload; base64 makes a text of that size about
// 89.5 million characters.
constexpr size_t kMaxContent = size_t(64) << 20;
const std::set<std::string_view> kEntityTypes{"file", "task", "event", "note"};

Result<int64_t> projection(double v) {
  // Written as !(v >= 1) so that NaN fails too. The range is tested before the cast because
  // casting a double too large for int64_t is undefined; 2.5 then fails because it casts to 2.
  if (!(v >= 1) || v > 1000000 || v != double(int64_t(v)))
    return code("v2_history_projection_invalid", "a whole projection version from 1");
  return int64_t(v);
}

std::string contentId(const std::string& hash, int64_t projectionVersion) {
  // Uses the first 32 of the hash's 64 hex digits, so a hash starting "ab12" under version 3 gives
  // "sc_ab12..._p3". readContent rebuilds the id this way, so changing the format would make it
  // refuse records already stored.
  return "sc_" + hash.substr(0, 32) + "_p" + std::to_string(projectionVersion);
}

struct Content {
  std::string id, hash, text;
  int64_t projectionVersion = 1;
};

// Reads a content record (wire or stored form) and checks it holds what it
// says.
Result<Content> readContent(const Value& v) {
  Reader r(v, "V2HistoryContent",
           {"id", "version", "projectionVersion", "canonicalHash", "codec", "codecVersion", "payload",
            "uncompressedBytes", "encodedBytes"});
  Content c{r.text("id"), r.text("canonicalHash"), ""};
  // The fallbacks cannot pass the later checks: version 0 is not 1, and no length equals -1.
  int64_t version = r.integer("version", 0);
  c.projectionVersion = r.integer("projectionVersion", 0);
  int64_t encodedBytes = r.integer("encodedBytes", -1), uncompressed = r.integer("uncompressedBytes", -1);
  FG_WASM_CHECK(r.status());
  // Tested before the payload is decoded, so a record in a later layout is reported as needing a
  // newer app and not as damaged.
  if (version != 1) return code("v2_payload_requires_newer_app", "unknown history content version");
  FG_WASM_TRY(text, decodePayload(v));
  if (int64_t(text.size()) != uncompressed) return code("v2_history_content_length_mismatch");
  // Cannot be null here, since decodePayload has already refused a record without a text payload.
  // encodedBytes counts base64 characters: "hello" is 5 uncompressed bytes and 8 encoded ones.
  const Value* payload = json::getString(v, "payload");
  if (int64_t(payload->as_string().size()) != encodedBytes) return code("v2_history_content_length_mismatch");
  if (sha256Hex(text) != c.hash) return code("v2_history_content_hash_mismatch");
  // The hash has just been proved against the text, so rebuilding the id from it ties id,
  // projection version and text together.
  if (contentId(c.hash, c.projectionVersion) != c.id) return code("v2_history_content_identity_mismatch");
  c.text = std::move(text);
  return c;
}

// Day number of an ISO time's date, or none.
std::optional<int64_t> dayOf(std::string_view iso) {
  // Only the first ten characters count; the time and zone after them are ignored. The length test
  // comes first so the indexing below stays inside the text.
  if (iso.size() < 10 || iso[4] != '-' || iso[7] != '-') return std::nullopt;
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      // The cast matters because isdigit is undefined for negative char values. A non-digit gives
      // -1, which the range test below refuses.
      if (!std::isdigit(static_cast<unsigned char>(iso[i]))) return -1;
      v = v * 10 + (iso[i] - '0');
    }
    return v;
  };
  int y = num(0, 4), m = num(5, 2), d = num(8, 2);
  if (y < 0 || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  return civil::daysFromCivil(y, m, d);
}

}  // namespace

Result<Value> encodePayload(std::string_view text) {
  if (text.size() > kMaxContent) return code("v2_history_content_too_large", "at most 64 MiB");
  if (!ferngrove::support::utf8::valid(text)) return code("v2_history_content_invalid_utf8");
  std::string payload = toBase64(text);
  Value v = Value::object();
  v.set("codec", Value("utf8"));
  v.set("codecVersion", Value(int64_t(1)));
  v.set("payload", Value(payload));
  v.set("uncompressedBytes", Value(uint64_t(text.size())));
  v.set("encodedBytes", Value(uint64_t(payload.size())));
  return v;
}

// Checks only the codec and the encoding; lengths, hash and id are left to readContent.
Result<std::string> decodePayload(const Value& encoded) {
  const Value* codec = json::getString(encoded, "codec");
  const Value* cv = json::get(encoded, "codecVersion");
  const Value* payload = json::getString(encoded, "payload");
  if (!codec || !payload || !cv) return code("v2_history_content_invalid", "codec, codecVersion and payload");
  // A codecVersion that is not a whole number falls back to 0 and so counts as unknown.
  if (codec->as_string() != "utf8" || json::safeInteger(*cv).value_or(0) != 1)
    return code("v2_payload_requires_newer_app", "unknown history codec " + codec->as_string());
  auto bytes = fromBase64(payload->as_string());
  if (!bytes) return code("v2_history_content_invalid", "the payload is not base64");
  std::string text(bytes->begin(), bytes->end());
  // Valid base64 can carry any bytes, so the result is checked as UTF-8 again.
  if (!ferngrove::support::utf8::valid(text)) return code("v2_history_content_invalid_utf8");
  return text;
}

Result<Value> prepareContent(std::string_view entityType, std::string_view content, double projectionVersion) {
  if (!kEntityTypes.count(entityType)) return code("v2_history_entity_type_invalid", std::string(entityType));
  FG_WASM_TRY(pv, projection(projectionVersion));
  FG_WASM_TRY(enc, encodePayload(content));
  std::string hash = sha256Hex(content);
  Value v = Value::object();
  v.set("id", Value(contentId(hash, pv)));
  v.set("version", Value(int64_t(1)));
  v.set("projectionVersion", Value(pv));
  v.set("canonicalHash", Value(hash));
  // Codec, payload and both lengths are copied from encodePayload, which alone decides how text is
  // encoded.
  for (const auto& [k, m] : enc.as_object()) v.set(k, m);
  return v;
}

Result<std::string> openContent(const Value& record, std::string_view entityType, double projectionVersion) {
  // The type only has to be a known one; it is not compared with the record, which has no such
  // field.
  if (!kEntityTypes.count(entityType)) return code("v2_history_entity_type_invalid", std::string(entityType));
  FG_WASM_TRY(pv, projection(projectionVersion));
  FG_WASM_TRY(c, readContent(record));
  // A record of projection 2 opens for a caller at 2 or 3, but not for one at 1.
  if (c.projectionVersion > pv) return code("v2_payload_requires_newer_app", "a newer projection of this record");
  return c.text;
}

Result<std::string> projectSnapshot(std::string_view format, const Value& snapshot) {
  const Value* content = json::getString(snapshot, "content");
  if (!content) return code("v2_history_content_missing", "resolve the snapshot first");
  if (format == "markdown" || format == "docs" || format == "stream") return content->as_string();
  // Structured formats keep their JSON; it is checked to be JSON, so a
  // damaged snapshot is not shown as if it were whole.
  auto parsed = json::parse(content->as_string());
  if (!parsed.ok()) return code("v2_history_content_invalid", parsed.error());
  // The JSON is written anew from the parsed value, so its spacing may differ from the stored
  // text.
  return json::stringify(parsed.value());
}

Result<Value> resolveSnapshot(const Value& snapshot, const Value& contents) {
  FG_WASM_CHECK(workspace::stored(snapshot, "V2Snapshot"));
  // Inline text counts only when there is no contentId, because a migrated snapshot still has a
  // content field, holding "".
  if (json::getString(snapshot, "content") && textField(snapshot, "contentId").empty()) return snapshot;
  std::string_view cid = textField(snapshot, "contentId");
  if (!contents.is_array()) return code("v2_history_content_missing", std::string(cid));
  for (const Value& c : contents.as_array()) {
    if (idOf(c) != cid) continue;
    // The first record with the id decides: if it is damaged the call fails and later entries are
    // not tried.
    FG_WASM_TRY(read, readContent(c));
    Value out = snapshot;
    out.set("content", Value(read.text));
    return out;
  }
  return code("v2_history_content_missing", std::string(cid));
}

Result<Value> migrateInlineSnapshot(const Value& snapshot) {
  FG_WASM_CHECK(workspace::stored(snapshot, "V2Snapshot"));
  Value out = Value::object();
  const Value* content = json::getString(snapshot, "content");
  // A snapshot already migrated, or one without text, comes back unchanged with null content, so
  // running this twice is harmless and the caller can tell there is no record to save.
  if (!textField(snapshot, "contentId").empty() || !content) {
    out.set("snapshot", snapshot);
    out.set("content", Value());
    return out;
  }
  std::string_view type = textField(snapshot, "entityType");
  FG_WASM_TRY(record, prepareContent(type.empty() ? std::string_view("file") : type, content->as_string(), 1));
  Value moved = snapshot;
  moved.set("content", Value(""));
  // These fields are read before record is moved into the result below; both exist because
  // prepareContent always sets them. The size is that of the raw text, not of the base64.
  moved.set("contentId", *record.find("id"));
  moved.set("size", *record.find("uncompressedBytes"));
  out.set("snapshot", std::move(moved));
  out.set("content", std::move(record));
  return out;
}

Result<Value> planCompaction(const Value& snapshots, const Value& policy, std::string_view now) {
  FG_WASM_CHECK(workspace::storedList(snapshots, "V2Snapshot"));
  Reader r(policy, "V2HistoryPolicy", {"keepLatest", "keepDailyDays", "keepWeeklyWeeks"});
  int64_t latest = r.integer("keepLatest", 20), daily = r.integer("keepDailyDays", 30);
  int64_t weekly = r.integer("keepWeeklyWeeks", 52);
  FG_WASM_CHECK(r.status());
  auto today = dayOf(now);
  if (!today) return code("v2_history_time_invalid", "now is an ISO time");
  // Keys and pointers borrow from snapshots, which must stay unchanged while the plan is made.
  std::map<std::string_view, std::vector<const Value*>> byEntity;
  for (const Value& s : snapshots.as_array()) byEntity[textField(s, "entityId")].push_back(&s);
  Value keep = Value::array(), remove = Value::array();
  std::set<std::string_view> kept;
  for (auto& [entity, list] : byEntity) {
    (void)entity;
    // Newest first, compared as text, which follows time as long as the ISO times share one form.
    // The loop below depends on this order: the first version seen for a day or week is the one
    // kept.
    std::sort(list.begin(), list.end(), [](const Value* a, const Value* b) {
      return textField(*a, "createdAt") > textField(*b, "createdAt");
    });
    std::set<int64_t> days, weeks;
    for (size_t i = 0; i < list.size(); ++i) {
      const Value& s = *list[i];
      auto day = dayOf(textField(s, "createdAt"));
      int64_t age = day ? *today - *day : 0;
      // Labelled and manual versions are the user's; the newest ones, then
      // one a day and one a week (the newest of each) are kept.
      bool mine = !textField(s, "label").empty() || textField(s, "trigger") == "manual";
      // A version whose date cannot be read is kept, since its age is unknown.
      bool keepIt = mine || int64_t(i) < latest || !day;
      // insert reports true only for the first version of a day. With the default limits, two
      // versions ten days old and past the newest 20 give one kept; the older finds both its day
      // and its week taken and is removed.
      if (!keepIt && age < daily) keepIt = days.insert(*day).second;
      // A week is seven day numbers in a row, so days 700 to 706 all fall in week 100. The default
      // 52 weeks reach back to ages below 364 days.
      if (!keepIt && age < weekly * 7) keepIt = weeks.insert(*day / 7).second;
      // Marks the day and week for versions kept by other rules too, so a manual version also
      // fills that day's place for older ones.
      if (day) days.insert(*day), weeks.insert(*day / 7);
      (keepIt ? keep : remove).push(Value(idOf(s)));
      // Collected across all entities, so a record shared by two of them stays while either keeps
      // a version that uses it.
      if (keepIt && !textField(s, "contentId").empty()) kept.insert(textField(s, "contentId"));
    }
  }
  std::set<std::string> orphaned;
  // Runs only after every entity is settled, since a later one may still keep a record. Records
  // that no listed snapshot names are not reported; the set drops repeats.
  for (const Value& s : snapshots.as_array()) {
    std::string_view cid = textField(s, "contentId");
    if (!cid.empty() && !kept.count(cid)) orphaned.insert(std::string(cid));
  }
  Value contents = Value::array();
  for (const auto& c : orphaned) contents.push(Value(c));
  Value plan = Value::object();
  plan.set("keep", std::move(keep));
  plan.set("remove", std::move(remove));
  plan.set("unreferencedContents", std::move(contents));
  return plan;
}

Result<Value> reportUsage(const Value& snapshots, const Value& contents) {
  FG_WASM_CHECK(workspace::storedList(snapshots, "V2Snapshot"));
  FG_WASM_CHECK(workspace::storedList(contents, "V2HistoryContent"));
  std::set<std::string_view> entities;
  uint64_t inlineBytes = 0, contentBytes = 0;
  for (const Value& s : snapshots.as_array()) {
    entities.insert(textField(s, "entityId"));
    // A migrated snapshot adds nothing here because its content is ""; its bytes are counted
    // through its record.
    inlineBytes += textField(s, "content").size();
  }
  for (const Value& c : contents.as_array()) {
    const Value* n = json::get(c, "encodedBytes");
    // Takes the base64 length the record states, without measuring the payload; a missing or
    // non-number value counts as 0.
    contentBytes += n && n->is_number() ? uint64_t(n->as_double()) : 0;
  }
  Value v = Value::object();
  v.set("snapshotCount", Value(uint64_t(snapshots.as_array().size())));
  v.set("contentCount", Value(uint64_t(contents.as_array().size())));
  v.set("entityCount", Value(uint64_t(entities.size())));
  v.set("inlineBytes", Value(inlineBytes));
  v.set("contentBytes", Value(contentBytes));
  v.set("totalBytes", Value(inlineBytes + contentBytes));
  return v;
}

Result<Value> promoteForWire(const Value& record, std::string_view accountId) {
  if (accountId.empty()) return code("v2_history_account_required");
  // Run only for its checks, so a damaged record is stopped before it gets an accountId; the
  // account goes on a copy.
  FG_WASM_CHECK(readContent(record));
  Value wire = record;
  wire.set("accountId", Value(accountId));
  return wire;
}

Status validateWireObject(const Value& object, std::string_view expectedId, std::string_view expectedHash) {
  Value plain = object;
  // accountId is added by promoteForWire and is not among the fields readContent lists, so it is
  // taken off a copy first.
  if (plain.is_object() && plain.find("accountId")) {
    Value copy = Value::object();
    for (const auto& [k, v] : plain.as_object())
      if (k != "accountId") copy.set(k, v);
    plain = std::move(copy);
  }
  FG_WASM_TRY(c, readContent(plain));
  // readContent proves only that the record agrees with itself; this refuses an intact record that
  // is not the one asked for.
  if (c.id != expectedId || c.hash != expectedHash) return code("v2_history_content_identity_mismatch");
  return wasm::okStatus();
}

}  // namespace fg::store::history
