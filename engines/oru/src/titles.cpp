/*
 * Decides when a conversation needs a title, writes the request for one and turns the reply into a
 * title. step answers "ask" once there is something to name, prompt gives the text to send, and
 * titled stores the parsed reply in a copy of the session. Later stillFits compares the message
 * count stored then with the present one; reviewRequest and reviewFits handle the second question.
 * The functions that read messages go through said, so blank ones count nowhere.
 */
#include "titles.hpp"

#include <vector>

namespace fg::oru::titles {
namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Position after `n` code points of UTF-8 text (or its end).
size_t afterCodePoints(std::string_view s, size_t n) {
  // Takes one lead byte, then its continuation bytes (10xxxxxx), so the position never falls
  // inside a valid sequence. For "éa" and n = 1 the result is 2, as "é" has two bytes.
  size_t i = 0;
  for (size_t k = 0; i < s.size() && k < n; ++k) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

std::string collapsed(std::string_view s) {
  std::string out;
  bool gap = false;
  for (char c : s) {
    // A gap is only noted here and written before the next visible character, so none appears at
    // either end.
    if (space(c)) { gap = !out.empty(); continue; }
    if (gap) out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

std::string excerpt(std::string_view s) {
  std::string t = collapsed(s);
  size_t cut = afterCodePoints(t, kMaxExcerpt);
  // The ellipsis comes on top of kMaxExcerpt; a text of exactly that length stays whole.
  return cut < t.size() ? t.substr(0, cut) + "…" : t;
}

struct Said { std::string role, text; };

Result<std::vector<Said>> said(const Value& state) {
  const Value* m = state.is_object() ? state.find("messages") : nullptr;
  // A state that is no object ends here too, so callers may use `state.find` once said has
  // succeeded.
  if (!m || !m->is_array()) return Err{"title state: messages must be a list"};
  std::vector<Said> out;
  for (const Value& e : m->as_array()) {
    const Value* role = e.is_object() ? e.find("role") : nullptr;
    const Value* text = e.is_object() ? e.find("text") : nullptr;
    // One malformed message fails the whole list, unlike a blank one, which is skipped.
    if (!role || !role->is_string() || !text || !text->is_string()) return Err{"title state: each message needs a role and a text"};
    if (collapsed(text->as_string()).empty()) continue;
    out.push_back({role->as_string(), text->as_string()});
  }
  return out;
}

bool startsWithLabel(std::string_view s, std::string_view label) {
  if (s.size() < label.size()) return false;
  // Only `s` is lowered, so `label` must be given in lower case.
  for (size_t i = 0; i < label.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != label[i]) return false;
  }
  return true;
}

}  // namespace

Result<std::string> step(const Value& state) {
  auto s = said(state);
  if (!s.ok()) return Err{s.error()};
  const Value* title = state.find("title");
  // Checked after said, so a malformed message list is an error even for a conversation that has a
  // title. A blank title counts as none.
  if (title && title->is_string() && !collapsed(title->as_string()).empty()) return std::string("done");
  bool user = false, answer = false;
  for (const Said& m : s.value()) {
    if (m.role == "user") user = true;
    // An assistant message counts only after a user's: a greeting followed by a question still
    // gives "wait" until the next answer.
    if (m.role == "assistant" && user) answer = true;
  }
  return std::string(user && answer ? "ask" : "wait");
}

Result<std::string> prompt(const Value& state) {
  auto s = said(state);
  if (!s.ok()) return Err{s.error()};
  std::string out =
      "Give this conversation a short title of at most six words, in the language the user writes in. "
      "Answer with the title only: no quotes, no full stop.\n";
  int shown = 0;
  for (const Said& m : s.value()) {
    // Other roles are passed over without using up one of the four places.
    if (m.role != "user" && m.role != "assistant") continue;
    out += m.role == "user" ? "\nUser: " : "\nOru: ";
    out += excerpt(m.text);
    if (++shown == 4) break;
  }
  return out;
}

std::string parse(std::string_view reply) {
  std::string_view line;
  // Finds the first line that is not blank; `<=` lets an empty reply run through once and end with
  // an empty title.
  for (size_t i = 0; i <= reply.size();) {
    size_t j = reply.find('\n', i);
    if (j == std::string_view::npos) j = reply.size();
    std::string t = collapsed(reply.substr(i, j - i));
    if (!t.empty()) { line = reply.substr(i, j - i); break; }
    i = j + 1;
  }
  std::string t = collapsed(line);
  // Marks a model puts around a title.
  auto strip = [&t] {
    // Held as strings because the curly quotes and guillemets take several bytes in UTF-8. The
    // marks need not pair up: each end is stripped by itself.
    static const std::string_view marks[] = {"\"", "'", "*", "#", "_", "`", "“", "”", "‘", "’", "«", "»"};
    bool again = true;
    // Repeats until a pass removes nothing, since marks nest: **"Plans"** loses two layers of
    // asterisks and then the quotes.
    while (again && !t.empty()) {
      again = false;
      for (std::string_view m : marks) {
        if (t.size() >= m.size() && t.compare(0, m.size(), m) == 0) { t.erase(0, m.size()); again = true; }
        if (t.size() >= m.size() && t.compare(t.size() - m.size(), m.size(), m) == 0) { t.erase(t.size() - m.size()); again = true; }
      }
      while (!t.empty() && space(t.front())) { t.erase(0, 1); again = true; }
      while (!t.empty() && space(t.back())) { t.pop_back(); again = true; }
    }
  };
  strip();
  // The label may sit inside the marks or before them, hence a strip on both sides of this step:
  // "Title: *Plans*" becomes "Plans".
  if (startsWithLabel(t, "title:")) { t.erase(0, 6); strip(); }
  while (!t.empty() && (t.back() == '.' || t.back() == ':' || t.back() == ';' || t.back() == ',')) {
    // An ellipsis a title ends with stays; a full stop goes.
    if (t.size() >= 3 && t.compare(t.size() - 3, 3, "...") == 0) break;
    t.pop_back();
  }
  // Removing the full stop can bare a quote: from "Plans". the first strip takes the opening
  // quote, the loop above the stop, and this one the closing quote.
  strip();
  size_t cut = afterCodePoints(t, kMaxTitle);
  if (cut < t.size()) {
    // The search starts at `cut` itself, so a word that ends exactly at the limit is kept. A title
    // without any space is cut at the code point.
    size_t sp = t.rfind(' ', cut);
    t = t.substr(0, sp != std::string::npos && sp > 0 ? sp : cut);
  }
  return t;
}

Result<Value> titled(const Value& session, std::string_view title, std::string_view source, std::string_view at) {
  if (!session.is_object()) return Err{"titledSession: the session must be an object"};
  if (source != "model" && source != "user") return Err{"titledSession: the source is \"model\" or \"user\""};
  // A model's reply goes through the title rules; a name the user typed is
  // kept as typed, only folded and cut.
  std::string t = source == "model" ? parse(title) : collapsed(title);
  if (source == "user") {
    size_t cut = afterCodePoints(t, kMaxTitle);
    if (cut < t.size()) t = t.substr(0, cut);
  }
  // A reply made only of marks or a bare label arrives here empty and fails, so no session gets a
  // blank title.
  if (t.empty()) return Err{"titledSession: the title is empty"};
  Value out = session;
  out.set("title", Value(t));
  out.set("titleSource", Value(source));
  if (!at.empty()) out.set("titledAt", Value(at));
  // Left as it was when the session has no valid message list; stillFits then falls back on its
  // default if the field is missing.
  if (auto s = said(session); s.ok()) out.set("titledAtMessages", Value(s.value().size()));
  return out;
}

Result<bool> stillFits(const Value& state) {
  auto s = said(state);
  if (!s.ok()) return Err{s.error()};
  const Value* source = state.find("titleSource");
  // The user's own name is never second-guessed.
  if (source && source->is_string() && source->as_string() == "user") return true;
  const Value* title = state.find("title");
  if (!title || !title->is_string() || collapsed(title->as_string()).empty()) return true;
  const Value* at = state.find("titledAtMessages");
  // Without a usable count, 2 is assumed: the smallest conversation step would ask about, a user
  // message and its answer.
  size_t then = at && at->is_number() && at->as_double() > 0 ? size_t(at->as_double()) : 2;
  size_t now = s.value().size();
  // Both bounds must be reached. Titled at 4 messages, 11 still fit and 12 do not; titled at 6,
  // the question waits until 18.
  return now < kReviewAfter || now < then * 3;
}

Result<std::string> reviewRequest(const Value& state, std::string_view current) {
  auto s = said(state);
  if (!s.ok()) return Err{s.error()};
  std::string out = "This conversation is titled \"" + collapsed(current) +
                    "\". If the title still describes it, answer KEEP. Otherwise answer with a better title of at most "
                    "six words, in the language the user writes in: no quotes, no full stop.\n";
  // The newest messages tell what it became.
  const auto& all = s.value();
  // Takes the last six messages of every role and then skips the others, so fewer than six may be
  // shown.
  size_t from = all.size() > 6 ? all.size() - 6 : 0;
  for (size_t i = from; i < all.size(); ++i) {
    if (all[i].role != "user" && all[i].role != "assistant") continue;
    out += all[i].role == "user" ? "\nUser: " : "\nOru: ";
    out += excerpt(all[i].text);
  }
  return out;
}

bool reviewFits(std::string_view reply) {
  // Going through parse lets "**Keep.**" count as KEEP once it is raised to capitals.
  std::string t = parse(reply);
  for (char& c : t)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  // The space after KEEP matters: "Keepsakes" is a new title, while "Keep the title" leaves the
  // old one.
  return t.empty() || t == "KEEP" || t.rfind("KEEP ", 0) == 0 || t == "KEEP IT";
}

}  // namespace fg::oru::titles
