// Small rules on texts: identifiers, the turn relay's subjects and the
// splitting of streamed text, and the task trailers of commit messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json.hpp"

namespace fg::oru::text {

using json::Value;
using wasm::Result;

// A record's text member, or "" when it is absent or not text.
inline std::string stringAt(const Value& v, std::string_view key) {
  const Value* s = json::getString(v, key);
  return s ? s->as_string() : std::string();
}

// An id as the relay and the logs take it: 1 to 128 of [A-Za-z0-9_-].
bool idChars(std::string_view s);

// "ses_" / "msg_" followed by 32 random hex digits.
std::string newId(std::string_view prefix);

// "oru.turn.{requestId}.{stream}"; fails for an id outside [A-Za-z0-9_-]
// (1 to 128) or an unknown stream.
Result<std::string> turnSubject(std::string_view requestId, std::string_view stream);
// {requestId, stream}, or nothing when the text is no turn subject.
std::optional<Value> parseTurnSubject(std::string_view subject);

// Streamed text in frames of at most kSplitUnits UTF-16 units, so offsets
// agree with what a script counts: [{stream, seq, offset, text}], seq and
// offset counting on from the given ones. A surrogate pair is never cut.
inline constexpr size_t kSplitUnits = 512;
Result<Value> splitText(std::string_view stream, int64_t seq, int64_t offset, std::string_view text);

// The trailers of a commit message's last paragraph that name tasks:
// [{verb: "complete" | "reference", reference}].
Value parseTaskTrailers(std::string_view message);
// The task id a reference names among `taskIds`: the id itself, or the
// only id it is a prefix of (6 characters at least); nothing otherwise.
std::optional<std::string> resolveTaskReference(std::string_view reference, const Value& taskIds);

// White space runs as one space, none at either end.
std::string folded(std::string_view s);
// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12).
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day);

}  // namespace fg::oru::text
