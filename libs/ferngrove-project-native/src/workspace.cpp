/*
 * Reads, lists, finds, inspects and rewrites project folders, each described by a workspace.toml.
 * open_workspace turns one folder into a parsed manifest, and the listing and the inspection build
 * on it. find_workspace accepts an id, which goes through list_workspaces and take_workspace, or a
 * folder name, which it opens directly. inspect_workspace compares the manifest with the disk and
 * asks repository_state about each listed repository. No state is kept between calls, so an answer
 * reflects the disk as it was when read.
 */
#include "ferngrove/project_native/workspace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <future>
#include <system_error>
#include <iterator>

#include "ferngrove/project_native/git.hpp"
#include "ferngrove/support/utf8.hpp"

namespace ferngrove::project_native {
namespace fs = std::filesystem;
using support::Err;

namespace {

// The result is text for messages, comparison and sorting; opening a file still goes through the
// fs::path, whose bytes are untouched.
std::string name_text(const fs::path& name) { return support::utf8::lossy(name.native()); }

// "name a Project by its folder or its prj_ id" unless the selector is one
// plain component not starting with ".".
bool plain_folder_name(std::string_view selector, std::string& name) {
  // The empty test must come first, because front() on an empty view is undefined.
  if (selector.empty() || selector.front() == '/' || selector.front() == '.') return false;
  // One normal component; repeated or trailing slashes and "." components
  // after it are ignored, as a path reading would.
  size_t slash = selector.find('/');
  name = std::string(selector.substr(0, slash));
  if (name == "..") return false;
  // Walks what follows the first slash: "copy/" and "copy//." leave only empty or "." parts and
  // pass, while "one/two" stops at "two".
  while (slash != std::string_view::npos) {
    size_t start = slash + 1;
    slash = selector.find('/', start);
    std::string_view part = selector.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!part.empty() && part != ".") return false;
  }
  return true;
}

}  // namespace

// Checks kind and size before opening, then reads the bytes, checks them as UTF-8 and parses them.
// A failure at any step returns an error and no partial workspace.
NativeResult<ManagedWorkspace> open_workspace(const fs::path& folder) {
  fs::path manifest_path = folder / "workspace.toml";
  std::error_code ec;
  fs::file_status st = fs::symlink_status(manifest_path, ec);
  if (ec || !fs::exists(st)) {
    // A missing file may also set ec, so the type is looked at first to tell "no manifest here"
    // from a real read failure.
    if (st.type() == fs::file_type::not_found)
      return Err{NativeError::invalid("workspace", "this folder has no workspace.toml")};
    return Err{NativeError::io("read workspace.toml", ec)};
  }
  // symlink_status does not follow links, so a symlinked manifest is refused here even when its
  // target is a good file.
  if (!fs::is_regular_file(st)) return Err{NativeError::containment("workspace.toml must be a regular file")};
  uintmax_t size = fs::file_size(manifest_path, ec);
  if (ec) return Err{NativeError::io("read workspace.toml", ec)};
  // The limit itself is allowed: with 262144 as the maximum, 262144 bytes pass and 262145 are
  // refused before the file is opened.
  if (size > project::kMaxManifestBytes)
    return Err{NativeError::invalid("workspace.toml",
                                    "larger than " + std::to_string(project::kMaxManifestBytes) + " bytes")};
  // O_NOFOLLOW: the file checked above is the file read.
  int fd = open(manifest_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Err{NativeError::io_errno("read workspace.toml")};
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    // A signal that interrupts the read is no failure; the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The error is built from errno before close(), which may overwrite errno.
      auto e = NativeError::io_errno("read workspace.toml");
      close(fd);
      return Err{std::move(e)};
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > project::kMaxManifestBytes) break;  // grew since the check: the parser refuses it
  }
  close(fd);
  if (!support::utf8::valid(text))
    return Err{NativeError::io("read workspace.toml", std::make_error_code(std::errc::illegal_byte_sequence))};
  auto manifest = project::parse_workspace_manifest(text);
  if (!manifest.ok()) return Err{NativeError(std::move(manifest).error())};
  return ManagedWorkspace{folder, name_text(folder.filename()), std::move(manifest).value()};
}

