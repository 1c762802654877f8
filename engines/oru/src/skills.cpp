/*
 * Checks a signed list of skills, keeps a JSON state of what was accepted, and picks a skill for a
 * request. An envelope goes through accept, which has it verified, compares its sequence with the
 * state's and answers with a new state and the hashes whose bodies are still to be fetched. Each
 * fetched body then goes through install, which adds its hash to the state's "held" list, and
 * choose looks only at skills whose hash is there. The state holds hashes, not bodies, and is
 * passed in and returned rather than changed in place, so a caller must carry the returned one
 * into the next call.
 */
#include "skills.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "text.hpp"

namespace fg::oru::skills {
namespace {

std::string textOf(const Value& v, std::string_view k) {
  const Value* s = json::getString(v, k);
  return s ? s->as_string() : std::string();
}

// Writes lower case digits, the high half of a byte first, so 0xAF gives "af". isHex64 admits
// lower case only and checkBody compares the two as text, so the case must stay the same in all
// three.
std::string hex(const unsigned char* b, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[b[i] >> 4];
    out += digits[b[i] & 15];
  }
  return out;
}

std::string sha256(std::string_view data) {
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return hex(out, sizeof out);
}

// Every 4 characters give at most 3 bytes, and the extra 3 leave room for an incomplete last
// group: 88 characters get a buffer of 69, of which a signature fills 64. libsodium reports where
// it stopped reading, and anything left after that point makes the text invalid.
bool base64(std::string_view text, std::vector<unsigned char>& out) {
  out.assign(text.size() / 4 * 3 + 3, 0);
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return false;
  out.resize(len);
  return true;
}

bool isHex64(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Seconds since 1970 of "YYYY-MM-DDTHH:MM:SS…Z", or -1.
int64_t secondsOf(std::string_view iso) {
  // 20 is the length of the shortest accepted form, with the Z right after the seconds. Whatever
  // stands between the seconds and the closing Z is skipped, so fractions of a second are dropped.
  if (iso.size() < 20 || iso[4] != '-' || iso[7] != '-' || iso[10] != 'T' || iso[13] != ':' || iso[16] != ':' || iso.back() != 'Z') return -1;
  // A character that is not a digit gives -1, which the range checks below refuse along with
  // values that are too large.
  auto num = [&](size_t at, size_t n) {
    int64_t v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (iso[i] < '0' || iso[i] > '9') return int64_t(-1);
      v = v * 10 + (iso[i] - '0');
    }
    return v;
  };
  int64_t y = num(0, 4), m = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
  if (y < 0 || m < 1 || m > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60) return -1;
  int64_t days = text::daysFromCivil(y, m, d);
  return days * 86400 + h * 3600 + mi * 60 + s;
}

// The key also decides where the text goes: "ok" puts it under "error", as verify and checkBody
// answer, and "accepted" puts it under "reason".
Value fail(std::string_view key, std::string why) {
  Value out = Value::object();
  out.set(key, Value(false));
  out.set(key == "ok" ? "error" : "reason", Value(std::move(why)));
  return out;
}

// The payload's skills, checked; an error text when one is unsound.
std::string checkSkills(const Value& payload, Value& skills) {
  const Value* list = json::get(payload, "skills");
  if (!list || !list->is_array()) return "the envelope lists no skills";
  if (list->as_array().size() > kMaxSkills) return "the envelope lists more than 200 skills";
  std::vector<std::string> ids;
  skills = Value::array();
  for (const Value& s : list->as_array()) {
    std::string id = textOf(s, "id"), name = textOf(s, "name"), sum = textOf(s, "sha256");
    const Value* size = json::get(s, "size");
    // A size that is missing or not a safe integer becomes -1, so the one test for a negative
    // number below covers these cases too.
    int64_t bytes = size ? json::safeInteger(*size).value_or(-1) : -1;
    // Lengths are counted in bytes, and a size of exactly kMaxBody still passes. One bad skill
    // refuses the whole envelope; its id is added to the error when it has one.
    if (id.empty() || id.size() > 128 || name.empty() || name.size() > 200 || !isHex64(sum) || bytes < 0 || size_t(bytes) > kMaxBody)
      return "a skill of the envelope is unsound" + (id.empty() ? std::string() : " (" + id + ")");
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) return "the skill " + id + " is listed twice";
    ids.push_back(id);
    // Each skill is rebuilt from these five members, so anything else the payload carries does not
    // reach the state. A missing description becomes an empty text.
    Value k = Value::object();
    k.set("id", Value(id));
    k.set("name", Value(name));
    k.set("description", Value(textOf(s, "description")));
    k.set("sha256", Value(sum));
    k.set("size", Value(bytes));
    skills.push(std::move(k));
  }
  return {};
}

