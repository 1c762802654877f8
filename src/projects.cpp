/*
 * Carries out the page's commands on Project folders: listing, planning, creating, discarding,
 * inspecting, revealing and reading them. A typical command reads its arguments, works out the
 * root from the API base, hands the disk work to project_native and turns the result into JSON.
 * Failures on the way become a ProjectsError, so the page gets one object shape and can tell cases
 * apart by its code. No state is kept between commands; what exists is found by reading the disk
 * again. Creating and revealing run on the blocking pool, the rest on the task worker.
 */
#include "projects.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ferngrove/project/plan.hpp"
#include "ferngrove/project_native/creation.hpp"
#include "ferngrove/project_native/fs_ops.hpp"
#include "ferngrove/project_native/read_dispatch.hpp"
#include "ferngrove/project_native/workspace.hpp"
#include "ferngrove/shell/paths.hpp"
#include "ferngrove/support/utf8.hpp"

// Passed to posix_spawnp so that xdg-open sees the desktop session's variables.
extern char** environ;

namespace ferngrove_lib {
namespace projects {

namespace fs = std::filesystem;
namespace project = ferngrove::project;
namespace native = ferngrove::project_native;

ProjectsError ProjectsError::from(const project::ProjectError& e) { return {"projects_invalid", e.display(), {}, {}}; }

// Three kinds of failure are told apart: input that breaks a project rule is projects_invalid, a
// denied or out-of-bounds access is projects_denied, and everything else stays projects_failed.
ProjectsError ProjectsError::from(const native::NativeError& e) {
  std::string_view code = "projects_failed";
  if (e.as<native::NativeError::Project>()) code = "projects_invalid";
  if (e.as<native::NativeError::Denied>() || e.as<native::NativeError::Containment>()) code = "projects_denied";
  return {code, e.display(), {}, {}};
}

// The two choices a user can resolve carry data along: the origin that has no match, or the origin
// with the candidates to pick from.
ProjectsError ProjectsError::from(const project::ForgeChoiceError& e) {
  if (const auto* nf = e.as<project::ForgeChoiceError::NotFound>())
    return {"projects_forge_not_found", e.display(), nf->origin, {}};
  if (const auto* several = e.as<project::ForgeChoiceError::Several>())
    return {"projects_choose_forge", e.display(), several->origin, several->candidates};
  return {"projects_invalid", e.display(), {}, {}};
}

// candidates is written even when empty, so the page can read it as a list without a check; origin
// is left out when there is none.
Json ProjectsError::to_json() const {
  Json o = Json::object();
  Json list = Json::array();
  for (const auto& c : candidates) list.push(c.to_json());
  o.set("candidates", std::move(list));
  o.set("code", code);
  o.set("message", message);
  if (origin) o.set("origin", *origin);
  return o;
}

ProjectsResult<project::OruFsRoot> oru_root(std::string_view api_base) {
  auto home = ferngrove::shell::home_dir();
  if (!home.ok()) return Err{ProjectsError::failed("unknown path")};
  auto root = project::OruFsRoot::for_api_endpoint(*home, api_base);
  if (!root.ok()) return Err{ProjectsError::from(root.error())};
  return std::move(root).value();
}

ProjectsResult<bool> holds_project(const fs::path& projects_dir, std::string_view project_id) {
  std::error_code ec;
  // A projects folder that is missing, or whose status cannot be read, counts as holding nothing
  // rather than as an error.
  if (fs::file_status st = fs::status(projects_dir, ec); ec || !fs::exists(st)) return false;
  auto listings = native::list_workspaces(projects_dir);
  if (!listings.ok()) return Err{ProjectsError::from(listings.error())};
  for (const auto& l : *listings)
    if (const auto* m = l.ok(); m && m->project_id.str() == project_id) return true;
  return false;
}

namespace {

Reply reject(const ProjectsError& e) { return Err{e.to_json()}; }

// Paths travel as JSON strings; one that is not UTF-8 cannot be written.
Result<Json> path_json(const fs::path& p) {
  if (!ferngrove::support::utf8::valid(p.native()))
    return Err{std::string("the result cannot be written as JSON: a path is not valid UTF-8")};
  return Json(p.native());
}

// This and the two macros below expand to several statements with a return inside. They fit only
// in a function that returns Reply, not as the body of an if without braces, and only once per
// line, since the helper variable is named after the line.
#define FG_PATH(decl, path)                                                     \
  auto FG_CAT(fg_path_, __LINE__) = path_json(path);                            \
  if (!FG_CAT(fg_path_, __LINE__).ok())                                         \
    return reject(ProjectsError::failed(FG_CAT(fg_path_, __LINE__).error()));   \
  decl = std::move(FG_CAT(fg_path_, __LINE__)).value()

// An argument the shell could not read rejects like every other failure of
// these commands, as a projects_failed object with the shell's text.
#define FG_ARG(decl, expr)                                                      \
  auto FG_CAT(fg_arg_, __LINE__) = (expr);                                      \
  if (!FG_CAT(fg_arg_, __LINE__).ok())                                          \
    return reject(ProjectsError::failed(FG_CAT(fg_arg_, __LINE__).error()));    \
  decl = std::move(FG_CAT(fg_arg_, __LINE__)).value()

// For results whose error is already a ProjectsError: its code is kept, where FG_ARG wraps plain
// text as projects_failed.
#define FG_PROJECTS(decl, expr)                                           \
  auto FG_CAT(fg_pr_, __LINE__) = (expr);                                 \
  if (!FG_CAT(fg_pr_, __LINE__).ok()) return reject(FG_CAT(fg_pr_, __LINE__).error()); \
  decl = std::move(FG_CAT(fg_pr_, __LINE__)).value()

template <class T>
ProjectsResult<T> native_result(ferngrove::project_native::NativeResult<T> r) {
  if (!r.ok()) return Err{ProjectsError::from(r.error())};
  return std::move(r).value();
}

// Runs the body on the blocking pool: clones and the file manager can take
// minutes and must not hold a task worker meanwhile.
template <class F>
Reply on_blocking_pool(Invocation& inv, F&& body) {
  auto r = inv.blocking(std::forward<F>(body));
  // This error is the pool's own failure to run the body; a rejection made by the body comes back
  // inside the value.
  if (!r.ok()) return reject(ProjectsError::failed(r.error()));
  return std::move(r).value();
}

// A "prj_" selector must name a project held here.
ProjectsResult<native::ManagedWorkspace> find_held(const fs::path& projects_dir, const std::string& selector) {
  // Looking first gives an absent project its own code, projects_not_on_device, instead of the
  // general error of find_workspace. Any other selector goes straight to find_workspace.
  if (selector.size() >= 4 && selector.starts_with("prj_")) {
    FG_TRY(bool held, holds_project(projects_dir, selector));
    if (!held) return Err{ProjectsError{"projects_not_on_device", "this Project isn't set up on this computer", {}, {}}};
  }
  return native_result(native::find_workspace(projects_dir, selector));
}

// The desktop's file manager on the folder; waits for xdg-open to finish.
ProjectsResult<ferngrove::support::Unit> open_in_file_manager(const fs::path& folder) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child gets /dev/null as input, output and error stream, so it neither reads from nor
  // writes to those of this process.
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  std::string program = "xdg-open", arg = folder.native();
  // argv needs writable char pointers, hence the two local strings, which must live until the
  // spawn call. No shell is involved: the folder is one argument, so blanks and quotes in it need
  // no escaping.
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so rc is used here and not errno.
  if (rc != 0) return Err{ProjectsError::failed(std::error_code(rc, std::generic_category()).message())};
  int status = 0;
  // A signal can interrupt the wait, which is then repeated. Waiting also collects the child, so
  // no zombie process is left behind.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno == EINTR) continue;
    return Err{ProjectsError::failed(std::error_code(errno, std::generic_category()).message())};
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return Err{ProjectsError::failed("the folder could not be opened in the file manager")};
  return ferngrove::support::ok_unit;
}

Reply root(Invocation& inv) {
  FG_ARG(auto api_base, inv.string_arg("apiBase"));
  FG_PROJECTS(auto r, oru_root(api_base));
  FG_PATH(Json root_path, r.root);
  FG_PATH(Json projects_path, r.projects_dir());
  Json o = Json::object();
  o.set("root", std::move(root_path));
  o.set("projectsDir", std::move(projects_path));
  o.set("environment", r.environment.display());
  return o;
}

Reply list(Invocation& inv) {
  FG_ARG(auto api_base, inv.string_arg("apiBase"));
  FG_PROJECTS(auto r, oru_root(api_base));
  fs::path dir = r.projects_dir();
  Json out = Json::array();
  std::error_code ec;
  // Before the first Project is made there may be no folder at all: the answer is then an empty
  // list.
  if (fs::file_status st = fs::status(dir, ec); ec || !fs::exists(st)) return out;
  FG_PROJECTS(auto listings, native_result(native::list_workspaces(dir)));
  for (const auto& l : listings) {
    FG_PATH(Json path, l.path);
    Json o = Json::object();
    o.set("folder", l.folder);
    o.set("path", std::move(path));
    // A folder with an unreadable manifest is still listed, with an error text in place of
    // projectId, name and repositories, so the page can show it.
    if (const auto* m = l.ok()) {
      o.set("projectId", m->project_id.str());
      o.set("name", m->name);
      o.set("repositories", static_cast<uint64_t>(m->repository.size()));
    } else {
      o.set("error", std::get<std::string>(l.manifest));
    }
    out.push(std::move(o));
  }
  return out;
}

// Works on the request alone and touches no disk. create_body calls the same into_plan, so a
// request refused here is refused there too.
Reply plan(Invocation& inv) {
  FG_ARG(auto request, inv.arg<project::CreateProjectRequest>("request", project::CreateProjectRequest::from_json));
  // into_plan consumes the request, which must not be used afterwards.
  auto p = std::move(request).into_plan();
  if (!p.ok()) return reject(ProjectsError::from(p.error()));
  Json o = Json::object();
  o.set("folder", p->folder_name().str());
  o.set("plan", p->to_json());
  return o;
}

Reply create_body(const std::string& api_base, project::CreateProjectRequest request, const std::string& created_at,
                  const std::vector<project::ForgeAccount>& accounts, const std::optional<std::string>& forge) {
  FG_PROJECTS(auto r, oru_root(api_base));
  auto p = std::move(request).into_plan();
  if (!p.ok()) return reject(ProjectsError::from(p.error()));
  // The credentials are settled before create_workspace runs, so a missing or ambiguous forge
  // choice is refused with nothing written to disk. The page can then ask and send the command
  // again with forge set.
  auto chosen = project::select_clone_credentials(*p, accounts, forge);
  if (!chosen.ok()) return reject(ProjectsError::from(chosen.error()));
  std::vector<native::GitCredential> credentials;
  for (const auto& c : *chosen) {
    FG_PROJECTS(auto g, native_result(native::GitCredential::for_clone(c)));
    credentials.push_back(std::move(g));
  }
  FG_PROJECTS(auto ws, native_result(native::create_workspace(r.projects_dir(), *p, created_at, credentials)));
  FG_PATH(Json path, ws.path);
  Json o = Json::object();
  o.set("folder", ws.folder);
  o.set("path", std::move(path));
  o.set("manifest", ws.manifest.to_json());
  return o;
}

Reply create(Invocation& inv) {
  FG_ARG(auto api_base, inv.string_arg("apiBase"));
  FG_ARG(auto request, inv.arg<project::CreateProjectRequest>("request", project::CreateProjectRequest::from_json));
  FG_ARG(auto created_at, inv.string_arg("createdAt"));
  FG_ARG(auto accounts,
         inv.arg<std::vector<project::ForgeAccount>>("forgeAccounts", project::ForgeAccount::list_from_json));
  FG_ARG(auto forge, inv.optional_string_arg("forge"));
  // The body borrows the locals by reference; this works because on_blocking_pool returns only
  // with the body's result, while they still exist.
  return on_blocking_pool(inv, [&] { return create_body(api_base, std::move(request), created_at, accounts, forge); });
}

Reply discard_new(Invocation& inv) {
  FG_ARG(auto api_base, inv.string_arg("apiBase"));
  FG_ARG(auto project_id, inv.string_arg("projectId"));
  FG_ARG(auto created_at, inv.string_arg("createdAt"));
  FG_PROJECTS(auto r, oru_root(api_base));
  FG_PROJECTS(auto ws, native_result(native::find_workspace(r.projects_dir(), project_id)));
  // find_workspace takes selectors other than ids, so the id is compared again here. The creation
  // time must match as exact text too, which keeps an older Project from being deleted in place of
  // the one just made. Nothing is removed before both agree.
  if (ws.manifest.project_id.str() != project_id || ws.manifest.created_at != created_at)
    return reject({"projects_not_new", "that folder is not the Project just created, so it was left alone", {}, {}});
  if (std::error_code ec = native::remove_tree(ws.path)) return reject(ProjectsError::failed(ec.message()));
  return Json();
}

Reply inspect(Invocation& inv) {
  FG_ARG(auto api_base, inv.string_arg("apiBase"));
  FG_ARG(auto selector, inv.string_arg("selector"));
  FG_PROJECTS(auto r, oru_root(api_base));
  FG_PROJECTS(auto ws, find_held(r.projects_dir(), selector));
  FG_PROJECTS(auto report, native_result(native::inspect_workspace(ws.path)));
  return report.to_json();
}

Reply reveal_body(const std::string& api_base, const project::RevealTarget& target) {
  FG_PROJECTS(auto r, oru_root(api_base));
  fs::path folder;
  using Kind = project::RevealTarget::Kind;
  // A Project must already exist to be shown, while the two general folders are created if
  // missing, so that the file manager has something to open.
  if (target.kind == Kind::Project) {
    FG_PROJECTS(auto ws, find_held(r.projects_dir(), target.selector));
    folder = ws.path;
  } else if (target.kind == Kind::OruFolder) {
    folder = r.root;
    std::error_code ec;
    // An existing folder is no error for create_directories, so revealing it again works.
    fs::create_directories(folder, ec);
    if (ec) return reject(ProjectsError::failed(ec.message()));
  } else {
    folder = r.projects_dir();
    // Owner-only whichever command makes it first.
    auto made = native::ensure_projects_dir(folder);
    if (!made.ok()) {
      // For an I/O error only the system's message is passed on, which matches the text the root
      // folder's branch gives for the same kind of failure.
      const auto* io = made.error().as<native::NativeError::Io>();
      return reject(ProjectsError::failed(io ? io->source.message() : made.error().display()));
    }
  }
  // Converted before the file manager is started, so a path that cannot be reported back is
  // rejected without a window opening.
  FG_PATH(Json path, folder);
  FG_PROJECTS(auto opened, open_in_file_manager(folder));
  (void)opened;
  Json o = Json::object();
  o.set("path", std::move(path));
  return o;
}

Reply reveal(Invocation& inv) {
  FG_ARG(auto api_base, inv.string_arg("apiBase"));
  FG_ARG(auto target, inv.arg<project::RevealTarget>("target", project::RevealTarget::from_json));
  return on_blocking_pool(inv, [&] { return reveal_body(api_base, target); });
}

// The workspace that holds the project, from one listing of the projects
// folder, so each manifest there is read once.
ProjectsResult<native::ManagedWorkspace> held_workspace(const fs::path& projects_dir, const project::ProjectId& id) {
  const ProjectsError not_here{"projects_not_on_device", "this Project isn't set up on this computer", {}, {}};
  std::error_code ec;
  if (fs::file_status st = fs::status(projects_dir, ec); ec || !fs::exists(st)) return Err{not_here};
  FG_TRY(auto listings, native_result(native::list_workspaces(projects_dir)));
  // Three outcomes are possible: a lookup error passes through with its code, an empty result
  // means the project is not here, and a find is moved out of the listings.
  FG_TRY(auto found, native_result(native::take_workspace(std::move(listings), id)));
  if (!found) return Err{not_here};
  return std::move(*found);
}

// The reads block this task worker for their disk work and git children. A
// request that is not a read, or that breaks an operation's limits, is
// refused as soon as it is read, before the disk is touched.
Reply read(Invocation& inv) {
  FG_ARG(auto api_base, inv.string_arg("apiBase"));
  FG_ARG(auto request, inv.arg<project::RepositoryReadRequest>("request", project::RepositoryReadRequest::from_json));
  if (auto valid = request.validate(); !valid.ok()) return reject(ProjectsError::from(valid.error()));
  FG_PROJECTS(auto r, oru_root(api_base));
  FG_PROJECTS(auto workspace, held_workspace(r.projects_dir(), request.project_id));
  FG_PROJECTS(auto result, native_result(native::read_repository(workspace, request)));
  // read_repository has measured this text against the budget; the page
  // gets it as it was measured, without a value tree in between.
  return Reply::written(result.body());
}

// The last column names the arguments the handlers read, with "?" marking the optional forge.
// projects_list is the one row for Caller::Tools; the others are for the page.
constexpr Command kCommands[] = {
    {"projects_root", Runs::Task, Caller::Page, root, "apiBase"},
    {"projects_list", Runs::Task, Caller::Tools, list, "apiBase"},
    {"projects_plan", Runs::Task, Caller::Page, plan, "request"},
    {"projects_create", Runs::Task, Caller::Page, create, "apiBase request createdAt forgeAccounts forge?"},
    {"projects_discard_new", Runs::Task, Caller::Page, discard_new, "apiBase projectId createdAt"},
    {"projects_inspect", Runs::Task, Caller::Page, inspect, "apiBase selector"},
    {"projects_reveal", Runs::Task, Caller::Page, reveal, "apiBase target"},
    {"projects_read", Runs::Task, Caller::Page, read, "apiBase request"},
};

}  // namespace
}  // namespace projects

std::span<const Command> projects_commands() { return projects::kCommands; }

}  // namespace ferngrove_lib
