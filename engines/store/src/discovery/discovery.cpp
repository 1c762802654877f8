/*
 * Cleans and merges the records behind followed feeds: preferences, subscriptions, their items and
 * the digests of stories. The put and upsert functions take the stored record and an incoming one,
 * check identity, pass texts through decodeEntities and addresses through webUrl, and return the
 * whole record to write. Ids follow from what makes a record the same, so a repeated fetch lands
 * on the record already there. markSeen and markImported record what the user did with an item,
 * which upsertItem leaves alone; queryItems and planPrune read those marks to filter items and to
 * choose which may go.
 */
#include "discovery/discovery.hpp"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "workspace_common.hpp"

namespace fg::store::discovery {
namespace {

using workspace::idOf;
using workspace::isDeleted;
using workspace::textField;

// Matched exactly, case included. A subscription's kind is part of its derived id, so renaming one
// here would cut stored subscriptions off from the ids computed for them.
constexpr std::string_view kKinds[] = {"podcast", "rss", "paper-feed", "release-feed", "music",
                                       "sports", "show-releases", "youtube-channel", "author"};
// In the order of the day, and index for index with kDefaultHours; putPreferences relies on that
// order when it checks that the hours rise.
constexpr std::string_view kSlots[] = {"morning", "afternoon", "evening"};
constexpr int kDefaultHours[] = {6, 12, 18};
// These limits count bytes, not characters. A longer address is refused, a longer title or summary
// is cut.
constexpr size_t kMaxUrl = 4096;
constexpr size_t kMaxTitle = 1000;
constexpr size_t kMaxSummary = 100000;
constexpr size_t kMaxStories = 200;

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower isn't defined for negative values, which a plain char can hold for bytes of 0x80 and
  // above, hence the cast.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  // Without this return, text made up of white space would give npos to substr, which throws.
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// Runs of white space as one space, for titles.
std::string oneLine(std::string_view s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      space = true;
      continue;
    }
    // The space is written only once another character follows, so leading and trailing white
    // space vanish: " a \n b " becomes "a b".
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// At most `max` bytes, never splitting a UTF-8 sequence.
std::string clip(std::string s, size_t max) {
  if (s.size() <= max) return s;
  // s[n] is the first byte to be cut off; while it is a continuation byte the cut would fall
  // inside a character, so it moves back. A two-byte character clipped to 1 byte leaves an empty
  // text.
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s;
}

void appendUtf8(std::string& out, uint32_t cp) {
  // Zero, surrogates and values past the end of Unicode have no valid place in the text and become
  // the replacement character U+FFFD. For the rest, 0x2014 takes the three-byte branch and gives
  // E2 80 94.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

struct Named {
  std::string_view name;
  uint32_t cp;
};
// Names are matched with their case. One that isn't listed stays in the text as it was written,
// ampersand included.
constexpr Named kNamed[] = {{"amp", '&'},      {"lt", '<'},        {"gt", '>'},       {"quot", '"'},
                            {"apos", '\''},    {"rsquo", 0x2019},  {"lsquo", 0x2018}, {"rdquo", 0x201D},
                            {"ldquo", 0x201C}, {"mdash", 0x2014},  {"ndash", 0x2013}, {"hellip", 0x2026},
                            {"nbsp", 0x00A0}};

// "#8212;", "#x2014;" or a known name and ";" at `s`; the code point and the
// length read, or nothing.
std::optional<std::pair<uint32_t, size_t>> reference(std::string_view s) {
  size_t semi = s.find(';');
  // The bound keeps a stray "&" in prose from pairing with a semicolon far behind it: at most 10
  // characters may stand before the semicolon.
  if (semi == std::string_view::npos || semi == 0 || semi > 10) return std::nullopt;
  std::string_view body = s.substr(0, semi);
  if (body[0] == '#') {
    bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
    std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty()) return std::nullopt;
    uint32_t cp = 0;
    for (char c : digits) {
      int d = hex ? (std::isxdigit(static_cast<unsigned char>(c)) ? (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10)) : -1)
                  : (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : -1);
      if (d < 0) return std::nullopt;
      cp = cp * (hex ? 16 : 10) + uint32_t(d);
      // Holding the value just past the last code point keeps a long run of digits from wrapping
      // around to a valid one; even 0x110000 times 16 fits in 32 bits. appendUtf8 then writes
      // U+FFFD.
      if (cp > 0x10FFFF) cp = 0x110000;
    }
    // The length includes the semicolon but not the "&": "#8212;" gives 8212 and 6.
    return std::make_pair(cp, semi + 1);
  }
  for (const auto& n : kNamed)
    if (n.name == body) return std::make_pair(n.cp, semi + 1);
  return std::nullopt;
}

// An identifier from the parts that make a record the same record: the
// first half of their SHA-256, in hex.
std::string digestId(std::string_view prefix, std::initializer_list<std::string_view> parts) {
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  for (auto p : parts) {
    crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(p.data()), p.size());
    // A zero byte closes each part, so "ab" with "c" and "a" with "bc" hash differently.
    const unsigned char sep = 0;
    crypto_hash_sha256_update(&st, &sep, 1);
  }
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&st, out);
  static const char* hex = "0123456789abcdef";
  std::string id(prefix);
  // 16 of the 32 bytes give 32 hex digits after the prefix. Stored ids were made this way, so a
  // change in length, order of parts or separator would make known feeds and items look new.
  for (int i = 0; i < 16; ++i) {
    id += hex[out[i] >> 4];
    id += hex[out[i] & 15];
  }
  return id;
}

