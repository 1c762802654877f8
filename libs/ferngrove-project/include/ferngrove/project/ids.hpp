// Prefixed identifiers, flow identifiers and content digests: small values
// that only ever hold a text that passed their rule.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ferngrove/project/error.hpp"
#include "ferngrove/support/json.hpp"

namespace ferngrove::project {

// The base62 text of the largest 20-byte KSUID (2^160 - 1).
inline constexpr std::string_view kMaxKsuidText = "aWgEPTl1tmebfsQzFP4bxwgy80V";
inline constexpr size_t kKsuidTextLength = 27;

// Checks "{prefix}{27 base62 characters, not above the largest KSUID}".
// Failures are InvalidField of `field`: "must start with \"{prefix}\"", then
// "must contain a canonical 27-character KSUID".
ProjectStatus validate_prefixed_ksuid(std::string_view value, std::string_view prefix, std::string_view field);

// A KSUID: 4 bytes of seconds since 2014-05-13T16:53:20Z, big-endian, then a
// 16-byte random payload. Its text is 27 base62 digits (0-9, A-Z, a-z).
struct Ksuid {
  static constexpr uint32_t kEpoch = 1400000000;
  std::array<uint8_t, 20> bytes{};

  // Now, with a payload from the operating system's random source; fails
  // only when that source does.
  static support::Result<Ksuid> generate();
  static Ksuid from_parts(uint32_t timestamp, const std::array<uint8_t, 16>& payload);
  // The 27-digit text; none when it is not 27 base62 digits or above the maximum.
  static std::optional<Ksuid> from_text(std::string_view text);

  uint32_t timestamp() const;
  std::string text() const;
  bool operator==(const Ksuid&) const = default;
};

namespace detail {
// Identifier texts compare byte by byte; a prefix sorts first.
struct IdText {
  std::string text;
  bool operator==(const IdText&) const = default;
  std::strong_ordering operator<=>(const IdText& o) const { return text.compare(o.text) <=> 0; }
};
}  // namespace detail

// "{prefix}" + KSUID text. Tag gives kPrefix and kField.
template <class Tag>
class PrefixedId {
 public:
  static constexpr std::string_view prefix = Tag::kPrefix;
  static constexpr std::string_view field = Tag::kField;

  static ProjectResult<PrefixedId> parse(std::string text) {
    FG_CHECK(validate_prefixed_ksuid(text, prefix, field));
    return PrefixedId(std::move(text));
  }
  // A JSON string holding a valid identifier. A value that is not a string
  // gets the reader's invalid-type error; a failed rule gets the error's
  // display text.
  static support::Result<PrefixedId> from_json(const support::json::Value& v);

  const std::string& str() const { return t_.text; }
  support::json::Value to_json() const { return support::json::Value(t_.text); }

  bool operator==(const PrefixedId&) const = default;
  std::strong_ordering operator<=>(const PrefixedId&) const = default;

 private:
  explicit PrefixedId(std::string text) : t_{std::move(text)} {}
  detail::IdText t_;
};

struct ProjectIdTag {
  static constexpr std::string_view kPrefix = "prj_";
  static constexpr std::string_view kField = "project id";
};
struct RepositoryIdTag {
  static constexpr std::string_view kPrefix = "rep_";
  static constexpr std::string_view kField = "repository id";
};
struct PatchIdTag {
  static constexpr std::string_view kPrefix = "pat_";
  static constexpr std::string_view kField = "patch id";
};
struct RunIdTag {
  static constexpr std::string_view kPrefix = "run_";
  static constexpr std::string_view kField = "run id";
};
using ProjectId = PrefixedId<ProjectIdTag>;
using RepositoryId = PrefixedId<RepositoryIdTag>;
using PatchId = PrefixedId<PatchIdTag>;
using RunId = PrefixedId<RunIdTag>;

// A lowercase slug of 1 to 64 bytes naming a flow.
class FlowId {
 public:
  static ProjectResult<FlowId> parse(std::string text);
  static support::Result<FlowId> from_json(const support::json::Value& v);
  const std::string& str() const { return t_.text; }
  support::json::Value to_json() const { return support::json::Value(t_.text); }
  bool operator==(const FlowId&) const = default;
  std::strong_ordering operator<=>(const FlowId&) const = default;

 private:
  explicit FlowId(std::string text) : t_{std::move(text)} {}
  detail::IdText t_;
};

// "sha256:" and 64 lowercase hexadecimal digits.
class ContentDigest {
 public:
  static ProjectResult<ContentDigest> parse(std::string text);
  static ContentDigest from_bytes(std::string_view bytes);
  static support::Result<ContentDigest> from_json(const support::json::Value& v);
  const std::string& str() const { return t_.text; }
  support::json::Value to_json() const { return support::json::Value(t_.text); }
  bool operator==(const ContentDigest&) const = default;
  std::strong_ordering operator<=>(const ContentDigest&) const = default;

 private:
  explicit ContentDigest(std::string text) : t_{std::move(text)} {}
  detail::IdText t_;
};

// Shared by the JSON readers of the validated string types: the value must be
// a JSON string, and a failed rule becomes the error's display text.
template <class T>
support::Result<T> read_validated_string(const support::json::Value& v) {
  if (!v.is_string()) return support::Err{support::json::invalid_type(v, "a string")};
  auto r = T::parse(v.as_string());
  if (!r.ok()) return support::Err{r.error().display()};
  return std::move(r).value();
}

template <class Tag>
support::Result<PrefixedId<Tag>> PrefixedId<Tag>::from_json(const support::json::Value& v) {
  return read_validated_string<PrefixedId<Tag>>(v);
}

}  // namespace ferngrove::project
