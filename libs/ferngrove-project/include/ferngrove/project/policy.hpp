// The repository policy `.oru/policy.toml`: which kinds of operation a
// repository allows. The caller reads the file (bounding its size) and hands
// over the text; nothing here touches the disk.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ferngrove/project/error.hpp"
#include "ferngrove/project/ids.hpp"
#include "ferngrove/support/json.hpp"

namespace ferngrove::project {

// The name that stands for the policy file in its errors and warning paths.
inline constexpr std::string_view kPolicyDocument = "policy.toml";
inline constexpr uint32_t kPolicySchemaVersion = 1;

// Written false, true and "confirm" in the file.
enum class CapabilityMode { Deny, Allow, Confirm };
std::string_view to_string(CapabilityMode mode);

// Every field defaults as a policy without a `capabilities` table would.
struct RequestedCapabilities {
  bool read = true;
  bool search = true;
  bool outline = true;
  bool propose_patch = false;
  CapabilityMode apply_patch = CapabilityMode::Deny;
  bool git_inspect = true;
  std::set<FlowId> run_flows;
  bool git_commit = false;
  bool network = false;

  bool operator==(const RequestedCapabilities&) const = default;
};

// A non-fatal finding about a document. `path` is "{document}.{key}".
struct ValidationWarning {
  std::string path;
  std::string message;
  bool operator==(const ValidationWarning&) const = default;
};

// A top-level value the policy does not declare, kept as it was read. It
// carries no authority; it is there so the document is not silently lossy.
class TomlValue {
 public:
  struct Impl;
  explicit TomlValue(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  // The value in TOML syntax (a table as its key = value lines).
  std::string render() const;
  // "table", "array", "string", "integer", "float", "boolean", "date",
  // "time" or "date-time".
  std::string_view type_name() const;
  const Impl& impl() const { return *impl_; }

 private:
  std::shared_ptr<const Impl> impl_;
};

struct ProjectPolicy {
  uint32_t schema_version = kPolicySchemaVersion;
  RequestedCapabilities capabilities;
  // Ordered by the byte order of the key.
  std::map<std::string, TomlValue> extensions;
};

struct ParsedPolicy {
  ProjectPolicy policy;
  std::vector<ValidationWarning> warnings;
};

// Reads the whole text of a policy file. Errors are Parse (the reader's
// text with its position) or UnsupportedSchema (the version is compared only
// after the whole typed read); an error never comes with warnings.
ProjectResult<ParsedPolicy> parse_project_policy(std::string_view text);

// One warning per key, in the map's order.
std::vector<ValidationWarning> extension_warnings(std::string_view document,
                                                  const std::map<std::string, TomlValue>& extensions);

// The entries of a flows result. Only written.
enum class FlowEffect { Inspect, Verify };
std::string_view to_string(FlowEffect effect);  // "inspect", "verify"

struct PortableFlowSummary {
  FlowId id;
  std::string label;
  FlowEffect effect = FlowEffect::Inspect;

  // {"id":…,"label":…,"effect":…}, always all three.
  support::json::Value to_json() const;
};

}  // namespace ferngrove::project
