// Patch proposals: one unified diff per file, with the identity of the
// proposal, the project and the manifest state it was made against. Only
// read (as the parameters of propose_patch) and checked; nothing here
// applies a diff or reads its text beyond its length.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ferngrove/project/error.hpp"
#include "ferngrove/project/ids.hpp"
#include "ferngrove/project/path.hpp"
#include "ferngrove/support/json.hpp"

namespace ferngrove::project {

inline constexpr size_t kMaxPatchFiles = 64;
inline constexpr size_t kMaxPatchSummaryBytes = 2048;
// Per file and for all files together.
inline constexpr size_t kPatchByteCeiling = 2097152;

enum class PatchChange { Create, Update, Delete };

struct FilePatch {
  RelativeProjectPath path;
  PatchChange change;
  std::optional<ContentDigest> expected_preimage_sha256;
  std::string unified_diff;

  // An object (undeclared keys ignored) or the array of its values.
  static support::Result<FilePatch> from_json(const support::json::Value& v);
};

struct ProjectPatch {
  PatchId id;
  ProjectId project_id;
  ContentDigest base_manifest_digest;
  std::vector<FilePatch> files;
  std::string summary;

  // An object (undeclared keys ignored) or the array of its values. The
  // identifiers, digests and paths are checked as they are read.
  static support::Result<ProjectPatch> from_json(const support::json::Value& v);

  // Count, summary, per-file and aggregate rules; the first failure as
  // InvalidField under "patch.*".
  ProjectStatus validate() const;
};

// "create", "update" or "delete" (also {"create": null}).
support::Result<PatchChange> read_patch_change(const support::json::Value& v);

}  // namespace ferngrove::project
