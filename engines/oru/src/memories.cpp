/*
 * Checks memory records, ranks and trims lists of them, finds the unused ones, and handles both
 * ends of having a model extract new ones: the prompt sent and the reply read back. The functions
 * share no state; they take JSON values and return new ones. sortByRelevance has to run before
 * selectWithinBudget, because the selection keeps the order it is given and stops at the first
 * memory that does not fit. For extraction, shouldExtract looks for cues in the exchange,
 * extractionPrompt writes the request, and parseExtraction turns the reply into {text, kind}
 * records, which have no id or createdAt yet, so validate would refuse them as they stand.
 */
#include "memories.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "text.hpp"

namespace fg::oru::memories {
namespace {

using text::folded;

// Gives empty text when there is no such string, so callers need only test for empty.
std::string textOf(const Value& v, std::string_view k) {
  const Value* s = json::getString(v, k);
  return s ? s->as_string() : std::string();
}



// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" counts
// once.
size_t codePoints(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xc0) != 0x80;
  return n;
}

// Words of three letters or more, ASCII case folded (other scripts as written).
std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::string w;
  auto end = [&] {
    // Length is in code points: "été" takes five bytes but counts as three and is kept, while "is"
    // is dropped. A word already listed is not added again, so repeating it cannot raise a score.
    if (codePoints(w) >= 3 && std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
    w.clear();
  };
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || u >= 0x80) w += c;
    else if (c >= 'A' && c <= 'Z') w += char(c - 'A' + 'a');
    else end();
  }
  // The last word has no separator after it, so it is closed here.
  end();
  return out;
}

// Null means "not a list": the ranking functions turn that into an error, the extraction ones
// treat it as nothing known.
const json::Array* listOf(const Value& v) { return v.is_array() ? &v.as_array() : nullptr; }

// Days since 1970 of an ISO date's first ten characters, or nothing.
std::optional<int64_t> dayOf(std::string_view iso) {
  // The length test comes first because the indexing relies on it. Text after the tenth character
  // is not looked at, so a time of day does not change the result.
  if (iso.size() < 10 || iso[4] != '-' || iso[7] != '-') return std::nullopt;
  auto num = [&](size_t at, size_t n) {
    int64_t v = 0;
    for (size_t i = at; i < at + n; ++i) {
      // Digits cannot add up to -1, so a stray character always fails the range check below.
      if (iso[i] < '0' || iso[i] > '9') return int64_t(-1);
      v = v * 10 + (iso[i] - '0');
    }
    return v;
  };
  int64_t y = num(0, 4), m = num(5, 2), d = num(8, 2);
  if (y < 0 || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  return text::daysFromCivil(y, m, d);
}

// A memory that was never used ages from the day it was made.
std::string lastUse(const Value& m) {
  std::string used = textOf(m, "lastUsedAt");
  return used.empty() ? textOf(m, "createdAt") : used;
}

}  // namespace

size_t estimateTokens(std::string_view text) {
  size_t units = 0;
  for (unsigned char c : text) {
    // Only lead bytes count. One of 0xf0 or more starts a four-byte character, which takes two
    // UTF-16 units. Five ASCII letters give (5 + 3) / 4 = 2 tokens, and empty text costs 0.
    if ((c & 0xc0) == 0x80) continue;
    units += c >= 0xf0 ? 2 : 1;
  }
  return (units + 3) / 4;
}

