/*
 * Answers a read request against one repository of a managed workspace: it finds the repository in
 * the manifest, checks that its folder lies inside the workspace, applies the repository's own
 * policy file, and only then runs the listing, search, file, outline or git read. Each stage
 * returns its error at once, so a later stage relies on the earlier ones having passed. The
 * overload taking a projects folder validates the request and looks up the workspace, then hands
 * over to the one taking a workspace. No state is kept between calls, so the policy is read from
 * disk again for each request.
 */
#include "ferngrove/project_native/read_dispatch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ferngrove/project_native/containment.hpp"
#include "ferngrove/project_native/file_reads.hpp"
#include "ferngrove/project_native/git_reads.hpp"
#include "ferngrove/project_native/workspace.hpp"
#include "ferngrove/support/utf8.hpp"

namespace ferngrove::project_native {
namespace fs = std::filesystem;
using project::OperationKind;

namespace {

std::error_code errno_code(int e) { return std::error_code(e, std::generic_category()); }

// True when `inner` lies strictly below `outer`, by whole components.
bool strictly_inside(const fs::path& inner, const fs::path& outer) {
  // The test is purely textual, so both paths must already be in the same resolved form. "/a/b" is
  // inside "/a" because the byte after the prefix is a slash; "/ab" is not, as that byte is "b",
  // and "/a" is not inside itself.
  const std::string& i = inner.native();
  const std::string& o = outer.native();
  // "/" already ends in the separator, so the check below would look for a second slash at index 1
  // and reject "/a".
  if (o == "/") return i.size() > 1;
  return i.size() > o.size() && i.compare(0, o.size(), o) == 0 && i[o.size()] == '/';
}

bool allowed(const project::RequestedCapabilities& caps, OperationKind kind) {
  switch (kind) {
    case OperationKind::ListFiles:
    case OperationKind::ReadFile: return caps.read;
    case OperationKind::SearchFiles: return caps.search;
    case OperationKind::OutlineFile: return caps.outline;
    case OperationKind::GitStatus:
    case OperationKind::GitDiff:
    case OperationKind::GitLog: return caps.git_inspect;
    // A kind without a capability listed above is refused, so a newly added read kind stays denied
    // under a policy until it gets a case here.
    default: return false;
  }
}

template <class T>
NativeResult<project::ProjectOperationResult> wrap(NativeResult<T> r) {
  // Rewraps a typed result in the common result type, so each branch of run_read can return its
  // own request's type; an error passes through unchanged.
  if (!r.ok()) return support::Err{std::move(r).error()};
  return project::ProjectOperationResult(std::move(r).value());
}

NativeResult<project::ProjectOperationResult> run_read(const ContainedRoot& root, const project::ProjectOperation& op) {
  using namespace project;
  if (auto* p = op.get_if<ListFilesRequest>()) return wrap(list_files(root, *p));
  if (auto* p = op.get_if<SearchFilesRequest>()) return wrap(search_files(root, *p));
  if (auto* p = op.get_if<ReadFileRequest>()) return wrap(read_file(root, *p));
  if (auto* p = op.get_if<OutlineFileRequest>()) return wrap(outline_file(root, *p));
  if (auto* p = op.get_if<GitStatusRequest>()) return wrap(git_status(root, *p));
  if (auto* p = op.get_if<GitDiffRequest>()) return wrap(git_diff(root, *p));
  if (auto* p = op.get_if<GitLogRequest>()) return wrap(git_log(root, *p));
  // validate() refuses the other kinds before this point.
  return support::Err{NativeError::invalid("operation", std::string(wire_name(op.kind())) + " is not a repository read")};
}

}  // namespace

std::string_view operation_name(OperationKind kind) {
  switch (kind) {
    case OperationKind::Describe: return "project.describe";
    case OperationKind::ListFiles: return "files.list";
    case OperationKind::SearchFiles: return "files.search";
    case OperationKind::ReadFile: return "files.read";
    case OperationKind::OutlineFile: return "files.outline";
    case OperationKind::ProposePatch: return "files.propose_patch";
    case OperationKind::ApplyPatch: return "files.apply_patch";
    case OperationKind::GitStatus: return "git.status";
    case OperationKind::GitDiff: return "git.diff";
    case OperationKind::GitLog: return "git.log";
    case OperationKind::ListFlows: return "flow.list";
    case OperationKind::RunFlow: return "flow.run";
    case OperationKind::CancelRun: return "run.cancel";
  }
  // Reached only by a value outside the enumerators above. Leaving out a default case lets the
  // compiler warn when a new kind has no name.
  return "project.describe";
}

// An empty optional means the file does not exist; every other problem is an error, so callers can
// tell "no contract" from "unreadable contract". The label, not the real path, appears in the
// messages.
NativeResult<std::optional<std::string>> read_contract_file(const fs::path& path, std::string_view label) {
  const std::string name(label);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return support::Err{NativeError::io_errno("stat " + name)};
  }
  if (S_ISLNK(st.st_mode)) {
    return support::Err{NativeError::containment(name + " must be a regular file, not a symlink")};
  }
  // An early refusal by the reported size; a file exactly at the ceiling is accepted. The read
  // loop repeats the check on the bytes it really gets.
  if (static_cast<uint64_t>(st.st_size) > kContractFileCeiling) {
    return support::Err{NativeError::invalid(name, "contract file exceeds 1 MiB")};
  }
  // O_NOFOLLOW and O_NONBLOCK: a link or FIFO swapped in after the lstat is
  // refused, never followed or waited on.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return support::Err{NativeError::io_errno("read " + name)};
  std::string text;
  // Holds the first error number until the descriptor is closed, since later calls may overwrite
  // errno. A nonzero value also skips the read loop.
  int failure = 0;
  struct stat fst;
  // Type checks are made on the open descriptor, so they describe the very file that will be read,
  // whatever the path names by now.
  if (::fstat(fd, &fst) != 0) failure = errno;
  else if (S_ISDIR(fst.st_mode)) failure = EISDIR;
  else if (!S_ISREG(fst.st_mode)) failure = EINVAL;
  char buf[65536];
  while (failure == 0) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    text.append(buf, static_cast<size_t>(n));
    // The file may grow after the size check.
    if (text.size() > kContractFileCeiling) {
      ::close(fd);
      return support::Err{NativeError::invalid(name, "contract file exceeds 1 MiB")};
    }
  }
  ::close(fd);
  // Checked on the whole text, because a multi-byte character may be split between two reads.
  if (failure == 0 && !support::utf8::valid(text)) failure = EILSEQ;
  if (failure != 0) return support::Err{NativeError::io("read " + name, errno_code(failure))};
  return std::optional<std::string>(std::move(text));
}

