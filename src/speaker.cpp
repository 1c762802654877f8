/*
 * Decodes a tagged JSON speaker command into a SpeakerCommand and then refuses it, since no voice
 * exists here. The send handler passes its argument to read_speaker_command, which accepts an
 * object or an array, separates the tag from the fields, and lets read_fields build the matching
 * variant. Malformed input therefore gets a decoding error, while a well-formed command gets the
 * fixed refusal text.
 */
#include "speaker.hpp"

namespace ferngrove_lib {

using ferngrove::support::Unit;

namespace {

// Positions matter: read_fields switches on the index, 0 for prepare, 1 for speak, anything else
// cancel. A tag added here without its own case would be read as cancel.
const std::vector<std::string_view> kTags = {"prepare", "speak", "cancel"};

// Null gives an empty optional, while "" gives an optional holding an empty string.
Result<std::optional<std::string>> optional_string(const Json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  FG_TRY(auto s, json::read_string(v));
  return std::optional<std::string>{std::move(s)};
}

// The variant's fields, from an object without the tag or an array without it.
Result<SpeakerCommand> read_fields(size_t tag, const Json& fields) {
  switch (tag) {
    case 0: {
      static const json::RecordShape shape{"struct variant SpeakerCommand::Prepare", {{"voice", false}}, true};
      SpeakerPrepare p;
      auto st = json::read_record(fields, shape, [&](size_t, const Json& fv) -> Result<Unit> {
        FG_TRY(p.voice, optional_string(fv));
        return ferngrove::support::ok_unit;
      });
      if (!st) return Err{std::move(st).error()};
      return SpeakerCommand{std::move(p)};
    }
    case 1: {
      static const json::RecordShape shape{
          "struct variant SpeakerCommand::Speak",
          {{"id", true}, {"text", false}, {"final", false}, {"voice", false}, {"speed", false}},
          true};
      SpeakerSpeak s;
      auto st = json::read_record(fields, shape, [&](size_t i, const Json& fv) -> Result<Unit> {
        // The index i is the field's place in the shape above, so "final" is 2 and "speed" is 4.
        // Reordering the shape without these cases would put values in the wrong members.
        switch (i) {
          case 0: {
            FG_TRY(s.id, json::read_string(fv));
            break;
          }
          case 1: {
            FG_TRY(s.text, json::read_string(fv));
            break;
          }
          case 2: {
            // When the input has no "final", the member keeps its default of true.
            FG_TRY(s.final, json::read_bool(fv));
            break;
          }
          case 3: {
            FG_TRY(s.voice, optional_string(fv));
            break;
          }
          default: {
            // A null speed leaves the optional unset, the same outcome as leaving the field out.
            if (fv.is_null()) break;
            FG_TRY(float speed, json::read_f32(fv));
            s.speed = speed;
          }
        }
        return ferngrove::support::ok_unit;
      });
      if (!st) return Err{std::move(st).error()};
      return SpeakerCommand{std::move(s)};
    }
    default: {
      static const json::RecordShape shape{"struct variant SpeakerCommand::Cancel", {{"id", false}}, true};
      SpeakerCancel c;
      auto st = json::read_record(fields, shape, [&](size_t, const Json& fv) -> Result<Unit> {
        FG_TRY(c.id, optional_string(fv));
        return ferngrove::support::ok_unit;
      });
      if (!st) return Err{std::move(st).error()};
      return SpeakerCommand{std::move(c)};
    }
  }
}

Result<size_t> read_tag(const Json& v) {
  if (!v.is_string()) return Err{json::invalid_type(v, "variant identifier")};
  return json::read_unit_variant(v, "variant identifier", kTags);
}

}  // namespace

Result<SpeakerCommand> read_speaker_command(const Json& v) {
  if (v.is_array()) {
    const json::Array& items = v.as_array();
    // Has to come before items[0] and begin() + 1, which both need at least one element.
    if (items.empty()) return Err{json::invalid_length(0, "internally tagged enum SpeakerCommand")};
    FG_TRY(size_t tag, read_tag(items[0]));
    // Drops the tag and keeps the order: ["speak", "a1", "Hi"] becomes tag 1 with fields ["a1",
    // "Hi"], and ["cancel"] becomes tag 2 with an empty array.
    return read_fields(tag, Json(json::Array(items.begin() + 1, items.end())));
  }
  if (!v.is_object()) return Err{json::invalid_type(v, "internally tagged enum SpeakerCommand")};
  const Json* tag_value = nullptr;
  json::Object rest;
  // The tag may stand anywhere in the object. {"id": "a1", "type": "speak"} leaves {"id": "a1"} in
  // rest, and other members keep their order, repeated ones included.
  for (const json::Member& m : v.as_object()) {
    if (m.first == "type") {
      // A second "type" is an error, so neither one silently wins.
      if (tag_value) return Err{json::duplicate_field("type")};
      tag_value = &m.second;
    } else {
      rest.push_back(m);
    }
  }
  if (!tag_value) return Err{json::missing_field("type")};
  FG_TRY(size_t tag, read_tag(*tag_value));
  return read_fields(tag, Json(std::move(rest)));
}

namespace {

// Decoding comes first, so a bad argument is reported as such and not hidden behind the refusal.
Reply send(Invocation& inv) {
  FG_TRY(auto command, inv.arg<SpeakerCommand>("command", read_speaker_command));
  (void)command;  // nothing speaks here
  return Err{Json("Oru's voice is not available on this platform yet.")};
}

constexpr Command kCommands[] = {
    {"voice_speaker_available", Runs::EventLoop, Caller::Page, answer_false},
    {"voice_speaker_send", Runs::EventLoop, Caller::Page, send, "command"},
};

}  // namespace

std::span<const Command> speaker_commands() { return kCommands; }

}  // namespace ferngrove_lib
