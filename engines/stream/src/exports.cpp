// The stream engine's boundary: both operations take texts and answer JSON
// text.
#include "boundary.hpp"
#include "json.hpp"
#include "outcome.hpp"
#include "sandbox.hpp"

#define IN(n) const uint8_t *n##_p, int32_t n##_l
// Rebuilds the pointer and length pair that IN(n) declared, so a parameter has to be declared
// through IN under the same name for ARG to compile.
#define ARG(n) (fg::wasm::Arg{n##_p, n##_l})

using fg::json::Value;
using fg::wasm::Ref;

// runStream(compiled script, input JSON) -> {logs, mutations, error?,
// suspended?, pendingDecisions?}
FG_EXPORT("runStream") Ref runStream(IN(code), IN(input)) {
  if (!ARG(code).present()) return fg::wasm::errorRef("runStream: the compiled script is missing");
  // Absent and empty input both run as an empty object, so the script is the one argument a caller
  // has to supply.
  std::string_view in = ARG(input).present() && !ARG(input).text().empty() ? ARG(input).text() : "{}";
  return fg::wasm::textRef(fg::stream::run(ARG(code).text(), in));
}

// validateOutcome(outcome JSON, input JSON) -> {ok, problems}
FG_EXPORT("validateOutcome") Ref validateOutcome(IN(outcome), IN(input)) {
  // The outcome gets no "{}" default, unlike the input below. Text that does not parse ends the
  // call with an error result, not with an entry in problems.
  auto o = fg::json::parse(ARG(outcome).text());
  if (!o.ok()) return fg::wasm::errorRef("validateOutcome: the outcome is " + o.error());
  auto i = fg::json::parse(ARG(input).present() && !ARG(input).text().empty() ? ARG(input).text() : "{}");
  if (!i.ok()) return fg::wasm::errorRef("validateOutcome: the input is " + i.error());
  Value problems = Value::array();
  for (std::string& p : fg::stream::outcomeProblems(o.value(), i.value())) problems.push(Value(std::move(p)));
  Value out = Value::object();
  // Has to come before the next line, which moves the array away.
  out.set("ok", Value(problems.as_array().empty()));
  out.set("problems", std::move(problems));
  return fg::wasm::textRef(fg::json::stringify(out));
}
