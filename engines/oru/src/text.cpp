/*
 * Builds and takes apart the strings used for turn subjects, streamed text, commit trailers and
 * dates. turnSubject and parseTurnSubject are inverses: they share one id rule, one stream list
 * and one prefix, so what the first builds the second reads back. splitText checks its stream
 * against the same list. parseTaskTrailers yields references in the bare form resolveTaskReference
 * compares with task ids. No function keeps state between calls.
 */
#include "text.hpp"

#include <unistd.h>

#include <vector>

namespace fg::oru::text {
namespace {

// Two of the names hold a dot themselves, so a subject must be cut at the first dot after the id,
// not at the last.
constexpr std::string_view kStreams[] = {"delta", "reasoning", "tool", "approval.request", "approval.response",
                                         "cancel", "done", "error", "usage"};
constexpr std::string_view kPrefix = "oru.turn.";

bool knownStream(std::string_view s) {
  for (auto k : kStreams)
    if (k == s) return true;
  return false;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

}  // namespace

bool idChars(std::string_view s) {
  // The length counts bytes. A dot is refused, which keeps an id to one segment of a turn subject.
  if (s.empty() || s.size() > 128) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

std::string newId(std::string_view prefix) {
  unsigned char b[16];
  getentropy(b, sizeof b);
  static const char* hex = "0123456789abcdef";
  std::string out(prefix);
  for (unsigned char c : b) {
    // High half first, so the byte 0x3f gives "3f" and 16 bytes give 32 digits.
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

Result<std::string> turnSubject(std::string_view requestId, std::string_view stream) {
  if (!idChars(requestId)) return wasm::Err{"oruTurnSubject: invalid request id"};
  if (!knownStream(stream)) return wasm::Err{"oruTurnSubject: unknown stream " + std::string(stream)};
  return std::string(kPrefix) + std::string(requestId) + "." + std::string(stream);
}

std::optional<Value> parseTurnSubject(std::string_view subject) {
  if (subject.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view rest = subject.substr(kPrefix.size());
  // "oru.turn.r1.approval.request" leaves "r1.approval.request" here; the first dot gives the id
  // "r1" and the stream "approval.request".
  size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view id = rest.substr(0, dot), stream = rest.substr(dot + 1);
  if (!idChars(id) || !knownStream(stream)) return std::nullopt;
  Value out = Value::object();
  out.set("requestId", Value(id));
  out.set("stream", Value(stream));
  return out;
}

Result<Value> splitText(std::string_view stream, int64_t seq, int64_t offset, std::string_view text) {
  if (!knownStream(stream)) return wasm::Err{"oruTurnSplitText: unknown stream " + std::string(stream)};
  if (seq < 0 || offset < 0) return wasm::Err{"oruTurnSplitText: seq and offset must not be negative"};
  Value frames = Value::array();
  size_t start = 0, units = 0, i = 0;
  // Closes the frame that ends before byte `end`. `start` and `end` are byte positions, while
  // `offset` moves on by UTF-16 units. With seq 3 and offset 10, 600 ASCII letters give frame 3 at
  // offset 10 with 512 letters and frame 4 at offset 522 with 88.
  auto flush = [&](size_t end) {
    Value f = Value::object();
    f.set("stream", Value(stream));
    f.set("seq", Value(seq++));
    f.set("offset", Value(offset));
    f.set("text", Value(text.substr(start, end - start)));
    frames.push(std::move(f));
    offset += int64_t(units);
    start = end;
    units = 0;
  };
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte tells the sequence's length, so valid UTF-8 is walked by whole code points.
    size_t len = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    size_t w = len == 4 ? 2 : 1;  // UTF-16 units of this code point
    // Flushed before the code point is counted: at 511 units a surrogate pair would make 513, so
    // the frame closes at 511 and the pair opens the next one.
    if (units + w > kSplitUnits) flush(i);
    units += w;
    i += len;
  }
  // Empty text still yields one frame, with empty text and the given seq and offset.
  if (units > 0 || frames.as_array().empty()) flush(text.size());
  return frames;
}

Value parseTaskTrailers(std::string_view message) {
  std::vector<std::string_view> lines;
  for (size_t i = 0; i <= message.size();) {
    size_t j = message.find('\n', i);
    if (j == std::string_view::npos) j = message.size();
    lines.push_back(trim(message.substr(i, j - i)));
    i = j + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // Walks back from the last non-empty line to the blank line before it; `first` ends on the
  // paragraph's first line.
  size_t first = lines.size();
  while (first > 0 && !lines[first - 1].empty()) --first;
  Value out = Value::array();
  // The subject line alone is no trailer block.
  if (first == 0) return out;
  for (size_t k = first; k < lines.size(); ++k) {
    std::string_view line = lines[k];
    size_t colon = line.find(':');
    // A line without a colon is passed over and does not end the block.
    if (colon == std::string_view::npos) continue;
    std::string key = lower(trim(line.substr(0, colon)));
    const char* verb = key == "completes" || key == "closes" || key == "fixes" || key == "resolves" ? "complete"
                       : key == "refs" || key == "references" || key == "task" ? "reference"
                                                                                : nullptr;
    if (!verb) continue;
    std::string_view rest = line.substr(colon + 1);
    size_t p = 0;
    // One trailer may name several tasks: "Closes: #12, task:ab" gives "12" and "ab", both with
    // the verb "complete". Only one leading mark is taken off each.
    while (p < rest.size()) {
      while (p < rest.size() && (rest[p] == ' ' || rest[p] == ',' || rest[p] == '\t')) ++p;
      size_t q = p;
      while (q < rest.size() && rest[q] != ' ' && rest[q] != ',' && rest[q] != '\t') ++q;
      std::string_view ref = rest.substr(p, q - p);
      if (ref.substr(0, 5) == "task:") ref.remove_prefix(5);
      else if (!ref.empty() && ref.front() == '#') ref.remove_prefix(1);
      // Trailing separators leave an empty last reference, which is dropped here.
      if (!ref.empty() && ref.size() <= 200) {
        Value t = Value::object();
        t.set("verb", Value(verb));
        t.set("reference", Value(ref));
        out.push(std::move(t));
      }
      p = q;
    }
  }
  return out;
}

std::optional<std::string> resolveTaskReference(std::string_view reference, const Value& taskIds) {
  if (reference.empty() || !taskIds.is_array()) return std::nullopt;
  const std::string* only = nullptr;
  int prefixed = 0;
  for (const auto& id : taskIds.as_array()) {
    if (!id.is_string()) continue;
    const std::string& s = id.as_string();
    // An exact match wins at once, even when longer ids with the same beginning came earlier in
    // the list.
    if (s == reference) return s;
    if (reference.size() >= 6 && s.size() > reference.size() && std::string_view(s).substr(0, reference.size()) == reference) {
      only = &s;
      ++prefixed;
    }
  }
  // Two candidates make the prefix ambiguous, so nothing is returned rather than the first one.
  if (prefixed == 1) return *only;
  return std::nullopt;
}

std::string folded(std::string_view s) {
  std::string out;
  bool gap = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      // Stays false until something has been written, which drops leading space; a gap at the end
      // is never written out.
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so the leap day falls at the end: January and February belong to
  // the year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 to round down to their
  // 400-year era.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  // An era has 146097 days, and 719468 moves day zero to 1970-01-01. For that date y is 1969, era
  // 4, yoe 369 and doy 306: 584388 + 134685 + 92 - 3 + 306 - 719468 = 0.
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

}  // namespace fg::oru::text