// One bad folder does not fail the listing: its entry carries an error text in place of a
// manifest. Only trouble with the projects directory itself ends the call, and a directory that
// does not exist counts as an empty list.
NativeResult<std::vector<WorkspaceListing>> list_workspaces(const fs::path& projects_dir) {
  std::vector<WorkspaceListing> out;
  std::error_code ec;
  fs::directory_iterator it(projects_dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return out;
    return Err{NativeError::io("read the projects directory", ec)};
  }
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return Err{NativeError::io("read the projects directory", ec)};
    fs::path path = it->path();
    std::string folder = name_text(path.filename());
    if (folder.starts_with(".")) continue;
    // A separate error code keeps a failure on this entry apart from ec, which belongs to the
    // iteration.
    std::error_code sec;
    // Links are not followed. A link to a neighbouring workspace would otherwise show the same
    // project id twice, and take_workspace would then refuse that id as ambiguous.
    fs::file_status st = fs::symlink_status(path, sec);
    if (sec) {
      out.push_back({folder, path, sec.message()});
    } else if (fs::is_symlink(st)) {
      out.push_back({folder, path, std::string("a symlink, not a workspace folder")});
    } else if (fs::is_directory(st)) {
      auto ws = open_workspace(path);
      if (ws.ok())
        out.push_back({folder, path, std::move(ws->manifest)});
      else
        out.push_back({folder, path, ws.error().display()});
    }
  }
  // A failed increment(ec) turns the iterator into the end iterator, so the loop stops without
  // reaching its own check and the error is picked up here.
  if (ec) return Err{NativeError::io("read the projects directory", ec)};
  std::stable_sort(out.begin(), out.end(),
                   [](const WorkspaceListing& a, const WorkspaceListing& b) { return a.folder < b.folder; });
  return out;
}

// A selector starting with "prj_" is treated as an id, even if a folder has that very name;
// anything else must be one plain folder name.
NativeResult<ManagedWorkspace> find_workspace(const fs::path& projects_dir, std::string_view selector) {
  if (selector.size() >= 4 && selector.starts_with("prj_")) {
    auto id = project::ProjectId::parse(std::string(selector));
    if (!id.ok()) return Err{NativeError(std::move(id).error())};
    FG_TRY(auto listings, list_workspaces(projects_dir));
    FG_TRY(std::optional<ManagedWorkspace> found, take_workspace(std::move(listings), *id));
    if (!found) return Err{NativeError::invalid("project", "no workspace on this device holds " + id->str())};
    return std::move(*found);
  }
  std::string name;
  if (!plain_folder_name(selector, name))
    return Err{NativeError::invalid("project", "name a Project by its folder or its prj_ id")};
  // Joins the stripped name and not the selector: for "copy/" the path would end in a slash, and
  // filename() in open_workspace would then be empty.
  fs::path folder = projects_dir / name;
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return open_workspace(folder);
  return Err{NativeError::invalid("project", "no workspace folder named " + std::string(selector))};
}

// Takes the listings by value so the match can be moved out. No match is an empty optional, not an
// error; two or more are an error, since nothing here could say which folder is meant.
NativeResult<std::optional<ManagedWorkspace>> take_workspace(std::vector<WorkspaceListing> listings,
                                                             const project::ProjectId& id) {
  // These pointers refer into listings, which must not grow or shrink while they are in use.
  std::vector<WorkspaceListing*> matches;
  for (auto& l : listings)
    if (const auto* m = l.ok(); m && m->project_id == id) matches.push_back(&l);
  if (matches.empty()) return std::optional<ManagedWorkspace>();
  if (matches.size() > 1) {
    std::string names;
    // The names keep the order of the listings, so the sorted output of list_workspaces gives
    // "copy, two".
    for (const auto* m : matches) names += (names.empty() ? "" : ", ") + m->folder;
    return Err{NativeError::invalid(
        "project", id.str() + " is in more than one folder (" + names + "); keep one and move the others out")};
  }
  WorkspaceListing& l = *matches.front();
  // The match came from an entry whose ok() gave a manifest, so std::get finds that alternative
  // here.
  auto manifest = std::get<project::WorkspaceManifest>(std::move(l.manifest));
  return std::optional<ManagedWorkspace>(ManagedWorkspace{std::move(l.path), std::move(l.folder), std::move(manifest)});
}

// Sorts a folder into one state, from cheap file checks to git's answers. Ready needs the folder
// to be the top of its own work tree; a folder merely inside another one does not count.
project::RepositoryState repository_state(const fs::path& repository) {
  using Kind = project::RepositoryState::Kind;
  std::error_code ec;
  fs::file_status st = fs::symlink_status(repository, ec);
  // Tested before ec, since a missing path may set ec as well and would then be reported as
  // Unreadable.
  if (st.type() == fs::file_type::not_found) return {Kind::Missing, {}};
  if (ec) return {Kind::Unreadable, {}};
  if (!fs::is_directory(st)) return {Kind::NotADirectory, {}};
  // Only git's own verdict makes a folder "not a git repository": a git that
  // could not be run (not started, ended by a signal, out of time) leaves
  // the folder unexamined.
  //
  // The branch is asked at the same time: both are reads, and a project's
  // page waits for them one after the other otherwise. Its answer counts
  // only once the folder is known to be a repository's top.
  auto ask_branch = [&repository] {
    // With --quiet, a detached HEAD gives a failing exit without a message, and --short gives
    // "main" instead of "refs/heads/main".
    return git_query_outcome(repository, std::array<std::string_view, 4>{"symbolic-ref", "--quiet", "--short", "HEAD"});
  };
  std::future<GitQuery> branch;
  try {
    branch = std::async(std::launch::async, ask_branch);
  } catch (const std::system_error&) {
    // No thread to spare: asked after the top, as before.
  }
  GitQuery top = git_query_outcome(repository, std::array<std::string_view, 2>{"rev-parse", "--show-toplevel"});
  // Collected before any return below, so the task, which holds repository by reference, has
  // finished while that reference is still good.
  GitQuery head = branch.valid() ? branch.get() : ask_branch();
  // The answer about the top is judged before the one about the branch, so a folder that is no
  // repository is reported as such whatever the branch query said.
  if (top.kind == GitQuery::Kind::NotRun) return {Kind::Unreadable, {}};
  if (top.kind == GitQuery::Kind::Refused) return {Kind::NotAGitRepository, {}};
  std::error_code e1, e2;
  // Both sides are resolved, because git may print a path free of symlinks while the caller's path
  // goes through one.
  fs::path a = fs::canonical(top.answer, e1), b = fs::canonical(repository, e2);
  if (e1 || e2 || a != b) return {Kind::NotAGitRepository, {}};
  // No branch is a detached HEAD; a query that did not run says nothing of it.
  if (head.kind == GitQuery::Kind::NotRun) return {Kind::Unreadable, {}};
  if (head.kind == GitQuery::Kind::Refused) return {Kind::Ready, {}};
  return {Kind::Ready, std::move(head.answer)};
}

