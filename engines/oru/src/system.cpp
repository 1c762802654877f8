/*
 * Answers questions about the running engine and checks a few incoming messages, taking JSON
 * values and returning new ones without keeping state between calls. The environment and
 * introspection answers are built alike: each field that is asked for adds a line to a text and a
 * member to a structured context, and both are wrapped in the same result shape. The message
 * checks stop at the first broken rule and return its error. Step limits and context sizes that
 * the caller does not give come from the catalogue.
 */
#include "system.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "catalogue.hpp"
#include "text.hpp"

namespace fg::oru::sys {
namespace {

using text::folded;

std::string textOf(const Value& v, std::string_view k) {
  const Value* s = json::getString(v, k);
  return s ? s->as_string() : std::string();
}

// A member that is missing, not a number, infinite or NaN gives the fallback, so callers can
// calculate with the result without testing it.
double numberOf(const Value& v, std::string_view k, double fallback) {
  const Value* n = json::get(v, k);
  return n && n->is_number() && std::isfinite(n->as_double()) ? n->as_double() : fallback;
}

// No list, something other than a list, or an empty list all mean every field. A list that holds
// only unknown names matches nothing, which leads to the "nothing" answers below.
bool wanted(const Value& request, std::string_view field) {
  const Value* f = json::get(request, "fields");
  if (!f || !f->is_array() || f->as_array().empty()) return true;
  for (const Value& v : f->as_array())
    if (v.is_string() && v.as_string() == field) return true;
  return false;
}


bool idChars(std::string_view s) {
  if (s.empty() || s.size() > 128) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

Value result(std::string_view type, bool ok, std::string content, Value context) {
  Value r = Value::object();
  r.set("type", Value(type));
  r.set("ok", Value(ok));
  // The error is a copy of the content and must be taken before the next line moves the content
  // away.
  if (!ok) context.set("error", Value(content));
  r.set("content", Value(std::move(content)));
  r.set("context", std::move(context));
  return r;
}

}  // namespace

Value contextPressure(const Value& usage) {
  std::string model = textOf(usage, "model");
  double window = numberOf(usage, "contextTokens", 0);
  // A window given by the caller wins; the catalogue is asked only when that one is missing or not
  // positive. If neither gives a size the level is "unknown" and no ratio is set, which also keeps
  // the division below from dividing by zero.
  if (window <= 0)
    if (const Value* m = catalogue::lookup(model)) window = numberOf(*m, "contextTokens", 0);
  double used = numberOf(usage, "inputTokens", 0) + numberOf(usage, "outputTokens", 0);
  Value out = Value::object();
  if (window <= 0) {
    out.set("level", Value("unknown"));
    out.set("condense", Value(false));
    return out;
  }
  double ratio = std::max(0.0, used / window);
  // With a window of 200000, 150000 tokens in and 3000 out make 0.765, which is "high" and advises
  // condensing; from 180000 tokens on it is "critical". The lower bound here and the one for
  // "condense" must stay equal for the two to agree.
  const char* level = ratio >= 0.9 ? "critical" : ratio >= 0.75 ? "high" : "ok";
  out.set("level", Value(level));
  // Only the reported ratio is rounded, to three places. The level uses the exact one, so 0.7496
  // is shown as 0.75 while the level is still "ok".
  out.set("ratio", Value(std::round(ratio * 1000) / 1000));
  out.set("contextTokens", Value(int64_t(window)));
  out.set("condense", Value(ratio >= 0.75));
  return out;
}

Value limitChoices(std::optional<std::string_view> model) {
  std::vector<int64_t> choices = {4, 8, 12, 16, 24, 32, 50};
  choices.push_back(catalogue::defaultMaxTurns(model));
  // Clamping comes first because it can turn different choices into the same number. Sorting then
  // brings equal ones together, which std::unique needs, as it removes only neighbours. A default
  // of 20 ends up between 16 and 24, and a default of 24 adds nothing, as long as the bounds allow
  // these values.
  for (auto& c : choices) c = std::clamp(c, catalogue::kMinTurns, catalogue::kMaxTurns);
  std::sort(choices.begin(), choices.end());
  choices.erase(std::unique(choices.begin(), choices.end()), choices.end());
  Value list = Value::array();
  for (int64_t c : choices) list.push(Value(c));
  Value out = Value::object();
  out.set("choices", std::move(list));
  out.set("default", Value(catalogue::defaultMaxTurns(model)));
  return out;
}

Value environmentResult(const Value& request, const Value& environment, std::string_view now) {
  Value shown = Value::object();
  std::string lines;
  // The order of this table is the order of the lines in the answer. The first name is the key in
  // the request and the environment, the second the label shown. A key of the environment that is
  // not listed here is not reported.
  static constexpr std::pair<std::string_view, std::string_view> kFields[] = {
      {"platform", "Platform"}, {"appVersion", "Ferngrove version"}, {"timezone", "Time zone"}, {"locale", "Language"},
      {"online", "Online"},     {"colorScheme", "Appearance"},       {"focusMode", "Focus mode"}, {"screen", "Screen"}};
  for (auto [key, label] : kFields) {
    const Value* v = json::get(environment, key);
    if (!v || v->is_null() || !wanted(request, key)) continue;
    // Strings are shown as they are and booleans as yes or no; anything else is shown as its JSON
    // text.
    std::string text = v->is_string() ? v->as_string() : v->is_bool() ? (v->as_bool() ? "yes" : "no") : json::stringify(*v);
    // For a screen given as an object the text has only width and height, with 0 for a missing
    // one, while the context below keeps the whole object.
    if (key == "screen" && v->is_object())
      text = std::to_string(int64_t(numberOf(*v, "width", 0))) + " × " + std::to_string(int64_t(numberOf(*v, "height", 0)));
    shown.set(key, *v);
    lines += "\n" + std::string(label) + ": " + text;
  }
  if (wanted(request, "now") && !now.empty()) {
    shown.set("now", Value(now));
    lines += "\nNow: " + std::string(now);
  }
  Value context = Value::object();
  // The count has to be read before the next statement moves `shown` into the context.
  context.set("itemCount", Value(shown.as_object().size()));
  context.set("environment", std::move(shown));
  if (lines.empty()) return result("environment", true, "Nothing is known about that here.", std::move(context));
  return result("environment", true, "Where Oru runs:" + lines, std::move(context));
}

Value introspectResult(const Value& request, const Value& state, std::optional<std::string_view> persona,
                       std::string_view version, std::string_view now) {
  std::string lines;
  Value shown = Value::object();
  // A field with no text is left out of both the text and the context, so a state without a model
  // simply has no model line. Callers that want an empty value reported must pass some text for
  // it.
  auto line = [&](std::string_view key, std::string_view label, std::string text, Value v) {
    if (!wanted(request, key) || text.empty()) return;
    lines += "\n" + std::string(label) + ": " + text;
    shown.set(key, std::move(v));
  };
  std::string model = textOf(state, "model"), provider = textOf(state, "provider");
  line("model", "Model", model, Value(model));
  line("provider", "Provider", provider, Value(provider));
  if (const Value* s = json::get(state, "step"); s && s->is_number()) {
    // The limit is the turn's own maxTurns if it is a finite number, otherwise the default for the
    // model, or the general default when no model is named. Step 3 of a turn limited to 24 reads
    // "3 of 24".
    double limit = numberOf(state, "maxTurns", double(catalogue::defaultMaxTurns(model.empty() ? std::nullopt : std::optional<std::string_view>(model))));
    line("step", "Step", std::to_string(int64_t(s->as_double())) + " of " + std::to_string(int64_t(limit)), *s);
  }
  if (const Value* t = json::get(state, "tools"); t && t->is_array()) {
    std::string names;
    // Entries that are not strings are skipped in the text, but the context receives the list as
    // it came.
    for (const Value& n : t->as_array())
      if (n.is_string()) names += (names.empty() ? "" : ", ") + n.as_string();
    // Without "none" the text for an empty list would be empty and the line would be dropped, so
    // having no tools would look the same as not knowing them.
    line("tools", "Tools", names.empty() ? "none" : names, *t);
  }
  if (const Value* u = json::get(state, "usage"); u && u->is_object()) {
    std::string used = std::to_string(int64_t(numberOf(*u, "inputTokens", 0))) + " tokens in, " +
                       std::to_string(int64_t(numberOf(*u, "outputTokens", 0))) + " out";
    if (const Value* c = json::get(*u, "costUsd"); c && c->is_number()) {
      char buf[32];
      // Four decimals keep small costs visible: 0.01234 reads "$0.0123". snprintf cuts the text at
      // the buffer's size rather than writing past it.
      std::snprintf(buf, sizeof buf, ", $%.4f", c->as_double());
      used += buf;
    }
    line("usage", "Used in this conversation", used, *u);
  }
  if (persona) {
    // Only the first line of the persona is given out, in the text and the context alike. Without
    // a line break, find returns npos and substr takes the whole text.
    std::string first = folded(persona->substr(0, persona->find('\n')));
    line("persona", "Persona", first, Value(first));
  }
  line("version", "Engine", std::string(version), Value(version));
  line("now", "Now", std::string(now), Value(now));
  Value context = Value::object();
  context.set("itemCount", Value(shown.as_object().size()));
  context.set("introspection", std::move(shown));
  if (lines.empty()) return result("introspect", true, "Nothing to tell about that.", std::move(context));
  return result("introspect", true, "About this Oru:" + lines, std::move(context));
}

Value decodeControl(std::string_view kind, const Value& body) {
  // Each refusal is built as a new object, so members already set in `out` do not leak into it
  // when a check further down fails.
  auto fail = [](std::string why) {
    Value refused = Value::object();
    refused.set("ok", Value(false));
    refused.set("error", Value("oruTurnDecodeControl: " + why));
    return refused;
  };
  Value out = Value::object();
  if (kind != "oru.turn.accepted" && kind != "oru.turn.rejected" && kind != "oru.turn.cancel")
    return fail("unknown kind " + std::string(kind));
  if (!body.is_object()) return fail("the body must be an object");
  const Value* v = json::get(body, "v");
  auto version = v ? json::safeInteger(*v) : std::nullopt;
  // Any version from 1 up is accepted and passed on in the answer, so telling versions apart is
  // left to the caller.
  if (!version || *version < 1) return fail("no version");
  std::string id = textOf(body, "requestId");
  if (!idChars(id)) return fail("no request id");
  out.set("ok", Value(true));
  out.set("kind", Value(kind));
  out.set("v", Value(*version));
  out.set("requestId", Value(id));
  if (kind == "oru.turn.rejected") {
    std::string code = textOf(body, "code");
    bool codeOk = !code.empty() && code.size() <= 64 &&
                  std::all_of(code.begin(), code.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
    if (!codeOk) return fail("a refusal needs a code");
    // The message may be absent and then becomes an empty text, but one that is present with
    // another type is refused. Its length is counted in bytes, so text outside ASCII reaches the
    // limit with fewer characters.
    const Value* m = json::get(body, "message");
    if (m && !m->is_string()) return fail("a refusal's message is text");
    std::string message = m ? m->as_string() : std::string();
    if (message.size() > 1000) return fail("a refusal's message is longer than 1000 bytes");
    out.set("code", Value(code));
    out.set("message", Value(message));
  }
  return out;
}

Value shownHintKeys(std::string_view profileId, std::optional<std::string_view> stored) {
  std::vector<std::string> keys;
  if (stored) {
    auto parsed = json::parse(*stored);
    // Stored text that does not parse is treated like none at all and gives an empty list, not an
    // error.
    if (parsed.ok()) {
      const Value* list = &parsed.value();
      // An object is looked up by profile, and a profile it does not name gets an empty list. A
      // bare list has no profiles in it, so it counts for whichever profile is asked about.
      if (parsed.value().is_object()) list = json::get(parsed.value(), profileId);
      if (list && list->is_array())
        for (const Value& k : list->as_array())
          if (k.is_string() && !k.as_string().empty() && k.as_string().size() <= 128) keys.push_back(k.as_string());
    }
  }
  // Sorting must come first, since std::unique drops only repeats that stand next to each other.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  Value out = Value::array();
  for (auto& k : keys) out.push(Value(k));
  return out;
}

// Both texts are folded before the comparison, so differences in white space do not matter. A text
// that folds to nothing is never the default, even if the current default is empty too.
bool isRetiredPersonaDefault(std::string_view text, std::string_view current) {
  std::string t = folded(text);
  return !t.empty() && t == folded(current);
}

Value validateDecision(const Value& body) {
  auto problem = [](std::string why) {
    Value out = Value::object();
    out.set("ok", Value(false));
    out.set("error", Value(std::move(why)));
    return out;
  };
  // Takes a pointer so that a missing member, a value of another type and a text of only blanks,
  // tabs and line breaks all fail the same way.
  auto text = [](const Value* v) {
    if (!v || !v->is_string()) return false;
    for (char c : v->as_string())
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return true;
    return false;
  };
  if (!body.is_object()) return problem("a decision request must be an object");
  std::string key = textOf(body, "key");
  // The length is tested first, so reading key[0] and starting at the second character are valid
  // for an empty key as well. The hex digits must be lower case.
  bool keyOk = key.size() == 15 && key[0] == 'd' &&
               std::all_of(key.begin() + 1, key.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  if (!keyOk) return problem("key must be the engine's decision key (\"d\" and 14 hex digits)");
  if (!json::get(body, "state")) return problem("state is required (null for none)");
  const Value* q = json::get(body, "questions");
  if (!q || !q->is_object()) return problem("questions must be an object of questions by id");
  size_t n = q->as_object().size();
  if (n == 0 || n > kMaxDecisionQuestions) return problem("questions must hold 1 to 20 questions");
  for (const auto& member : q->as_object()) {
    const std::string& id = member.first;
    const Value& one = member.second;
    std::string type = textOf(one, "type");
    if (!one.is_object() || (type != "yesNo" && type != "pick" && type != "scale"))
      return problem("question " + id + ": type must be \"yesNo\", \"pick\" or \"scale\"");
    if (!text(json::get(one, "question"))) return problem("question " + id + ": question must be a non-empty text");
    // Criteria matter for "pick" and "scale" only; for "yesNo" they are not looked at, whatever
    // they hold.
    const Value* c = json::get(one, "criteria");
    if (type == "pick") {
      // A pick takes an object, where each option id leads to a non-empty meaning; a scale takes
      // an array instead, because its steps have an order. One blank entry fails the whole
      // question.
      bool ok = c && c->is_object() && c->as_object().size() >= 2;
      if (ok)
        for (const auto& o : c->as_object()) ok = ok && text(&o.second);
      if (!ok) return problem("question " + id + ": a pick needs at least two options as criteria (option id to meaning)");
    }
    if (type == "scale") {
      bool ok = c && c->is_array() && c->as_array().size() >= 2;
      if (ok)
        for (const Value& step : c->as_array()) ok = ok && text(&step);
      if (!ok) return problem("question " + id + ": a scale needs at least two steps as criteria, lowest first");
    }
  }
  Value out = Value::object();
  out.set("ok", Value(true));
  return out;
}

}  // namespace fg::oru::sys
