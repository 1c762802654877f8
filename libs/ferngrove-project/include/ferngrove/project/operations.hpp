// The thirteen project operations: their parameter records and limits, the
// envelope {"type", "params"} they travel in, and their results
// {"type", "data"} with the budget every result must meet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "ferngrove/project/error.hpp"
#include "ferngrove/project/ids.hpp"
#include "ferngrove/project/patch.hpp"
#include "ferngrove/project/path.hpp"
#include "ferngrove/project/policy.hpp"
#include "ferngrove/support/json.hpp"

namespace ferngrove::project {

// ---------------------------------------------------------------------------
// Limits of the parameters (all bounds inclusive).
inline constexpr uint32_t kMaxPageLimit = 1000;
inline constexpr size_t kMaxCursorBytes = 2048;
inline constexpr size_t kMaxQueryBytes = 1024;
inline constexpr uint32_t kMaxReadBytes = 1048576;
inline constexpr size_t kMaxDiffPaths = 1000;

// Length 1..max and no C0/C1 control character; one message for both:
// "must contain between 1 and {max} non-control UTF-8 bytes".
ProjectStatus validate_opaque(std::string_view field, std::string_view value, size_t max);

// ---------------------------------------------------------------------------
// Parameter records. Each reads from an object (undeclared keys skipped) or
// from the array of its member values in declaration order.

struct DescribeRequest {
  bool include_context = false;
  static support::Result<DescribeRequest> from_json(const support::json::Value& v);
};

struct ListFilesRequest {
  std::optional<RelativeProjectPath> under;
  std::optional<std::string> cursor;
  uint32_t limit = 0;
  static support::Result<ListFilesRequest> from_json(const support::json::Value& v);
};

struct SearchFilesRequest {
  std::string query;
  std::optional<RelativeProjectPath> under;
  std::optional<std::string> cursor;
  uint32_t limit = 0;
  static support::Result<SearchFilesRequest> from_json(const support::json::Value& v);
};

struct ReadFileRequest {
  RelativeProjectPath path;
  uint64_t offset = 0;
  uint32_t max_bytes = 0;
  static support::Result<ReadFileRequest> from_json(const support::json::Value& v);
};

struct OutlineFileRequest {
  RelativeProjectPath path;
  static support::Result<OutlineFileRequest> from_json(const support::json::Value& v);
};

struct ProposePatchRequest {
  ProjectPatch patch;
  static support::Result<ProposePatchRequest> from_json(const support::json::Value& v);
};

struct ApplyPatchRequest {
  PatchId patch_id;
  ContentDigest patch_digest;
  static support::Result<ApplyPatchRequest> from_json(const support::json::Value& v);
};

struct GitStatusRequest {
  bool include_untracked = false;
  static support::Result<GitStatusRequest> from_json(const support::json::Value& v);
};

struct GitDiffRequest {
  std::vector<RelativeProjectPath> paths;  // empty: the whole repository
  bool staged = false;
  uint32_t max_bytes = 0;
  static support::Result<GitDiffRequest> from_json(const support::json::Value& v);
};

struct GitLogRequest {
  std::optional<std::string> cursor;
  uint32_t limit = 0;
  static support::Result<GitLogRequest> from_json(const support::json::Value& v);
};

// list_flows carries no data.
struct ListFlowsRequest {};

struct RunFlowRequest {
  FlowId flow_id;
  static support::Result<RunFlowRequest> from_json(const support::json::Value& v);
};

struct CancelRunRequest {
  RunId run_id;
  static support::Result<CancelRunRequest> from_json(const support::json::Value& v);
};

// ---------------------------------------------------------------------------
// The operations without their data. The numbering is shared with the
// alternatives of ProjectOperation::Params and ProjectOperationResult::Data.
enum class OperationKind : uint8_t {
  Describe,
  ListFiles,
  SearchFiles,
  ReadFile,
  OutlineFile,
  ProposePatch,
  ApplyPatch,
  GitStatus,
  GitDiff,
  GitLog,
  ListFlows,
  RunFlow,
  CancelRun,
};
inline constexpr size_t kOperationKindCount = 13;

// "git_log": the value of "type" and the serialised form.
std::string_view wire_name(OperationKind kind);
// "GitLog".
std::string_view debug_name(OperationKind kind);
// The serialised form: a JSON string holding the wire name.
support::json::Value to_json(OperationKind kind);
// list_files, search_files, read_file, outline_file, git_status, git_diff,
// git_log.
bool is_repository_read(OperationKind kind);

class ProjectOperation {
 public:
  using Params = std::variant<DescribeRequest, ListFilesRequest, SearchFilesRequest, ReadFileRequest,
                              OutlineFileRequest, ProposePatchRequest, ApplyPatchRequest, GitStatusRequest,
                              GitDiffRequest, GitLogRequest, ListFlowsRequest, RunFlowRequest, CancelRunRequest>;

  explicit ProjectOperation(Params params) : params_(std::move(params)) {}

  // {"type": name, "params": record} (other members skipped) or
  // [name, record]. The name is read before the parameters are looked at.
  static support::Result<ProjectOperation> from_json(const support::json::Value& v);

