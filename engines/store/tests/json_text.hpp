// What the store's gtest tables share: records written as JSON text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "json.hpp"

namespace store_test {

using fg::json::Value;

inline Value j(const std::string& text) {
  auto v = fg::json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? v.value() : Value();
}
inline std::string s(const Value& v) { return fg::json::stringify(v); }
inline constexpr const char* kNow = "2026-01-02T03:04:05.000Z";

}  // namespace store_test
