/*
 * Builds and changes person and participation records, and matches people to email addresses and
 * messaging contacts. The functions work on a new record or on a copy of the given one and return
 * it; nothing is saved here, so the caller must store the result. New people start from
 * blankPerson, and patches go through applyPerson, which normalises contact lists so that lookups
 * can compare addresses as lowercase text. A participation starts in createParticipation and is
 * then advanced by recordDelivery and recordResponse, while planSelection only works out which
 * ones to add or remove.
 */
#include "people.hpp"

#include <algorithm>
#include <set>

#include "civil.hpp"
#include "workspace_common.hpp"

namespace fg::store::people {
namespace {

using workspace::flag;
using workspace::textField;

constexpr size_t kMaxField = 500;
constexpr size_t kMaxEntries = 50;

// Changes ASCII letters only, so the bytes of other UTF-8 characters pass through untouched and
// the result does not depend on a locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}
std::string trimmed(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  // A text of blanks only has no first character to keep, so it becomes empty.
  return b == std::string_view::npos ? std::string() : std::string(s.substr(b, e - b + 1));
}

// A check of shape only: at most 254 bytes, one "@" with something on both sides, and no blanks,
// angle brackets or double quotes. "a@b" passes, as no dot is asked for.
bool plausibleEmail(std::string_view e) {
  size_t at = e.find('@');
  return e.size() <= 254 && at != std::string_view::npos && at > 0 && at + 1 < e.size() &&
         e.find('@', at + 1) == std::string_view::npos && e.find_first_of(" \t\r\n<>\"") == std::string_view::npos;
}

// Birthdays: "YYYY-MM-DD", or "--MM-DD" when the year is unknown.
bool validBirthday(std::string_view b) {
  // Drops one dash and puts a year in front, so "--02-29" is tested as "2000-02-29". The year has
  // to be a leap year, or 29 February would be refused.
  if (b.size() == 7 && b.substr(0, 2) == "--") return civil::parseDay("2000" + std::string(b.substr(1))).has_value();
  return civil::parseDay(b).has_value();
}

Result<Value> contactList(const Value& list, std::string_view record, std::string_view key) {
  Value out = Value::array();
  if (!list.is_array()) return Err{std::string(record) + ": expected a list"};
  // Counts the entries as given, before duplicates are dropped.
  if (list.as_array().size() > kMaxEntries) return code("v2_people_too_many_entries", "at most 50");
  std::set<std::string> seen;
  for (const Value& item : list.as_array()) {
    Reader r(item, record, {key, "label", "primary"});
    std::string v = trimmed(r.text(key));
    auto label = r.nullableText("label");
    bool primary = r.boolean("primary", false);
    // The reads above are checked together here, before the value is judged as an address or a
    // number.
    FG_WASM_CHECK(r.status());
    if (key == "address") {
      if (!plausibleEmail(v)) return code("v2_people_email_invalid", v);
      v = lower(v);
    } else if (v.empty() || v.size() > 50) {
      return code("v2_people_phone_invalid", "a number of at most 50 bytes");
    }
    // The first of several equal entries wins; the label and primary mark of a later one are
    // dropped with it. Numbers are compared as trimmed text.
    if (!seen.insert(v).second) continue;
    Value e = Value::object();
    e.set(key, Value(v));
    e.set("label", textOrNull(label));
    e.set("primary", Value(primary));
    out.push(std::move(e));
  }
  return out;
}

// Changes only the fields present in the patch. An error can leave p partly changed, so callers
// pass a new record or a copy and discard it on failure.
Status applyPerson(const Value& patch, Value& p) {
  Reader r(patch, "V2PersonPatch", {"name", "emails", "phones", "birthday", "contactFingerprint", "notes", "blocked", "removed"});
  if (r.has("name")) {
    auto name = r.nullableText("name");
    // The length is measured before trimming here, while createNamedPerson measures it after.
    if (name && name->size() > kMaxField) return code("v2_people_name_too_long", "at most 500 bytes");
    std::string n = name ? trimmed(*name) : std::string();
    // A null or blank name clears the stored one, which leaves a person without a name.
    p.set("name", n.empty() ? Value() : Value(n));
  }
  if (const Value* e = r.raw("emails")) {
    FG_WASM_TRY(list, contactList(*e, "V2PersonEmail", "address"));
    p.set("emails", std::move(list));
  }
  if (const Value* ph = r.raw("phones")) {
    FG_WASM_TRY(list, contactList(*ph, "V2PersonPhone", "number"));
    p.set("phones", std::move(list));
  }
  if (r.has("birthday")) {
    auto b = r.nullableText("birthday");
    if (b && !b->empty() && !validBirthday(*b)) return code("v2_people_birthday_invalid", "YYYY-MM-DD or --MM-DD");
    // Null and empty text both clear the birthday, which is why the check above lets empty text
    // through.
    p.set("birthday", b && !b->empty() ? Value(*b) : Value());
  }
  if (r.has("contactFingerprint")) p.set("contactFingerprint", textOrNull(r.nullableText("contactFingerprint")));
  if (r.has("notes")) {
    auto n = r.nullableText("notes");
    if (n && n->size() > 100000) return code("v2_people_notes_too_long", "at most 100000 bytes");
    p.set("notes", textOrNull(n));
  }
  if (r.has("blocked")) p.set("blocked", Value(r.boolean("blocked", false)));
  if (r.has("removed")) p.set("removed", Value(r.boolean("removed", false)));
  // A field of the wrong type may only be reported here, after p has been written to, so this
  // status must not be ignored.
  return r.status();
}

// Writes every field, with null, false or an empty list where nothing is known, so all new people
// have the same shape. The suffix "7" gives the id "person-7".
Result<Value> blankPerson(std::string_view idSuffix, std::string_view now) {
  if (idSuffix.empty() || idSuffix.size() > 200) return code("v2_people_id_invalid", "a suffix of 1 to 200 bytes");
  Value p = Value::object();
  p.set("id", Value("person-" + std::string(idSuffix)));
  p.set("name", Value());
  p.set("emails", Value::array());
  p.set("phones", Value::array());
  p.set("birthday", Value());
  p.set("contactFingerprint", Value());
  p.set("notes", Value());
  p.set("blocked", Value(false));
  p.set("removed", Value(false));
  p.set("createdAt", Value(now));
  p.set("updatedAt", Value(now));
  p.set("deleted", Value(false));
  return p;
}

// Expects email already trimmed and lowercased. The stored address is lowercased again, so a
// record holding capitals still matches.
bool hasEmail(const Value& person, std::string_view email) {
  const Value* list = json::get(person, "emails");
  if (!list || !list->is_array()) return false;
  for (const Value& e : list->as_array())
    if (lower(textField(e, "address")) == email) return true;
  return false;
}

// Removed and deleted are separate marks, and either one keeps a person out of the lookups.
bool livePerson(const Value& p) { return !workspace::isDeleted(p) && !flag(p, "removed"); }

const char* const kStatuses[] = {"needs-action", "accepted", "declined", "tentative"};

}  // namespace

Result<Value> createEmailPerson(std::string_view email, std::string_view idSuffix, std::string_view now) {
  // Normalised before the check, so blanks around a pasted address do not get it refused.
  std::string e = lower(trimmed(email));
  if (!plausibleEmail(e)) return code("v2_people_email_invalid", e);
  FG_WASM_TRY(p, blankPerson(idSuffix, now));
  Value v = Value::object(), list = Value::array();
  v.set("address", Value(e));
  v.set("label", Value());
  v.set("primary", Value(true));
  list.push(std::move(v));
  p.set("emails", std::move(list));
  return p;
}

Result<Value> createNamedPerson(std::string_view name, std::string_view idSuffix, std::string_view now) {
  std::string n = trimmed(name);
  // A name is required here, whereas createPerson accepts a person without one.
  if (n.empty()) return code("v2_people_name_required");
  if (n.size() > kMaxField) return code("v2_people_name_too_long", "at most 500 bytes");
  FG_WASM_TRY(p, blankPerson(idSuffix, now));
  p.set("name", Value(n));
  return p;
}

Result<Value> createPerson(const Value& patch, std::string_view idSuffix, std::string_view now) {
  FG_WASM_TRY(p, blankPerson(idSuffix, now));
  // applyPerson does not write the id or the creation time, so those from blankPerson stand.
  FG_WASM_CHECK(applyPerson(patch, p));
  return p;
}

Result<Value> updatePerson(const Value& existing, const Value& patch, std::string_view now) {
  FG_WASM_CHECK(workspace::stored(existing, "V2Person"));
  // The patch goes to a copy, so a refused patch leaves the caller's record as it was.
  Value p = existing;
  FG_WASM_CHECK(applyPerson(patch, p));
  // Moves forward even when the patch changes nothing.
  p.set("updatedAt", Value(now));
  return p;
}

Result<Value> findEmailPerson(const Value& records, std::string_view email) {
  FG_WASM_CHECK(workspace::storedList(records, "V2Person"));
  std::string e = lower(trimmed(email));
  // The first match in list order wins.
  for (const Value& p : records.as_array())
    if (livePerson(p) && hasEmail(p, e)) return p;
  return Value();
}

// Tries three ways in order: a person already linked to the fingerprint, then one with the same
// email, then a new person.
Result<Value> personForContact(const Value& records, const Value& contact, std::string_view now) {
  FG_WASM_CHECK(workspace::storedList(records, "V2Person"));
  Reader r(contact, "V2MessagingContact", {"fingerprint", "name", "email"});
  std::string fp = r.text("fingerprint"), name = r.text("name", ""), email = lower(trimmed(r.text("email", "")));
  FG_WASM_CHECK(r.status());
  if (fp.empty() || fp.size() > 200) return code("v2_people_contact_invalid", "a fingerprint of 1 to 200 bytes");
  // Searches the whole list by fingerprint before any email is compared, so a linked contact stays
  // with its person even when someone earlier in the list has the same address.
  for (const Value& p : records.as_array())
    if (livePerson(p) && textField(p, "contactFingerprint") == fp) return p;
  if (!email.empty())
    for (const Value& p : records.as_array())
      if (livePerson(p) && hasEmail(p, email)) {
        Value v = p;
        // Once the caller stores this copy, the next call finds the person in the fingerprint
        // pass.
        v.set("contactFingerprint", Value(fp));
        v.set("updatedAt", Value(now));
        return v;
      }
  // One person per contact, whichever device meets it first.
  FG_WASM_TRY(p, blankPerson("contact-" + fp, now));
  // A name over 500 bytes is cut rather than refused, unlike in the create and update functions.
  if (!trimmed(name).empty()) p.set("name", Value(trimmed(name).substr(0, kMaxField)));
  p.set("contactFingerprint", Value(fp));
  // An address of the wrong shape is left out without an error, so the contact still gets a
  // person.
  if (plausibleEmail(email)) {
    Value e = Value::object(), list = Value::array();
    e.set("address", Value(email));
    e.set("label", Value());
    e.set("primary", Value(true));
    list.push(std::move(e));
    p.set("emails", std::move(list));
  }
  return p;
}

// The id carries the event id's length to keep pairs apart: event "a-b" with person "c" gives
// "participation-3-a-b-c", while event "a" with person "b-c" gives "participation-1-a-b-c".
Result<Value> createParticipation(std::string_view eventId, std::string_view personId, std::string_view now) {
  if (eventId.empty() || personId.empty()) return code("v2_people_participation_invalid", "an event and a person");
  Value v = Value::object();
  // One participation per event and person.
  v.set("id", Value("participation-" + std::to_string(eventId.size()) + "-" + std::string(eventId) + "-" + std::string(personId)));
  v.set("eventId", Value(eventId));
  v.set("personId", Value(personId));
  v.set("status", Value("needs-action"));
  v.set("deliveredVia", Value::array());
  v.set("inviteToken", Value());
  v.set("respondedAt", Value());
  v.set("createdAt", Value(now));
  v.set("updatedAt", Value(now));
  v.set("deleted", Value(false));
  return v;
}

Result<Value> planSelection(std::string_view eventId, const Value& currentPersonIds, const Value& initialPersonIds,
                            const Value& existing) {
  auto ids = [](const Value& list, const char* what) -> Result<std::set<std::string>> {
    if (!list.is_array()) return Err{std::string(what) + ": expected a list of texts"};
    // A set drops repeated ids, so nobody is planned twice.
    std::set<std::string> out;
    for (const Value& v : list.as_array()) {
      if (!v.is_string()) return Err{std::string(what) + ": expected a list of texts"};
      out.insert(v.as_string());
    }
    return out;
  };
  FG_WASM_TRY(current, ids(currentPersonIds, "currentPersonIds"));
  FG_WASM_TRY(initial, ids(initialPersonIds, "initialPersonIds"));
  FG_WASM_CHECK(workspace::storedList(existing, "V2Participation"));
  std::set<std::string> present;
  Value remove = Value::array();
  // Say the form opened with a and b, now holds b and c, and a, b and d have participations: a is
  // removed, c is added, and d stays because the form did not start with it.
  for (const Value& p : existing.as_array()) {
    // A deleted participation does not count as present, so its person is planned as an addition
    // when selected again.
    if (textField(p, "eventId") != eventId || workspace::isDeleted(p)) continue;
    std::string person(textField(p, "personId"));
    present.insert(person);
    // Only people the form removed go: one added meanwhile elsewhere stays.
    if (!current.count(person) && initial.count(person)) remove.push(p);
  }
  Value add = Value::array();
  for (const std::string& id : current)
    if (!present.count(id)) add.push(Value(id));
  Value plan = Value::object();
  plan.set("add", std::move(add));
  // The two lists differ in kind: "remove" holds whole participation records, "add" only person
  // ids.
  plan.set("remove", std::move(remove));
  return plan;
}

Result<Value> recordDelivery(const Value& existing, std::string_view via, std::optional<std::string> inviteToken,
                             std::string_view now) {
  FG_WASM_CHECK(workspace::stored(existing, "V2Participation"));
  if (via != "message" && via != "email") return code("v2_people_delivery_invalid", "message or email");
  Value p = existing;
  // The list is rebuilt from its text entries, so a missing or malformed one starts over as empty.
  std::vector<std::string> list;
  if (const Value* d = json::get(p, "deliveredVia"); d && d->is_array())
    for (const Value& v : d->as_array())
      if (v.is_string()) list.push_back(v.as_string());
  // A second delivery by the same way adds no second entry, though updatedAt still moves.
  if (std::find(list.begin(), list.end(), via) == list.end()) list.push_back(std::string(via));
  p.set("deliveredVia", textList(list));
  if (inviteToken) p.set("inviteToken", Value(*inviteToken));
  p.set("updatedAt", Value(now));
  return p;
}

Result<Value> recordResponse(const Value& existing, const Value& input, std::string_view now) {
  FG_WASM_CHECK(workspace::stored(existing, "V2Participation"));
  Reader r(input, "V2ParticipationResponse", {"status", "respondedAt"});
  std::string status = r.text("status");
  // Without a time of its own, the answer counts as given now.
  std::string at = r.text("respondedAt", now);
  FG_WASM_CHECK(r.status());
  if (std::find(std::begin(kStatuses), std::end(kStatuses), status) == std::end(kStatuses))
    return code("v2_people_response_invalid", "needs-action, accepted, declined or tentative");
  // Also guarantees that atMs below holds a value before it is dereferenced.
  if (!civil::parseInstant(at)) return code("v2_people_response_invalid", "respondedAt is an ISO time");
  Value p = existing;
  // An older answer arriving late never replaces a newer one.
  std::string_view prev = textField(p, "respondedAt");
  auto prevMs = civil::parseInstant(prev), atMs = civil::parseInstant(at);
  // An equal time still replaces the earlier answer. A missing or unreadable earlier time leaves
  // prevMs empty, so the new answer is taken. The record returned here keeps its old updatedAt.
  if (prevMs && *prevMs > *atMs) return p;
  p.set("status", Value(status));
  // Stored in formatInstant's form rather than as received.
  p.set("respondedAt", Value(civil::formatInstant(*atMs)));
  p.set("updatedAt", Value(now));
  return p;
}

}  // namespace fg::store::people
