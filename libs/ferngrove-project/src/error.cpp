/*
 * Puts project errors into words and holds the text checks that produce many of them. display
 * gives the sentence for a reader, debug a structural form with quoted strings. bounded_text and
 * bounded_opaque return an invalid-field error naming the field they were given, the second
 * building on the first.
 */
#include "ferngrove/project/error.hpp"

#include <cstdio>

namespace ferngrove::project {
namespace {

// Gathers the call operators of several lambdas in one object, so std::visit picks the lambda by
// the alternative's type. An alternative that no lambda accepts fails to compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

std::string ProjectError::display() const {
  return std::visit(
      Overload{
          [](const Parse& c) { return "could not parse " + c.document + ": " + c.message; },
          [](const UnsupportedSchema& c) {
            return "unsupported " + c.document + " schema version " + std::to_string(c.found) +
                   "; this build supports version " + std::to_string(c.supported);
          },
          [](const InvalidField& c) { return "invalid " + c.field + ": " + c.message; },
          [](const CanonicalSerialization& c) {
            return "could not serialize canonical contract: " + c.message;
          },
      },
      case_);
}

// Strings pass through debug_quote, so quotes and control characters in them appear as escapes,
// while display inserts them raw.
std::string ProjectError::debug() const {
  return std::visit(
      Overload{
          [](const Parse& c) {
            return "Parse { document: " + debug_quote(c.document) + ", message: " + debug_quote(c.message) + " }";
          },
          [](const UnsupportedSchema& c) {
            return "UnsupportedSchema { document: " + debug_quote(c.document) +
                   ", found: " + std::to_string(c.found) + ", supported: " + std::to_string(c.supported) + " }";
          },
          [](const InvalidField& c) {
            return "InvalidField { field: " + debug_quote(c.field) + ", message: " + debug_quote(c.message) + " }";
          },
          [](const CanonicalSerialization& c) { return "CanonicalSerialization(" + debug_quote(c.message) + ")"; },
      },
      case_);
}

bool has_control_character(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because where char is signed a byte from 0x80 up would be negative and count as
    // below 0x20.
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // U+0080..U+009F are the two-byte sequences C2 80 .. C2 9F.
    if (b == 0xC2 && i + 1 < text.size()) {
      auto n = static_cast<unsigned char>(text[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return true;
    }
  }
  return false;
}

// Both limits are inclusive and count bytes, not characters: "é" takes two. A min of 0 admits the
// empty text. Of the control characters just NUL is refused, so line breaks and tabs pass, and
// UTF-8 validity is not checked.
ProjectStatus bounded_text(std::string_view field, std::string_view value, size_t min, size_t max) {
  if (value.size() < min || value.size() > max) {
    return support::Err{ProjectError::invalid(
        field, "must contain between " + std::to_string(min) + " and " + std::to_string(max) + " UTF-8 bytes")};
  }
  if (value.find('\0') != std::string_view::npos) {
    return support::Err{ProjectError::invalid(field, "NUL characters are forbidden")};
  }
  return support::ok_unit;
}

// For texts of a single line: everything bounded_text refuses, plus the remaining control
// characters. Length and NUL are tested first and keep their own messages.
ProjectStatus bounded_opaque(std::string_view field, std::string_view value, size_t min, size_t max) {
  FG_CHECK(bounded_text(field, value, min, max));
  if (has_control_character(value)) {
    return support::Err{ProjectError::invalid(field, "control characters are forbidden")};
  }
  return support::ok_unit;
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    switch (b) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    char buf[16];
    if (b < 0x20 || b == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\u{%x}", b);
      out += buf;
    } else if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned char>(text[i + 1]));
      out += buf;
      ++i;
    } else {
      out += static_cast<char>(b);
    }
  }
  out += '"';
  return out;
}

}  // namespace ferngrove::project
