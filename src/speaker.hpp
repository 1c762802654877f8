// Spoken output: the command rows. This host has no voice: the command is
// read and checked, then refused.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <variant>

#include "command.hpp"

namespace ferngrove_lib {

struct SpeakerPrepare {
  std::optional<std::string> voice;
};
struct SpeakerSpeak {
  std::string id;
  std::string text;
  bool final = true;
  std::optional<std::string> voice;
  std::optional<float> speed;
};
struct SpeakerCancel {
  std::optional<std::string> id;
};
using SpeakerCommand = std::variant<SpeakerPrepare, SpeakerSpeak, SpeakerCancel>;

// Tagged by "type" ("prepare", "speak", "cancel"), the variant's fields
// beside it; or an array of the tag and then the fields in order.
Result<SpeakerCommand> read_speaker_command(const Json& v);

std::span<const Command> speaker_commands();

}  // namespace ferngrove_lib
