/*
 * Turns a conversation into a session record, exports that as JSON Lines or Markdown, and adds up
 * its tokens and cost. toSession sorts each message's parts into content, reasoning, tool calls
 * and tool results, and both exporters read that shape. They dereference members such as messages
 * and parts untested, so a session passed to them directly must have the shape toSession gives.
 * usageSummary reads the conversation itself and asks the catalogue for costs that were not
 * recorded, so its sums can change with the catalogue in force. Conversion stops at the first bad
 * message, while validateSession collects the faults it finds.
 */
#include "conversations.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "catalogue.hpp"

namespace fg::oru::conversations {
namespace {

using wasm::Err;

const Value* member(const Value& v, std::string_view k) { return json::get(v, k); }
std::string textOf(const Value& v, std::string_view k) {
  const Value* s = json::getString(v, k);
  return s ? s->as_string() : std::string();
}

// The pointer leads into c, so the conversation must outlive its use.
Result<const Value*> messagesOf(const Value& c) {
  if (!c.is_object()) return Err{"conversation: expected a record"};
  const Value* m = member(c, "messages");
  if (!m || !m->is_array()) return Err{"conversation: messages must be a list"};
  return m;
}

// Only a real boolean counts; an option of another type gives the fallback.
bool flag(const Value& options, std::string_view k, bool fallback) {
  const Value* v = json::get(options, k);
  return v && v->is_bool() ? v->as_bool() : fallback;
}

Result<Value> sessionMessage(const Value& e) {
  if (!e.is_object()) return Err{"conversation: a message must be a record"};
  std::string role = textOf(e, "role");
  if (role != "user" && role != "assistant") return Err{"conversation: a message's role must be user or assistant"};
  const Value* parts = member(e, "parts");
  if (!parts || !parts->is_array()) return Err{"conversation: a message needs a list of parts"};
  Value out = Value::object();
  out.set("id", Value(textOf(e, "id")));
  out.set("role", Value(role));
  // Each list keeps its own order, but how texts, calls and results were interleaved is not
  // recorded in the session.
  Value content = Value::array(), calls = Value::array(), results = Value::array();
  std::string reasoning;
  // A part whose type matches no branch is passed over without an error.
  for (const Value& p : parts->as_array()) {
    std::string type = textOf(p, "type");
    if (type == "text") {
      Value t = Value::object();
      t.set("type", Value("text"));
      t.set("text", Value(textOf(p, "text")));
      content.push(std::move(t));
    } else if (type == "attachment") {
      Value a = Value::object();
      a.set("type", Value("attachment"));
      a.set("fileId", Value(textOf(p, "fileId")));
      a.set("title", Value(textOf(p, "title")));
      // What the model was given of the File goes with it: an export that
      // kept only the title would lose what the reply was about.
      for (std::string_view k : {"format", "text"})
        if (const Value* v = json::getString(p, k)) a.set(k, *v);
      content.push(std::move(a));
    } else if (type == "reasoning") {
      // Several reasoning parts are joined with nothing between them.
      reasoning += textOf(p, "text");
    } else if (type == "toolCall") {
      Value c = Value::object();
      c.set("id", Value(textOf(p, "id")));
      c.set("name", Value(textOf(p, "name")));
      const Value* args = member(p, "arguments");
      // Set even when it is missing, because sessionToMarkdownParts dereferences the arguments of
      // each call.
      c.set("arguments", args ? *args : Value::object());
      calls.push(std::move(c));
    } else if (type == "toolResult") {
      Value r = Value::object();
      r.set("callId", Value(textOf(p, "callId")));
      r.set("name", Value(textOf(p, "name")));
      const Value* v = member(p, "result");
      r.set("result", v ? *v : Value());
      const Value* err = member(p, "isError");
      // Anything but a true boolean becomes false, so the Markdown export can call as_bool without
      // a test.
      r.set("isError", Value(err && err->is_bool() && err->as_bool()));
      results.push(std::move(r));
    }
  }
  out.set("parts", std::move(content));
  // Reasoning, toolCalls and toolResults are present only when they hold something, so readers
  // must test for them; parts is set even when empty.
  if (!reasoning.empty()) out.set("reasoning", Value(reasoning));
  if (!calls.as_array().empty()) out.set("toolCalls", std::move(calls));
  if (!results.as_array().empty()) out.set("toolResults", std::move(results));
  out.set("timestamp", Value(textOf(e, "at")));
  if (const Value* u = member(e, "usage"); u && u->is_object()) out.set("usage", *u);
  return out;
}

// All six keys are present in the result, with null for those that the conversation lacks.
Value header(const Value& c) {
  Value out = Value::object();
  for (std::string_view k : {"id", "title", "provider", "model", "createdAt", "updatedAt"}) {
    const Value* v = member(c, k);
    out.set(k, v ? *v : Value());
  }
  return out;
}

// A missing, negative or non-numeric count becomes 0, so one bad record cannot lower the sums.
double count(const Value& u, std::string_view k) {
  const Value* v = member(u, k);
  return v && v->is_number() && v->as_double() >= 0 ? v->as_double() : 0;
}

// Used both for the total and for each model. The counts are doubles because estimateCostUsd takes
// them so; they become whole numbers when written out.
struct Tally {
  int64_t requests = 0;
  double input = 0, output = 0, cacheRead = 0, cacheWrite = 0, usd = 0;
};

// A tool result as Markdown reads it: text as it is, anything else as JSON.
std::string resultText(const Value& r) {
  const Value* v = member(r, "result");
  if (!v) return std::string();
  return v->is_string() ? v->as_string() : json::stringify(*v);
}

// Quoted, so a reply's own headings and rules cannot pass for the
// document's structure.
std::string quoted(std::string_view s) {
  // The mark goes at the start and after each line break, so two lines "a" and "b" become "> a"
  // and "> b". An empty text still gives a bare mark.
  std::string out = "> ";
  for (char ch : s) {
    out += ch;
    if (ch == '\n') out += "> ";
  }
  return out;
}

}  // namespace

Result<Value> toSession(const Value& conversation) {
  auto msgs = messagesOf(conversation);
  if (!msgs.ok()) return Err{msgs.error()};
  Value out = header(conversation);
  Value list = Value::array();
  for (const Value& e : msgs.value()->as_array()) {
    auto m = sessionMessage(e);
    if (!m.ok()) return Err{m.error()};
    list.push(std::move(m).value());
  }
  out.set("messages", std::move(list));
  return out;
}

Result<Value> usageSummary(const Value& conversation) {
  auto msgs = messagesOf(conversation);
  if (!msgs.ok()) return Err{msgs.error()};
  Tally all;
  int64_t unpriced = 0;
  std::map<std::string, Tally> byModel;
  std::vector<std::string> order;
  std::string fallbackModel = textOf(conversation, "model");
  // The answers' usage, then what the activity recorded beside them
  // (titles, condensing), each counted once.
  std::vector<const Value*> usages;
  // These point into the conversation and copy nothing, which holds because it stays unchanged for
  // the whole call.
  for (const Value& e : msgs.value()->as_array())
    if (const Value* u = member(e, "usage"); u && u->is_object()) usages.push_back(u);
  if (const Value* a = member(conversation, "activity"); a && a->is_array())
    for (const Value& e : a->as_array())
      if (textOf(e, "kind") == "usageRecorded") usages.push_back(&e);
  for (const Value* u : usages) {
    std::string model = textOf(*u, "model");
    // A usage record without a model of its own is counted under the conversation's model.
    if (model.empty()) model = fallbackModel;
    Tally t;
    t.requests = 1;
    t.input = count(*u, "inputTokens");
    t.output = count(*u, "outputTokens");
    t.cacheRead = count(*u, "cacheReadTokens");
    t.cacheWrite = count(*u, "cacheWriteTokens");
    const Value* cost = member(*u, "costUsd");
    // A recorded cost, even 0, comes before an estimate. The estimate fails for counts that are
    // not whole and is empty for a model without a price; both end up as unpriced.
    if (cost && cost->is_number() && cost->as_double() >= 0) {
      t.usd = cost->as_double();
    } else if (auto est = catalogue::estimateCostUsd(model, t.input, t.output, t.cacheRead, t.cacheWrite);
               est.ok() && est.value()) {
      t.usd = *est.value();
    } else {
      // The tokens of such a request still count, but its cost is missing from costUsd. One
      // request recorded at 0.02 and one without a price give requests 2, costUsd 0.02 and
      // unpriced 1.
      ++unpriced;
    }
    // Must come before the loop below, where byModel[model] creates the entry. The order list
    // keeps models as they first appeared; the map alone would give them sorted by name.
    if (!byModel.count(model)) order.push_back(model);
    for (Tally* into : {&all, &byModel[model]}) {
      into->requests += t.requests;
      into->input += t.input;
      into->output += t.output;
      into->cacheRead += t.cacheRead;
      into->cacheWrite += t.cacheWrite;
      into->usd += t.usd;
    }
  }
  auto tokens = [](double n) { return Value(int64_t(n)); };
  Value out = Value::object();
  out.set("requests", Value(all.requests));
  out.set("inputTokens", tokens(all.input));
  out.set("outputTokens", tokens(all.output));
  out.set("cacheReadTokens", tokens(all.cacheRead));
  out.set("cacheWriteTokens", tokens(all.cacheWrite));
  out.set("costUsd", Value(all.usd));
  out.set("unpriced", Value(unpriced));
  Value models = Value::array();
  for (const std::string& m : order) {
    // Each name in order already has an entry, so this lookup adds none.
    const Tally& t = byModel[m];
    Value row = Value::object();
    row.set("model", Value(m));
    row.set("requests", Value(t.requests));
    row.set("inputTokens", tokens(t.input));
    row.set("outputTokens", tokens(t.output));
    row.set("costUsd", Value(t.usd));
    models.push(std::move(row));
  }
  out.set("byModel", std::move(models));
  return out;
}

Result<std::string> toJsonl(const Value& conversation, const Value& options) {
  auto s = toSession(conversation);
  if (!s.ok()) return Err{s.error()};
  return sessionToJsonl(s.value(), options);
}

// Each line written straight from the session's members, as the line's own
// record would be written, without copying the messages' texts into one.
std::string sessionToJsonl(const Value& session, const Value& options) {
  bool reasoning = flag(options, "includeReasoning", false);
  // Tools are included by default here, while the Markdown export leaves them out by default.
  bool tools = flag(options, "includeTools", true);
  std::string out = "{\"type\":\"session\"";
  for (std::string_view k : {"id", "title", "provider", "model", "createdAt", "updatedAt"}) {
    out += ',';
    json::sj::write_string(out, k);
    out += ':';
    const Value* v = member(session, k);
    json::sj::write_js_to(out, v ? *v : Value());
  }
  out += "}\n";
  for (const Value& m : json::get(session, "messages")->as_array()) {
    out += "{\"type\":\"message\"";
    // Members are written as they come, so a new member set by sessionMessage appears in the
    // export without a change here. Those that should be optional need a test like the two below.
    for (const auto& [k, v] : m.as_object()) {
      if (k == "reasoning" && !reasoning) continue;
      if ((k == "toolCalls" || k == "toolResults") && !tools) continue;
      out += ',';
      json::sj::write_string(out, k);
      out += ':';
      json::sj::write_js_to(out, v);
    }
    out += "}\n";
  }
  return out;
}

Result<Value> toMarkdownParts(const Value& conversation, const Value& options) {
  auto s = toSession(conversation);
  if (!s.ok()) return Err{s.error()};
  return sessionToMarkdownParts(s.value(), options);
}

Value sessionToMarkdownParts(const Value& session, const Value& options) {
  bool tools = flag(options, "includeTools", false);
  bool reasoning = flag(options, "includeReasoning", false);
  // The names are optional, and an empty or missing one falls back to the defaults below.
  const Value* names = json::get(options, "names");
  std::string user = names ? textOf(*names, "user") : std::string();
  std::string assistant = names ? textOf(*names, "assistant") : std::string();
  if (user.empty()) user = "You";
  if (assistant.empty()) assistant = "Oru";
  std::string title = textOf(session, "title");
  Value parts = Value::array();
  for (const Value& m : json::get(session, "messages")->as_array()) {
    bool mine = textOf(m, "role") == "user";
    // The blocks are printed in the order they are added: reasoning, then content, then tool
    // calls, then tool results.
    std::vector<std::string> blocks;
    if (const Value* r = member(m, "reasoning"); r && reasoning) blocks.push_back(quoted("Reasoning: " + r->as_string()));
    for (const Value& p : json::get(m, "parts")->as_array()) {
      // What is not text is treated as an attachment, since sessionMessage puts just those two
      // types in parts.
      if (textOf(p, "type") == "text") {
        if (!textOf(p, "text").empty()) blocks.push_back(textOf(p, "text"));
      } else {
        blocks.push_back("*Attached: " + textOf(p, "title") + "*");
        // Quoted like a tool's answer, so the File's own headings stay its text.
        if (!textOf(p, "text").empty()) blocks.push_back(quoted(textOf(p, "text")));
      }
    }
    if (tools) {
      if (const Value* calls = member(m, "toolCalls"))
        for (const Value& c : calls->as_array())
          blocks.push_back(quoted("Used " + textOf(c, "name") + " " + json::stringify(*member(c, "arguments"))));
      if (const Value* results = member(m, "toolResults"))
        for (const Value& r : results->as_array())
          blocks.push_back(quoted(textOf(r, "name") + (json::get(r, "isError")->as_bool() ? " failed: " : " answered: ") + resultText(r)));
    }
    // A message that was only tool traffic, with tools left out, is no part.
    if (blocks.empty()) continue;
    // The speaker's name forms the first line, and each block follows after a blank line, which
    // Markdown needs to start a new paragraph or quote.
    std::string md = "**" + (mine ? user : assistant) + "**";
    for (const std::string& b : blocks) md += "\n\n" + b;
    Value part = Value::object();
    // sessionMessage sets id and role for each message, so both can be dereferenced.
    part.set("id", *member(m, "id"));
    part.set("role", *member(m, "role"));
    part.set("markdown", Value(md));
    parts.push(std::move(part));
  }
  Value out = Value::object();
  // Without a title, the assistant's name supplies one, such as "Conversation with Oru".
  out.set("title", Value(title.empty() ? std::string("Conversation with ") + assistant : title));
  out.set("parts", std::move(parts));
  return out;
}

Result<std::string> toMarkdown(const Value& conversation, const Value& options) {
  auto parts = toMarkdownParts(conversation, options);
  if (!parts.ok()) return Err{parts.error()};
  // The title becomes the one top heading; the speakers' lines are bold text, not headings.
  std::string out = "# " + textOf(parts.value(), "title");
  for (const Value& p : json::get(parts.value(), "parts")->as_array()) out += "\n\n" + textOf(p, "markdown");
  return out + "\n";
}

// A conversation made ready for a first message that never came: no
// message, no name, nothing a person would miss.
Result<bool> isEmptyPlaceholder(const Value& conversation) {
  auto m = messagesOf(conversation);
  if (!m.ok()) return Err{m.error()};
  std::string title;
  // A title made up of spaces, tabs and line breaks counts as no name.
  for (char c : textOf(conversation, "title"))
    if (c != ' ' && c != '\t' && c != '\n') title += c;
  return m.value()->as_array().empty() && title.empty();
}

Value validateSession(const Value& session) {
  Value errors = Value::array();
  auto err = [&errors](std::string e) { errors.push(Value(std::move(e))); };
  if (!session.is_object()) {
    err("a session must be an object");
  } else {
    if (textOf(session, "id").empty()) err("id: missing");
    // A title may be missing or null, since header writes null for a conversation without one.
    if (const Value* t = member(session, "title"); t && !t->is_null() && !t->is_string()) err("title: must be text or null");
    const Value* messages = member(session, "messages");
    if (!messages || !messages->is_array()) {
      err("messages: must be a list");
    } else {
      std::vector<std::string> ids;
      size_t i = 0;
      for (const Value& m : messages->as_array()) {
        // i moves on here, before the continue statements below, so later messages are still
        // reported under their right index.
        std::string at = "messages[" + std::to_string(i++) + "]";
        if (!m.is_object()) { err(at + ": must be an object"); continue; }
        std::string id = textOf(m, "id"), role = textOf(m, "role");
        // An empty id is reported but not remembered, so several messages without one are each
        // called missing and not duplicates.
        if (id.empty()) err(at + ".id: missing");
        else if (std::find(ids.begin(), ids.end(), id) != ids.end()) err(at + ".id: " + id + " appears twice");
        else ids.push_back(id);
        if (role != "user" && role != "assistant") err(at + ".role: must be user or assistant");
        const Value* parts = member(m, "parts");
        if (!parts || !parts->is_array()) { err(at + ".parts: must be a list"); continue; }
        for (const Value& p : parts->as_array()) {
          std::string type = textOf(p, "type");
          // An empty text is allowed, but an attachment needs a fileId that is not empty, and
          // other types are faults. toSession writes an empty fileId when a part had none, so its
          // result can still fail here.
          if (type == "text" ? !json::getString(p, "text") : type == "attachment" ? textOf(p, "fileId").empty() : true)
            err(at + ".parts: each part is a text or an attachment with a fileId");
        }
      }
    }
  }
  Value out = Value::object();
  // Read before errors is moved into the record on the next line.
  out.set("ok", Value(errors.as_array().empty()));
  out.set("errors", std::move(errors));
  return out;
}

}  // namespace fg::oru::conversations