// Fails only when the manifest cannot be opened; what is wrong in the folders below becomes an
// issue or a repository state in the report.
NativeResult<project::WorkspaceReport> inspect_workspace(const fs::path& folder) {
  FG_TRY(ManagedWorkspace ws, open_workspace(folder));
  std::vector<project::WorkspaceIssue> issues;
  for (std::string_view layout : kLayoutFolders) {
    std::error_code ec;
    // A symlink to a directory counts as missing too, as the link itself is what gets examined.
    fs::file_status st = fs::symlink_status(folder / layout, ec);
    if (ec || !fs::is_directory(st))
      issues.push_back({project::WorkspaceIssueCode::LayoutMissing, std::string(layout) + "/ is missing"});
  }
  fs::path repos = folder / "repos";
  std::vector<project::RepositoryReport> reports;
  for (const auto& r : ws.manifest.repository)
    reports.push_back({r.repository_id, r.alias, repository_state(repos / r.alias.str())});
  std::error_code ec;
  // If repos/ cannot be opened, the search for unlisted entries is skipped; its absence has
  // already been noted by the layout check.
  fs::directory_iterator it(repos, ec);
  if (!ec) {
    std::vector<std::string> unlisted;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      std::string name = name_text(it->path().filename());
      // Names starting with a dot are passed over. Other entries are not checked for their kind,
      // so a stray plain file is reported like a folder.
      if (name.starts_with(".")) continue;
      bool listed = std::any_of(ws.manifest.repository.begin(), ws.manifest.repository.end(),
                                [&](const project::WorkspaceRepository& r) { return r.alias.str() == name; });
      if (!listed) unlisted.push_back(std::move(name));
    }
    // Directory order is unspecified; sorting keeps the report the same from one run to the next.
    std::sort(unlisted.begin(), unlisted.end());
    for (const auto& name : unlisted)
      issues.push_back(
          {project::WorkspaceIssueCode::UnlistedRepository, "repos/" + name + " is not listed in workspace.toml"});
  }
  return project::WorkspaceReport{ws.manifest.project_id, ws.manifest.name, ws.folder, std::move(reports),
                                  std::move(issues)};
}

// Flushes the directory entry itself, which a rename changes and an fsync of the file need not
// cover. It is best effort: a failure is dropped and the caller still succeeds.
void sync_dir(const fs::path& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

// Renders first, so a manifest that cannot be rendered leaves the disk untouched. The text then
// goes to a temporary file that is renamed over the target, and a reader sees either the old
// manifest or the new one.
NativeStatus write_manifest(const fs::path& folder, const project::WorkspaceManifest& manifest) {
  auto text = project::render_workspace_manifest(manifest);
  if (!text.ok()) return Err{NativeError(std::move(text).error())};
  // It lies in the same folder as the target, because rename() cannot cross file systems.
  fs::path tmp = folder / ".workspace.toml.tmp";
  fs::path target = folder / "workspace.toml";
  // Reads errno, so it has to be called before anything else can change it; it captures the error
  // before unlink() for the same reason.
  auto fail = [&] {
    auto e = NativeError::io_errno("write workspace.toml");
    unlink(tmp.c_str());
    return Err{std::move(e)};
  };
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail();
  std::string_view rest = *text;
  while (!rest.empty()) {
    ssize_t n = write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close() may overwrite errno, so the value from the failed write is put back for fail().
      int saved = errno;
      close(fd);
      errno = saved;
      return fail();
    }
    // write() may take fewer bytes than offered; the loop goes on with the remainder.
    rest.remove_prefix(static_cast<size_t>(n));
  }
  // The order matters: the data is flushed before the new name points at it, and a failed fsync
  // skips the rename, leaving the old manifest in place.
  if (fsync(fd) != 0 || rename(tmp.c_str(), target.c_str()) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return fail();
  }
  close(fd);
  sync_dir(folder);
  return support::ok_unit;
}

}  // namespace ferngrove::project_native