Value validate(const Value& memory) {
  Value out = Value::object();
  // "ok" becomes true only after the last check, so the answer holds either an error or a memory,
  // never both.
  auto fail = [&out](std::string why) {
    out.set("ok", Value(false));
    out.set("error", Value("memory: " + why));
    return out;
  };
  if (!memory.is_object()) return fail("must be an object");
  std::string id = textOf(memory, "id");
  if (id.empty() || id.size() > 128) return fail("id: missing");
  // The folded text is what gets measured and stored, not the text as it came in.
  std::string text = folded(textOf(memory, "text"));
  if (text.empty()) return fail("text: missing");
  if (codePoints(text) > kMaxText) return fail("text: longer than 2000 characters");
  std::string kind = textOf(memory, "kind");
  if (kind.empty()) kind = "fact";
  if (kind != "fact" && kind != "preference" && kind != "instruction") return fail("kind: must be fact, preference or instruction");
  std::string created = textOf(memory, "createdAt");
  if (!dayOf(created)) return fail("createdAt: must be an ISO time");
  // An absent or null lastUsedAt passes; anything else must be a string that starts with a date.
  if (const Value* u = json::get(memory, "lastUsedAt"); u && !u->is_null() && (!u->is_string() || !dayOf(u->as_string())))
    return fail("lastUsedAt: must be an ISO time");
  // Works on a copy, so members not checked here, such as pinned, are carried through unchanged.
  Value m = memory;
  m.set("text", Value(text));
  m.set("kind", Value(kind));
  out.set("ok", Value(true));
  out.set("memory", std::move(m));
  return out;
}

Result<Value> sortByRelevance(const Value& memories, std::string_view query) {
  const json::Array* list = listOf(memories);
  if (!list) return wasm::Err{"memories: expected a list"};
  std::vector<std::string> asked = words(query);
  struct Scored {
    size_t shared;
    bool pinned;
    std::string used;
    // Position in the input list, so sorting moves these small rows and the records are copied
    // once, at the end.
    size_t at;
  };
  std::vector<Scored> scored;
  for (size_t i = 0; i < list->size(); ++i) {
    const Value& m = (*list)[i];
    size_t shared = 0;
    // Counts distinct shared words: for the query "plan garden trip", a memory "The garden trip in
    // May" scores 2.
    for (const auto& w : words(textOf(m, "text"))) shared += std::find(asked.begin(), asked.end(), w) != asked.end();
    const Value* p = json::get(m, "pinned");
    scored.push_back({shared, p && p->is_bool() && p->as_bool(), lastUse(m), i});
  }
  // Stable, so memories equal on all three keys keep the order they came in.
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    if (a.shared != b.shared) return a.shared > b.shared;
    if (a.pinned != b.pinned) return a.pinned;
    // Times are compared as text, which matches time order as long as they are written in the same
    // ISO form. An empty time sorts last.
    return a.used > b.used;
  });
  Value out = Value::array();
  for (const Scored& s : scored) out.push((*list)[s.at]);
  return out;
}

Result<Value> selectWithinBudget(const Value& memories, double budget) {
  const json::Array* list = listOf(memories);
  if (!list) return wasm::Err{"memories: expected a list"};
  Value out = Value::array();
  // With a budget of 7 and costs of 3, 5 and 1, the first leaves 4, the second does not fit, and
  // the third is not tried.
  double left = budget;
  for (const Value& m : *list) {
    double cost = double(estimateTokens(textOf(m, "text")));
    // The order is the caller's: the first that does not fit ends the list.
    if (cost > left) break;
    left -= cost;
    out.push(m);
  }
  return out;
}

Result<Value> stale(const Value& memories, std::string_view now) {
  const json::Array* list = listOf(memories);
  if (!list) return wasm::Err{"memories: expected a list"};
  // A bad `now` fails the whole call, while a memory with an unreadable date is only passed over
  // below.
  auto today = dayOf(now);
  if (!today) return wasm::Err{"memories: now must be an ISO time"};
  Value out = Value::array();
  for (const Value& m : *list) {
    const Value* p = json::get(m, "pinned");
    if (p && p->is_bool() && p->as_bool()) continue;
    auto day = dayOf(lastUse(m));
    // Strictly more than the limit: 180 days is still kept, 181 is listed.
    if (day && *today - *day > kStaleDays) out.push(Value(textOf(m, "id")));
  }
  return out;
}

