// The one error type of the project model, and the two field checks that
// every named text field of the model goes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "ferngrove/support/result.hpp"

namespace ferngrove::project {

class ProjectError {
 public:
  // A document (such as "workspace.toml") that could not be read.
  struct Parse {
    std::string document;
    std::string message;
    bool operator==(const Parse&) const = default;
  };
  struct UnsupportedSchema {
    std::string document;
    uint32_t found = 0;
    uint32_t supported = 0;
    bool operator==(const UnsupportedSchema&) const = default;
  };
  // A value that breaks a rule of the model. `field` is a plain phrase
  // ("project id") or a dotted snake_case path ("workspace.name").
  struct InvalidField {
    std::string field;
    std::string message;
    bool operator==(const InvalidField&) const = default;
  };
  // The writer of a canonical form failed; holds the writer's message.
  struct CanonicalSerialization {
    std::string message;
    bool operator==(const CanonicalSerialization&) const = default;
  };
  using Case = std::variant<Parse, UnsupportedSchema, InvalidField, CanonicalSerialization>;

  ProjectError(Parse c) : case_(std::move(c)) {}
  ProjectError(UnsupportedSchema c) : case_(std::move(c)) {}
  ProjectError(InvalidField c) : case_(std::move(c)) {}
  ProjectError(CanonicalSerialization c) : case_(std::move(c)) {}

  static ProjectError invalid(std::string_view field, std::string_view message) {
    return InvalidField{std::string(field), std::string(message)};
  }
  static ProjectError parse(std::string_view document, std::string_view message) {
    return Parse{std::string(document), std::string(message)};
  }
  static ProjectError unsupported_schema(std::string_view document, uint32_t found, uint32_t supported) {
    return UnsupportedSchema{std::string(document), found, supported};
  }
  static ProjectError canonical_serialization(std::string_view message) {
    return CanonicalSerialization{std::string(message)};
  }

  const Case& get() const { return case_; }
  // The case's fields, or nullptr when the error is another case.
  template <class C>
  const C* as() const { return std::get_if<C>(&case_); }

  // "could not parse {}: {}", "unsupported {} schema version {}; this build
  // supports version {}", "invalid {}: {}", "could not serialize canonical
  // contract: {}". This is the text the front end receives.
  std::string display() const;
  // Case name with its named fields, texts quoted:
  //   InvalidField { field: "path", message: "must not be empty" }
  //   CanonicalSerialization("...")
  std::string debug() const;

  bool operator==(const ProjectError&) const = default;

 private:
  Case case_;
};

template <class T>
using ProjectResult = support::Result<T, ProjectError>;
using ProjectStatus = support::Status<ProjectError>;

// Length in bytes between min and max (inclusive), then no NUL byte.
// Failures: "must contain between {} and {} UTF-8 bytes", "NUL characters
// are forbidden", as InvalidField of `field`.
ProjectStatus bounded_text(std::string_view field, std::string_view value, size_t min, size_t max);
// bounded_text, then no control character ("control characters are
// forbidden").
ProjectStatus bounded_opaque(std::string_view field, std::string_view value, size_t min, size_t max);

// True when the text holds a character in U+0000..U+001F or U+007F..U+009F
// (the C0 and C1 controls and DEL), the text read as UTF-8.
bool has_control_character(std::string_view text);

// The text as a quoted string literal: '"' and '\\' escaped, \t \r \n \0,
// other control characters as \u{XX}. Used by debug forms and messages that
// quote a value.
std::string debug_quote(std::string_view text);

}  // namespace ferngrove::project
