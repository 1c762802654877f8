/*
 * Builds a workspace in a staging folder and gives it its final name only once it is complete.
 * create_workspace() validates the plan, mints the project id and makes the staging folder;
 * fill_and_place() then creates the layout, adds each repository by git init or git clone, writes
 * the manifest, claims a name and renames staging onto it. The order matters: the manifest
 * collects the repositories as they succeed, and a failure on the way removes the staging tree.
 */
#include "ferngrove/project_native/creation.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "ferngrove/project/names.hpp"
#include "ferngrove/project/remote.hpp"
#include "ferngrove/project_native/fs_ops.hpp"
#include "ferngrove/project_native/git.hpp"
#include "ferngrove/support/utf8.hpp"

namespace ferngrove::project_native {
namespace fs = std::filesystem;
using support::Err;

// A shell function that git runs as a credential helper, with the action as its first argument;
// actions other than "get" end at once. It reads git's protocol= and host= lines and prints the
// login only when both equal the values in the environment, so a request for another host gets no
// answer. The token travels in the environment and so stays out of the argument list.
const std::string_view kCredentialHelper =
    "!f() { test \"$1\" = get || exit 0; p=; h=; "
    "while IFS= read -r l; do case \"$l\" in protocol=*) p=\"${l#protocol=}\";; host=*) h=\"${l#host=}\";; esac; done; "
    "test \"$p\" = \"$FG_GIT_PROTOCOL\" && test \"$h\" = \"$FG_GIT_HOST\" || exit 0; "
    "printf 'username=%s\\npassword=%s\\n' \"$FG_GIT_USERNAME\" \"$FG_GIT_PASSWORD\"; }; f";

NativeResult<GitCredential> GitCredential::for_clone(const project::CloneCredential& credential) {
  // The origin must equal its own parsed form, because add_repository() later matches it by plain
  // string equality and clone_command() splits it at "://".
  auto origin = project::http_origin(credential.origin);
  if (!origin || *origin != credential.origin)
    return Err{NativeError::invalid("credential",
                                    "the origin must be an http or https origin such as https://github.com")};
  GitCredential out{credential.origin, "x-access-token", credential.token};
  // The helper prints these values in a line-based format, where a line break inside one would
  // start a new field.
  if (out.token.empty() || project::has_control_character(out.token) ||
      project::has_control_character(out.username))
    return Err{NativeError::invalid("credential", "username and token must be non-empty single-line text")};
  return out;
}

// Joins the type's prefix to a random text and parses the result, so a minted id passes the same
// rules as one read from outside. Failure aborts the process, so callers have no error to handle.
template <class Id>
Id mint_id() {
  auto ksuid = project::Ksuid::generate();
  if (!ksuid.ok()) {
    std::fprintf(stderr, "ferngrove: no random source for a new id: %s\n", ksuid.error().c_str());
    std::abort();
  }
  auto id = Id::parse(std::string(Id::prefix) + ksuid->text());
  if (!id.ok()) {
    std::fprintf(stderr, "ferngrove: minted an invalid id: %s\n", id.error().display().c_str());
    std::abort();
  }
  return std::move(id).value();
}
// The template's body is visible only here, so an id type needs a line like this before other
// sources can link against it.
template project::ProjectId mint_id<project::ProjectId>();
template project::RepositoryId mint_id<project::RepositoryId>();

namespace {

// git's standard error on one line: each line trimmed, empty ones dropped.
std::string one_line(std::string_view bytes) {
  // Output captured up to a byte cap can end inside a character, so it is made valid UTF-8 before
  // it is split. For example, "a\r\n\n b" becomes "a b".
  std::string text = support::utf8::lossy(bytes), out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = project::trim_unicode_white_space(line);
    if (!line.empty()) {
      if (!out.empty()) out += ' ';
      out += line;
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

NativeStatus run_git_step(const fs::path& cwd, std::span<const std::string> args, const EnvPairs& env,
                          unsigned timeout_seconds, std::string_view step) {
  CommandSpec spec{hardened_git_argv(args), cwd, env, std::chrono::seconds(timeout_seconds), kGitStepCap};
  FG_TRY(RunOutcome outcome, run(spec, std::make_shared<RunControl>()));
  // Tested before the exit code, which has a meaning only for Exited and defaults to 0, the value
  // for success.
  if (outcome.status.kind == RunStatus::Kind::TimedOut)
    return Err{NativeError::invalid(step, "did not finish within " + std::to_string(timeout_seconds) + " seconds")};
  // A child ended by a signal reports -1 and is caught here too.
  if (outcome.status.code != 0)
    return Err{NativeError::invalid(step, "failed: " + truncate_utf8(one_line(outcome.stderr_.bytes), 300).first)};
  return support::ok_unit;
}

CloneCommand clone_command(const project::CloneSeed& seed, const project::RepositoryAlias& alias,
                           const GitCredential* credential) {
  CloneCommand c;
  // The "-c" settings stand before "clone" because they are options of git itself; they refuse the
  // ext transport, which runs commands, and the file transport. The empty template keeps hooks
  // from a template folder out of the new repository.
  c.args = {"-c", "protocol.ext.allow=never", "-c", "protocol.file.allow=never",
            "clone", "--quiet", "--template=", "--origin", "origin"};
  if (seed.branch) c.args.push_back("--branch=" + seed.branch->str());
  // After "--" git takes no more options, so a remote or alias that starts with "-" stays an
  // operand. The alias is relative, which makes the caller's working folder the parent of the
  // clone.
  c.args.insert(c.args.end(), {"--", seed.remote.str(), alias.str()});
  // The helper list is emptied first, so git asks no helper of its own
  // configuration. These go through the environment, not "-c": git splits
  // "-c key=value" at the first "=", and an origin is not ours to trust
  // with that. (Entries from the environment are read before "-c" ones, so
  // an empty "-c credential.helper=" would also clear the helper below.)
  c.env = {{"GIT_CONFIG_COUNT", credential ? "2" : "1"}, {"GIT_CONFIG_KEY_0", "credential.helper"},
           {"GIT_CONFIG_VALUE_0", ""}};
  if (credential) {
    std::string_view origin = credential->origin;
    size_t sep = origin.find("://");
    // The origin inside the key limits the helper to URLs that match it.
    c.env.insert(c.env.end(), {{"GIT_CONFIG_KEY_1", "credential." + credential->origin + ".helper"},
                               {"GIT_CONFIG_VALUE_1", std::string(kCredentialHelper)},
                               {"FG_GIT_PROTOCOL", std::string(origin.substr(0, sep))},
                               {"FG_GIT_HOST", std::string(origin.substr(sep + 3))},
                               {"FG_GIT_USERNAME", credential->username},
                               {"FG_GIT_PASSWORD", credential->token}});
  }
  return c;
}

namespace {

NativeStatus add_repository(const fs::path& repos, const project::PlannedRepository& planned,
                            const std::vector<GitCredential>& credentials, project::WorkspaceManifest& manifest) {
  std::optional<project::SanitizedRemote> origin;
  std::optional<project::BranchName> branch;
  if (const auto* empty = std::get_if<project::EmptySeed>(&planned.seed)) {
    fs::path dir = repos / planned.alias.str();
    if (mkdir(dir.c_str(), 0777) != 0) return Err{NativeError::io_errno("create a repository folder")};
    std::vector<std::string> args = {"init", "--quiet", "--template=", "--initial-branch=" + empty->branch.str()};
    FG_CHECK(run_git_step(dir, args, {}, kInitTimeoutSeconds, "git init"));
    // A fresh repository has no commit yet, so the planned branch is recorded without asking git;
    // origin stays none.
    branch = empty->branch;
  } else {
    const auto& seed = std::get<project::CloneSeed>(planned.seed);
    const GitCredential* credential = nullptr;
    // The first credential whose origin equals the remote's is used. Without a match the clone
    // runs with no helper at all and succeeds only where no login is needed.
    if (auto o = project::remote_origin(seed.remote))
      for (const auto& c : credentials)
        if (c.origin == *o) {
          credential = &c;
          break;
        }
    CloneCommand cmd = clone_command(seed, planned.alias, credential);
    FG_CHECK(run_git_step(repos, cmd.args, cmd.env, kCloneTimeoutSeconds, "git clone"));
    // Asks git which branch was checked out, since the seed may name none. A detached HEAD, as
    // after cloning a tag, makes the query fail; the repository is then recorded without a branch.
    if (auto head = git_query(repos / planned.alias.str(),
                              std::array<std::string_view, 4>{"symbolic-ref", "--quiet", "--short", "HEAD"}))
      if (auto b = project::BranchName::parse(*head); b.ok()) branch = std::move(b).value();
    origin = seed.remote;
  }
  auto pushed = manifest.push_repository(
      {mint_id<project::RepositoryId>(), planned.alias, std::move(origin), std::move(branch)});
  if (!pushed.ok()) return Err{NativeError(std::move(pushed).error())};
  return support::ok_unit;
}

// Claims the final name with one mkdir, so two creations never share it.
NativeResult<project::WorkspaceFolderName> claim_folder(const fs::path& projects_dir,
                                                        const project::CreateProjectPlan& plan) {
  auto try_claim = [&](const project::WorkspaceFolderName& name) -> NativeResult<bool> {
    if (mkdir((projects_dir / name.str()).c_str(), 0777) == 0) return true;
    // A taken name is an ordinary answer here, not an error, so that the caller can go on to
    // another name.
    if (errno == EEXIST) return false;
    return Err{NativeError::io_errno("claim the workspace folder")};
  };
  // A folder name given in the plan is tried once and gets no numbered alternative.
  if (plan.folder) {
    FG_TRY(bool claimed, try_claim(*plan.folder));
    if (!claimed)
      return Err{NativeError::invalid(
          "folder", "a folder named " + plan.folder->str() + " already exists in the projects directory")};
    return *plan.folder;
  }
  project::WorkspaceFolderName base = plan.folder_name();
  FG_TRY(bool claimed, try_claim(base));
  if (claimed) return base;
  // The plain name counts as the first, so the numbering starts at 2.
  for (unsigned n = 2; n <= kMaxFolderOrdinal; ++n) {
    auto name = project::WorkspaceFolderName::with_ordinal(base, n);
    FG_TRY(bool got, try_claim(name));
    if (got) return name;
  }
  return Err{NativeError::invalid("folder", base.str() + " through " + base.str() + "-" +
                                                std::to_string(kMaxFolderOrdinal) +
                                                " are all taken; choose a folder name")};
}

NativeResult<ManagedWorkspace> fill_and_place(const fs::path& projects_dir, const fs::path& staging,
                                              const project::CreateProjectPlan& plan,
                                              project::WorkspaceManifest manifest,
                                              const std::vector<GitCredential>& credentials) {
  for (std::string_view layout : kLayoutFolders)
    if (mkdir((staging / layout).c_str(), 0777) != 0)
      return Err{NativeError::io_errno("create " + std::string(layout) + "/")};
  for (const auto& planned : plan.repositories) FG_CHECK(add_repository(staging / "repos", planned, credentials, manifest));
  FG_CHECK(write_manifest(staging, manifest));
  // Claimed last, so that slow clones hold no name and a failed one leaves none behind.
  FG_TRY(project::WorkspaceFolderName name, claim_folder(projects_dir, plan));
  fs::path claimed = projects_dir / name.str();
  // rename() replaces an empty folder in one step, and both paths share a parent, so no copy
  // across filesystems is needed. It fails if something was put into the claimed folder meanwhile.
  if (rename(staging.c_str(), claimed.c_str()) != 0) {
    // The error is taken before rmdir(), which may overwrite errno.
    auto e = NativeError::io_errno("move the new workspace into place");
    rmdir(claimed.c_str());
    return Err{std::move(e)};
  }
  sync_dir(projects_dir);
  return ManagedWorkspace{claimed, name.str(), std::move(manifest)};
}

}  // namespace

NativeResult<ManagedWorkspace> create_workspace(const fs::path& projects_dir, const project::CreateProjectPlan& plan,
                                                std::string_view created_at,
                                                const std::vector<GitCredential>& credentials) {
  if (auto v = plan.validate(); !v.ok()) return Err{NativeError(std::move(v).error())};
  FG_CHECK(ensure_projects_dir(projects_dir));
  project::ProjectId id = mint_id<project::ProjectId>();
  auto manifest = project::WorkspaceManifest::create(id, plan.name, plan.purpose, created_at);
  if (!manifest.ok()) return Err{NativeError(std::move(manifest).error())};
  // The fresh id in the name keeps parallel creations out of each other's staging folders.
  fs::path staging = projects_dir / (std::string(kStagingPrefix) + id.str());
  if (mkdir(staging.c_str(), 0777) != 0) return Err{NativeError::io_errno("create the workspace staging folder")};
  auto placed = fill_and_place(projects_dir, staging, plan, std::move(manifest).value(), credentials);
  // Staging still stands under its own name on failure, as the rename is the last step that can
  // fail. The result of the clean-up is dropped so that the first error reaches the caller.
  if (!placed.ok()) (void)remove_tree(staging);
  return placed;
}

}  // namespace ferngrove::project_native