// The same feed however its address was written: scheme and host in lower
// case, no default port, no fragment.
std::string feedKey(const std::string& url) {
  size_t scheme = url.find("://");
  // The search starts behind "://", or its slashes would be taken for the end of the host. The
  // address is expected to have passed webUrl.
  size_t hostEnd = url.find_first_of("/?#", scheme + 3);
  // Path and query keep their case, since servers may tell "/Feed" from "/feed".
  std::string head = lower(url.substr(0, hostEnd));
  std::string rest = hostEnd == std::string::npos ? "/" : url.substr(hostEnd);
  // Each default port is dropped only with its own scheme; port 80 under https is a different
  // place and stays.
  if (head.size() > 3 && head.compare(head.size() - 3, 3, ":80") == 0 && head.rfind("http://", 0) == 0)
    head.resize(head.size() - 3);
  if (head.size() > 4 && head.compare(head.size() - 4, 4, ":443") == 0 && head.rfind("https://", 0) == 0)
    head.resize(head.size() - 4);
  if (size_t hash = rest.find('#'); hash != std::string::npos) rest.resize(hash);
  // Comes after the fragment is cut, which can leave nothing. A bare host, "#top" and "/" all end
  // as "/", and "?x=1" becomes "/?x=1".
  if (rest.empty() || rest[0] == '?') rest = "/" + rest;
  return head + rest;
}

// Missing, not a text and refused by webUrl all read as null, so a bad optional link never fails
// the whole record.
Value urlOrNull(const Value* v) {
  if (!v || !v->is_string()) return Value();
  std::string u = webUrl(v->as_string());
  return u.empty() ? Value() : Value(u);
}

// An ISO time as the page writes it ("2026-01-02T03:04:05.000Z", seconds
// and fraction optional); anything else reads as unknown.
bool isoTime(std::string_view s) {
  auto digits = [&](size_t at, size_t n) {
    if (s.size() < at + n) return false;
    for (size_t i = at; i < at + n; ++i)
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
  };
  // 17 bytes is the form that ends with the minutes and "Z". Fixed positions and the UTC ending
  // are what let queryItems and planPrune compare times as plain text.
  if (s.size() < 17 || s.size() > 30 || !digits(0, 4) || s[4] != '-' || !digits(5, 2) || s[7] != '-' ||
      !digits(8, 2) || s[10] != 'T' || !digits(11, 2) || s[13] != ':' || !digits(14, 2) || s.back() != 'Z')
    return false;
  int month = (s[5] - '0') * 10 + (s[6] - '0'), day = (s[8] - '0') * 10 + (s[9] - '0');
  int hour = (s[11] - '0') * 10 + (s[12] - '0'), minute = (s[14] - '0') * 10 + (s[15] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour < 24 && minute < 60;
}

Value timeOrNull(const Value* v) {
  return v && v->is_string() && isoTime(v->as_string()) ? Value(v->as_string()) : Value();
}

// Decodes first, so that spaces written as references are trimmed too, and clips last, so that the
// limit applies to the text as stored. A text with nothing left becomes null.
Value decodedOrNull(const Value* v, size_t max) {
  if (!v || !v->is_string()) return Value();
  std::string t = trim(decodeEntities(v->as_string()));
  return t.empty() ? Value() : Value(clip(std::move(t), max));
}

const Value* field(const Value& rec, std::string_view key) { return json::get(rec, key); }

Status object(const Value& v, std::string_view what) {
  if (!v.is_object()) return Err{std::string(what) + ": expected a record"};
  return wasm::okStatus();
}

int slotIndex(std::string_view slot) {
  for (int i = 0; i < 3; ++i)
    if (kSlots[i] == slot) return i;
  return -1;
}

}  // namespace

