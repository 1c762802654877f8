// The actions run against the page's services. Each is a Run (run.hpp):
// it asks the page for what it needs one call at a time and ends in a
// result {type, ok, content, context}, where content is what the model
// reads and context carries itemCount, itemId, error and preview for the
// conversation's record.
#pragma once

#include <string>

#include "json.hpp"
#include "run.hpp"

namespace fg::oru::actions {

using json::Value;

struct Setting {
  std::string now;        // ISO time of the action
  std::string profileId;  // the profile the assistant works for
};

// The run of an action from toolCallToAction. An action carrying an error,
// or of a type no service here carries out, ends at once with that error.
Run start(Value action, Setting setting);

// The assistant's access to one file: a run that ends in {level: "none" |
// "read" | "edit"} or {error}.
Run level(std::string fileId, std::string profileId);

}  // namespace fg::oru::actions
