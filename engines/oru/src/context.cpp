/*
 * Builds small records and sentences from JSON values: which connections a surface can make, who
 * the assistant is, who made a record, what is on screen, what a wake reads, and a briefing sent
 * as JSON. The functions keep no state between calls; they work from their arguments and the
 * constant tables. Two pairs must stay in step: identityAwarenessSection takes the JSON text of
 * what identityContext returns, and applyBriefing reads the body that briefingRequest writes.
 * Across the functions, an empty text mostly counts as one that was not given.
 */
#include "context.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "prompt.hpp"
#include "text.hpp"

namespace fg::oru::context {
namespace {

using wasm::Err;

using text::stringAt;

// At most `limit` bytes, never ending inside a character.
std::string capBytes(std::string s, size_t limit, bool* cut = nullptr) {
  // The cut flag is left untouched when nothing is cut, here and in capUnits, so callers must
  // start it at false.
  if (s.size() <= limit) return s;
  // s[end] is the first byte to be dropped. While it is a UTF-8 continuation byte, the limit falls
  // inside a character, so end moves back to that character's first byte. With "aé", 3 bytes, and
  // a limit of 2, end goes from 2 to 1 and "a" is left.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
  if (cut) *cut = true;
  return s;
}

// At most `limit` UTF-16 units, a surrogate pair kept whole.
std::string capUnits(std::string_view s, size_t limit, bool* cut = nullptr) {
  size_t units = 0, i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The first byte of a UTF-8 character gives its length in bytes.
    size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    // Characters of four bytes lie beyond U+FFFF and take two UTF-16 units; the shorter ones take
    // one.
    size_t u = len == 4 ? 2 : 1;
    // Testing before adding keeps a pair whole: with 3999 units used and a limit of 4000, a
    // two-unit character is left out and the text ends at 3999.
    if (units + u > limit) {
      if (cut) *cut = true;
      break;
    }
    units += u;
    i += len;
  }
  // If the text breaks off inside its last character, i has stepped past the end, so it is brought
  // back to the size.
  return std::string(s.substr(0, std::min(i, s.size())));
}

std::string trimmed(std::string_view s) { return text::folded(s); }

// The name doubles as a key or list entry in the results, and says is a phrase that must read well
// after "it needs" in availability's reason.
struct Ability {
  std::string_view name;
  std::string_view says;
};
// The order here is the index into Surface::has and Connection::needs. Adding or moving an ability
// means changing every row of both tables below.
constexpr std::array<Ability, 4> kAbilities{{
    {"corsFree", "requests to other servers, which a browser tab cannot make"},
    {"webdavMethods", "calendar and file requests (WebDAV), which this app cannot send here"},
    {"nativeMail", "the desktop app's own mail connection"},
    {"deviceCalendars", "the phone's own calendars"},
}};

struct Surface {
  std::string_view name;
  // One flag for each entry of kAbilities, in the same order.
  std::array<bool, 4> has;
};
// As the platform layer reports each runtime: the desktop and phone shells
// send requests natively; only the iPhone's sends WebDAV methods.
constexpr std::array<Surface, 4> kSurfaces{{
    {"desktop", {true, true, true, false}},
    {"browser", {false, false, false, false}},
    {"ios", {true, true, false, true}},
    {"android", {true, false, false, true}},
}};

struct Connection {
  std::string_view kind, label, category;
  // In the order of kAbilities, as in Surface::has. A row with no true flag, such as "github", is
  // available on each surface.
  std::array<bool, 4> needs;
};
constexpr std::array<Connection, 8> kConnections{{
    {"google", "Google Calendar", "calendar", {false, false, false, false}},
    {"icloud", "iCloud Calendar", "calendar", {true, true, false, false}},
    {"caldav", "CalDAV calendar", "calendar", {true, true, false, false}},
    {"device", "This phone's calendars", "calendar", {false, false, false, true}},
    {"github", "GitHub", "forge", {false, false, false, false}},
    {"gitea", "Self-hosted Git forge", "forge", {true, true, false, false}},
    {"imap", "Mail (IMAP)", "mail", {true, false, true, false}},
    {"webdav", "WebDAV files", "files", {true, true, false, false}},
}};

// The pointer leads into a constant table, so callers may keep it.
const Surface* surfaceOf(std::string_view name) {
  for (const Surface& s : kSurfaces)
    if (s.name == name) return &s;
  return nullptr;
}

bool oneOf(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace

Value connectionDescriptors() {
  Value out = Value::array();
  for (const Connection& c : kConnections) {
    Value d = Value::object();
    d.set("kind", Value(c.kind));
    d.set("label", Value(c.label));
    d.set("category", Value(c.category));
    Value needs = Value::array();
    for (size_t i = 0; i < kAbilities.size(); ++i)
      if (c.needs[i]) needs.push(Value(kAbilities[i].name));
    d.set("needs", std::move(needs));
    out.push(std::move(d));
  }
  return out;
}

Result<Value> surfaceAbilities(std::string_view surface) {
  const Surface* s = surfaceOf(surface);
  if (!s) return Err{"connectionSurfaceAbilities: unknown surface " + std::string(surface)};
  Value out = Value::object();
  out.set("surface", Value(s->name));
  for (size_t i = 0; i < kAbilities.size(); ++i) out.set(kAbilities[i].name, Value(s->has[i]));
  return out;
}

// A connection is available when the surface has each ability it needs. For "caldav" on "android",
// corsFree is present and webdavMethods is not, so missing holds webdavMethods alone and the
// reason names just that one.
Result<Value> availability(std::string_view kind, std::string_view surface) {
  const Surface* s = surfaceOf(surface);
  if (!s) return Err{"connectionAvailability: unknown surface " + std::string(surface)};
  const Connection* c = nullptr;
  for (const Connection& k : kConnections)
    if (k.kind == kind) c = &k;
  if (!c) return Err{"connectionAvailability: unknown connection " + std::string(kind)};
  Value missing = Value::array();
  std::string why;
  for (size_t i = 0; i < kAbilities.size(); ++i)
    if (c->needs[i] && !s->has[i]) {
      missing.push(Value(kAbilities[i].name));
      why += std::string(why.empty() ? "" : "; ") + std::string(kAbilities[i].says);
    }
  Value out = Value::object();
  out.set("kind", Value(c->kind));
  out.set("surface", Value(s->name));
  // Read before missing is moved into the record at the end.
  out.set("available", Value(missing.as_array().empty()));
  if (!why.empty()) out.set("reason", Value(std::string(c->label) + " can't be connected here: it needs " + why + "."));
  out.set("missing", std::move(missing));
  return out;
}

Result<Value> identityContext(const Value& input) {
  if (!input.is_object()) return Err{"buildIdentityContext: expected a record"};
  // A null counts as not given; another kind of value that is not text is an error rather than
  // being passed over.
  for (std::string_view k : {"profileId", "userName", "deviceName", "platform"})
    if (const Value* v = json::get(input, k); v && !v->is_null() && !v->is_string())
      return Err{"buildIdentityContext: " + std::string(k) + " must be text"};
  Value out = Value::object();
  std::string fernName;
  if (const Value* f = json::get(input, "fern"); f && !f->is_null()) {
    if (!f->is_object()) return Err{"buildIdentityContext: fern must be a record"};
    // Trimmed before it is capped, so surrounding blanks do not use up the 100 bytes.
    fernName = capBytes(trimmed(stringAt(*f, "name")), 100);
    if (fernName.empty()) return Err{"buildIdentityContext: a fern needs a name"};
  }
  // An empty fernName can only mean that no fern was given, since a fern without a name was
  // refused above. The same test decides the fern flag.
  out.set("assistant", Value(fernName.empty() ? std::string("Oru") : fernName));
  out.set("fern", Value(!fernName.empty()));
  std::string user = capBytes(trimmed(stringAt(input, "userName")), 100);
  out.set("userName", user.empty() ? Value() : Value(user));
  std::string profile = stringAt(input, "profileId");
  // "human" is the id that creator reads as the user. Ids are capped but not trimmed, unlike the
  // names around them.
  out.set("profileId", Value(profile.empty() ? std::string("human") : capBytes(profile, 128)));
  std::string device = capBytes(trimmed(stringAt(input, "deviceName")), 100);
  // The platform is kept only beside a device name; on its own it is dropped.
  if (device.empty()) {
    out.set("device", Value());
  } else {
    Value d = Value::object();
    d.set("name", Value(device));
    std::string platform = capBytes(trimmed(stringAt(input, "platform")), 40);
    d.set("platform", platform.empty() ? Value() : Value(platform));
    out.set("device", std::move(d));
  }
  return out;
}

Result<std::string> identityAwarenessSection(std::optional<std::string_view> identity) {
  std::string plain = "You are Oru, the assistant built into Ferngrove. What you make in the user's workspace is marked as made by Oru.";
  if (!identity || identity->empty()) return plain;
  auto parsed = json::parse(*identity);
  if (!parsed.ok()) return Err{"buildIdentityAwarenessSection: " + parsed.error()};
  // A context buildIdentityContext made is taken as it is; anything else
  // is made into one first.
  const Value& given = parsed.value();
  // The type of fern tells the two forms apart: raw input has a record there, a finished context a
  // boolean. The boolean test also makes the as_bool calls below valid for a context taken as it
  // is.
  bool made = given.is_object() && json::getString(given, "assistant") && json::get(given, "fern") && json::get(given, "fern")->is_bool();
  Value c = given;
  if (!made) {
    auto ctx = identityContext(given);
    // Cuts off the inner function's prefix so that the message names one function. This relies on
    // each error of identityContext starting with exactly that text; substr throws if the message
    // is shorter than the prefix.
    if (!ctx.ok()) return Err{"buildIdentityAwarenessSection: " + ctx.error().substr(std::string("buildIdentityContext: ").size())};
    c = std::move(ctx).value();
  }
  std::string user = stringAt(c, "userName");
  std::string out = json::get(c, "fern")->as_bool()
                        ? "You are " + stringAt(c, "assistant") + ", one of " + (user.empty() ? std::string("the user") : user) +
                              "'s Ferns, working through Oru, the assistant built into Ferngrove."
                        : std::string("You are Oru, the assistant built into Ferngrove.");
  // The sentence for a fern has already named the user, so this one is added for plain Oru only.
  if (!user.empty() && !json::get(c, "fern")->as_bool()) out += " You work for " + user + ".";
  if (const Value* d = json::get(c, "device"); d && d->is_object()) {
    out += " You run on their device \"" + stringAt(*d, "name") + "\"";
    if (!stringAt(*d, "platform").empty()) out += " (" + stringAt(*d, "platform") + ")";
    out += ".";
  }
  out += " What you make in the user's workspace is marked as made by Oru.";
  return out;
}

Result<std::string> identityForVerification(const Value& identity) {
  if (!identity.is_object()) return Err{"formatIdentityForVerification: expected a record"};
  std::string hex;
  // Separators are dropped and letters raised to upper case, so "ab:cd" and "AB CD" come out the
  // same.
  for (char ch : stringAt(identity, "fingerprint")) {
    if (ch == ' ' || ch == ':') continue;
    if (!std::isxdigit(static_cast<unsigned char>(ch))) return Err{"formatIdentityForVerification: a fingerprint is hex digits"};
    hex += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  // Being a multiple of 4 makes each group printed below a full one.
  if (hex.size() < 32 || hex.size() > 128 || hex.size() % 4 != 0)
    return Err{"formatIdentityForVerification: a fingerprint has 32 to 128 hex digits, a multiple of 4"};
  std::string name = capBytes(trimmed(stringAt(identity, "displayName")), 100);
  std::string out = name.empty() ? std::string() : name + "\n";
  for (size_t i = 0; i < hex.size(); i += 4) {
    // i counts digits, so a line ends after 16 of them. 40 digits make ten groups, on lines of
    // four, four and two.
    if (i) out += (i % 16 == 0) ? "\n" : " ";
    out += hex.substr(i, 4);
  }
  return out;
}

Value creator(const Value& record, const Value& context) {
  std::string profile = stringAt(record, "profileId");
  Value out = Value::object();
  auto set = [&out](std::string_view who, std::string name) {
    out.set("creator", Value(who));
    out.set("name", Value(std::move(name)));
  };
  const Value* ferns = json::get(context, "ferns");
  std::string fern;
  // The scan runs through the whole list, so the last entry with this profileId gives the name. An
  // entry without a name leaves fern empty and the record falls through to the later cases.
  if (ferns && ferns->is_array())
    for (const Value& f : ferns->as_array())
      if (!profile.empty() && stringAt(f, "profileId") == profile) fern = stringAt(f, "name");
  // The order of the cases matters: an empty or "human" profile is the user even if a fern is
  // listed under it, and a listed fern comes before the built-in "oru".
  if (profile.empty() || profile == "human") {
    std::string user = stringAt(context, "userName");
    set("you", user.empty() ? std::string("You") : user);
  } else if (!fern.empty()) {
    set("fern", fern);
  } else if (profile == "oru") {
    set("oru", "Oru");
  } else {
    set("unknown", "Someone else");
  }
  std::string device = stringAt(record, "createdByDevice");
  // The device member is left out when the id is not in the list, so a reader can't take an
  // unknown device for a named one.
  if (const Value* devices = json::get(context, "devices"); devices && devices->is_array() && !device.empty())
    for (const Value& d : devices->as_array())
      if (stringAt(d, "deviceId") == device) out.set("device", Value(stringAt(d, "name")));
  return out;
}

Value relationship(const Value& person) {
  std::string words;
  for (char ch : stringAt(person, "relationship")) words += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::string_view found = "other";
  size_t i = 0;
  // The first word found in a list decides. "my sister's friend" splits into my, sister, s and
  // friend, and stops at sister with "family".
  while (i < words.size() && found == "other") {
    while (i < words.size() && !std::isalpha(static_cast<unsigned char>(words[i]))) ++i;
    size_t j = i;
    while (j < words.size() && std::isalpha(static_cast<unsigned char>(words[j]))) ++j;
    // When the text ends in characters other than letters, i and j both stand at its end and this
    // word is empty. It matches no list, and the loop then stops.
    std::string w = words.substr(i, j - i);
    if (w.size() > 3 && w.back() == 's') w.pop_back();
    if (oneOf(w, {"family", "mother", "father", "mum", "mom", "dad", "parent", "brother", "sister", "sibling", "son", "daughter",
                  "child", "children", "kid", "wife", "husband", "spouse", "partner", "aunt", "uncle", "cousin", "niece", "nephew",
                  "grandmother", "grandfather", "grandparent", "grandma", "grandpa", "grandchild", "grandson", "granddaughter"}))
      found = "family";
    else if (oneOf(w, {"friend", "bestie", "buddy", "pal", "mate", "neighbour", "neighbor", "flatmate", "roommate"}))
      found = "friends";
    else if (oneOf(w, {"colleague", "coworker", "boss", "manager", "client", "work", "team", "teammate", "employee", "employer", "office"}))
      found = "colleagues";
    i = j;
  }
  Value out = Value::object();
  out.set("relationship", Value(found));
  out.set("label", Value(found == "family" ? "Family" : found == "friends" ? "Friends" : found == "colleagues" ? "Colleagues" : "Other"));
  return out;
}

Result<Value> observe(const Value& context, const Value& observation) {
  if (!context.is_object()) return Err{"observeContext: the context must be a record"};
  // Works on a copy, so a later error leaves the caller's context as it was.
  Value out = context;
  // The record is rebuilt member by member without "observed", so the result lacks the key
  // altogether rather than holding a null.
  if (observation.is_null()) {
    Value kept = Value::object();
    for (const auto& [k, v] : context.as_object())
      if (k != "observed") kept.set(k, v);
    return kept;
  }
  if (!observation.is_object()) return Err{"observeContext: the observation must be a record or null"};
  std::string screen = stringAt(observation, "screen");
  // The empty test matters because all_of is true for an empty text.
  if (screen.empty() || screen.size() > 64 ||
      !std::all_of(screen.begin(), screen.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-' || c == '/'; }))
    return Err{"observeContext: screen must be a screen's name (a-z, '-', '/')"};
  Value o = Value::object();
  o.set("screen", Value(screen));
  if (std::string title = capBytes(trimmed(stringAt(observation, "title")), 200); !title.empty()) o.set("title", Value(title));
  if (std::string fileId = stringAt(observation, "fileId"); !fileId.empty()) {
    // Refused rather than cut like the title, since a shortened id would no longer name the same
    // file.
    if (fileId.size() > 128) return Err{"observeContext: fileId is longer than 128 bytes"};
    o.set("fileId", Value(fileId));
  }
  // Trimming only decides whether anything is selected. The selection is stored with its own
  // blanks and line breaks.
  if (const Value* sel = json::getString(observation, "selection"); sel && !trimmed(sel->as_string()).empty()) {
    bool cut = false;
    o.set("selection", Value(capBytes(sel->as_string(), kMaxSelection, &cut)));
    if (cut) o.set("selectionCut", Value(true));
  }
  out.set("observed", std::move(o));
  return out;
}

Result<Value> wakeReading(const Value& state, const Value& options, std::optional<std::string_view> notes,
                          std::optional<std::string_view> guidance) {
  if (!state.is_object()) return Err{"wakeReading: the state must be a record"};
  std::string slot = stringAt(state, "slot");
  // YYYY-MM-DDTHH:MM is exactly 16 characters, with "-" at index 4 and "T" at index 10. The length
  // is tested first so that both indexes exist.
  if (slot.size() < 16 || slot[4] != '-' || slot[10] != 'T') return Err{"wakeReading: the slot must be an ISO time"};
  std::string last = stringAt(state, "lastWokenAt");
  // ISO times written in the same form sort as text in time order, so no parsing is needed. An
  // equal slot counts as woken already.
  if (!last.empty() && last >= slot) return Err{"wakeReading: this slot was woken already"};
  // An option can lower the cap but not raise it. A missing or negative number gives the cap
  // itself, while 0 is honoured.
  auto limit = [&options](std::string_view k, size_t cap) -> size_t {
    const Value* v = json::get(options, k);
    auto n = v ? json::safeInteger(*v) : std::nullopt;
    return n && *n >= 0 ? std::min(size_t(*n), cap) : cap;
  };
  Value out = Value::object();
  out.set("wake", Value(true));
  out.set("slot", Value(slot));
  Value truncated = Value::array();
  // Adds one text to the result and, if it was shortened, its key to truncated. With a cap of 0
  // the text is left out yet its key is still listed, so the reader learns that there was
  // something.
  auto take = [&](std::string_view key, std::optional<std::string_view> text, size_t cap) {
    if (!text) return;
    std::string t(*text);
    size_t a = t.find_first_not_of(" \t\r\n");
    // Must return before the substr below, which needs a valid start.
    if (a == std::string::npos) return;
    t = t.substr(a, t.find_last_not_of(" \t\r\n") - a + 1);
    bool cut = false;
    t = capBytes(std::move(t), cap, &cut);
    // The cut may have landed just after a blank, so the end is trimmed again. If nothing is left,
    // npos + 1 wraps to 0 and the whole text is erased.
    t.erase(t.find_last_not_of(" \t\r\n") + 1);
    if (!t.empty()) out.set(key, Value(std::move(t)));
    if (cut) truncated.push(Value(key));
  };
  take("notesToSelf", notes, limit("maxNotes", prompt::kMaxNotes));
  take("wakeGuidance", guidance, limit("maxGuidance", prompt::kMaxGuidance));
  out.set("truncated", std::move(truncated));
  return out;
}

Result<std::string> briefingRequest(std::string_view requestId, std::string_view briefing) {
  if (!text::idChars(requestId)) return Err{"turnBriefingRequest: no request id"};
  Value body = Value::object();
  body.set("v", Value(1));
  body.set("requestId", Value(requestId));
  bool cut = false;
  // A briefing that is too long is shortened and the request still goes out; the cut member tells
  // the receiver.
  body.set("briefing", Value(capUnits(briefing, kMaxBriefing, &cut)));
  body.set("cut", Value(cut));
  return json::stringify(body);
}

Value applyBriefing(std::string_view text) {
  // Failures come back as a value with ok false, not as an Err, so callers must look at ok.
  auto fail = [](std::string why) {
    Value r = Value::object();
    r.set("ok", Value(false));
    r.set("error", Value("applyTurnBriefing: " + why));
    return r;
  };
  auto parsed = json::parse(text);
  if (!parsed.ok()) return fail("not JSON");
  const Value& b = parsed.value();
  if (!b.is_object()) return fail("the briefing must be an object");
  const Value* v = json::get(b, "v");
  auto version = v ? json::safeInteger(*v) : std::nullopt;
  if (!version || *version != 1) return fail("unknown version");
  std::string id = stringAt(b, "requestId");
  if (!text::idChars(id)) return fail("no request id");
  const Value* brief = json::get(b, "briefing");
  if (!brief || !brief->is_string()) return fail("the briefing is text");
  bool cut = false;
  // capUnits serves as a measure here. A body from briefingRequest already keeps to the same
  // limit, so a cut means that the text came from elsewhere or was changed, and it is refused. The
  // message spells out 4000 and must follow kMaxBriefing.
  std::string kept = capUnits(brief->as_string(), kMaxBriefing, &cut);
  if (cut) return fail("the briefing is longer than 4000 characters");
  Value out = Value::object();
  out.set("ok", Value(true));
  out.set("requestId", Value(id));
  out.set("briefing", Value(kept));
  return out;
}

}  // namespace fg::oru::context
