/*
 * Reads a project patch from JSON and checks it against rules that span its fields and files.
 * Reading nests: ProjectPatch::from_json reads its array through FilePatch::from_json, which gets
 * the kind of change from read_patch_change. The readers settle shape and the form of single
 * fields, and the first error ends the read. They do not call validate(), so a caller must run it
 * on the result before relying on the limits, unique paths or preimage rules.
 */
#include "ferngrove/project/patch.hpp"

#include <set>
#include <string_view>

#include "ferngrove/project/document.hpp"

namespace ferngrove::project {

namespace json = support::json;


support::Result<PatchChange> read_patch_change(const json::Value& v) {
  // The position of the name is cast straight to the enum, so this list must keep the order of
  // PatchChange. "update" is at index 1 and becomes the enumerator whose value is 1.
  static const std::vector<std::string_view> kNames = {"create", "update", "delete"};
  FG_TRY(size_t index, json::read_unit_variant(v, "enum PatchChange", kNames));
  return static_cast<PatchChange>(index);
}

support::Result<FilePatch> FilePatch::from_json(const json::Value& v) {
  // The callback's index is the position in this list, so a field added or moved here needs the
  // same change in the switch below.
  static const json::RecordShape kShape{"struct FilePatch",
                                        {{"path"}, {"change"}, {"expectedPreimageSha256", false}, {"unifiedDiff"}},
                                        true,
                                        false};
  std::optional<RelativeProjectPath> path;
  std::optional<PatchChange> change;
  std::optional<ContentDigest> preimage;
  std::optional<std::string> diff;
  FG_CHECK(json::read_record(v, kShape, [&](size_t i, const json::Value& fv) -> support::Status<> {
    switch (i) {
      case 0: return into(path, RelativeProjectPath::from_json(fv));
      case 1: return into(change, read_patch_change(fv));
      case 2:
        // An explicit null leaves the digest unset, just as omitting the field does, so validate()
        // sees both as an absent preimage.
        if (fv.is_null()) return support::ok_unit;
        return into(preimage, ContentDigest::from_json(fv));
      default: return into(diff, json::read_string(fv));
    }
  }));
  // Dereferencing relies on read_record having failed when a required field was missing. The
  // preimage is passed on as an optional because it may still be empty.
  return FilePatch{std::move(*path), *change, std::move(preimage), std::move(*diff)};
}

support::Result<ProjectPatch> ProjectPatch::from_json(const json::Value& v) {
  static const json::RecordShape kShape{
      "struct ProjectPatch", {{"id"}, {"projectId"}, {"baseManifestDigest"}, {"files"}, {"summary"}}, true, false};
  std::optional<PatchId> id;
  std::optional<ProjectId> project;
  std::optional<ContentDigest> base;
  std::optional<std::vector<FilePatch>> files;
  std::optional<std::string> summary;
  FG_CHECK(json::read_record(v, kShape, [&](size_t i, const json::Value& fv) -> support::Status<> {
    switch (i) {
      case 0: return into(id, PatchId::from_json(fv));
      case 1: return into(project, ProjectId::from_json(fv));
      case 2: return into(base, ContentDigest::from_json(fv));
      case 3: return into(files, json::read_array<FilePatch>(fv, FilePatch::from_json));
      default: return into(summary, json::read_string(fv));
    }
  }));
  return ProjectPatch{std::move(*id), std::move(*project), std::move(*base), std::move(*files), std::move(*summary)};
}

ProjectStatus ProjectPatch::validate() const {
  auto fail = [](std::string_view field, std::string message) {
    return support::Err{ProjectError::invalid(field, message)};
  };
  if (files.empty() || files.size() > kMaxPatchFiles) {
    return fail("patch.files", "must contain between 1 and " + std::to_string(kMaxPatchFiles) + " files");
  }
  if (summary.empty() || summary.size() > kMaxPatchSummaryBytes) {
    return fail("patch.summary", "must contain between 1 and " + std::to_string(kMaxPatchSummaryBytes) + " bytes");
  }
  // The set stores views, not copies, so it depends on str() referring to text held by the path
  // itself.
  std::set<std::string_view> seen;
  size_t total = 0;
  for (const FilePatch& f : files) {
    if (!seen.insert(f.path.str()).second) return fail("patch.files", "duplicate path " + f.path.debug());
    if (f.path.is_root()) return fail("patch.path", "cannot patch the project root");
    // Together with the next test this makes the digest present exactly when the change is not a
    // create.
    if (f.change == PatchChange::Create && f.expected_preimage_sha256) {
      return fail("patch.expected_preimage_sha256", "create requires an absent preimage");
    }
    if (f.change != PatchChange::Create && !f.expected_preimage_sha256) {
      return fail("patch.expected_preimage_sha256", "update and delete require an exact preimage digest");
    }
    if (f.unified_diff.empty() || f.unified_diff.size() > kPatchByteCeiling) {
      return fail("patch.unified_diff", "must be non-empty and within the patch byte ceiling");
    }
    total += f.unified_diff.size();
  }
  // The ceiling applies to the sum as well as to a single diff: two diffs of 60% of it each pass
  // the loop, but their 120% is refused here.
  if (total > kPatchByteCeiling) {
    return fail("patch.files", "aggregate diff exceeds " + std::to_string(kPatchByteCeiling) + " bytes");
  }
  return support::ok_unit;
}

}  // namespace ferngrove::project
