// The assistant engine's boundary: every operation takes texts (JSON where
// the name says so) and answers a text, JSON text, a boolean or nothing.
#include <cmath>
#include <map>

#include "actions.hpp"
#include "activity.hpp"
#include "boundary.hpp"
#include "catalogue.hpp"
#include "context.hpp"
#include "conversations.hpp"
#include "gates.hpp"
#include "memories.hpp"
#include "skills.hpp"
#include "system.hpp"
#include "json.hpp"
#include "prompt.hpp"
#include "text.hpp"
#include "titles.hpp"
#include "tools.hpp"
#include "turns.hpp"
#include "web_gate.hpp"
#include "web_page.hpp"

// One text argument crosses the boundary as two parameters, a pointer and a length, and both
// macros build their names from the same word: IN(title) declares title_p and title_l, and
// ARG(title) packs those two. A name used in ARG or JSON_ARG must therefore appear in the
// function's own IN list.
#define IN(n) const uint8_t *n##_p, int32_t n##_l
// The result keeps an absent argument apart from an empty one: present() tells whether the page
// passed anything, text() gives what it passed. Operations below that treat the two differently
// ask present() first.
#define ARG(n) (fg::wasm::Arg{n##_p, n##_l})

using fg::json::Value;
using fg::wasm::Ref;
namespace oru = fg::oru;