NativeResult<std::optional<project::ProjectPolicy>> repository_policy(const fs::path& root) {
  using Policy = std::optional<project::ProjectPolicy>;
  fs::path oru = root / ".oru";
  struct stat st;
  if (::lstat(oru.c_str(), &st) != 0) {
    // No .oru folder means no policy, which the caller treats as no restriction beyond the
    // request's own rules.
    if (errno == ENOENT) return Policy();
    return support::Err{NativeError::io_errno("stat .oru")};
  }
  if (S_ISLNK(st.st_mode)) return support::Err{NativeError::containment(".oru must be a real directory, not a symlink")};
  if (!S_ISDIR(st.st_mode)) return Policy();
  FG_TRY(std::optional<std::string> text, read_contract_file(oru / "policy.toml", ".oru/policy.toml"));
  if (!text) return Policy();
  auto parsed = project::parse_project_policy(*text);
  // A policy that does not parse fails the read; returning an empty policy here would lift the
  // limits it was meant to set.
  if (!parsed.ok()) return support::Err{NativeError(std::move(parsed).error())};
  return Policy(std::move(parsed->policy));
}

NativeResult<project::ProjectOperationResult> read_repository(const fs::path& projects_dir,
                                                              const project::RepositoryReadRequest& request) {
  // Validation comes first because the project id is used for the lookup right after it.
  auto valid = request.validate();
  if (!valid.ok()) return support::Err{NativeError(std::move(valid).error())};
  FG_TRY(ManagedWorkspace workspace, find_workspace(projects_dir, request.project_id.str()));
  return read_repository(workspace, request);
}

NativeResult<project::ProjectOperationResult> read_repository(const ManagedWorkspace& workspace,
                                                              const project::RepositoryReadRequest& request) {
  const auto& repos = workspace.manifest.repository;
  const project::WorkspaceRepository* repo = workspace.manifest.find_repository(request.repository_id);
  if (!repo) {
    if (repos.empty()) {
      return support::Err{
          NativeError::invalid("repositoryId", request.project_id.str() + " has no repositories on this computer")};
    }
    // Builds a list such as "id1 (alias1), id2 (alias2)", so the caller can pick a valid
    // repository from the message.
    std::string listed;
    for (const auto& r : repos) {
      if (!listed.empty()) listed += ", ";
      listed += r.repository_id.str() + " (" + r.alias.str() + ")";
    }
    return support::Err{NativeError::invalid("repositoryId", request.repository_id.str() + " is not a repository of " +
                                                                 request.project_id.str() + "; its repositories are " +
                                                                 listed)};
  }
  std::error_code ec;
  // Resolved because strictly_inside compares text: a symlink on the way to the workspace would
  // otherwise make a genuine subfolder look foreign.
  fs::path workspace_canonical = fs::canonical(workspace.path, ec);
  if (ec) return support::Err{NativeError::io("canonicalize the Project folder", ec)};
  fs::path folder = workspace.path / "repos" / repo->alias.str();
  struct stat st;
  // stat follows links, so a link to an existing target passes this test; location is judged by
  // the containment check below.
  if (::stat(folder.c_str(), &st) != 0) {
    return support::Err{NativeError::invalid("repositoryId", repo->repository_id.str() + " (" + repo->alias.str() +
                                                                 ") is listed but missing from the Project folder on "
                                                                 "this computer")};
  }
  FG_TRY(ContainedRoot root, ContainedRoot::open(folder));
  if (!strictly_inside(root.root(), workspace_canonical)) {
    return support::Err{NativeError::containment("a repository must be a real folder inside its Project folder")};
  }
  // Must come after the containment check, so that no policy is taken from a folder outside the
  // workspace, and before run_read, so that a denied operation never starts.
  FG_TRY(std::optional<project::ProjectPolicy> policy, repository_policy(root.root()));
  OperationKind kind = request.operation.kind();
  if (policy && !allowed(policy->capabilities, kind)) {
    return support::Err{NativeError::denied(operation_name(kind), "denied by this repository's .oru/policy.toml")};
  }
  FG_TRY(project::ProjectOperationResult result, run_read(root, request.operation));
  // A result that fails its own validation is returned as an error, not shortened to fit.
  auto budget = result.validate();
  if (!budget.ok()) return support::Err{NativeError(std::move(budget).error())};
  return result;
}

}  // namespace ferngrove::project_native