bool shouldExtract(const Value& exchange) {
  const Value* messages = json::get(exchange, "messages");
  if (!messages || !messages->is_array()) return false;
  // Overwritten by each user message, so the last one is what counts, even when an assistant
  // message follows it.
  std::string said;
  for (const Value& m : messages->as_array())
    if (textOf(m, "role") == "user") said = textOf(m, "text");
  std::string lower;
  for (char c : said) lower += c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
  // Cues are lower case, to match the lowered text. A trailing space ends the word: "never " does
  // not match "nevertheless", whereas "i work" also matches "i worked".
  static constexpr std::string_view kCues[] = {"remember", "i prefer", "i like", "i don't like", "i do not like", "my name is",
                                               "call me", "i am ", "i'm ", "i work", "i live", "always ", "never ", "from now on"};
  for (auto cue : kCues)
    if (lower.find(cue) != std::string::npos) return true;
  return false;
}

Result<std::string> extractionPrompt(const Value& exchange, const Value& known) {
  const Value* messages = json::get(exchange, "messages");
  if (!messages || !messages->is_array()) return wasm::Err{"extraction: messages must be a list"};
  std::string out =
      "Read the exchange below and list what is worth remembering about the user for later conversations: lasting facts, "
      "preferences and standing instructions they gave, not passing requests. Answer with one JSON object a line, "
      "{\"text\": \"...\", \"kind\": \"fact\" | \"preference\" | \"instruction\"}, or NONE.\n";
  if (const json::Array* k = listOf(known); k && !k->empty()) {
    out += "\nAlready remembered (do not repeat):";
    for (const Value& m : *k) out += "\n- " + folded(textOf(m, "text"));
    out += "\n";
  }
  for (const Value& m : messages->as_array()) {
    std::string role = textOf(m, "role");
    // Messages of other roles are left out of the prompt.
    if (role != "user" && role != "assistant") continue;
    std::string t = folded(textOf(m, "text"));
    if (t.size() > 2000) {
      // The cap is in bytes. If byte 2000 is inside a character, the cut moves back to its lead
      // byte, so a three-byte character starting at 1999 is dropped whole.
      size_t cut = 2000;
      while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xc0) == 0x80) --cut;
      t = t.substr(0, cut) + "…";
    }
    out += (role == "user" ? "\nUser: " : "\nOru: ") + t;
  }
  return out;
}

Value parseExtraction(std::string_view reply, const Value& known) {
  // Lowered texts of the known memories and of those accepted so far, so repeats within the reply
  // are dropped as well.
  std::vector<std::string> seen;
  if (const json::Array* k = listOf(known))
    for (const Value& m : *k) {
      std::string t;
      for (char c : folded(textOf(m, "text"))) t += c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
      seen.push_back(t);
    }
  Value out = Value::array();
  // `<=` with `i = j + 1` also covers a last line without a newline: for "a\nb", i goes 0, 2, 4
  // and the loop ends.
  for (size_t i = 0; i <= reply.size();) {
    size_t j = reply.find('\n', i);
    if (j == std::string_view::npos) j = reply.size();
    std::string_view line = reply.substr(i, j - i);
    i = j + 1;
    // Taking the first "{" to the last "}" tolerates a list marker before the object or a comma
    // after it. A plain NONE has no braces and adds nothing.
    size_t open = line.find('{'), close = line.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) continue;
    auto parsed = json::parse(line.substr(open, close - open + 1));
    if (!parsed.ok() || !parsed.value().is_object()) continue;
    std::string text = folded(textOf(parsed.value(), "text"));
    std::string kind = textOf(parsed.value(), "kind");
    if (kind.empty()) kind = "fact";
    // An unusable item is skipped and the rest of the reply still counts.
    if (text.empty() || codePoints(text) > kMaxText || (kind != "fact" && kind != "preference" && kind != "instruction")) continue;
    // The lowered key is only for comparing; the stored text keeps its capitals.
    std::string key;
    for (char c : text) key += c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    Value m = Value::object();
    m.set("text", Value(text));
    m.set("kind", Value(kind));
    out.push(std::move(m));
  }
  return out;
}

}  // namespace fg::oru::memories