namespace {

// Answered by version(), and also the version oruIntrospectResult reports when the page passes
// none.
constexpr const char* kVersion = "ferngrove-oru-wasm 0.1.0";

// Writes the value out as JSON text, so the page receives text that it still has to parse.
// numberOut is the way to give a bare number.
Ref jsonOut(const Value& v) { return fg::wasm::textRef(fg::json::stringify(v)); }
// An operation's result as its answer, or its failure thrown.
Ref answer(fg::wasm::Result<Value>&& r) { return r.ok() ? jsonOut(r.value()) : fg::wasm::errorRef(r.error()); }
// The overload is chosen by the operation's result type: a string goes out as it is, without JSON
// quotes, while a Value goes through jsonOut. Changing an operation's return type thus changes
// what the page receives, though the call to answer looks the same.
Ref answer(fg::wasm::Result<std::string>&& r) { return r.ok() ? fg::wasm::textRef(r.value()) : fg::wasm::errorRef(r.error()); }
// A number as the page's own value, not its text.
Ref numberOut(double n) { return fg::wasm::jsonRef(fg::json::stringify(Value(n))); }

// An absent argument is read as the JSON text "null", so it reaches the operation as a null value
// rather than as an error. The macro expands to several statements, one of them a return, so it
// belongs only at statement level in a function that returns a Ref. The name it declares is a
// const reference into var_j, which lives until the function ends. A parse failure is prefixed
// with `what`, as in "action: " and then the parser's message.
#define JSON_ARG(var, arg, what)                                                         \
  auto var##_j = fg::json::parse(ARG(arg).present() ? ARG(arg).text() : "null");        \
  if (!var##_j.ok()) return fg::wasm::errorRef(std::string(what) + ": " + var##_j.error()); \
  const Value& var = var##_j.value()

// The actions in progress, by handle. Each holds its own coroutine frame;
// a handle is never reused while the engine lives.
struct Runs {
  // Map nodes stay in place when other runs are added or erased, so a reference to one run holds
  // until that run itself is erased.
  std::map<uint32_t, oru::Run> live;
  // Counting from 1 leaves 0 as a handle no run ever receives first, and oruActionResume refuses
  // anything below 1.
  uint32_t next = 1;
};
// The table is built on first use and then shared by the start, resume and cancel operations; it
// is what lets a run outlive the call that began it.
Runs& runs() {
  static Runs r;
  return r;
}

// The next step of a run: {handle, call: {service, method, args}} while it
// waits for the page, {handle, done: result} once it ended (and is gone).
Ref step(uint32_t handle) {
  // Looked up afresh on each step, because the page holds only the number and the run may have
  // ended or been cancelled since.
  auto it = runs().live.find(handle);
  if (it == runs().live.end()) return fg::wasm::errorRef("oru action: no action in progress with that handle");
  oru::Run& run = it->second;
  // Runs the action on to its next host call or to its end. It must come before done() and
  // pending() are read, since both describe where this resume stopped. The first step takes the
  // same path, only with no outcome fed beforehand.
  run.resume();
  Value out = Value::object();
  out.set("handle", Value(handle));
  if (run.done()) {
    // The result has to be taken before the erase below, which destroys the run that `run` refers
    // to. After it the handle is unknown, so a further resume with it answers an error.
    out.set("done", run.result());
    runs().live.erase(it);
    return jsonOut(out);
  }
  // A run that is not done is taken to be waiting on a host call, so the pending call is read
  // without a test. The run stays in the table until the page resumes or cancels it.
  const oru::HostCall& call = *run.pending();
  Value c = Value::object();
  c.set("service", Value(call.service));
  c.set("method", Value(call.method));
  c.set("args", call.args);
  out.set("call", std::move(c));
  return jsonOut(out);
}

}  // namespace

// The quoted text is the name the page calls and the C++ name beside it is internal, so renaming
// the quoted one breaks the page's calls.
FG_EXPORT("version") Ref version() { return fg::wasm::textRef(kVersion); }

FG_EXPORT("oruTools") Ref oruTools() {
  // A successful catalogue result holds a pointer, hence the second dereference; the value is
  // written out from where it lies.
  auto c = oru::tools::catalogue();
  return c.ok() ? jsonOut(*c.value()) : fg::wasm::errorRef(c.error());
}

FG_EXPORT("oruKernelTools") Ref oruKernelTools() {
  auto c = oru::tools::kernelCatalogue();
  return c.ok() ? jsonOut(*c.value()) : fg::wasm::errorRef(c.error());
}

FG_EXPORT("oruToolUndoable") Ref oruToolUndoable(IN(name)) {
  return fg::wasm::boolRef(oru::tools::undoable(ARG(name).text()));
}

FG_EXPORT("toolNameToActionType") Ref toolNameToActionType(IN(name)) {
  // An unknown tool name is an ordinary answer, undefined, and not a thrown error.
  auto t = oru::tools::toolNameToActionType(ARG(name).text());
  return t ? fg::wasm::textRef(*t) : fg::wasm::kUndefined;
}

// Every action type with its tool name: [[type, tool], ...].
FG_EXPORT("oruActionTypes") Ref oruActionTypes() {
  Value out = Value::array();
  for (const auto& a : oru::tools::actionTypes()) {
    // Each entry is a two-element array, type first and tool second, so the page gets the list in
    // the order actionTypes() gives it.
    Value pair = Value::array();
    pair.push(Value(a.type));
    pair.push(Value(a.tool));
    out.push(std::move(pair));
  }
  return jsonOut(out);
}

FG_EXPORT("toolCallToAction") Ref toolCallToAction(IN(call)) {
  JSON_ARG(c, call, "tool call");
  auto a = oru::tools::toolCallToAction(c);
  // There are two layers to unpack: a failed result is thrown, while a successful result may still
  // hold no action, which the page sees as undefined.
  if (!a.ok()) return fg::wasm::errorRef(a.error());
  return a.value() ? jsonOut(*a.value()) : fg::wasm::kUndefined;
}

// A call the page holds as its parts: the tool's name and its arguments'
// JSON text (absent or empty for none). Nothing for an unknown tool, true
// when the arguments fit, else the error the action carries.
FG_EXPORT("toolCallCheck") Ref toolCallCheck(IN(name), IN(arguments)) {
  // The verdict is nested: empty outside means the tool is unknown, empty inside means the
  // arguments fit, and a text inside is the error. The outer layer has to be tested first, since
  // the inner one exists only for a known tool. The arguments stay raw text here, so malformed
  // JSON in them is checkCall's to judge and not a parse error of this boundary.
  auto verdict = oru::tools::checkCall(ARG(name).text(), ARG(arguments).text());
  if (!verdict) return fg::wasm::kUndefined;
  return *verdict ? fg::wasm::textRef(**verdict) : fg::wasm::kTrue;
}

// Begins an action; options {profileId}. Answers its first step.
FG_EXPORT("oruActionStart") Ref oruActionStart(IN(action), IN(now), IN(options)) {
  JSON_ARG(a, action, "action");
  JSON_ARG(o, options, "options");
  // An absent action arrives as null and is refused here, before a handle is taken or anything is
  // put in the table.
  if (!a.is_object()) return fg::wasm::errorRef("action: expected an object");
  const Value* profile = fg::json::getString(o, "profileId");
  // The run lives on across later calls, while the argument texts are only views that belong to
  // this one, so the time and the profile are copied into strings. Without a profileId text in the
  // options the profile is "oru".
  oru::actions::Setting s{std::string(ARG(now).text()), profile ? profile->as_string() : std::string("oru")};
  uint32_t handle = runs().next++;
  // The run goes into the table before its first step because step finds it by handle. An action
  // that needs no service ends inside that step, so its first answer already carries `done` and
  // its handle is gone again.
  runs().live.emplace(handle, oru::actions::start(a, std::move(s)));
  return step(handle);
}

// Begins the reading of the assistant's access to a file, run in steps as
// an action is.
FG_EXPORT("oruLevelStart") Ref oruLevelStart(IN(fileId), IN(profileId)) {
  // Takes its handle from the same counter and table as the actions, so the page continues it with
  // oruActionResume and drops it with oruActionCancel.
  uint32_t handle = runs().next++;
  runs().live.emplace(handle, oru::actions::level(std::string(ARG(fileId).text()), std::string(ARG(profileId).text())));
  return step(handle);
}

// Resumes an action with what its call answered: {ok: true, value} or
// {ok: false, error}.
FG_EXPORT("oruActionResume") Ref oruActionResume(double handle, IN(outcome)) {
  // A malformed outcome returns before the run is touched, so the action keeps waiting and the
  // page can resume it again with a readable one.
  JSON_ARG(o, outcome, "outcome");
  auto it = runs().live.find(uint32_t(handle));
  // The handle arrives as a double and the lookup above truncates it: 2.5 would find run 2. The
  // whole-number test refuses such a value instead of resuming the wrong action.
  if (!(handle >= 1 && std::floor(handle) == handle) || it == runs().live.end())
    return fg::wasm::errorRef("oru action: no action in progress with that handle");
  oru::Outcome in;
  const Value* ok = fg::json::get(o, "ok");
  // Only a JSON true counts as success. {"ok": 1} or an object without `ok` is fed to the action
  // as a failed call, not reported to the page as a bad argument.
  in.ok = ok && ok->is_bool() && ok->as_bool();
  if (in.ok) {
    // A call may succeed with nothing to say, so a missing `value` still counts as success and the
    // action gets a default Value.
    const Value* v = fg::json::get(o, "value");
    in.value = v ? *v : Value();
  } else {
    // A failure without an error text gets a general one, so {ok: false} alone reaches the action
    // as "the call failed".
    const Value* e = fg::json::getString(o, "error");
    in.error = e ? e->as_string() : std::string("the call failed");
  }
  // The outcome must be fed before step, which resumes the run at once and lets the action read
  // it. step may also erase the run, so `it` must not be used after that call.
  it->second.feed(std::move(in));
  return step(uint32_t(handle));
}

// Drops an action that will not be resumed (its page gave up on it).
FG_EXPORT("oruActionCancel") Ref oruActionCancel(double handle) {
  // Erasing destroys the run along with the coroutine frame it holds. A handle that is not in the
  // table changes nothing, so cancelling after the run has ended is harmless.
  runs().live.erase(uint32_t(handle));
  return fg::wasm::kUndefined;
}

FG_EXPORT("validateWebRequest") Ref validateWebRequest(IN(request)) {
  JSON_ARG(r, request, "web request");
  const Value* u = fg::json::getString(r, "url");
  // A missing `url`, or one that is not text, is handed on as an empty view, so checkUrl judges
  // that case as well and no separate error is needed here.
  oru::web::Checked c = oru::web::checkUrl(u ? std::string_view(u->as_string()) : std::string_view());
  Value out = Value::object();
  // `ok` follows from whether a checked url came back, so the answer carries exactly one of `url`
  // and `error`. The url sent back is the one checkUrl returned, not the text the page passed.
  out.set("ok", Value(c.url.has_value()));
  if (c.url) out.set("url", Value(*c.url));
  else out.set("error", Value(c.refusal));
  return jsonOut(out);
}

FG_EXPORT("authorizeWebRequest") Ref authorizeWebRequest(IN(request), IN(policy), IN(context)) {
  JSON_ARG(r, request, "web request");
  JSON_ARG(p, policy, "web policy");
  // The context has to be readable JSON or the call fails, but the decision itself is made from
  // the request and the policy alone.
  JSON_ARG(c, context, "web context");
  (void)c;
  return jsonOut(oru::web::authorize(r, p));
}

FG_EXPORT("oruTurnSubject") Ref oruTurnSubject(IN(requestId), IN(stream)) {
  auto s = oru::text::turnSubject(ARG(requestId).text(), ARG(stream).text());
  return s.ok() ? fg::wasm::textRef(s.value()) : fg::wasm::errorRef(s.error());
}

FG_EXPORT("oruTurnParseSubject") Ref oruTurnParseSubject(IN(subject)) {
  auto v = oru::text::parseTurnSubject(ARG(subject).text());
  // A text that is not a turn subject answers null, while oruTurnSubject above throws when it
  // cannot build one.
  return v ? jsonOut(*v) : fg::wasm::kNull;
}

FG_EXPORT("oruTurnSplitText") Ref oruTurnSplitText(IN(stream), double seq, double offset, IN(text)) {
  // Both numbers come as doubles and are converted to 64-bit integers below. The floor test
  // refuses fractions such as 1.5 and also NaN, which never equals itself. The upper bound is 2^53
  // - 1, the last whole number up to which a double tells every integer from its neighbour; beyond
  // it a position could already have been rounded.
  if (!(std::floor(seq) == seq && std::floor(offset) == offset) || seq > 9007199254740991.0 || offset > 9007199254740991.0)
    return fg::wasm::errorRef("oruTurnSplitText: seq and offset must be whole numbers");
  auto v = oru::text::splitText(ARG(stream).text(), int64_t(seq), int64_t(offset), ARG(text).text());
  return v.ok() ? jsonOut(v.value()) : fg::wasm::errorRef(v.error());
}

FG_EXPORT("oruTurnBuildRequest") Ref oruTurnBuildRequest(IN(input)) {
  JSON_ARG(i, input, "oruTurnBuildRequest");
  auto s = oru::turns::buildRequest(i);
  return s.ok() ? fg::wasm::textRef(s.value()) : fg::wasm::errorRef(s.error());
}

FG_EXPORT("oruTurnValidateRequest") Ref oruTurnValidateRequest(IN(body), IN(served), double catalogVersion) {
  JSON_ARG(s, served, "oruTurnValidateRequest");
  // A version has the same upper bound as the positions in oruTurnSplitText and must not be
  // negative either: 0 passes, while -1 and 2.5 are refused.
  if (!(std::floor(catalogVersion) == catalogVersion) || catalogVersion < 0 || catalogVersion > 9007199254740991.0)
    return fg::wasm::errorRef("oruTurnValidateRequest: the catalogue version must be a whole number");
  // Only `served` is parsed at this boundary. The body goes on as the text received, so a
  // malformed one is answered by validateRequest's verdict and not by a thrown error.
  return jsonOut(oru::turns::validateRequest(ARG(body).text(), s, int64_t(catalogVersion)));
}

FG_EXPORT("oruTurnEncodeFrame") Ref oruTurnEncodeFrame(IN(frame)) {
  JSON_ARG(f, frame, "oruTurnEncodeFrame");
  auto s = oru::turns::encodeFrame(f);
  return s.ok() ? fg::wasm::textRef(s.value()) : fg::wasm::errorRef(s.error());
}

FG_EXPORT("oruTurnDecodeFrame") Ref oruTurnDecodeFrame(IN(text)) {
  auto v = oru::turns::decodeFrame(ARG(text).text());
  return v.ok() ? jsonOut(v.value()) : fg::wasm::errorRef(v.error());
}

FG_EXPORT("oruTurnFrameStream") Ref oruTurnFrameStream(IN(type)) {
  return fg::wasm::textRef(std::string(oru::turns::streamOf(ARG(type).text())));
}

FG_EXPORT("createSessionId") Ref createSessionId() { return fg::wasm::textRef(oru::text::newId("ses_")); }
FG_EXPORT("createMessageId") Ref createMessageId() { return fg::wasm::textRef(oru::text::newId("msg_")); }

FG_EXPORT("createSession") Ref createSession(IN(title)) {
  Value s = Value::object();
  s.set("id", Value(oru::text::newId("ses_")));
  // An absent title leaves a default Value, while a title that was passed but is empty stays an
  // empty text, so the two remain distinguishable in the session.
  s.set("title", ARG(title).present() ? Value(ARG(title).text()) : Value());
  s.set("messages", Value::array());
  return jsonOut(s);
}

FG_EXPORT("createMessage") Ref createMessage(IN(role), IN(text)) {
  std::string_view r = ARG(role).text();
  // The comparison is exact and case-sensitive: "user" passes and "User" is refused. The check
  // comes first so that no id is made for a message that will not exist.
  if (r != "user" && r != "assistant" && r != "system" && r != "tool")
    return fg::wasm::errorRef("createMessage: unknown role " + std::string(r));
  // The text becomes a single part of type "text" inside a list, the same shape that messages have
  // in a session.
  Value part = Value::object();
  part.set("type", Value("text"));
  part.set("text", Value(ARG(text).text()));
  Value parts = Value::array();
  parts.push(std::move(part));
  Value m = Value::object();
  m.set("id", Value(oru::text::newId("msg_")));
  m.set("role", Value(r));
  m.set("parts", std::move(parts));
  return jsonOut(m);
}

FG_EXPORT("parseTaskTrailers") Ref parseTaskTrailers(IN(message)) {
  return jsonOut(oru::text::parseTaskTrailers(ARG(message).text()));
}

FG_EXPORT("resolveTaskReference") Ref resolveTaskReference(IN(reference), IN(tasks)) {
  JSON_ARG(ids, tasks, "task ids");
  auto id = oru::text::resolveTaskReference(ARG(reference).text(), ids);
  // A reference that resolves to no task answers null; an error is thrown only when the list of
  // ids cannot be parsed.
  return id ? fg::wasm::textRef(*id) : fg::wasm::kNull;
}

FG_EXPORT("titleStep") Ref titleStep(IN(state)) {
  JSON_ARG(st, state, "title state");
  auto r = oru::titles::step(st);
  return r.ok() ? fg::wasm::textRef(r.value()) : fg::wasm::errorRef(r.error());
}

FG_EXPORT("titlePrompt") Ref titlePrompt(IN(state)) {
  JSON_ARG(st, state, "title state");
  auto r = oru::titles::prompt(st);
  return r.ok() ? fg::wasm::textRef(r.value()) : fg::wasm::errorRef(r.error());
}

FG_EXPORT("parseTitle") Ref parseTitle(IN(reply)) { return fg::wasm::textRef(oru::titles::parse(ARG(reply).text())); }

FG_EXPORT("buildSystemPrompt") Ref buildSystemPrompt(IN(context)) {
  JSON_ARG(c, context, "prompt context");
  auto r = oru::prompt::build(c);
  return r.ok() ? fg::wasm::textRef(r.value()) : fg::wasm::errorRef(r.error());
}

FG_EXPORT("systemPromptProfile") Ref systemPromptProfile(IN(context)) {
  JSON_ARG(c, context, "prompt context");
  auto r = oru::prompt::profile(c);
  return r.ok() ? jsonOut(r.value()) : fg::wasm::errorRef(r.error());
}

FG_EXPORT("oruPersonaDefault") Ref oruPersonaDefault() { return fg::wasm::textRef(oru::prompt::personaDefault()); }

FG_EXPORT("installOruCatalog") Ref installOruCatalog(IN(catalog)) {
  JSON_ARG(c, catalog, "model catalogue");
  // The catalogue is state of the engine and not an argument of the operations that read it, so
  // their answers depend on the installs and resets made before them.
  auto r = oru::catalogue::install(c);
  return r.ok() ? jsonOut(r.value()) : fg::wasm::errorRef(r.error());
}

FG_EXPORT("resetOruCatalog") Ref resetOruCatalog() {
  oru::catalogue::reset();
  return fg::wasm::kUndefined;
}

FG_EXPORT("oru_model_catalog_json") Ref oru_model_catalog_json() { return jsonOut(oru::catalogue::current()); }
FG_EXPORT("oru_selectable_models_json") Ref oru_selectable_models_json() { return jsonOut(oru::catalogue::selectable()); }
FG_EXPORT("oruImageModelCatalogJson") Ref oruImageModelCatalogJson() { return jsonOut(oru::catalogue::imageModels()); }

FG_EXPORT("oru_lookup_model") Ref oru_lookup_model(IN(model)) {
  // The lookup gives a pointer, so the entry is written out at once and never kept past this call.
  // An unknown model answers null, whereas getToolDefinition answers undefined for an unknown
  // tool.
  const Value* m = oru::catalogue::lookup(ARG(model).text());
  return m ? jsonOut(*m) : fg::wasm::kNull;
}

FG_EXPORT("oruEstimateCostUsd") Ref oruEstimateCostUsd(IN(model), double input, double output, double cacheRead, double cacheWrite) {
  auto r = oru::catalogue::estimateCostUsd(ARG(model).text(), input, output, cacheRead, cacheWrite);
  // Three answers are kept apart: a failure is thrown, a model without an estimate gives
  // undefined, and otherwise a number comes back. Undefined must not be turned into 0, which would
  // read as a known cost of nothing.
  if (!r.ok()) return fg::wasm::errorRef(r.error());
  return r.value() ? numberOut(*r.value()) : fg::wasm::kUndefined;
}

FG_EXPORT("oruDefaultMaxTurns") Ref oruDefaultMaxTurns(IN(model)) {
  // No model given becomes an empty optional, while an empty text stays a model name that happens
  // to be empty; defaultMaxTurns is told which of the two it was.
  auto m = ARG(model).present() ? std::optional<std::string_view>(ARG(model).text()) : std::nullopt;
  return numberOut(double(oru::catalogue::defaultMaxTurns(m)));
}

FG_EXPORT("oruClampMaxTurns") Ref oruClampMaxTurns(double n) { return numberOut(double(oru::catalogue::clampMaxTurns(n))); }

// The `call` expression is pasted in after c and o are declared, which is how the uses below can
// name them. The options are parsed even for a form that ignores them, so malformed options make
// every one of these operations fail.
#define CONVERSATION_OP(name, call)                           \
  FG_EXPORT(#name) Ref name(IN(conversation), IN(options)) {  \
    JSON_ARG(c, conversation, "conversation");                 \
    JSON_ARG(o, options, "export options");                    \
    (void)o;                                                   \
    auto r = call;                                             \
    return r.ok() ? OUT(r.value()) : fg::wasm::errorRef(r.error()); \
  }
// OUT is expanded where CONVERSATION_OP is used, not where it is defined, so each use takes the
// meaning current at that point: jsonOut for the three results that are values, then textRef for
// the JSON Lines text. A new operation has to stand under the definition that suits its result
// type.
#define OUT jsonOut
CONVERSATION_OP(conversationToSession, oru::conversations::toSession(c))
CONVERSATION_OP(conversationUsageSummary, oru::conversations::usageSummary(c))
CONVERSATION_OP(conversationToMarkdownParts, oru::conversations::toMarkdownParts(c, o))
#undef OUT
#define OUT fg::wasm::textRef
CONVERSATION_OP(conversationToJsonl, oru::conversations::toJsonl(c, o))
#undef OUT

// A conversation read once for an export that asks for several of its
// forms: held under a handle until released, its session made once for
// every form built from it.
namespace {
// The parsed conversation is kept whole even after the session exists, because the usage summary
// reads the conversation and not the session.
struct Held {
  Value conversation;
  // Empty until a form that needs the session is first asked for.
  std::optional<Value> session;
};
// These handles are counted apart from those of the actions, so the number 1 can stand for a run
// and for a held conversation at the same time. A handle has meaning only with the operations of
// its own kind.
struct HeldConversations {
  std::map<uint32_t, Held> live;
  uint32_t next = 1;
};
// Shared by hold, export and release, and built on first use, as runs() is.
HeldConversations& held() {
  static HeldConversations h;
  return h;
}
}  // namespace

// Only the JSON syntax is checked on holding. A value with the wrong shape is held all the same,
// and its error shows when a form is asked for.
FG_EXPORT("conversationHold") Ref conversationHold(IN(conversation)) {
  JSON_ARG(c, conversation, "conversation");
  (void)c;
  uint32_t handle = held().next++;
  // The parsed tree is moved into the table, not copied, which matters for a long conversation.
  // `c` is a const reference and cannot be moved from, so the move goes through c_j, the result
  // that JSON_ARG declares. Afterwards `c` refers to a moved-from value and must not be read.
  held().live.emplace(handle, Held{std::move(c_j.value()), std::nullopt});
  return numberOut(double(handle));
}

// One form of a held conversation: "session", "usage", "jsonl" (text) or
// "markdownParts", with that form's options.
FG_EXPORT("conversationHeldExport") Ref conversationHeldExport(uint32_t handle, IN(format), IN(options)) {
  // An unknown or released handle is reported before the options are parsed, so it is the error
  // the page sees when both are wrong.
  auto it = held().live.find(handle);
  if (it == held().live.end()) return fg::wasm::errorRef("conversation: no conversation held with that handle");
  JSON_ARG(o, options, "export options");
  Held& h = it->second;
  std::string_view format = ARG(format).text();
  // The usage form comes first because it needs no session: asking for it alone never pays for
  // building one.
  if (format == "usage") return answer(oru::conversations::usageSummary(h.conversation));
  // Unknown forms are refused before the session is built. This test is also what lets the last
  // return stand for "markdownParts" without naming it, so a form added here needs its own branch
  // below.
  if (format != "session" && format != "jsonl" && format != "markdownParts")
    return fg::wasm::errorRef("conversation: no export form " + std::string(format));
  // The first form that needs the session builds it and later ones reuse it: asking for "session",
  // "jsonl" and "markdownParts" in turn calls toSession once. It is stored only on success, so
  // after a failure the next request tries again.
  if (!h.session) {
    auto s = oru::conversations::toSession(h.conversation);
    if (!s.ok()) return fg::wasm::errorRef(s.error());
    h.session = std::move(s.value());
  }
  if (format == "session") return jsonOut(*h.session);
  // Building from a finished session has no failure to report, since whatever could go wrong in
  // reading the conversation came out in toSession above.
  if (format == "jsonl") return fg::wasm::textRef(oru::conversations::sessionToJsonl(*h.session, o));
  return jsonOut(oru::conversations::sessionToMarkdownParts(*h.session, o));
}

FG_EXPORT("conversationRelease") Ref conversationRelease(uint32_t handle) {
  // Exporting never drops a conversation, so the page has to release each handle or the
  // conversation and its session stay in memory. Releasing an unknown handle does nothing.
  held().live.erase(handle);
  return fg::wasm::kUndefined;
}

FG_EXPORT("projectWebResponse") Ref projectWebResponse(IN(request), IN(policy), IN(response), IN(body)) {
  JSON_ARG(r, request, "web request");
  JSON_ARG(p, policy, "web policy");
  JSON_ARG(s, response, "web response");
  // The response's description is parsed as JSON, but its body is passed on as plain text, since a
  // page's content need not be JSON.
  return jsonOut(oru::web::projectResponse(r, p, s, ARG(body).text()));
}

FG_EXPORT("validateWebSearchRequest") Ref validateWebSearchRequest(IN(request)) {
  JSON_ARG(r, request, "web search request");
  // A refused request is an answer the page can read; an error is thrown only when the argument is
  // not valid JSON. The authorize and project operations of the gates work the same way.
  return jsonOut(oru::gates::validateSearch(r));
}

FG_EXPORT("authorizeWebSearchRequest") Ref authorizeWebSearchRequest(IN(request), IN(policy)) {
  JSON_ARG(r, request, "web search request");
  JSON_ARG(p, policy, "web search policy");
  return jsonOut(oru::gates::authorizeSearch(r, p));
}

FG_EXPORT("projectWebSearchResponse") Ref projectWebSearchResponse(IN(request), IN(policy), IN(response)) {
  JSON_ARG(r, request, "web search request");
  JSON_ARG(p, policy, "web search policy");
  JSON_ARG(s, response, "web search response");
  return jsonOut(oru::gates::projectSearch(r, p, s));
}

FG_EXPORT("buildByokWebSearchRequest") Ref buildByokWebSearchRequest(IN(provider), IN(request), IN(key)) {
  JSON_ARG(r, request, "web search request");
  auto built = oru::gates::buildByokSearch(ARG(provider).text(), r, ARG(key).text());
  return built.ok() ? jsonOut(built.value()) : fg::wasm::errorRef(built.error());
}

// The provider's answer as text; the content type and the time it came are
// the page's to keep, not the model's to read.
FG_EXPORT("parseByokWebSearchResponse") Ref parseByokWebSearchResponse(IN(provider), IN(body), IN(request), IN(contentType), IN(at)) {
  JSON_ARG(r, request, "web search request");
  (void)contentType_p, (void)contentType_l, (void)at_p, (void)at_l;
  // The provider's body is not put through JSON_ARG, so a reply that is not JSON is
  // parseByokSearch's to describe and does not become a thrown error.
  return jsonOut(oru::gates::parseByokSearch(ARG(provider).text(), ARG(body).text(), r));
}

FG_EXPORT("classifyByokWebSearchStatus") Ref classifyByokWebSearchStatus(IN(provider), double status) {
  return jsonOut(oru::gates::classifyByokStatus(ARG(provider).text(), status));
}

FG_EXPORT("authorizeForgeRequest") Ref authorizeForgeRequest(IN(request), IN(policy)) {
  JSON_ARG(r, request, "forge request");
  JSON_ARG(p, policy, "forge policy");
  return jsonOut(oru::gates::authorizeForge(r, p));
}

FG_EXPORT("projectForgeResponse") Ref projectForgeResponse(IN(request), IN(policy), IN(response), IN(body)) {
  JSON_ARG(r, request, "forge request");
  JSON_ARG(p, policy, "forge policy");
  JSON_ARG(s, response, "forge response");
  return jsonOut(oru::gates::projectForge(r, p, s, ARG(body).text()));
}

FG_EXPORT("forgeErrorResult") Ref forgeErrorResult(IN(request), IN(status), IN(body)) {
  JSON_ARG(r, request, "forge request");
  // The status comes as text here, unlike the number classifyByokWebSearchStatus takes, and the
  // body is likewise passed on unparsed.
  return jsonOut(oru::gates::forgeError(r, ARG(status).text(), ARG(body).text()));
}

FG_EXPORT("getToolDefinition") Ref getToolDefinition(IN(name)) {
  // definition() answers only a pointer, so a null could not tell an unknown tool from a catalogue
  // that failed to load. Asking for the catalogue first turns the second case into a thrown error
  // and leaves undefined to mean the first.
  if (auto c = oru::tools::catalogue(); !c.ok()) return fg::wasm::errorRef(c.error());
  const Value* d = oru::tools::definition(ARG(name).text());
  return d ? jsonOut(*d) : fg::wasm::kUndefined;
}

// An action without the page: one that needs a service ends with that
// service's refusal as its result, as a hosted one whose call failed.
FG_EXPORT("executeAction") Ref executeAction(IN(action), IN(now)) {
  JSON_ARG(a, action, "action");
  if (!a.is_object()) return fg::wasm::errorRef("action: expected an object");
  // The run is a local object and never enters the table, so it has no handle and cannot be
  // resumed from the page. The profile is fixed to "oru", the same one oruActionStart falls back
  // to.
  oru::Run run = oru::actions::start(a, oru::actions::Setting{std::string(ARG(now).text()), "oru"});
  // The run is driven to its end within this one call. A refusal does not stop the loop: the
  // action receives it as a failed call and may ask for another service, which is refused in turn,
  // until it finishes with a result.
  for (;;) {
    run.resume();
    if (run.done()) return jsonOut(run.result());
    const oru::HostCall& call = *run.pending();
    // The message names the call that was refused: service "a" with method "b" gives "a.b is not
    // available without the page's services". It is built from the pending call before feed runs,
    // so `call` is still readable at that point.
    run.feed(oru::Outcome{false, Value(), call.service + "." + call.method + " is not available without the page's services"});
  }
}

FG_EXPORT("estimateTokens") Ref estimateTokens(IN(text)) { return numberOut(double(oru::memories::estimateTokens(ARG(text).text()))); }

FG_EXPORT("oruAssessContextPressure") Ref oruAssessContextPressure(IN(usage)) {
  JSON_ARG(u, usage, "usage");
  return jsonOut(oru::sys::contextPressure(u));
}

FG_EXPORT("oruTurnLimitChoices") Ref oruTurnLimitChoices(IN(model)) {
  // An absent model is passed as no model, as in oruDefaultMaxTurns, and an empty text as an empty
  // name.
  auto m = ARG(model).present() ? std::optional<std::string_view>(ARG(model).text()) : std::nullopt;
  return jsonOut(oru::sys::limitChoices(m));
}

FG_EXPORT("oruTurnDecodeControl") Ref oruTurnDecodeControl(IN(kind), IN(body)) {
  JSON_ARG(b, body, "control body");
  return jsonOut(oru::sys::decodeControl(ARG(kind).text(), b));
}

FG_EXPORT("oruEnvironmentResult") Ref oruEnvironmentResult(IN(request), IN(environment), IN(now)) {
  JSON_ARG(r, request, "environment request");
  JSON_ARG(e, environment, "environment");
  return jsonOut(oru::sys::environmentResult(r, e, ARG(now).text()));
}

FG_EXPORT("oruIntrospectResult") Ref oruIntrospectResult(IN(request), IN(state), IN(persona), IN(version), IN(now)) {
  JSON_ARG(r, request, "introspect request");
  JSON_ARG(s, state, "introspect state");
  // An absent persona and an empty one are different inputs and are passed on as such, whereas the
  // version below treats both cases alike.
  auto p = ARG(persona).present() ? std::optional<std::string_view>(ARG(persona).text()) : std::nullopt;
  // Here an empty text counts as none, so both a missing and an empty version fall back to the
  // engine's own. The view may point at the argument or at the constant, and both last longer than
  // this call.
  std::string_view v = ARG(version).present() && !ARG(version).text().empty() ? ARG(version).text() : std::string_view(kVersion);
  return jsonOut(oru::sys::introspectResult(r, s, p, v, ARG(now).text()));
}

FG_EXPORT("shownHintKeys") Ref shownHintKeys(IN(profileId), IN(stored)) {
  // The stored text is handed on unparsed, so whatever the page finds in its storage does not fail
  // here as malformed JSON.
  auto s = ARG(stored).present() ? std::optional<std::string_view>(ARG(stored).text()) : std::nullopt;
  return jsonOut(oru::sys::shownHintKeys(ARG(profileId).text(), s));
}

FG_EXPORT("oruIsRetiredPersonaDefault") Ref oruIsRetiredPersonaDefault(IN(text)) {
  return oru::sys::isRetiredPersonaDefault(ARG(text).text(), oru::prompt::personaDefault()) ? fg::wasm::kTrue : fg::wasm::kFalse;
}

FG_EXPORT("titledSession") Ref titledSession(IN(session), IN(title), IN(source), IN(at)) {
  JSON_ARG(s, session, "session");
  auto r = oru::titles::titled(s, ARG(title).text(), ARG(source).text(), ARG(at).text());
  return r.ok() ? jsonOut(r.value()) : fg::wasm::errorRef(r.error());
}

FG_EXPORT("titleStillFits") Ref titleStillFits(IN(state)) {
  JSON_ARG(s, state, "title state");
  auto r = oru::titles::stillFits(s);
  // The failure has to be tested before the value: a state that cannot be judged is thrown, and
  // must not reach the page as a false that reads like an answer.
  if (!r.ok()) return fg::wasm::errorRef(r.error());
  return r.value() ? fg::wasm::kTrue : fg::wasm::kFalse;
}

FG_EXPORT("titleReviewRequest") Ref titleReviewRequest(IN(state), IN(current)) {
  JSON_ARG(s, state, "title state");
  auto r = oru::titles::reviewRequest(s, ARG(current).text());
  return r.ok() ? fg::wasm::textRef(r.value()) : fg::wasm::errorRef(r.error());
}

FG_EXPORT("titleReviewFits") Ref titleReviewFits(IN(reply)) {
  return oru::titles::reviewFits(ARG(reply).text()) ? fg::wasm::kTrue : fg::wasm::kFalse;
}

FG_EXPORT("conversationToMarkdown") Ref conversationToMarkdown(IN(conversation), IN(options)) {
  JSON_ARG(c, conversation, "conversation");
  JSON_ARG(o, options, "export options");
  // This reads the conversation anew on each call. A held conversation offers only the Markdown
  // parts, so a page that exports several forms takes those.
  auto r = oru::conversations::toMarkdown(c, o);
  return r.ok() ? fg::wasm::textRef(r.value()) : fg::wasm::errorRef(r.error());
}

FG_EXPORT("conversationIsEmptyPlaceholder") Ref conversationIsEmptyPlaceholder(IN(conversation)) {
  JSON_ARG(c, conversation, "conversation");
  auto r = oru::conversations::isEmptyPlaceholder(c);
  if (!r.ok()) return fg::wasm::errorRef(r.error());
  return r.value() ? fg::wasm::kTrue : fg::wasm::kFalse;
}

FG_EXPORT("validateSession") Ref validateSession(IN(session)) {
  JSON_ARG(s, session, "session");
  // An unfit session is not an error of the call: its faults come back in the answer, and only
  // text that is not JSON is thrown.
  return jsonOut(oru::conversations::validateSession(s));
}

FG_EXPORT("createMemoryId") Ref createMemoryId() { return fg::wasm::textRef(oru::text::newId("mem_")); }

FG_EXPORT("validateMemory") Ref validateMemory(IN(memory)) {
  JSON_ARG(m, memory, "memory");
  return jsonOut(oru::memories::validate(m));
}

FG_EXPORT("sortMemoriesByRelevance") Ref sortMemoriesByRelevance(IN(memories), IN(query)) {
  JSON_ARG(m, memories, "memories");
  auto r = oru::memories::sortByRelevance(m, ARG(query).text());
  return r.ok() ? jsonOut(r.value()) : fg::wasm::errorRef(r.error());
}

FG_EXPORT("selectMemoriesWithinTokenBudget") Ref selectMemoriesWithinTokenBudget(IN(memories), double budget) {
  JSON_ARG(m, memories, "memories");
  auto r = oru::memories::selectWithinBudget(m, budget);
  return r.ok() ? jsonOut(r.value()) : fg::wasm::errorRef(r.error());
}

FG_EXPORT("identifyStaleMemories") Ref identifyStaleMemories(IN(memories), IN(now)) {
  JSON_ARG(m, memories, "memories");
  // Staleness is measured against the time the page passes, not a clock read here, so the same
  // memories and the same `now` can be judged again.
  auto r = oru::memories::stale(m, ARG(now).text());
  return r.ok() ? jsonOut(r.value()) : fg::wasm::errorRef(r.error());
}

FG_EXPORT("shouldExtract") Ref shouldExtract(IN(exchange)) {
  JSON_ARG(e, exchange, "exchange");
  return oru::memories::shouldExtract(e) ? fg::wasm::kTrue : fg::wasm::kFalse;
}

FG_EXPORT("buildExtractionPrompt") Ref buildExtractionPrompt(IN(exchange), IN(known)) {
  JSON_ARG(e, exchange, "exchange");
  JSON_ARG(k, known, "memories");
  auto r = oru::memories::extractionPrompt(e, k);
  return r.ok() ? fg::wasm::textRef(r.value()) : fg::wasm::errorRef(r.error());
}

FG_EXPORT("parseExtractionResponse") Ref parseExtractionResponse(IN(reply), IN(known)) {
  JSON_ARG(k, known, "memories");
  // The reply is a model's free text and goes on as it is; only the known memories, which the page
  // holds as JSON, are parsed here.
  return jsonOut(oru::memories::parseExtraction(ARG(reply).text(), k));
}

// Skills: `keys` is the JSON {keyId: base64 public key} of the keys the
// page trusts for the service's envelopes.
FG_EXPORT("verifyOruSkillsEnvelope") Ref verifyOruSkillsEnvelope(IN(envelope), IN(keys)) {
  JSON_ARG(k, keys, "skill keys");
  // The envelope is passed as the exact text received. A signature is checked over bytes, and JSON
  // that was parsed and written out again may have different ones.
  return jsonOut(oru::skills::verify(ARG(envelope).text(), k));
}

FG_EXPORT("oruSkillsSequenceAccepted") Ref oruSkillsSequenceAccepted(IN(state), double sequence) {
  JSON_ARG(s, state, "skills state");
  return oru::skills::sequenceAccepted(s, sequence) ? fg::wasm::kTrue : fg::wasm::kFalse;
}

FG_EXPORT("oruSkillsRefreshDue") Ref oruSkillsRefreshDue(IN(state), IN(now)) {
  JSON_ARG(s, state, "skills state");
  return oru::skills::refreshDue(s, ARG(now).text()) ? fg::wasm::kTrue : fg::wasm::kFalse;
}

FG_EXPORT("acceptOruSkillsEnvelope") Ref acceptOruSkillsEnvelope(IN(envelope), IN(keys), IN(state), IN(now)) {
  JSON_ARG(k, keys, "skill keys");
  JSON_ARG(s, state, "skills state");
  // The state is read from an argument, so the engine itself remembers nothing between two
  // envelopes: the page has to bring the current state each time.
  return jsonOut(oru::skills::accept(ARG(envelope).text(), k, s, ARG(now).text()));
}

FG_EXPORT("checkOruSkillBody") Ref checkOruSkillBody(IN(body), IN(skill)) {
  JSON_ARG(s, skill, "skill");
  return jsonOut(oru::skills::checkBody(ARG(body).text(), s));
}

FG_EXPORT("installManagedSkills") Ref installManagedSkills(IN(body), IN(state), IN(sha256), IN(now)) {
  JSON_ARG(s, state, "skills state");
  // Unlike checkOruSkillBody, which answers with a value in every case once its argument parses, a
  // failed install is thrown.
  auto r = oru::skills::install(ARG(body).text(), s, ARG(sha256).text(), ARG(now).text());
  return r.ok() ? jsonOut(r.value()) : fg::wasm::errorRef(r.error());
}

FG_EXPORT("chooseOruSkill") Ref chooseOruSkill(IN(state), IN(request)) {
  JSON_ARG(s, state, "skills state");
  return jsonOut(oru::skills::choose(s, ARG(request).text()));
}

// The module has no panic hook to install (failures are thrown errors);
// the name answers so that a page that calls it finds it.
FG_EXPORT("__init_panic_hook") Ref init_panic_hook() { return fg::wasm::kUndefined; }

FG_EXPORT("validateDecisionRequest") Ref validateDecisionRequest(IN(body)) {
  JSON_ARG(b, body, "decision request");
  return jsonOut(oru::sys::validateDecision(b));
}

// The conversation's activity: each operation takes the conversation, the
// event's fields and the time, and answers the conversation with the event
// kept (the same conversation when it was kept already).
#define ACTIVITY_OP(name, kind)                                                         \
  FG_EXPORT(#name) Ref name(IN(conversation), IN(fields), IN(now)) {                    \
    JSON_ARG(c, conversation, #name ": conversation");                                  \
    JSON_ARG(f, fields, #name ": event");                                               \
    return answer(oru::activity::append(oru::activity::Kind::kind, c, f, ARG(now).text())); \
  }
// Each line exports one function and ties it to the Kind of the same row, so a new event needs an
// enumerator there as well. The name is also joined into the error labels: a bad first argument
// here reads "conversationAppendTurnStarted: conversation: " and then the parser's message.
ACTIVITY_OP(conversationAppendTurnStarted, TurnStarted)
ACTIVITY_OP(conversationAppendTurnCompleted, TurnCompleted)
ACTIVITY_OP(conversationAppendTurnCancelled, TurnCancelled)
ACTIVITY_OP(conversationAppendUsageRecorded, UsageRecorded)
ACTIVITY_OP(conversationAppendGrantRequested, GrantRequested)
ACTIVITY_OP(conversationAppendGrantResolved, GrantResolved)
ACTIVITY_OP(conversationAppendActionUndone, ActionUndone)
#undef ACTIVITY_OP

// The grants asked for in a conversation as they stand at `now`; `only`
// (a JSON list of grant ids or scopes, "[]" for all) narrows them.
FG_EXPORT("conversationGrantStates") Ref conversationGrantStates(IN(conversation), IN(now), IN(only)) {
  JSON_ARG(c, conversation, "conversation");
  JSON_ARG(o, only, "grants asked for");
  // The states are worked out for the `now` that is passed, so an answer the page keeps describes
  // that moment and has to be asked for again later.
  return answer(oru::activity::grantStates(c, ARG(now).text(), o));
}

FG_EXPORT("conversationFromSession") Ref conversationFromSession(IN(session)) {
  JSON_ARG(s, session, "session");
  return answer(oru::activity::fromSession(s));
}

FG_EXPORT("conversationApplySession") Ref conversationApplySession(IN(conversation), IN(session)) {
  JSON_ARG(c, conversation, "conversation");
  JSON_ARG(s, session, "session");
  // Both arguments are parsed copies, so the page's own conversation does not change; the answer
  // is the new one and the page has to keep it.
  return answer(oru::activity::applySession(c, s));
}

FG_EXPORT("oruTurnApplyUserEvent") Ref oruTurnApplyUserEvent(IN(conversation), IN(request)) {
  JSON_ARG(c, conversation, "conversation");
  JSON_ARG(r, request, "oruTurnApplyUserEvent");
  // There is no failure to unwrap here, unlike in the append operations: once both arguments
  // parse, the answer is a plain value.
  return jsonOut(oru::activity::applyUserEvent(c, r));
}

FG_EXPORT("connectionDescriptors") Ref connectionDescriptors() { return jsonOut(oru::context::connectionDescriptors()); }

FG_EXPORT("connectionSurfaceAbilities") Ref connectionSurfaceAbilities(IN(surface)) {
  return answer(oru::context::surfaceAbilities(ARG(surface).text()));
}

FG_EXPORT("connectionAvailability") Ref connectionAvailability(IN(kind), IN(surface)) {
  return answer(oru::context::availability(ARG(kind).text(), ARG(surface).text()));
}

FG_EXPORT("buildIdentityContext") Ref buildIdentityContext(IN(input)) {
  JSON_ARG(i, input, "buildIdentityContext");
  // Whether the page gets JSON or plain text is not visible at this call, since it follows from
  // the result type identityContext declares. The same holds for the other context operations that
  // go through answer.
  return answer(oru::context::identityContext(i));
}

FG_EXPORT("buildIdentityAwarenessSection") Ref buildIdentityAwarenessSection(IN(identity)) {
  // Absent and empty stay distinct, so the section can be asked for without any identity.
  auto id = ARG(identity).present() ? std::optional<std::string_view>(ARG(identity).text()) : std::nullopt;
  return answer(oru::context::identityAwarenessSection(id));
}

FG_EXPORT("formatIdentityForVerification") Ref formatIdentityForVerification(IN(identity)) {
  JSON_ARG(i, identity, "formatIdentityForVerification");
  return answer(oru::context::identityForVerification(i));
}

FG_EXPORT("identifyCreator") Ref identifyCreator(IN(record), IN(context)) {
  JSON_ARG(r, record, "record");
  JSON_ARG(c, context, "identifyCreator");
  return jsonOut(oru::context::creator(r, c));
}

FG_EXPORT("resolveRelationship") Ref resolveRelationship(IN(person)) {
  JSON_ARG(p, person, "person");
  return jsonOut(oru::context::relationship(p));
}

FG_EXPORT("observeContext") Ref observeContext(IN(context), IN(observation)) {
  JSON_ARG(c, context, "prompt context");
  JSON_ARG(o, observation, "observation");
  return answer(oru::context::observe(c, o));
}

FG_EXPORT("wakeReading") Ref wakeReading(IN(state), IN(options), IN(notes), IN(guidance)) {
  JSON_ARG(s, state, "wake state");
  JSON_ARG(o, options, "wake options");
  // Notes and guidance are optional independently of each other; leaving one out passes no value
  // for it, not an empty text.
  auto n = ARG(notes).present() ? std::optional<std::string_view>(ARG(notes).text()) : std::nullopt;
  auto g = ARG(guidance).present() ? std::optional<std::string_view>(ARG(guidance).text()) : std::nullopt;
  return answer(oru::context::wakeReading(s, o, n, g));
}

FG_EXPORT("turnBriefingRequest") Ref turnBriefingRequest(IN(requestId), IN(briefing)) {
  return answer(oru::context::briefingRequest(ARG(requestId).text(), ARG(briefing).text()));
}

// The body is not parsed at the boundary, so applyBriefing meets malformed text itself and no
// parse error is thrown from here.
FG_EXPORT("applyTurnBriefing") Ref applyTurnBriefing(IN(body)) { return jsonOut(oru::context::applyBriefing(ARG(body).text())); }
