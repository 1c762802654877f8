// The assistant's runtime files as the glue calls them.
#include "export_helpers.hpp"
#include "runtime.hpp"

using namespace fg::store;
using namespace fg::store::exports;
namespace rt = fg::store::runtime;

namespace {
// Keeps an absent heading apart from an empty one; the body builders then treat both as no
// heading.
std::optional<std::string_view> optView(Arg a) {
  if (!a.present()) return std::nullopt;
  return a.text();
}
}  // namespace

FG_EXPORT("v2RuntimeKind") Ref v2RuntimeKind(IN(file)) {
  JSON_ARG(f, file, "V2File");
  auto k = rt::kind(f);
  // A file that is not a runtime file gives null, not an error.
  return k ? fg::wasm::textRef(*k) : fg::wasm::kNull;
}

FG_EXPORT("v2RuntimeNewNoteBody") Ref v2RuntimeNewNoteBody(IN(title), IN(heading), IN(content), IN(now)) {
  return fg::wasm::textRef(rt::newNoteBody(ARG(title).text(), optView(ARG(heading)), ARG(content).text(), ARG(now).text()));
}

FG_EXPORT("v2RuntimeOruWriteBody") Ref v2RuntimeOruWriteBody(IN(existing), IN(heading), IN(content), IN(now)) {
  return fg::wasm::textRef(
      rt::oruWriteBody(ARG(existing).text(), optView(ARG(heading)), ARG(content).text(), ARG(now).text()));
}

FG_EXPORT("v2RuntimePersonaBody") Ref v2RuntimePersonaBody(IN(name), IN(description), IN(instructions)) {
  return fg::wasm::textRef(rt::personaBody(ARG(name).text(), ARG(description).text(), ARG(instructions).text()));
}

FG_EXPORT("v2RuntimeSeededPersona") Ref v2RuntimeSeededPersona(IN(name)) {
  auto p = rt::seededPersona(ARG(name).text());
  // An unknown name gives undefined here, where v2RuntimeKind answers null, so a caller must not
  // mix up the two tests.
  return p ? fg::wasm::textRef(*p) : fg::wasm::kUndefined;
}

// The prompt's file comes in whole because the reset starts from a copy of it; any other file is
// refused by its id.
FG_EXPORT("v2RuntimeResetSystemPrompt") Ref v2RuntimeResetSystemPrompt(IN(file), IN(prompt), IN(now), IN(payloadIds)) {
  JSON_ARG(f, file, "V2File");
  JSON_ARG(ids, payloadIds, "V2FilePayloadIds");
  return jsonOut(rt::resetSystemPrompt(f, ARG(prompt).text(), ARG(now).text(), ids));
}

FG_EXPORT("v2RuntimeSeedPlan") Ref v2RuntimeSeedPlan(IN(existing), IN(now), IN(payloadIds), IN(systemPrompt)) {
  JSON_ARG(all, existing, "files");
  JSON_ARG(ids, payloadIds, "payload identifiers");
  // A JSON null stands for no files and becomes an empty list, so all three runtime files are
  // planned. payloadIds must then hold an entry for each of their ids.
  return jsonOut(rt::seedPlan(all.is_null() ? Value::array() : all, ARG(now).text(), ids, ARG(systemPrompt).text()));
}

// An empty profileId or label may be passed; rt::wakeGuidanceReference puts its default in place.
FG_EXPORT("v2RuntimeWakeGuidanceReference")
Ref v2RuntimeWakeGuidanceReference(IN(file), IN(linkId), IN(profileId), IN(now), IN(label)) {
  JSON_ARG(f, file, "V2File");
  return jsonOut(rt::wakeGuidanceReference(f, ARG(linkId).text(), ARG(profileId).text(), ARG(now).text(), ARG(label).text()));
}
