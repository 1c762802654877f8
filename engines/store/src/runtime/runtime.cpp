/*
 * Recognises the assistant's runtime files by their ids, composes Markdown bodies and prepares the
 * records that create, reset or link those files. The body builders are plain text functions that
 * share trimEnd, so each body they build ends in one line break. The record functions check that
 * they were given the right file or identifiers, then hand over to files::create, files::update or
 * workspace::createLink and return the outcome to the caller.
 */
#include "runtime.hpp"

#include <algorithm>
#include <cctype>

#include "files/files.hpp"
#include "workspace/workspace.hpp"
#include "workspace_common.hpp"

namespace fg::store::runtime {
namespace {

using workspace::idOf;

std::string trimEnd(std::string_view s) {
  size_t e = s.find_last_not_of(" \t\r\n");
  // A text of nothing but blanks becomes empty; otherwise only the blanks at the end go, so "a
  // \n\n" gives "a".
  return e == std::string_view::npos ? std::string() : std::string(s.substr(0, e + 1));
}

// Holds views only: the body of the system prompt points into seedPlan's argument, so a Seed must
// not outlive that call.
struct Seed {
  std::string_view id, profile, title, body;
};
constexpr std::string_view kNotesBody = "# Notes\n\nWhat I keep between conversations.\n";
constexpr std::string_view kWakeBody =
    "# Wake guidance\n\nRead the system prompt and your notes before you answer. Ask before changing the user's "
    "files.\n";

struct Persona {
  std::string_view name, description, instructions;
};
constexpr Persona kPersonas[] = {
    {"Oru", "Your thoughtful assistant.", "Answer plainly and briefly. Say when you are unsure."},
    {"Editor", "A careful editor for your writing.", "Suggest clearer wording; keep the author's voice."},
    {"Planner", "Helps you plan your days.", "Turn goals into small tasks with dates."},
};

}  // namespace

std::optional<std::string> kind(const Value& file) {
  std::string_view id = idOf(file);
  if (id == kSystemPromptId) return "system-prompt";
  if (id == kNotesId) return "notes";
  if (id == kWakeGuidanceId) return "wake-guidance";
  if (id.rfind(kPersonaPrefix, 0) == 0) return "persona";
  return std::nullopt;
}

// An empty title, no heading and the content "Hi\n\n" give "# Untitled\n\nHi\n".
std::string newNoteBody(std::string_view title, std::optional<std::string_view> heading, std::string_view content,
                        std::string_view) {
  std::string out = "# " + std::string(title.empty() ? std::string_view("Untitled") : title) + "\n\n";
  if (heading && !heading->empty()) out += "## " + std::string(*heading) + "\n\n";
  out += trimEnd(content) + "\n";
  return out;
}

// Appends a section and keeps what was there: "# Notes\n" with the heading "Plan" and the content
// "Hi" becomes "# Notes\n\n## Plan\n\nHi\n". Without a heading the section is titled with now; if
// the existing text is blank, the section starts the body.
std::string oruWriteBody(std::string_view existing, std::optional<std::string_view> heading, std::string_view content,
                         std::string_view now) {
  std::string out = trimEnd(existing);
  if (!out.empty()) out += "\n\n";
  out += "## " + std::string(heading && !heading->empty() ? *heading : now) + "\n\n" + trimEnd(content) + "\n";
  return out;
}

std::string personaBody(std::string_view name, std::string_view description, std::string_view instructions) {
  std::string out = "# " + std::string(name) + "\n\n";
  if (!description.empty()) out += "> " + std::string(description) + "\n\n";
  out += trimEnd(instructions) + "\n";
  return out;
}

std::optional<std::string> seededPersona(std::string_view name) {
  auto lower = [](std::string_view s) {
    std::string o(s);
    // Taking unsigned char matters, since std::tolower is undefined for most of the negative
    // values a plain char can hold.
    std::transform(o.begin(), o.end(), o.begin(), [](unsigned char c) { return std::tolower(c); });
    return o;
  };
  // Case is ignored in the match but the body carries the table's spelling, so "EDITOR" gives "#
  // Editor".
  for (const Persona& p : kPersonas)
    if (lower(p.name) == lower(name)) return personaBody(p.name, p.description, p.instructions);
  return std::nullopt;
}

Result<Value> resetSystemPrompt(const Value& file, std::string_view prompt, std::string_view now,
                                const Value& payloadIds) {
  if (idOf(file) != kSystemPromptId) return code("v2_runtime_file_mismatch", "not the system prompt");
  if (prompt.empty()) return code("v2_runtime_prompt_required");
  Value patch = Value::object();
  patch.set("content", Value(prompt));
  // The marks are cleared on a copy before the update, so resetting a deleted or trashed prompt
  // starts from a live file.
  Value live = file;
  live.set("deleted", Value(false));
  live.set("trashedAt", Value());
  return files::update(live, patch, std::nullopt, now, payloadIds);
}

Result<Value> seedPlan(const Value& existing, std::string_view now, const Value& payloadIds,
                       std::string_view systemPrompt) {
  FG_WASM_CHECK(workspace::storedList(existing, "V2File"));
  if (!payloadIds.is_object()) return code("v2_file_payload_ids_required", "fresh identifiers per runtime file");
  const Seed seeds[] = {{kSystemPromptId, "oru", "System prompt", systemPrompt},
                        {kNotesId, "oru", "Notes", kNotesBody},
                        {kWakeGuidanceId, "ferngrove", "Wake guidance", kWakeBody}};
  Value plan = Value::array();
  for (const Seed& s : seeds) {
    bool present = std::any_of(existing.as_array().begin(), existing.as_array().end(), [&](const Value& f) {
      return idOf(f) == s.id && !workspace::isDeleted(f);
    });
    if (present) continue;
    const Value* ids = payloadIds.find(s.id);
    // Identifiers are keyed by file id and needed only for files that are missing; one absent
    // entry fails the whole plan, including records already made.
    if (!ids) return code("v2_file_payload_ids_required", std::string(s.id) + " needs a fresh payload identifier");
    Value input = Value::object();
    input.set("title", Value(s.title));
    input.set("content", Value(s.body));
    input.set("profileId", Value(s.profile));
    input.set("oruAccess", Value(true));
    FG_WASM_TRY(made, files::create(input, s.id, now, *ids));
    plan.push(std::move(made));
  }
  return plan;
}

Result<Value> wakeGuidanceReference(const Value& file, std::string_view linkId, std::string_view profileId,
                                    std::string_view now, std::string_view label) {
  auto k = kind(file);
  // Refuses files that have no kind, and the guidance itself, which would otherwise link to
  // itself.
  if (!k || *k == "wake-guidance") return code("v2_runtime_file_mismatch", "a runtime file that reads the guidance");
  Value input = Value::object();
  input.set("sourceType", Value("note"));
  input.set("sourceId", Value(idOf(file)));
  input.set("targetType", Value("note"));
  input.set("targetId", Value(kWakeGuidanceId));
  input.set("kind", Value(label.empty() ? std::string_view("guidance") : label));
  input.set("profileId", Value(profileId.empty() ? std::string_view("oru") : profileId));
  return workspace::createLink(input, linkId, now);
}

}  // namespace fg::store::runtime
