// Reading and checking the project operations.
#include <algorithm>
#include <array>

#include "ferngrove/project/operations.hpp"

namespace ferngrove::project {

namespace json = support::json;
using support::Err;
using support::ok_unit;
using support::Result;
using support::Status;

namespace {

// The position of a name is the numeric value of its OperationKind: wire_name() indexes by kind,
// and read_kind() casts the index found back to a kind. A new operation must take the same place
// in the enum, here and in kDebugNames. A missing entry would compile and leave an empty name at
// the end.
constexpr std::array<std::string_view, kOperationKindCount> kWireNames = {
    "describe",     "list_files", "search_files", "read_file",  "outline_file", "propose_patch", "apply_patch",
    "git_status",   "git_diff",   "git_log",      "list_flows", "run_flow",     "cancel_run"};
constexpr std::array<std::string_view, kOperationKindCount> kDebugNames = {
    "Describe",  "ListFiles", "SearchFiles", "ReadFile",  "OutlineFile", "ProposePatch", "ApplyPatch",
    "GitStatus", "GitDiff",   "GitLog",      "ListFlows", "RunFlow",     "CancelRun"};

constexpr std::string_view kEnvelopeExpecting = "adjacently tagged enum ProjectOperation";

// Built on first use and kept for the life of the program, so reading an operation does not
// rebuild the list. It copies the order of kWireNames, on which read_kind() depends.
const std::vector<std::string_view>& wire_name_list() {
  static const std::vector<std::string_view> names(kWireNames.begin(), kWireNames.end());
  return names;
}

// Fills a slot that starts empty, for types that have no sensible value before they are read. On
// an error the slot is left as it was and the error is handed on.
template <class T, class R>
Status<> into(std::optional<T>& slot, R&& r) {
  if (!r.ok()) return Err{std::move(r).error()};
  slot.emplace(std::move(r).value());
  return ok_unit;
}
// Like into(), but overwrites a member that already has a default, which therefore survives when
// the member is absent from the input.
template <class T, class R>
Status<> assign(T& slot, R&& r) {
  if (!r.ok()) return Err{std::move(r).error()};
  slot = std::move(r).value();
  return ok_unit;
}
// Optional members: absent or null is none.
template <class T, class R>
Status<> optional_into(std::optional<T>& slot, const json::Value& v, R (*reader)(const json::Value&)) {
  // The reader is not called for null, so the slot stays empty instead of the reader complaining
  // about the type.
  if (v.is_null()) return ok_unit;
  return into(slot, reader(v));
}

// Describes a parameter record for json::read_record. A field's place in the list is the index
// passed to the callback, so the switch statements below must follow the same order. Fields marked
// false are the ones the readers can do without; the unmarked ones include those whose slots are
// dereferenced without a test.
json::RecordShape shape(std::string_view expecting, std::vector<json::Field> fields) {
  return json::RecordShape{expecting, std::move(fields), true, false};
}

ProjectStatus fail(std::string_view field, std::string message) { return Err{ProjectError::invalid(field, message)}; }

// Both ends are included: 1 and kMaxPageLimit pass, 0 does not.
ProjectStatus check_limit(uint32_t limit) {
  if (limit < 1 || limit > kMaxPageLimit) return fail("limit", "must be between 1 and " + std::to_string(kMaxPageLimit));
  return ok_unit;
}
ProjectStatus check_cursor(const std::optional<std::string>& cursor) {
  // No cursor is fine, but a cursor that is given must not be empty: "" is an error and not a
  // request for the first page.
  if (cursor) return validate_opaque("cursor", *cursor, kMaxCursorBytes);
  return ok_unit;
}
// The caller names the field, since file reads and diffs share this range but report it under
// different names.
ProjectStatus check_max_bytes(std::string_view field, uint32_t max_bytes) {
  if (max_bytes < 1 || max_bytes > kMaxReadBytes) {
    return fail(field, "must be between 1 and " + std::to_string(kMaxReadBytes));
  }
  return ok_unit;
}

// Joins several lambdas into one visitor by inheriting their call operators. The using line makes
// them compete in one overload set; without it the call would be ambiguous between the bases.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// The parameters of the named case. list_flows has none: only null is
// accepted in their place.
Result<ProjectOperation::Params> read_params(OperationKind kind, const json::Value& v) {
  // Turns the result for one record type into a result for the variant. The error passes through
  // unchanged, so a message made by a record reader reaches the caller as it was.
  auto wrap = [](auto r) -> Result<ProjectOperation::Params> {
    if (!r.ok()) return Err{std::move(r).error()};
    return ProjectOperation::Params(std::move(r).value());
  };
  // Has no default label, which lets compilers warn when a new kind is not handled. The return
  // after the switch is reached only for a value that is not one of the listed kinds.
  switch (kind) {
    case OperationKind::Describe: return wrap(DescribeRequest::from_json(v));
    case OperationKind::ListFiles: return wrap(ListFilesRequest::from_json(v));
    case OperationKind::SearchFiles: return wrap(SearchFilesRequest::from_json(v));
    case OperationKind::ReadFile: return wrap(ReadFileRequest::from_json(v));
    case OperationKind::OutlineFile: return wrap(OutlineFileRequest::from_json(v));
    case OperationKind::ProposePatch: return wrap(ProposePatchRequest::from_json(v));
    case OperationKind::ApplyPatch: return wrap(ApplyPatchRequest::from_json(v));
    case OperationKind::GitStatus: return wrap(GitStatusRequest::from_json(v));
    case OperationKind::GitDiff: return wrap(GitDiffRequest::from_json(v));
    case OperationKind::GitLog: return wrap(GitLogRequest::from_json(v));
    case OperationKind::ListFlows:
      if (!v.is_null()) return Err{json::invalid_type(v, "unit variant ProjectOperation::ListFlows")};
      return ProjectOperation::Params(ListFlowsRequest{});
    case OperationKind::RunFlow: return wrap(RunFlowRequest::from_json(v));
    case OperationKind::CancelRun: return wrap(CancelRunRequest::from_json(v));
  }
  return Err{std::string("unreachable operation kind")};
}

// The value of "type": a wire name, or {name: null}.
Result<OperationKind> read_kind(const json::Value& v) {
  // The index is a position in wire_name_list(). The cast is valid only while the enum counts from
  // zero in that same order.
  FG_TRY(size_t index, json::read_unit_variant(v, kEnvelopeExpecting, wire_name_list()));
  return static_cast<OperationKind>(index);
}

}  // namespace

// The index is not checked, so the kind must be a real enumerator and not a number cast from
// outside.
std::string_view wire_name(OperationKind kind) { return kWireNames[static_cast<size_t>(kind)]; }
std::string_view debug_name(OperationKind kind) { return kDebugNames[static_cast<size_t>(kind)]; }
json::Value to_json(OperationKind kind) { return json::Value(wire_name(kind)); }

bool is_repository_read(OperationKind kind) {
  switch (kind) {
    case OperationKind::ListFiles:
    case OperationKind::SearchFiles:
    case OperationKind::ReadFile:
    case OperationKind::OutlineFile:
    case OperationKind::GitStatus:
    case OperationKind::GitDiff:
    case OperationKind::GitLog: return true;
    // A kind added later counts as no repository read until it is listed above. Describe and
    // ListFlows fall here too, although they sound like reads.
    default: return false;
  }
}

// The length is counted in bytes, not characters: with max 4, two euro signs are refused because
// they take six bytes. The field name is passed in so that several callers can share the rule.
ProjectStatus validate_opaque(std::string_view field, std::string_view value, size_t max) {
  if (value.empty() || value.size() > max || has_control_character(value)) {
    return fail(field, "must contain between 1 and " + std::to_string(max) + " non-control UTF-8 bytes");
  }
  return ok_unit;
}

// ---------------------------------------------------------------------------
// Parameter records.

Result<DescribeRequest> DescribeRequest::from_json(const json::Value& v) {
  // The shape is made on the first call and shared by later ones. With a single field the index
  // carries no news, so the callback ignores it.
  static const auto kShape = shape("struct DescribeRequest", {{"includeContext", false}});
  DescribeRequest out;
  FG_CHECK(json::read_record(v, kShape, [&](size_t, const json::Value& fv) {
    return assign(out.include_context, json::read_bool(fv));
  }));
  return out;
}

Result<ListFilesRequest> ListFilesRequest::from_json(const json::Value& v) {
  static const auto kShape = shape("struct ListFilesRequest", {{"under", false}, {"cursor", false}, {"limit"}});
  ListFilesRequest out;
  // The case numbers are positions in kShape: 0 is "under", 1 is "cursor" and the rest is "limit".
  // Moving a field in the shape without moving its case would read it into the wrong member.
  FG_CHECK(json::read_record(v, kShape, [&](size_t i, const json::Value& fv) -> Status<> {
    switch (i) {
      case 0: return optional_into(out.under, fv, RelativeProjectPath::from_json);
      case 1: return optional_into(out.cursor, fv, json::read_string);
      default: return assign(out.limit, json::read_u32(fv));
    }
  }));
  return out;
}

// Only the form is checked here. An empty query or a limit of 0 is read without complaint and
// refused later by ProjectOperation::validate(), so callers need both steps.
Result<SearchFilesRequest> SearchFilesRequest::from_json(const json::Value& v) {
  static const auto kShape =
      shape("struct SearchFilesRequest", {{"query"}, {"under", false}, {"cursor", false}, {"limit"}});
  SearchFilesRequest out;
  FG_CHECK(json::read_record(v, kShape, [&](size_t i, const json::Value& fv) -> Status<> {
    switch (i) {
      case 0: return assign(out.query, json::read_string(fv));
      case 1: return optional_into(out.under, fv, RelativeProjectPath::from_json);
      case 2: return optional_into(out.cursor, fv, json::read_string);
      default: return assign(out.limit, json::read_u32(fv));
    }
  }));
  return out;
}

Result<ReadFileRequest> ReadFileRequest::from_json(const json::Value& v) {
  static const auto kShape = shape("struct ReadFileRequest", {{"path"}, {"offset", false}, {"maxBytes"}});
  // Held as an optional until the record has been read, because the request is built in one go at
  // the end with its path already known.
  std::optional<RelativeProjectPath> path;
  uint64_t offset = 0;
  uint32_t max_bytes = 0;
  FG_CHECK(json::read_record(v, kShape, [&](size_t i, const json::Value& fv) -> Status<> {
    switch (i) {
      case 0: return into(path, RelativeProjectPath::from_json(fv));
      case 1: return assign(offset, json::read_u64(fv));
      default: return assign(max_bytes, json::read_u32(fv));
    }
  }));
  // The dereference relies on read_record failing when "path" is missing; FG_CHECK has then
  // already returned. Marking "path" as optional in the shape would make this line undefined
  // behaviour.
  return ReadFileRequest{std::move(*path), offset, max_bytes};
}

Result<OutlineFileRequest> OutlineFileRequest::from_json(const json::Value& v) {
  static const auto kShape = shape("struct OutlineFileRequest", {{"path"}});
  std::optional<RelativeProjectPath> path;
  FG_CHECK(json::read_record(
      v, kShape, [&](size_t, const json::Value& fv) { return into(path, RelativeProjectPath::from_json(fv)); }));
  return OutlineFileRequest{std::move(*path)};
}

Result<ProposePatchRequest> ProposePatchRequest::from_json(const json::Value& v) {
  static const auto kShape = shape("struct ProposePatchRequest", {{"patch"}});
  // Reading the patch and judging it are separate steps: from_json runs here, while the patch's
  // own validate() runs from ProjectOperation::validate().
  std::optional<ProjectPatch> patch;
  FG_CHECK(json::read_record(
      v, kShape, [&](size_t, const json::Value& fv) { return into(patch, ProjectPatch::from_json(fv)); }));
  return ProposePatchRequest{std::move(*patch)};
}

Result<ApplyPatchRequest> ApplyPatchRequest::from_json(const json::Value& v) {
  static const auto kShape = shape("struct ApplyPatchRequest", {{"patchId"}, {"patchDigest"}});
  std::optional<PatchId> id;
  std::optional<ContentDigest> digest;
  FG_CHECK(json::read_record(v, kShape, [&](size_t i, const json::Value& fv) -> Status<> {
    if (i == 0) return into(id, PatchId::from_json(fv));
    return into(digest, ContentDigest::from_json(fv));
  }));
  // Both slots are filled by now, as neither field is marked optional in the shape. The digest
  // travels with the id, so a request names the patch in two ways.
  return ApplyPatchRequest{std::move(*id), std::move(*digest)};
}

Result<GitStatusRequest> GitStatusRequest::from_json(const json::Value& v) {
  static const auto kShape = shape("struct GitStatusRequest", {{"includeUntracked", false}});
  GitStatusRequest out;
  FG_CHECK(json::read_record(v, kShape, [&](size_t, const json::Value& fv) {
    return assign(out.include_untracked, json::read_bool(fv));
  }));
  return out;
}

Result<GitDiffRequest> GitDiffRequest::from_json(const json::Value& v) {
  static const auto kShape = shape("struct GitDiffRequest", {{"paths", false}, {"staged", false}, {"maxBytes"}});
  GitDiffRequest out;
  FG_CHECK(json::read_record(v, kShape, [&](size_t i, const json::Value& fv) -> Status<> {
    switch (i) {
      // Uses assign and not optional_into: leaving "paths" out keeps the default, but null is
      // handed to the array reader like any other value.
      case 0: return assign(out.paths, json::read_array<RelativeProjectPath>(fv, RelativeProjectPath::from_json));
      case 1: return assign(out.staged, json::read_bool(fv));
      default: return assign(out.max_bytes, json::read_u32(fv));
    }
  }));
  return out;
}

Result<GitLogRequest> GitLogRequest::from_json(const json::Value& v) {
  static const auto kShape = shape("struct GitLogRequest", {{"cursor", false}, {"limit"}});
  GitLogRequest out;
  FG_CHECK(json::read_record(v, kShape, [&](size_t i, const json::Value& fv) -> Status<> {
    // A null cursor is the same as none, whereas "limit" has no such exception.
    if (i == 0) return optional_into(out.cursor, fv, json::read_string);
    return assign(out.limit, json::read_u32(fv));
  }));
  return out;
}

Result<RunFlowRequest> RunFlowRequest::from_json(const json::Value& v) {
  static const auto kShape = shape("struct RunFlowRequest", {{"flowId"}});
  std::optional<FlowId> id;
  FG_CHECK(json::read_record(v, kShape, [&](size_t, const json::Value& fv) { return into(id, FlowId::from_json(fv)); }));
  return RunFlowRequest{std::move(*id)};
}

Result<CancelRunRequest> CancelRunRequest::from_json(const json::Value& v) {
  static const auto kShape = shape("struct CancelRunRequest", {{"runId"}});
  std::optional<RunId> id;
  FG_CHECK(json::read_record(v, kShape, [&](size_t, const json::Value& fv) { return into(id, RunId::from_json(fv)); }));
  return CancelRunRequest{std::move(*id)};
}

// ---------------------------------------------------------------------------
// The envelope.

Result<ProjectOperation> ProjectOperation::from_json(const json::Value& v) {
  // The array form is [type, params]. Here the type must be a plain string, and params cannot be
  // left out even for list_flows: ["list_flows", null] is read, ["list_flows"] fails with length
  // 1.
  if (v.is_array()) {
    const json::Array& items = v.as_array();
    if (items.empty()) return Err{json::invalid_length(0, kEnvelopeExpecting)};
    if (!items[0].is_string()) return Err{json::invalid_type(items[0], "variant identifier")};
    FG_TRY(OperationKind kind, read_kind(items[0]));
    if (items.size() < 2) return Err{json::invalid_length(1, kEnvelopeExpecting)};
    FG_TRY(Params params, read_params(kind, items[1]));
    // Comes after the parameters are read, so faulty parameters are reported ahead of surplus
    // elements.
    if (items.size() > 2) return Err{json::invalid_length(items.size(), "fewer elements in array")};
    return ProjectOperation(std::move(params));
  }
  if (!v.is_object()) return Err{json::invalid_type(v, kEnvelopeExpecting)};

  // Members in key order: "params" is met before "type", so it is held
  // unread until the operation is known.
  std::vector<const json::Member*> order;
  // The pointers refer to members inside v, so they are good only during this call. Nothing is
  // copied, which matters when the parameters hold a large patch.
  for (const json::Member& m : v.as_object()) order.push_back(&m);
  // Sorting makes the error reported independent of the order in the input: a repeated "params" is
  // found before a bad "type", wherever they stand. The stable sort keeps members of the same name
  // in their input order.
  std::stable_sort(order.begin(), order.end(),
                   [](const json::Member* a, const json::Member* b) { return a->first < b->first; });
  const json::Value* params = nullptr;
  std::optional<OperationKind> kind;
  bool have_type = false;
  // Members with other names are passed over without an error.
  for (const json::Member* m : order) {
    if (m->first == "params") {
      // The pointer doubles as the mark that "params" was seen. It is set even when the value is
      // null, so {"params": null} counts as present.
      if (params) return Err{json::duplicate_field("params")};
      params = &m->second;
    } else if (m->first == "type") {
      if (have_type) return Err{json::duplicate_field("type")};
      have_type = true;
      FG_TRY(kind, read_kind(m->second));
    }
  }
  // A missing "type" is reported first, as without it nobody can tell whether "params" was needed.
  if (!kind) return Err{json::missing_field("type")};
  if (!params) {
    // Only list_flows may omit its parameters in the object form; giving them as null has the same
    // effect through read_params().
    if (*kind == OperationKind::ListFlows) return ProjectOperation(ListFlowsRequest{});
    return Err{json::missing_field("params")};
  }
  FG_TRY(Params p, read_params(*kind, *params));
  return ProjectOperation(std::move(p));
}

// Checks ranges and sizes that the readers let through, and stops at the first fault. A request
// type with its own lambda is matched by it in preference to the generic one at the end.
ProjectStatus ProjectOperation::validate() const {
  return std::visit(
      Overload{
          [](const ListFilesRequest& r) -> ProjectStatus {
            FG_CHECK(check_cursor(r.cursor));
            return check_limit(r.limit);
          },
          [](const SearchFilesRequest& r) -> ProjectStatus {
            // The search for NUL covers the whole string, including bytes after the first NUL,
            // since std::string keeps its length separately. The size is in bytes.
            if (r.query.empty() || r.query.size() > kMaxQueryBytes || r.query.find('\0') != std::string::npos) {
              return fail("search.query",
                          "must contain between 1 and " + std::to_string(kMaxQueryBytes) + " bytes and no NUL");
            }
            FG_CHECK(check_cursor(r.cursor));
            return check_limit(r.limit);
          },
          [](const ReadFileRequest& r) -> ProjectStatus { return check_max_bytes("read.max_bytes", r.max_bytes); },
          [](const ProposePatchRequest& r) -> ProjectStatus { return r.patch.validate(); },
          [](const GitDiffRequest& r) -> ProjectStatus {
            // Only the number of paths is limited here, and an empty list passes. The bound itself
            // is allowed.
            if (r.paths.size() > kMaxDiffPaths) {
              return fail("git_diff.paths", "at most " + std::to_string(kMaxDiffPaths) + " paths may be requested");
            }
            return check_max_bytes("git_diff.max_bytes", r.max_bytes);
          },
          [](const GitLogRequest& r) -> ProjectStatus {
            FG_CHECK(check_cursor(r.cursor));
            return check_limit(r.limit);
          },
          [](const auto&) -> ProjectStatus { return ok_unit; },
      },
      params_);
}

}  // namespace ferngrove::project
