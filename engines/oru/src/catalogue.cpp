/*
 * Checks model catalogues and answers lookups, price estimates and step limits from the one in
 * force. A catalogue, parsed from kBuiltIn or handed to install, goes through checked, which
 * rebuilds each entry with checkedModel. The readers further down then dereference members such as
 * id, kind and selectable without a null test, because that rebuild has set them. The installed
 * catalogue is shared state that current prefers to the built-in one. Pointers and references from
 * lookup and current lead into it, so they must not be held across install or reset.
 */
#include "catalogue.hpp"

#include <cmath>
#include <set>
#include <string>

namespace fg::oru::catalogue {
namespace {

using wasm::Err;

constexpr char kBuiltIn[] =
#include "models.inc"
    ;

// Counted in bytes, as size() does. The error texts spell out 200 and 2000, so a change here must
// be made there too.
constexpr size_t kMaxId = 200;
constexpr size_t kMaxModels = 2000;
// checkedModel compares against both entries by index and tests for "chat" by its text, so a new
// kind needs changes there as well.
constexpr std::string_view kKinds[] = {"chat", "image"};
constexpr std::string_view kPriceKeys[] = {"input", "output", "cacheRead", "cacheWrite"};

bool finiteAtLeastZero(const Value& v) { return v.is_number() && std::isfinite(v.as_double()) && v.as_double() >= 0; }

// A missing key returns the fallback without a range check. Callers use that to pass 0, which lies
// below lo, as the mark for "not given".
Result<int64_t> wholeIn(const Value& m, std::string_view key, int64_t lo, int64_t hi, int64_t fallback) {
  const Value* v = json::get(m, key);
  if (!v) return fallback;
  auto n = json::safeInteger(*v);
  if (!n || *n < lo || *n > hi) return Err{std::string(key) + " must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi)};
  return *n;
}

// One model of a catalogue, checked and written back in the engine's own
// shape, so what the page later reads never depends on what was handed in.
Result<Value> checkedModel(const Value& m) {
  if (!m.is_object()) return Err{"a model must be a record"};
  const Value* id = json::getString(m, "id");
  if (!id || id->as_string().empty() || id->as_string().size() > kMaxId) return Err{"a model needs an id of 1 to 200 bytes"};
  const std::string& name = id->as_string();
  auto fail = [&](const std::string& why) { return Err{name + ": " + why}; };
  const Value* provider = json::getString(m, "provider");
  if (!provider || provider->as_string().empty()) return fail("a provider is needed");
  const Value* kind = json::getString(m, "kind");
  std::string k = kind ? kind->as_string() : "chat";
  if (k != kKinds[0] && k != kKinds[1]) return fail("kind must be chat or image");
  const Value* label = json::get(m, "label");
  if (label && !label->is_string()) return fail("label must be a text");
  const Value* selectable = json::get(m, "selectable");
  if (selectable && !selectable->is_bool()) return fail("selectable must be true or false");
  // The cast makes the shift 64 bits wide; shifting a 32-bit int by 40 would be undefined.
  auto context = wholeIn(m, "contextTokens", 1, int64_t(1) << 40, 0);
  if (!context.ok()) return fail(context.error());
  auto turns = wholeIn(m, "maxTurns", kMinTurns, kMaxTurns, 0);
  if (!turns.ok()) return fail(turns.error());

  Value out = Value::object();
  out.set("id", *id);
  out.set("provider", *provider);
  out.set("label", label ? *label : *id);
  out.set("kind", Value(k));
  // An image model is stored as not selectable whatever it asked for; a chat model is selectable
  // unless it says false.
  out.set("selectable", Value(k == "chat" && (!selectable || selectable->as_bool())));
  // 0 can only be the fallback here, since both ranges start at 1, so the member is left out when
  // it was not given.
  if (context.value()) out.set("contextTokens", Value(context.value()));
  if (turns.value()) out.set("maxTurns", Value(turns.value()));
  if (const Value* prices = json::get(m, "usdPerMTok")) {
    if (!prices->is_object()) return fail("usdPerMTok must be a record");
    Value p = Value::object();
    for (std::string_view key : kPriceKeys) {
      const Value* v = json::get(*prices, key);
      if (!v) {
        // Input and output prices are required, while a missing cache price becomes 0. All four
        // keys therefore exist afterwards, and estimateCostUsd reads them without testing.
        if (key == "input" || key == "output") return fail("usdPerMTok needs input and output");
        p.set(key, Value(0.0));
        continue;
      }
      if (!finiteAtLeastZero(*v)) return fail("prices must be numbers of at least 0");
      p.set(key, Value(v->as_double()));
    }
    out.set("usdPerMTok", std::move(p));
  }
  if (const Value* each = json::get(m, "usdPerImage")) {
    if (!finiteAtLeastZero(*each)) return fail("usdPerImage must be a number of at least 0");
    out.set("usdPerImage", Value(each->as_double()));
  }
  if (const Value* sizes = json::get(m, "sizes")) {
    if (!sizes->is_array()) return fail("sizes must be a list");
    for (const Value& s : sizes->as_array())
      if (!s.is_string()) return fail("sizes must be texts");
    out.set("sizes", *sizes);
  }
  return out;
}

// The first fault rejects the whole catalogue; no part of it is kept.
Result<Value> checked(const Value& c) {
  if (!c.is_object()) return Err{"model catalogue: expected a record"};
  const Value* models = json::get(c, "models");
  if (!models || !models->is_array()) return Err{"model catalogue: models must be a list"};
  if (models->as_array().size() > kMaxModels) return Err{"model catalogue: at most 2000 models"};
  auto turns = wholeIn(c, "defaultMaxTurns", kMinTurns, kMaxTurns, 8);
  if (!turns.ok()) return Err{"model catalogue: " + turns.error()};
  const Value* version = json::get(c, "version");
  if (version && !json::isSafeInteger(*version)) return Err{"model catalogue: version must be a whole number"};
  Value list = Value::array();
  std::set<std::string> seen;
  for (const Value& m : models->as_array()) {
    auto e = checkedModel(m);
    if (!e.ok()) return Err{"model catalogue: " + e.error()};
    // This refers into e, so it must be used before e is moved into the list below.
    const std::string& id = json::get(e.value(), "id")->as_string();
    if (!seen.insert(id).second) return Err{"model catalogue: " + id + " is listed twice"};
    list.push(std::move(e).value());
  }
  Value out = Value::object();
  out.set("version", version ? *version : Value(0));
  out.set("defaultMaxTurns", Value(turns.value()));
  out.set("models", std::move(list));
  return out;
}

const Value& builtIn() {
  // Built on the first call and kept, so the parse and check run once and references to it stay
  // good after install and reset.
  static const Value v = [] {
    // The engine's own list, which the suites check; were it ever unsound
    // the engine would offer no models rather than fail every call.
    auto parsed = json::parse(kBuiltIn);
    auto c = parsed.ok() ? checked(parsed.value()) : Result<Value>(Err{parsed.error()});
    if (c.ok()) return std::move(c).value();
    Value empty = Value::object();
    empty.set("version", Value(0));
    empty.set("defaultMaxTurns", Value(8));
    empty.set("models", Value::array());
    return empty;
  }();
  return v;
}

// An empty optional means that the built-in catalogue is in force.
std::optional<Value>& installed() {
  static std::optional<Value> v;
  return v;
}

// Ids are unique after checked, so the first match is the only one.
const Value* byId(std::string_view id) {
  for (const Value& m : json::get(current(), "models")->as_array())
    if (json::get(m, "id")->as_string() == id) return &m;
  return nullptr;
}

}  // namespace

const Value& current() {
  const auto& mine = installed();
  return mine ? *mine : builtIn();
}

Result<Value> install(const Value& catalogue) {
  // The check finishes before installed() is touched, which is what leaves the earlier catalogue
  // in force on failure.
  auto c = checked(catalogue);
  if (!c.ok()) return Err{c.error()};
  // Counted before the move on the next line empties c.
  size_t n = json::get(c.value(), "models")->as_array().size();
  installed() = std::move(c).value();
  Value out = Value::object();
  out.set("installed", Value(n));
  return out;
}

void reset() { installed().reset(); }

const Value* lookup(std::string_view model) {
  if (model.empty()) return nullptr;
  if (const Value* m = byId(model)) return m;
  size_t slash = model.rfind('/');
  // The length test skips a name that ends in "/", which has no part after it to look up.
  if (slash != std::string_view::npos && slash + 1 < model.size())
    if (const Value* m = byId(model.substr(slash + 1))) return m;
  const Value* best = nullptr;
  size_t bestLength = 0;
  std::string_view tail = slash == std::string_view::npos ? model : model.substr(slash + 1);
  for (const Value& m : json::get(current(), "models")->as_array()) {
    const std::string& id = json::get(m, "id")->as_string();
    for (std::string_view name : {model, tail}) {
      // The name must be strictly longer than the id, which also keeps name[id.size()] in range.
      // With ids "abc" and "abc-mini", the name "abc-mini-2" matches both and the longer, 8 bytes,
      // wins; "abcd" matches neither, because "d" is no separator.
      if (name.size() > id.size() && name.substr(0, id.size()) == id &&
          (name[id.size()] == '-' || name[id.size()] == ':' || name[id.size()] == '@') && id.size() > bestLength) {
        best = &m;
        bestLength = id.size();
      }
    }
  }
  return best;
}

Value selectable() {
  Value out = Value::array();
  for (const Value& m : json::get(current(), "models")->as_array())
    if (json::get(m, "selectable")->as_bool()) out.push(m);
  return out;
}

Value imageModels() {
  Value out = Value::array();
  for (const Value& m : json::get(current(), "models")->as_array())
    if (json::get(m, "kind")->as_string() == "image") out.push(m);
  return out;
}

Result<std::optional<double>> estimateCostUsd(std::string_view model, double input, double output,
                                              double cacheRead, double cacheWrite) {
  // Written as a negated test so that NaN, for which every comparison is false, is refused too.
  for (double n : {input, output, cacheRead, cacheWrite})
    if (!(std::isfinite(n) && n >= 0 && std::floor(n) == n))
      return Err{"oruEstimateCostUsd: token counts must be whole numbers of at least 0"};
  const Value* m = lookup(model);
  const Value* prices = m ? json::get(*m, "usdPerMTok") : nullptr;
  // An empty optional keeps "no price known" apart from a real cost of 0.
  if (!prices) return std::optional<double>();
  auto price = [&](std::string_view k) { return json::get(*prices, k)->as_double(); };
  // Prices are per million tokens. With 2000 input tokens at 3 and 500 output tokens at 15, this
  // is (6000 + 7500) / 1e6 = 0.0135 dollars.
  double usd = (input * price("input") + output * price("output") + cacheRead * price("cacheRead") +
                cacheWrite * price("cacheWrite")) / 1e6;
  return std::optional<double>(usd);
}

// An entry has maxTurns only if its catalogue gave one, so a known model without it and an unknown
// model both get the catalogue's default.
int64_t defaultMaxTurns(std::optional<std::string_view> model) {
  if (model) {
    const Value* m = lookup(*model);
    if (const Value* t = m ? json::get(*m, "maxTurns") : nullptr) return t->as_int();
  }
  return json::get(current(), "defaultMaxTurns")->as_int();
}

int64_t clampMaxTurns(double n) {
  if (!std::isfinite(n)) return defaultMaxTurns(std::nullopt);
  // Halves round away from zero, so 2.5 gives 3, while 0.4 gives 0 and is then raised to 1. The
  // limits are compared as doubles before the cast, because casting a double outside the int64_t
  // range is undefined.
  double r = std::round(n);
  if (r < double(kMinTurns)) return kMinTurns;
  if (r > double(kMaxTurns)) return kMaxTurns;
  return int64_t(r);
}

}  // namespace fg::oru::catalogue
