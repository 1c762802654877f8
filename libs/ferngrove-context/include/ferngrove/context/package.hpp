#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ferngrove/support/result.hpp"

namespace ferngrove::context {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // without the '-'
  std::string build;  // without the '+'
  bool operator==(const SemVer&) const = default;
};
// Semantic Versioning 2.0.0: numeric parts without leading zeros,
// dot-separated identifiers in the pre-release and build parts.
support::Result<SemVer> parse_semver(std::string_view text);

struct PackageRecord {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string lib_name;
};

}  // namespace ferngrove::context