bool validKind(std::string_view kind) {
  return std::find(std::begin(kKinds), std::end(kKinds), kind) != std::end(kKinds);
}

// Returns the trimmed address with its spelling kept, or an empty text when it isn't a usable web
// address. Callers test for empty instead of handling an error.
std::string webUrl(std::string_view raw) {
  std::string u = trim(raw);
  if (u.size() > kMaxUrl) return {};
  std::string l = lower(u.substr(0, 8));
  // start is the length of the scheme, with 0 for no match; the scheme may be written in any case.
  size_t start = l.rfind("https://", 0) == 0 ? 8 : l.rfind("http://", 0) == 0 ? 7 : 0;
  if (start == 0 || u.size() == start) return {};
  // No white space or controls inside: the address goes into Markdown as is.
  for (char c : u)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return {};
  size_t hostEnd = u.find_first_of("/?#", start);
  std::string_view host = std::string_view(u).substr(start, hostEnd == std::string::npos ? std::string::npos : hostEnd - start);
  // An "@" before the path means user details in front of the host, and such an address is
  // refused. One later on, in a path or query, is fine.
  if (host.empty() || host.find('@') != std::string_view::npos) return {};
  return u;
}

std::string decodeEntities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      if (auto ref = reference(text.substr(i + 1))) {
        appendUtf8(out, ref->first);
        // Moves to the semicolon, and the loop's own step goes past it. The result isn't scanned
        // again, so "&amp;lt;" becomes "&lt;" and not "<".
        i += ref->second;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Accepts a clock text or an object with startHour. Minutes are checked but dropped, so "06:30"
// gives 6; "24:00" and "6:00" give none.
std::optional<int> slotStartHour(const Value& v) {
  if (v.is_string()) {
    const std::string& s = v.as_string();
    if (s.size() != 5 || s[2] != ':' || !std::isdigit(static_cast<unsigned char>(s[0])) ||
        !std::isdigit(static_cast<unsigned char>(s[1])) || !std::isdigit(static_cast<unsigned char>(s[3])) ||
        !std::isdigit(static_cast<unsigned char>(s[4])))
      return std::nullopt;
    int h = (s[0] - '0') * 10 + (s[1] - '0'), m = (s[3] - '0') * 10 + (s[4] - '0');
    if (h > 23 || m > 59) return std::nullopt;
    return h;
  }
  if (const Value* h = json::get(v, "startHour")) {
    auto n = json::safeInteger(*h);
    if (n && *n >= 0 && *n <= 23) return int(*n);
  }
  return std::nullopt;
}

Value defaultPreferences() {
  Value p = Value::object();
  // A fixed id makes this a single record, which putPreferences sets again whatever the input
  // says.
  p.set("id", Value(kPreferencesId));
  p.set("interests", Value::array());
  p.set("sources", Value::array());
  p.set("location", Value());
  Value schedule = Value::object();
  for (int i = 0; i < 3; ++i) {
    Value slot = Value::object();
    slot.set("startHour", Value(kDefaultHours[i]));
    schedule.set(kSlots[i], std::move(slot));
  }
  p.set("schedule", std::move(schedule));
  return p;
}

// A field absent from the incoming record keeps its stored value; a list that is present replaces
// the stored one as a whole.
Result<Value> putPreferences(const Value& existing, const Value& incoming) {
  FG_WASM_CHECK(object(incoming, "V2DiscoverPreferences"));
  Value out = existing.is_object() ? existing : defaultPreferences();
  out.set("id", Value(kPreferencesId));
  for (std::string_view list : {"interests", "sources"}) {
    const Value* v = field(incoming, list);
    if (!v) continue;
    if (!v->is_array()) return code("v2_discovery_preferences_invalid", std::string(list) + " must be a list of texts");
    std::vector<std::string> items;
    for (const Value& e : v->as_array()) {
      if (!e.is_string()) return code("v2_discovery_preferences_invalid", std::string(list) + " must be a list of texts");
      items.push_back(trim(e.as_string()));
    }
    out.set(list, textList(workspace::uniqueIds(std::move(items))));
  }
  if (const Value* loc = field(incoming, "location")) {
    if (!loc->is_null() && !loc->is_object() && !loc->is_string())
      return code("v2_discovery_preferences_invalid", "location must be a place or null");
    // Null is a value here: it clears the stored place, while leaving the field out keeps it.
    out.set("location", *loc);
  }
  // stored points into out, so out mustn't be changed until the new schedule is complete.
  const Value* stored = field(out, "schedule");
  const Value* given = field(incoming, "schedule");
  if (given && !given->is_object()) return code("v2_discovery_schedule_invalid");
  Value schedule = Value::object();
  // Starting at -1 allows midnight, hour 0, for the first slot.
  int last = -1;
  for (int i = 0; i < 3; ++i) {
    const Value* v = given ? field(*given, kSlots[i]) : nullptr;
    // Each slot falls back from the incoming hour to the stored one and then to the default. With
    // 6, 12 and 18 stored, sending only evening 20 gives 6, 12 and 20, while sending only morning
    // 13 fails, as afternoon is still 12.
    if (!v && stored) v = field(*stored, kSlots[i]);
    std::optional<int> hour = v ? slotStartHour(*v) : std::optional<int>(kDefaultHours[i]);
    if (!hour) return code("v2_discovery_schedule_invalid", std::string(kSlots[i]));
    // Slots follow each other through the day, or "Now" would be two of them.
    if (*hour <= last) return code("v2_discovery_schedule_order");
    last = *hour;
    Value slot = Value::object();
    slot.set("startHour", Value(*hour));
    schedule.set(kSlots[i], std::move(slot));
  }
  out.set("schedule", std::move(schedule));
  if (const Value* u = field(incoming, "updatedAt"); u && u->is_string()) out.set("updatedAt", *u);
  return out;
}

// Follows a feed or updates one already followed. With a stored record the input may leave out
// kind, feed address and title, which are then taken from it.
Result<Value> putSubscription(const Value& existing, const Value& incoming, std::string_view now) {
  Reader r(incoming, "V2DiscoverySubscription",
           {"id", "profileId", "kind", "title", "feedUrl", "siteUrl", "imageUrl", "description", "author",
            "surfaces", "pinned", "createdAt", "updatedAt", "deleted", "deletedAt"});
  std::string kind = r.text("kind", existing.is_object() ? textField(existing, "kind") : std::string_view());
  std::string feedRaw = r.text("feedUrl", existing.is_object() ? textField(existing, "feedUrl") : std::string_view());
  FG_WASM_CHECK(r.status());
  if (!validKind(kind)) return code("v2_discovery_subscription_kind_invalid", kind);
  std::string feedUrl = webUrl(feedRaw);
  if (feedUrl.empty()) return code("v2_discovery_feed_url_invalid");
  std::string id = r.text("id", "");
  // The stored id wins over a derived one, so a record that was given its own id keeps it on later
  // updates.
  if (id.empty()) id = existing.is_object() && !idOf(existing).empty() ? std::string(idOf(existing)) : digestId("sub-", {kind, feedKey(feedUrl)});
  if (existing.is_object()) {
    if (idOf(existing) != id) return code("v2_discovery_subscription_identity_collision");
    // Kind and feed are the subscription's identity and can't be changed by an update. Another
    // spelling of the same address is accepted and replaces the stored one, because the keys are
    // compared and not the texts.
    if (textField(existing, "kind") != kind || feedKey(webUrl(textField(existing, "feedUrl"))) != feedKey(feedUrl))
      return code("v2_discovery_subscription_identity_collision");
  }
  Value out = existing.is_object() ? existing : Value::object();
  out.set("id", Value(id));
  out.set("kind", Value(kind));
  out.set("feedUrl", Value(feedUrl));
  const Value* titleIn = field(incoming, "title");
  // A title given as text is used even when it is blank, and then fails below; only a missing one
  // falls back to the stored title.
  std::string title = titleIn && titleIn->is_string() ? oneLine(decodeEntities(titleIn->as_string()))
                                                      : std::string(textField(existing, "title"));
  if (title.empty()) return code("v2_discovery_subscription_title_required");
  out.set("title", Value(clip(title, kMaxTitle)));
  // A given value overwrites, with null when it isn't a web address. When nothing is given and
  // nothing stored, null is written so that readers find the field present.
  for (std::string_view k : {"siteUrl", "imageUrl"})
    if (field(incoming, k) || !field(out, k)) out.set(k, urlOrNull(field(incoming, k)));
  for (std::string_view k : {"description", "author"})
    if (field(incoming, k) || !field(out, k)) out.set(k, decodedOrNull(field(incoming, k), kMaxSummary));
  if (const Value* p = field(incoming, "profileId"); p && p->is_string()) out.set("profileId", *p);
  if (const Value* s = field(incoming, "surfaces")) {
    if (!s->is_array()) return code("v2_discovery_subscription_surfaces_invalid");
    std::vector<std::string> names;
    for (const Value& e : s->as_array()) {
      if (!e.is_string()) return code("v2_discovery_subscription_surfaces_invalid");
      names.push_back(e.as_string());
    }
    out.set("surfaces", textList(workspace::uniqueIds(std::move(names))));
  } else if (!field(out, "surfaces") || !field(out, "surfaces")->is_array()) {
    // These defaults apply when neither record holds a list. An empty list that was given or
    // stored is respected.
    Value s = Value::array();
    s.push(Value("today"));
    if (kind == "podcast") s.push(Value("listen"));
    out.set("surfaces", std::move(s));
  }
  if (const Value* p = field(incoming, "pinned")) {
    if (!p->is_bool()) return code("v2_discovery_subscription_pinned_invalid");
    out.set("pinned", *p);
  } else if (!field(out, "pinned")) {
    out.set("pinned", Value(false));
  }
  // Kept from the first time on, whereas updatedAt moves with each call.
  if (!field(out, "createdAt") || !field(out, "createdAt")->is_string()) out.set("createdAt", Value(now));
  out.set("updatedAt", Value(now));
  // Following again brings an unsubscribed feed back.
  out.set("deleted", Value(false));
  out.set("deletedAt", Value());
  return out;
}

// Takes an item as the feed now gives it. Unlike putSubscription, a content field missing from the
// input becomes null and doesn't keep its stored value.
Result<Value> upsertItem(const Value& existing, const Value& incoming) {
  Reader r(incoming, "V2DiscoverySubscriptionItem",
           {"id", "subscriptionId", "guid", "title", "url", "summary", "imageUrl", "publishedAt", "enclosure",
            "duration", "author", "seenAt", "importedFileId", "updatedAt", "createdAt", "deleted"});
  std::string sub = r.text("subscriptionId");
  std::string guid = trim(r.text("guid", ""));
  FG_WASM_CHECK(r.status());
  if (sub.empty()) return code("v2_discovery_item_subscription_required");
  Value title = decodedOrNull(field(incoming, "title"), kMaxTitle);
  if (!title.is_null()) title = Value(oneLine(title.as_string()));
  Value url = urlOrNull(field(incoming, "url"));
  // The feed's own guid comes first, then the link, then the title. An item known only by its
  // title therefore becomes a new one when the title is edited.
  std::string key = !guid.empty() ? guid : !url.is_null() ? url.as_string() : title.is_null() ? "" : title.as_string();
  if (key.empty()) return code("v2_discovery_item_identity_required");
  // The subscription is part of the hash, so two feeds that use the same guid get separate items.
  std::string id = digestId("item-", {sub, key});
  if (const Value* given = field(incoming, "id"); given && given->is_string() && !given->as_string().empty())
    id = given->as_string();
  // Guards against writing one item over another when the caller pairs the wrong stored record
  // with the input.
  if (existing.is_object() && (idOf(existing) != id || textField(existing, "subscriptionId") != sub))
    return code("v2_discovery_item_identity_collision");

  Value out = existing.is_object() ? existing : Value::object();
  out.set("id", Value(id));
  out.set("subscriptionId", Value(sub));
  // Stores the key that was used, so an item without a guid carries its link or title here, and
  // passing the record in again leads to the same id.
  out.set("guid", Value(key));
  out.set("title", title.is_null() ? Value("") : title);
  out.set("url", url);
  out.set("summary", decodedOrNull(field(incoming, "summary"), kMaxSummary));
  out.set("author", decodedOrNull(field(incoming, "author"), kMaxTitle));
  out.set("imageUrl", urlOrNull(field(incoming, "imageUrl")));
  out.set("publishedAt", timeOrNull(field(incoming, "publishedAt")));
  Value enclosure;
  if (const Value* e = field(incoming, "enclosure"); e && e->is_object()) {
    // An enclosure without a usable address has nothing to play or load, so the whole of it stays
    // null. A bad type or length costs only that field.
    Value eu = urlOrNull(field(*e, "url"));
    if (!eu.is_null()) {
      enclosure = Value::object();
      enclosure.set("url", eu);
      const Value* type = json::getString(*e, "type");
      enclosure.set("type", type ? Value(clip(trim(type->as_string()), 200)) : Value());
      const Value* len = field(*e, "length");
      auto n = len ? json::safeInteger(*len) : std::nullopt;
      enclosure.set("length", n && *n >= 0 ? Value(*n) : Value());
    }
  }
  out.set("enclosure", enclosure);
  const Value* dur = field(incoming, "duration");
  // Negative numbers and values that aren't numbers become null.
  out.set("duration", dur && dur->is_number() && dur->as_double() >= 0 ? *dur : Value());
  // What this device did with the item stays as it was.
  for (std::string_view k : {"seenAt", "importedFileId"})
    if (!field(out, k)) out.set(k, Value());
  if (const Value* u = field(incoming, "updatedAt"); u && u->is_string()) {
    out.set("updatedAt", *u);
    if (!field(out, "createdAt")) out.set("createdAt", *u);
  }
  // An item that appears in the feed again comes back even if it had been deleted, with its seenAt
  // and importedFileId intact.
  out.set("deleted", Value(false));
  return out;
}

// Needs a stored item. The first time of seeing is kept, so calling it again moves only updatedAt.
Result<Value> markSeen(const Value& existing, std::string_view now) {
  FG_WASM_CHECK(workspace::stored(existing, "V2DiscoverySubscriptionItem"));
  Value out = existing;
  if (!json::getString(out, "seenAt")) out.set("seenAt", Value(now));
  out.set("updatedAt", Value(now));
  return out;
}

// Takes the item from the input when one is given, so it can be imported before it was ever
// stored; otherwise it works on the stored item alone.
Result<Value> markImported(const Value& existing, const Value& incoming, std::string_view fileId, std::string_view now) {
  if (fileId.empty()) return code("v2_discovery_item_file_required");
  Value out;
  if (incoming.is_object()) {
    FG_WASM_TRY(merged, upsertItem(existing, incoming));
    out = std::move(merged);
  } else {
    FG_WASM_CHECK(workspace::stored(existing, "V2DiscoverySubscriptionItem"));
    out = existing;
  }
  // An item goes into the library once; the first note stays its note.
  if (!json::getString(out, "importedFileId")) out.set("importedFileId", Value(fileId));
  // Importing an item counts as having seen it, which also takes it out of unseen queries.
  if (!json::getString(out, "seenAt")) out.set("seenAt", Value(now));
  out.set("updatedAt", Value(now));
  if (!json::getString(out, "createdAt")) out.set("createdAt", Value(now));
  return out;
}

// Works out which of a subscription's items can go and returns their ids; the caller does the
// removing. Items with an importedFileId are never listed.
Result<Value> planPrune(std::string_view subscriptionId, const Value& records) {
  FG_WASM_CHECK(workspace::storedList(records, "V2Discovery records"));
  bool live = false;
  std::vector<const Value*> items;
  for (const Value& r : records.as_array()) {
    // The list mixes subscriptions with items, and a subscription is told apart by having no
    // subscriptionId. If it is deleted or not in the list, live stays false and its items go, seen
    // or not.
    if (idOf(r) == subscriptionId && !field(r, "subscriptionId")) live = !isDeleted(r);
    else if (textField(r, "subscriptionId") == subscriptionId && !isDeleted(r)) items.push_back(&r);
  }
  Value remove = Value::array();
  if (!live) {
    for (const Value* i : items)
      if (!json::getString(*i, "importedFileId")) remove.push(Value(idOf(*i)));
  } else if (items.size() > kMaxItemsKept) {
    // Newest first by time text, with ties left in the order of the list, so the index from
    // kMaxItemsKept on covers the oldest.
    std::stable_sort(items.begin(), items.end(), [](const Value* a, const Value* b) {
      return textField(*a, "publishedAt") > textField(*b, "publishedAt");
    });
    // Unseen and imported items past the limit stay, so more than kMaxItemsKept can remain. With 5
    // over the limit, of which 2 are unseen and 1 more is imported, 2 are removed.
    for (size_t k = kMaxItemsKept; k < items.size(); ++k)
      if (!json::getString(*items[k], "importedFileId") && json::getString(*items[k], "seenAt"))
        remove.push(Value(idOf(*items[k])));
  }
  Value plan = Value::object();
  plan.set("subscriptionId", Value(subscriptionId));
  plan.set("remove", std::move(remove));
  return plan;
}

Result<Value> queryItems(const Value& records, const Value& query) {
  FG_WASM_CHECK(workspace::storedList(records, "V2DiscoverySubscriptionItem list"));
  Reader q(query, "V2DiscoveryItemQuery", {"subscriptionId", "subscriptionIds", "unseen", "notImported", "since", "text", "limit"});
  std::optional<std::string> one = q.nullableText("subscriptionId");
  std::vector<std::string> many = q.texts("subscriptionIds");
  bool unseen = q.boolean("unseen", false), notImported = q.boolean("notImported", false);
  std::optional<std::string> since = q.nullableText("since");
  std::string text = lower(trim(q.text("text", "")));
  int64_t limit = q.integer("limit", 0);
  FG_WASM_CHECK(q.status());
  if (limit < 0) return code("v2_discovery_query_invalid", "limit must not be negative");
  // The single id joins the list, so an item of either matches. With neither given, items of all
  // subscriptions pass.
  if (one) many.push_back(*one);
  std::vector<const Value*> hits;
  for (const Value& r : records.as_array()) {
    if (isDeleted(r)) continue;
    std::string_view sub = textField(r, "subscriptionId");
    if (!many.empty() && std::find(many.begin(), many.end(), sub) == many.end()) continue;
    if (unseen && json::getString(r, "seenAt")) continue;
    if (notImported && json::getString(r, "importedFileId")) continue;
    // An item published exactly at since is included. One without a time can't be placed and is
    // left out whenever since is set.
    if (since && (!json::getString(r, "publishedAt") || textField(r, "publishedAt") < *since)) continue;
    // Finds the words as one piece of text in the title or the summary, without regard to case; it
    // doesn't match them one by one.
    if (!text.empty() && lower(textField(r, "title")).find(text) == std::string::npos &&
        lower(textField(r, "summary")).find(text) == std::string::npos)
      continue;
    hits.push_back(&r);
  }
  // Newest first; items without a time after every dated one.
  std::stable_sort(hits.begin(), hits.end(), [](const Value* a, const Value* b) {
    std::string_view pa = textField(*a, "publishedAt"), pb = textField(*b, "publishedAt");
    if (pa != pb) return pa > pb;
    // The id settles equal times, so the result doesn't depend on the order in which the records
    // came.
    return idOf(*a) < idOf(*b);
  });
  Value out = Value::array();
  for (const Value* h : hits) {
    // The limit is applied after sorting, so it keeps the newest hits. 0 means no limit.
    if (limit > 0 && int64_t(out.as_array().size()) >= limit) break;
    out.push(*h);
  }
  return out;
}

// Merges one digest for a date and slot. Stories are replaced as a whole when given, while saved
// is merged entry by entry.
Result<Value> putDigest(const Value& existing, const Value& incoming) {
  Reader r(incoming, "V2DiscoveryDigest", {"id", "date", "slot", "stories", "saved", "fetchedAt", "updatedAt", "createdAt", "deleted"});
  std::string date = r.text("date");
  std::string slot = r.text("slot");
  FG_WASM_CHECK(r.status());
  bool dateOk = date.size() == 10 && date[4] == '-' && date[7] == '-' &&
                std::all_of(date.begin(), date.end(), [](char c) { return c == '-' || std::isdigit(static_cast<unsigned char>(c)); });
  if (!dateOk) return code("v2_discovery_digest_date_invalid", date);
  if (slotIndex(slot) < 0) return code("v2_discovery_digest_slot_invalid", slot);
  // Date and slot make the id, so fetching the same slot again updates its digest instead of
  // adding a second.
  std::string id = date + ":" + slot;
  if (existing.is_object() && idOf(existing) != id) return code("v2_discovery_digest_identity_collision");
  Value out = existing.is_object() ? existing : Value::object();
  out.set("id", Value(id));
  out.set("date", Value(date));
  out.set("slot", Value(slot));
  if (const Value* list = field(incoming, "stories")) {
    if (!list->is_array()) return code("v2_discovery_digest_stories_invalid");
    Value stories = Value::array();
    for (const Value& s : list->as_array()) {
      // Counts the stories kept so far, so ones left out for lack of a title or link don't use up
      // the limit of 200.
      if (stories.as_array().size() >= kMaxStories) break;
      if (!s.is_object()) return code("v2_discovery_digest_stories_invalid");
      Value title = decodedOrNull(field(s, "title"), kMaxTitle);
      Value url = urlOrNull(field(s, "url"));
      // A story is something to read: without a title or a web link it is
      // left out.
      if (title.is_null() || url.is_null()) continue;
      Value story = Value::object();
      story.set("title", Value(oneLine(title.as_string())));
      Value summary = decodedOrNull(field(s, "summary"), kMaxSummary);
      story.set("summary", summary.is_null() ? Value("") : summary);
      story.set("url", url);
      story.set("imageUrl", urlOrNull(field(s, "imageUrl")));
      Value sources = Value::array();
      if (const Value* src = field(s, "sources"); src && src->is_array()) {
        for (const Value& one : src->as_array()) {
          Value su = urlOrNull(field(one, "url"));
          // A source that can't be linked to is dropped, but its story stays, if need be with an
          // empty list.
          if (su.is_null()) continue;
          Value entry = Value::object();
          Value name = decodedOrNull(field(one, "name"), kMaxTitle);
          const Value* adapter = json::getString(one, "adapter");
          entry.set("adapter", adapter ? Value(adapter->as_string()) : Value(""));
          // Falls back to the adapter's name and then to an empty text, so name is a text in every
          // entry.
          entry.set("name", name.is_null() ? (adapter ? Value(adapter->as_string()) : Value("")) : name);
          entry.set("url", su);
          sources.push(std::move(entry));
        }
      }
      story.set("sources", std::move(sources));
      stories.push(std::move(story));
    }
    out.set("stories", std::move(stories));
  } else if (!field(out, "stories")) {
    out.set("stories", Value::array());
  }
  // Where this device saved stories, by story address; a newer save of the
  // same story replaces the older.
  Value saved = existing.is_object() && field(existing, "saved") && field(existing, "saved")->is_object()
                    ? *field(existing, "saved") : Value::object();
  if (const Value* given = field(incoming, "saved")) {
    if (!given->is_object()) return code("v2_discovery_saved_story_invalid");
    for (const auto& m : given->as_object()) {
      // A save must point to a real result: a note or a bookmark, with the id of its file. One bad
      // entry fails the whole call, and the stored digest is unchanged because the work is done on
      // copies.
      std::string_view kind = textField(m.second, "kind");
      if ((kind != "note" && kind != "bookmark") || textField(m.second, "fileId").empty())
        return code("v2_discovery_saved_story_invalid", m.first);
      // Entries whose address isn't in the input remain, so a refresh that sends only new saves,
      // or none, loses nothing.
      saved.set(m.first, m.second);
    }
  }
  out.set("saved", std::move(saved));
  // Times are taken from the input when they are texts; otherwise the stored ones stay, as this
  // function has no clock of its own.
  for (std::string_view k : {"fetchedAt", "updatedAt", "createdAt"})
    if (const Value* t = field(incoming, k); t && t->is_string()) out.set(k, *t);
  out.set("deleted", Value(false));
  return out;
}

}  // namespace fg::store::discovery