  OperationKind kind() const { return static_cast<OperationKind>(params_.index()); }
  const Params& params() const { return params_; }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&params_);
  }

  // The limits of the operation's parameters; the first failed check.
  ProjectStatus validate() const;

 private:
  Params params_;
};

// ---------------------------------------------------------------------------
// Results. Only written, as compact JSON with the members in the order
// declared here; optional members are left out when none, except
// GitStatusResult::branch, which is written as null.

inline constexpr size_t kResultBudgetBytes = 2097152;

struct ProjectDescription {
  ProjectId project_id;
  std::string name;
  ContentDigest manifest_digest;
  std::optional<std::string> context;
};

struct PagedPaths {
  std::vector<RelativeProjectPath> paths;
  bool truncated = false;
  std::optional<std::string> next_cursor;
};

struct SearchMatch {
  RelativeProjectPath path;
  uint64_t line = 0;
  std::string text;
  bool truncated = false;
};

// The files of the walk that a search page did not read, by why. A search
// that answers "no line contains it" over a tree of Latin-1 sources would
// otherwise be read as an answer about those files too. Left out of the
// JSON when every count is zero, so an ordinary page reads as before.
struct SearchSkipped {
  uint64_t too_large = 0;   // over the search's file ceiling
  uint64_t binary = 0;      // a NUL byte in the probe
  uint64_t not_utf8 = 0;    // text, but not UTF-8 (Latin-1, UTF-16…)
  uint64_t unreadable = 0;  // vanished or refused between listing and reading
  bool any() const { return too_large || binary || not_utf8 || unreadable; }
};

struct SearchResultPage {
  std::vector<SearchMatch> matches;
  bool truncated = false;
  std::optional<std::string> next_cursor;
  SearchSkipped skipped = {};
};

struct ReadFileResult {
  RelativeProjectPath path;
  std::string content;
  ContentDigest digest;  // of the whole file
  bool truncated = false;
  std::optional<std::string> next_cursor;
  std::optional<uint64_t> original_bytes;
};

struct OutlineSymbol {
  std::string name;
  std::string kind;
  uint64_t line = 0;
  uint64_t end_line = 0;
  std::string signature;
};

struct OutlineResult {
  RelativeProjectPath path;
  std::vector<OutlineSymbol> symbols;
  bool truncated = false;
};

struct ProjectPatchSummary {
  PatchId id;
  ContentDigest digest;
  std::string summary;
  std::vector<RelativeProjectPath> paths;
};

struct FileDigest {
  RelativeProjectPath path;
  ContentDigest digest;
};

struct PatchAppliedResult {
  PatchId patch_id;
  std::vector<FileDigest> resulting_digests;
  bool rolled_back = false;
};

struct GitStatusEntry {
  RelativeProjectPath path;
  std::string status;
};

struct GitStatusResult {
  std::optional<std::string> branch;  // written as null when none
  std::vector<GitStatusEntry> entries;
  bool truncated = false;
};

struct TextResult {
  std::string text;
  bool truncated = false;
  std::optional<uint64_t> original_bytes;
};

struct GitLogEntry {
  std::string commit;
  std::string summary;
  std::string authored_at;
};

struct GitLogResult {
  std::vector<GitLogEntry> entries;
  bool truncated = false;
  std::optional<std::string> next_cursor;
};

using FlowList = std::vector<PortableFlowSummary>;

// The data of flow_started and cancelled: {"run_id": …}.
struct FlowStarted {
  RunId run_id;
};
struct RunCancelled {
  RunId run_id;
};

class ProjectOperationResult {
 public:
  using Data = std::variant<ProjectDescription, PagedPaths, SearchResultPage, ReadFileResult, OutlineResult,
                            ProjectPatchSummary, PatchAppliedResult, GitStatusResult, TextResult, GitLogResult,
                            FlowList, FlowStarted, RunCancelled>;

  // From any record of the table (so a record converts directly).
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, ProjectOperationResult> && std::is_constructible_v<Data, T &&>)
  ProjectOperationResult(T&& data) : data_(std::forward<T>(data)) {}

  // The operation this answers (the same numbering).
  OperationKind kind() const { return static_cast<OperationKind>(data_.index()); }
  // "description", "files", …, "cancelled".
  std::string_view type_name() const;
  const Data& data() const { return data_; }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&data_);
  }

  // {"type":…,"data":…}.
  support::json::Value to_json() const;
  // The same, moving the texts out instead of copying them.
  support::json::Value into_json() &&;
  // The compact text: exactly what the front end receives and what
  // validate() measures.
  std::string body() const;
  size_t written_size() const;

  // Fails with InvalidField "operation result" when the compact text is
  // longer than kResultBudgetBytes, or CanonicalSerialization when it cannot
  // be written (a text that is not UTF-8).
  ProjectStatus validate() const;
  // validate() and body() in one: the result is turned into JSON once, and
  // the text measured is the text returned.
  ProjectResult<std::string> checked_body() const;

 private:
  Data data_;
};

}  // namespace ferngrove::project