// Splits at every ASCII character that is not a letter or digit and lowers ASCII capitals: "Fix
// the PDF-Export" gives only "export". Bytes from 0x80 up count as word characters, which keeps
// UTF-8 letters whole, though their case is left alone and each of their bytes counts towards the
// four. Repeats are dropped, so a word scores once in choose.
std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::string w;
  auto end = [&] {
    // Four letters at least: "the" and "for" would match every skill.
    if (w.size() >= 4 && std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
    w.clear();
  };
  for (char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || static_cast<unsigned char>(c) >= 0x80) w += c;
    else if (c >= 'A' && c <= 'Z') w += char(c - 'A' + 'a');
    else end();
  }
  // The last word has no separator after it, so it is closed here.
  end();
  return out;
}

bool held(const Value& state, std::string_view sum) {
  const Value* h = json::get(state, "held");
  if (!h || !h->is_array()) return false;
  for (const Value& v : h->as_array())
    if (v.is_string() && v.as_string() == sum) return true;
  return false;
}

}  // namespace

Value verify(std::string_view envelope, const Value& keys) {
  // sodium_init returns 1 when the library is already set up, so calling it each time is fine and
  // only a negative result is a failure.
  if (sodium_init() < 0) return fail("ok", "skills envelope: the signature check could not start");
  auto parsed = json::parse(envelope);
  if (!parsed.ok() || !parsed.value().is_object()) return fail("ok", "skills envelope: not JSON");
  const Value& e = parsed.value();
  const Value* v = json::get(e, "v");
  if (!v || json::safeInteger(*v) != 1) return fail("ok", "skills envelope: unknown version");
  std::string keyId = textOf(e, "keyId"), payload = textOf(e, "payload");
  const Value* key = json::getString(keys, keyId);
  if (keyId.empty() || !key) return fail("ok", "skills envelope: signed by a key this app does not trust");
  std::vector<unsigned char> pk, sig;
  // The verify call below takes no length for the key or the signature, so both sizes must be
  // checked before it or it would read past a short buffer.
  if (!base64(key->as_string(), pk) || pk.size() != crypto_sign_PUBLICKEYBYTES) return fail("ok", "skills envelope: a trusted key is not a key");
  if (!base64(textOf(e, "signature"), sig) || sig.size() != crypto_sign_BYTES) return fail("ok", "skills envelope: no signature");
  if (crypto_sign_verify_detached(sig.data(), reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), pk.data()) != 0)
    return fail("ok", "skills envelope: the signature does not match");
  // The signature covers the payload's text byte for byte, so that text is parsed only after the
  // signature has matched, and never written out anew before the check.
  auto p = json::parse(payload);
  if (!p.ok() || !p.value().is_object()) return fail("ok", "skills envelope: the payload is not JSON");
  Value out = Value::object();
  out.set("ok", Value(true));
  out.set("keyId", Value(keyId));
  out.set("payload", p.value());
  return out;
}

// A state without a sequence counts as 0. With 7 held, 8 is accepted, while 7 again, anything
// lower and 7.5 are refused.
bool sequenceAccepted(const Value& state, double sequence) {
  const Value* s = json::get(state, "sequence");
  double have = s && s->is_number() ? s->as_double() : 0;
  return sequence == double(int64_t(sequence)) && sequence > have;
}

// An unreadable `now` is never due, and a retryAfter still ahead outweighs everything after it.
// Checked at 06:00:00, the state is not due at 11:59:59 (21599 seconds) but is at 12:00:00. A
// check that lies in the future also counts as due, so a clock set back does not hold up the next
// one.
bool refreshDue(const Value& state, std::string_view now) {
  int64_t t = secondsOf(now);
  if (t < 0) return false;
  int64_t retry = secondsOf(textOf(state, "retryAfter"));
  if (retry >= 0 && retry > t) return false;
  int64_t checked = secondsOf(textOf(state, "checkedAt"));
  return checked < 0 || t - checked >= kRefreshSeconds || checked > t;
}

