/*
 * Brings messaging records of five collections to one canonical shape, driven by a single static
 * table. canonicalRecord looks up the collection, walks its fields, picks the raw value under the
 * camelCase name or the SQL column, and lets fieldValue check, convert or default it by kind. The
 * first field that fails ends the whole record with an error, so a partly converted record is not
 * returned. normalFingerprint is the one place where the stored form of a fingerprint is decided,
 * and collectionContracts describes the same table to callers.
 */
#include "messaging/canon.hpp"

#include <vector>

#include "json.hpp"

namespace fg::store::messaging {
namespace {

// The kind decides both the check and what a missing value becomes: the Opt kinds give null, Text
// its default, Fingerprints an empty list, Map an empty object, Bool false and Count a number. A
// new kind needs a branch in fieldValue and a name in collectionContracts.
enum class Kind { Text, OptText, Fingerprint, OptFingerprint, Fingerprints, Map, Bool, Count, OptNumber };

struct Field {
  std::string_view name;
  std::string_view column;  // the SQL table's column, when it differs
  Kind kind;
  std::string_view def;     // texts' default; "" otherwise
  // A missing or null value is then an error instead of a default, and for a Text an empty string
  // is refused as well.
  bool required = false;
};

struct Collection {
  std::string_view name;
  std::vector<Field> fields;
};

// The table is built on the first call and lives as long as the program, so the pointers find
// hands out stay valid. A field that is not listed here is dropped from canonical records, so a
// new record field has to be added before it can be stored. An empty column means there is no
// second name to look under.
const std::vector<Collection>& collections() {
  static const std::vector<Collection> all = {
    {"contacts", {
      {"id", "", Kind::Text, "", true},
      {"fingerprint", "public_key_fingerprint", Kind::Fingerprint, "", true},
      {"publicKey", "public_key", Kind::Text, ""},
      {"signingKey", "signing_key", Kind::Text, ""},
      {"displayName", "display_name", Kind::Text, ""},
      {"firstName", "first_name", Kind::OptText, ""},
      {"lastName", "last_name", Kind::OptText, ""},
      {"nickname", "", Kind::Text, ""},
      {"status", "", Kind::Text, "pending"},
      {"blocked", "", Kind::Bool, ""},
      {"previousPublicKey", "previous_public_key", Kind::OptText, ""},
      {"keyUpdatedAt", "key_updated_at", Kind::OptText, ""},
      {"createdAt", "created_at", Kind::OptText, ""},
      {"updatedAt", "updated_at", Kind::OptText, ""},
    }},
    {"conversations", {
      {"id", "", Kind::Text, "", true},
      {"type", "", Kind::Text, "direct"},
      {"contactIds", "contact_ids", Kind::Fingerprints, ""},
      {"groupId", "group_id", Kind::OptText, ""},
      {"groupName", "group_name", Kind::OptText, ""},
      {"state", "", Kind::Text, "active"},
      {"lastMessageAt", "last_message_at", Kind::OptText, ""},
      {"lastMessagePreview", "last_message_preview", Kind::OptText, ""},
      {"unreadCount", "unread_count", Kind::Count, ""},
      {"muted", "", Kind::Bool, ""},
      {"archived", "", Kind::Bool, ""},
      {"createdAt", "created_at", Kind::OptText, ""},
      {"updatedAt", "updated_at", Kind::OptText, ""},
    }},
    {"messages", {
      {"id", "", Kind::Text, "", true},
      {"conversationId", "conversation_id", Kind::Text, "", true},
      {"contactId", "contact_id", Kind::OptFingerprint, ""},
      {"direction", "", Kind::Text, "sent"},
      {"type", "", Kind::Text, "text"},
      {"content", "", Kind::Text, ""},
      {"hidden", "", Kind::Bool, ""},
      {"status", "", Kind::Text, "sending"},
      {"replyToId", "reply_to_id", Kind::OptText, ""},
      {"importedAs", "imported_as", Kind::OptText, ""},
      {"mediaSize", "media_size", Kind::OptNumber, ""},
      {"mediaDuration", "media_duration", Kind::OptNumber, ""},
      {"createdAt", "created_at", Kind::OptText, ""},
      {"updatedAt", "updated_at", Kind::OptText, ""},
    }},
    {"groups", {
      {"id", "", Kind::Text, "", true},
      {"name", "", Kind::Text, ""},
      {"memberFingerprints", "member_fingerprints", Kind::Fingerprints, ""},
      {"makerFingerprint", "maker_fingerprint", Kind::OptFingerprint, ""},
      {"revealedMembers", "revealed_members", Kind::Map, ""},
      {"epoch", "", Kind::Count, ""},
      {"createdAt", "created_at", Kind::OptText, ""},
      {"updatedAt", "updated_at", Kind::OptText, ""},
    }},
    {"messagingIdentity", {
      {"id", "", Kind::Text, "", true},
      {"fingerprint", "", Kind::OptFingerprint, ""},
      {"publicKey", "public_key", Kind::Text, ""},
      {"signingKey", "signing_key", Kind::Text, ""},
      {"firstName", "first_name", Kind::OptText, ""},
      {"lastName", "last_name", Kind::OptText, ""},
      {"displayName", "display_name", Kind::Text, ""},
      {"updatedAt", "updated_at", Kind::OptText, ""},
      {"updatedBy", "updated_by", Kind::OptText, ""},
    }},
  };
  return all;
}

const Collection* find(std::string_view name) {
  for (const auto& c : collections())
    if (c.name == name) return &c;
  return nullptr;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// SQL rows carry lists and maps as JSON text and flags as 0 or 1.
Result<Value> structured(const Value& v) {
  // A value that is not a string is passed on as it is. Parsed text can be JSON of any type, so
  // the caller still has to check for a list or an object; text that does not parse keeps the
  // parser's own error.
  if (!v.is_string()) return v;
  auto parsed = json::parse(v.as_string());
  if (!parsed.ok()) return Err{parsed.error()};
  return std::move(parsed.value());
}

Result<Value> fieldValue(std::string_view collection, const Field& f, const Value* raw) {
  auto bad = [&](std::string_view what) {
    return code("v2_messaging_record_invalid", std::string(collection) + "." + std::string(f.name) + " " + std::string(what));
  };
  const bool absent = !raw || raw->is_null();
  if (absent && f.required) return bad("is required");
  switch (f.kind) {
    case Kind::Text:
      if (absent) return Value(f.def);
      if (!raw->is_string()) return bad("must be a text");
      if (f.required && raw->as_string().empty()) return bad("must not be empty");
      return *raw;
    case Kind::OptText:
      if (absent) return Value();
      if (!raw->is_string()) return bad("must be a text");
      return *raw;
    case Kind::Fingerprint:
    case Kind::OptFingerprint: {
      // An empty string stands for no fingerprint only where the field is optional, and becomes
      // null. For a required one it goes on to normalFingerprint and fails there, since it has no
      // digits.
      if (absent || (raw->is_string() && raw->as_string().empty() && f.kind == Kind::OptFingerprint)) return Value();
      if (!raw->is_string()) return bad("must be a text");
      auto fp = normalFingerprint(raw->as_string());
      if (!fp) return bad("must be a fingerprint of 32 hexadecimal digits");
      return Value(*fp);
    }
    case Kind::Fingerprints: {
      if (absent) return Value::array();
      FG_WASM_TRY(list, structured(*raw));
      if (!list.is_array()) return bad("must be a list of fingerprints");
      Value out = Value::array();
      for (const Value& item : list.as_array()) {
        auto fp = item.is_string() ? normalFingerprint(item.as_string()) : std::nullopt;
        if (!fp) return bad("must be a list of fingerprints");
        bool seen = false;
        // Compared after normalising, so the same fingerprint in upper and in lower case is kept
        // once, at the place where it first appeared.
        for (const Value& o : out.as_array()) seen = seen || o.as_string() == *fp;
        if (!seen) out.push(Value(*fp));
      }
      return out;
    }
    case Kind::Map: {
      if (absent) return Value::object();
      FG_WASM_TRY(map, structured(*raw));
      if (!map.is_object()) return bad("must be an object");
      Value out = Value::object();
      for (const auto& [k, v] : map.as_object()) {
        // Keys are normalised too, so a lookup by a stored fingerprint finds its name. Two keys
        // that differ only in case or spaces end up as one entry.
        auto fp = normalFingerprint(k);
        if (!fp || !v.is_string()) return bad("must map fingerprints to names");
        out.set(*fp, v);
      }
      return out;
    }
    case Kind::Bool:
      if (absent) return Value(false);
      if (raw->is_bool()) return *raw;
      // SQL rows give 0 or 1, which become real booleans here; another number, such as 2, is
      // refused rather than read as true.
      if (auto n = json::safeInteger(*raw); n && (*n == 0 || *n == 1)) return Value(*n == 1);
      return bad("must be true or false");
    case Kind::Count:
      // A group without an epoch starts at 1, while a missing unreadCount starts at 0. The default
      // applies only to an absent value: an epoch given as 0 is kept as 0.
      if (absent) return Value(f.name == "epoch" ? 1 : 0);
      if (auto n = json::safeInteger(*raw); n && *n >= 0) return Value(*n);
      return bad("must be a whole number of at least 0");
    case Kind::OptNumber:
      if (absent) return Value();
      // Unlike a Count, this takes fractions and negative numbers as they come.
      if (!raw->is_number()) return bad("must be a number");
      return *raw;
  }
  return bad("is of an unknown kind");
}

}  // namespace

bool isMessagingCollection(std::string_view collection) { return find(collection) != nullptr; }

std::optional<std::string> normalFingerprint(std::string_view raw) {
  std::string out;
  for (char c : raw) {
    if (c == ' ') continue;
    // The length test runs before a digit is added, so a 33rd digit fails at once, while spaces
    // after the 32nd are still skipped. Only the plain space is ignored; a tab or a colon between
    // digits makes the whole text invalid.
    if (!isHex(c) || out.size() == 32) return std::nullopt;
    // Moves A to F down to a to f by offset: 'C' is 2 past 'A', which gives 'c'. Stored
    // fingerprints can therefore be compared as plain strings.
    out.push_back(c >= 'A' && c <= 'F' ? char(c - 'A' + 'a') : c);
  }
  if (out.size() != 32) return std::nullopt;
  return out;
}

Result<Value> canonicalRecord(std::string_view collection, const Value& record) {
  const Collection* c = find(collection);
  if (!c) return code("v2_messaging_unknown_collection", collection);
  if (!record.is_object()) return code("v2_messaging_record_invalid", std::string(collection) + " record must be an object");
  Value out = Value::object();
  for (const Field& f : c->fields) {
    const Value* raw = record.find(f.name);
    // The column name is tried only when the camelCase name is missing or null, so a record
    // carrying both keeps the camelCase value. A contact's public_key_fingerprint, for instance,
    // is read into fingerprint, and the answer carries only the camelCase name.
    if ((!raw || raw->is_null()) && !f.column.empty()) raw = record.find(f.column);
    FG_WASM_TRY(v, fieldValue(collection, f, raw));
    out.set(f.name, std::move(v));
  }
  return out;
}

Result<Value> canonicalize(const Value& input) {
  Reader r(input, "V2MessagingCanonicalInput", {"collection", "record"});
  std::string collection = r.text("collection");
  const Value* record = r.object("record", true);
  // The status has to be checked before record is dereferenced, because a request without it is
  // reported here.
  FG_WASM_CHECK(r.status());
  return canonicalRecord(collection, *record);
}

// Built from the same table that canonicalRecord walks, so the description and the conversion
// cannot drift apart in names, kinds or required flags.
Value collectionContracts() {
  auto kindName = [](Kind k) -> std::string_view {
    switch (k) {
      case Kind::Text: return "text";
      case Kind::OptText: return "text?";
      case Kind::Fingerprint: return "fingerprint";
      case Kind::OptFingerprint: return "fingerprint?";
      case Kind::Fingerprints: return "fingerprints";
      case Kind::Map: return "names";
      case Kind::Bool: return "flag";
      case Kind::Count: return "count";
      case Kind::OptNumber: return "number?";
    }
    return "";
  };
  Value out = Value::array();
  for (const auto& c : collections()) {
    Value fields = Value::array();
    for (const Field& f : c.fields) {
      Value e = Value::object();
      e.set("name", Value(f.name));
      e.set("kind", Value(kindName(f.kind)));
      e.set("required", Value(f.required));
      // Left out when the SQL column has the same name as the field, so a reader has to fall back
      // to name.
      if (!f.column.empty()) e.set("column", Value(f.column));
      fields.push(std::move(e));
    }
    Value e = Value::object();
    e.set("collection", Value(c.name));
    e.set("fields", std::move(fields));
    out.push(std::move(e));
  }
  return out;
}

}  // namespace fg::store::messaging
