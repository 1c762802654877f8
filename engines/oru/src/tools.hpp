// The tools the model is offered and the actions they become: the
// catalogue (parsed and checked once, on first use), the table of action
// types with their tool names, and the reading of a tool call.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json.hpp"

namespace fg::oru::tools {

using json::Value;
using wasm::Result;

// Every action type the engine knows, with its tool's name.
struct ActionName {
  std::string_view type;
  std::string_view tool;
};
std::span<const ActionName> actionTypes();

// The tools of the catalogue that are not actions but turn controls.
bool isControlTool(std::string_view name);

std::optional<std::string_view> toolNameToActionType(std::string_view name);

// The catalogue: a list of {name, description, actionType, service,
// undoable, kernel, parameters}. Fails only when the built-in catalogue is
// itself unsound, which the suites would have caught.
Result<const Value*> catalogue();
// Its kernel part.
Result<const Value*> kernelCatalogue();
// The catalogue entry of a tool, or nullptr.
const Value* definition(std::string_view name);

bool undoable(std::string_view name);

// A tool call {id, name, arguments} (arguments an object or its JSON text,
// as providers send them) as an action {type, tool, callId, input}; an
// action whose arguments are unusable carries `error` instead of `input`,
// so the model hears why and the turn goes on. Nothing for an unknown tool.
Result<std::optional<Value>> toolCallToAction(const Value& call);

// The same check of a call given as its tool's name and its arguments' JSON
// text (empty for none), for a caller that holds the call itself: nothing
// for an unknown tool, else nothing more when the arguments fit or the
// action's error text.
std::optional<std::optional<std::string>> checkCall(std::string_view name, std::string_view arguments);

}  // namespace fg::oru::tools