Value accept(std::string_view envelope, const Value& keys, const Value& state, std::string_view now) {
  Value kept = state.is_object() ? state : Value::object();
  // The check time is recorded before anything can fail, so a refused envelope also starts a new
  // waiting period in refreshDue. The skills and hashes already held stay as they were.
  kept.set("checkedAt", Value(now));
  auto refuse = [&kept](std::string why) {
    Value out = fail("accepted", std::move(why));
    out.set("state", kept);
    return out;
  };
  Value v = verify(envelope, keys);
  if (!json::get(v, "ok")->as_bool()) return refuse(textOf(v, "error"));
  const Value& payload = *json::get(v, "payload");
  const Value* seq = json::get(payload, "sequence");
  auto n = seq ? json::safeInteger(*seq) : std::nullopt;
  if (!n || *n < 1) return refuse("skills envelope: no sequence");
  if (!sequenceAccepted(state, double(*n))) return refuse("skills envelope: not newer than the one held");
  Value skills;
  if (std::string e = checkSkills(payload, skills); !e.empty()) return refuse("skills envelope: " + e);
  // The new state starts empty rather than from the old one, so members not set here, such as
  // retryAfter and installedAt, end with the old envelope.
  Value next = Value::object();
  next.set("sequence", Value(*n));
  next.set("issuedAt", Value(textOf(payload, "issuedAt")));
  next.set("checkedAt", Value(now));
  next.set("skills", skills);
  // Bodies still listed stay held; the others are let go.
  Value stillHeld = Value::array(), fetch = Value::array();
  for (const Value& s : skills.as_array()) {
    std::string sum = textOf(s, "sha256");
    (held(state, sum) ? stillHeld : fetch).push(Value(sum));
  }
  next.set("held", std::move(stillHeld));
  Value out = Value::object();
  out.set("accepted", Value(true));
  out.set("state", std::move(next));
  out.set("fetch", std::move(fetch));
  return out;
}

Value checkBody(std::string_view body, const Value& skill) {
  if (sodium_init() < 0) return fail("ok", "skill body: the check could not start");
  const Value* size = json::get(skill, "size");
  int64_t bytes = size ? json::safeInteger(*size).value_or(-1) : -1;
  // The size is compared first, so a body of the wrong length is turned away without being hashed.
  if (bytes < 0 || size_t(bytes) != body.size()) return fail("ok", "skill body: not the size the envelope names");
  if (sha256(body) != textOf(skill, "sha256")) return fail("ok", "skill body: not the one the envelope names");
  Value out = Value::object();
  out.set("ok", Value(true));
  return out;
}

Result<Value> install(std::string_view body, const Value& state, std::string_view sum, std::string_view now) {
  const Value* skills = json::get(state, "skills");
  const Value* skill = nullptr;
  if (skills && skills->is_array())
    for (const Value& s : skills->as_array())
      if (textOf(s, "sha256") == sum) skill = &s;
  if (!skill) return wasm::Err{"installManagedSkills: the envelope held lists no such skill"};
  Value c = checkBody(body, *skill);
  if (!json::get(c, "ok")->as_bool()) return wasm::Err{"installManagedSkills: " + textOf(c, "error")};
  Value next = state;
  // Installing the same body again adds no second entry to "held"; it only renews installedAt.
  if (!held(state, sum)) {
    Value h = json::get(state, "held") && json::get(state, "held")->is_array() ? *json::get(state, "held") : Value::array();
    h.push(Value(sum));
    next.set("held", std::move(h));
  }
  next.set("installedAt", Value(now));
  return next;
}

Value choose(const Value& state, std::string_view request) {
  const Value* skills = json::get(state, "skills");
  if (!skills || !skills->is_array()) return Value();
  std::vector<std::string> asked = words(request);
  const Value* best = nullptr;
  size_t bestScore = 0;
  for (const Value& s : skills->as_array()) {
    if (!held(state, textOf(s, "sha256"))) continue;
    size_t score = 0;
    for (const auto& w : words(textOf(s, "name") + " " + textOf(s, "description")))
      score += std::find(asked.begin(), asked.end(), w) != asked.end();
    // The score is the number of distinct words shared with the request: "export the invoice"
    // against "Invoice export" scores 2. Only a higher score replaces the best, so the earlier
    // skill wins a tie, and a score of 0 is never chosen, which leaves null.
    if (score > bestScore) {
      bestScore = score;
      best = &s;
    }
  }
  return best ? *best : Value();
}

}  // namespace fg::oru::skills
