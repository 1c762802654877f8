// Workspace folders and creation on a real disk with the real git.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "ferngrove/project/plan.hpp"
#include "ferngrove/project_native/creation.hpp"
#include "ferngrove/project_native/git.hpp"
#include "ferngrove/project_native/workspace.hpp"

namespace fs = std::filesystem;
namespace project = ferngrove::project;
using namespace ferngrove::project_native;

namespace {

// Owns a new directory for one test. The destructor also runs when an ASSERT returns early, so
// nothing stays on the disk.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp fills in the X characters in place, which is why the template is a local string and
    // not a literal.
    std::string t = (fs::temp_directory_path() / "fg-ws-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// Sends a JSON request through the same parsing and planning steps as a real one. It uses EXPECT
// because ASSERT needs a function returning void.
project::CreateProjectPlan plan_of(const std::string& request_json) {
  auto v = ferngrove::support::json::parse(request_json);
  auto req = project::CreateProjectRequest::from_json(*v);
  EXPECT_TRUE(req.ok()) << req.error();
  auto plan = std::move(*req).into_plan();
  EXPECT_TRUE(plan.ok()) << plan.error().display();
  return std::move(plan).value();
}

// The extra text goes last: in TOML, keys after a [[repository]] header belong to that table, so
// the top-level keys must come before it.
std::string manifest_text(const std::string& id, const std::string& extra = "") {
  return "schema_version = 1\nproject_id = \"" + id + "\"\nname = \"Demo\"\ncreated_at = \"2026-01-01T00:00:00Z\"\n" +
         extra;
}

// Both ids have the 27 characters the parser asks for after "prj_" and differ only in the last
// one, so a comparison that stopped early would mix them up.
const std::string kId1 = "prj_2JgQ5mFxS0w0n1nQ5mFxS0w0n1n";
const std::string kId2 = "prj_2JgQ5mFxS0w0n1nQ5mFxS0w0n1m";

// Creates the parent folders as needed and replaces an existing file. The stream is a temporary,
// so the text is flushed and closed when the statement ends.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Sorted, because directory order is unspecified. Names starting with a dot are included, so a
// leftover temporary file or folder shows up in the comparisons.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Covers the checks of open_workspace in turn: no manifest, a good one, a symlinked one, the size
// limit from both sides, and a manifest the parser refuses.
TEST(OpenWorkspace, ManifestRules) {
  TempDir d;
  EXPECT_EQ(open_workspace(d.path).error().display(), "invalid workspace: this folder has no workspace.toml");
  write(d.path / "real" / "workspace.toml", manifest_text(kId1));
  auto ok = open_workspace(d.path / "real");
  ASSERT_TRUE(ok.ok()) << ok.error().display();
  EXPECT_EQ(ok->folder, "real");
  EXPECT_EQ(ok->manifest.project_id.str(), kId1);
  fs::create_directory(d.path / "linked");
  // The target is a valid manifest, so the refusal can only come from the link.
  fs::create_symlink(d.path / "real" / "workspace.toml", d.path / "linked" / "workspace.toml");
  EXPECT_EQ(open_workspace(d.path / "linked").error().display(),
            "path containment violation: workspace.toml must be a regular file");
  // Exactly the limit is read (and fails as TOML only if its text is bad);
  // one byte more is refused unread.
  std::string text = manifest_text(kId1);
  // Pads with a TOML comment, which leaves the meaning unchanged. The 2 stands for the "#" and the
  // newline: 116 bytes of manifest, 1, 262026 times "x" and 1 make 262144.
  text += "#" + std::string(262144 - text.size() - 2, 'x') + "\n";
  ASSERT_EQ(text.size(), 262144u);
  write(d.path / "limit" / "workspace.toml", text);
  EXPECT_TRUE(open_workspace(d.path / "limit").ok());
  // The extra newline is harmless TOML, so only the size can cause the refusal.
  write(d.path / "over" / "workspace.toml", text + "\n");
  EXPECT_EQ(open_workspace(d.path / "over").error().display(), "invalid workspace.toml: larger than 262144 bytes");
  write(d.path / "bad" / "workspace.toml", "schema_version = 2\n");
  EXPECT_FALSE(open_workspace(d.path / "bad").ok());
}

TEST(ListWorkspaces, SortedWithBrokenOnesCarryingTheirError) {
  TempDir d;
  // A projects directory that does not exist is an empty list, not an error.
  EXPECT_TRUE(list_workspaces(d.path / "absent")->empty());
  // "b" is made before "a", so the expected order does not simply follow creation.
  write(d.path / "b" / "workspace.toml", manifest_text(kId1));
  write(d.path / "a" / "workspace.toml", manifest_text(kId2));
  // A folder without a manifest is still listed, with its error; the dot folder and the plain file
  // made next are left out.
  fs::create_directory(d.path / "ab");
  fs::create_directory(d.path / ".creating-prj_x");
  write(d.path / "plain-file", "x");
  fs::create_directory_symlink(d.path / "a", d.path / "link");
  auto l = list_workspaces(d.path);
  ASSERT_TRUE(l.ok());
  // The four are a, ab, b and link.
  ASSERT_EQ(l->size(), 4u);
  EXPECT_EQ((*l)[0].folder, "a");
  ASSERT_TRUE((*l)[0].ok());
  EXPECT_EQ((*l)[1].folder, "ab");
  EXPECT_EQ(std::get<std::string>((*l)[1].manifest), "invalid workspace: this folder has no workspace.toml");
  EXPECT_EQ((*l)[2].folder, "b");
  EXPECT_EQ((*l)[3].folder, "link");
  // The link points at the good workspace "a" and yet carries a text, which keeps the id of "a"
  // from appearing twice.
  EXPECT_EQ(std::get<std::string>((*l)[3].manifest), "a symlink, not a workspace folder");
}

// Covers both routes of find_workspace: the ids through the listing, and the folder names with the
// selectors refused as names.
TEST(FindWorkspace, Selectors) {
  TempDir d;
  // The absent directory gives an empty listing, so the search ends in "no workspace" and not in a
  // read error.
  EXPECT_EQ(find_workspace(d.path / "absent", kId1).error().display(),
            "invalid project: no workspace on this device holds " + kId1);
  write(d.path / "one" / "workspace.toml", manifest_text(kId1));
  write(d.path / "two" / "workspace.toml", manifest_text(kId2));
  write(d.path / "copy" / "workspace.toml", manifest_text(kId2));
  fs::create_directory(d.path / ".hidden");
  // This folder exists, yet its name is read as an id because of the "prj_" prefix, so the lookup
  // below reports a bad id.
  fs::create_directory(d.path / "prj_notanid");
  fs::create_directory(d.path / "prj");
  EXPECT_EQ(find_workspace(d.path, kId1)->folder, "one");
  // "two" was written before "copy"; the message has them the other way round because the listing
  // is sorted by folder.
  EXPECT_EQ(find_workspace(d.path, kId2).error().display(),
            "invalid project: " + kId2 + " is in more than one folder (copy, two); keep one and move the others out");
  EXPECT_EQ(find_workspace(d.path, "two")->folder, "two");
  // The trailing slash is accepted and does not reach the reported folder name.
  EXPECT_EQ(find_workspace(d.path, "copy/")->folder, "copy");
  EXPECT_EQ(find_workspace(d.path, "prj_notanid").error().display(),
            "invalid project id: must contain a canonical 27-character KSUID");
  // Shorter than four bytes: a folder name (with no manifest in it).
  EXPECT_EQ(find_workspace(d.path, "prj").error().display(), "invalid workspace: this folder has no workspace.toml");
  // Both "one" and ".hidden" exist here, so the refusal of "./one" and ".hidden" comes from the
  // form of the selector and not from a failed lookup.
  for (const char* bad : {"", ".", "..", "one/two", "/abs", ".hidden", "./one"})
    EXPECT_EQ(find_workspace(d.path, bad).error().display(),
              "invalid project: name a Project by its folder or its prj_ id")
        << bad;
  EXPECT_EQ(find_workspace(d.path, "nothing").error().display(), "invalid project: no workspace folder named nothing");
}

// Inspects the same workspace twice, first with nothing but a manifest and then with one
// repository entry for each of several states, and compares the complete second report.
TEST(InspectWorkspace, LayoutRepositoriesAndUnlisted) {
  TempDir d;
  fs::path ws = d.path / "ws";
  // Each alias stands for a case: "app" is on a branch, "gone" is never created, "inner" is a
  // plain folder, "linked" is a symlink and "detached" has no current branch.
  std::string repos =
      "\n[[repository]]\nrepository_id = \"rep_2JgQ5mFxS0w0n1nQ5mFxS0w0n1a\"\nalias = \"app\"\n"
      "\n[[repository]]\nrepository_id = \"rep_2JgQ5mFxS0w0n1nQ5mFxS0w0n1b\"\nalias = \"gone\"\n"
      "\n[[repository]]\nrepository_id = \"rep_2JgQ5mFxS0w0n1nQ5mFxS0w0n1c\"\nalias = \"inner\"\n"
      "\n[[repository]]\nrepository_id = \"rep_2JgQ5mFxS0w0n1nQ5mFxS0w0n1d\"\nalias = \"linked\"\n"
      "\n[[repository]]\nrepository_id = \"rep_2JgQ5mFxS0w0n1nQ5mFxS0w0n1e\"\nalias = \"detached\"\n";
  write(ws / "workspace.toml", manifest_text(kId1, repos));
  // Nothing but the manifest exists yet, so each layout folder is reported, in the order of
  // kLayoutFolders and not of the alphabet.
  auto none = inspect_workspace(ws);
  ASSERT_TRUE(none.ok()) << none.error().display();
  std::vector<std::string> missing;
  for (const auto& i : none->issues) missing.push_back(i.message);
  EXPECT_EQ(missing, (std::vector<std::string>{"repos/ is missing", "state/ is missing", "runs/ is missing",
                                               "artifacts/ is missing", "cache/ is missing", "staging/ is missing"}));
  for (const char* l : {"repos", "state", "runs", "artifacts", "cache"}) fs::create_directory(ws / l);
  // The link leads to a real directory, yet staging/ is still expected as missing, because the
  // check does not follow links.
  fs::create_directory_symlink(ws / "cache", ws / "staging");
  ASSERT_TRUE(run_git_step(ws / "repos", std::vector<std::string>{"init", "--quiet", "--initial-branch=trunk", "app"}, {},
                           30, "git init")
                  .ok());
  // A plain folder inside the workspace made a work tree: not a repository of its own.
  ASSERT_TRUE(run_git_step(ws, std::vector<std::string>{"init", "--quiet"}, {}, 30, "git init").ok());
  // In here git finds the work tree of the workspace and names that as the top. The path differs
  // from repos/inner, so the state is notAGitRepository.
  fs::create_directory(ws / "repos" / "inner");
  // Leads to a good repository, but repository_state looks at the link itself and answers
  // notADirectory.
  fs::create_directory_symlink(ws / "repos" / "app", ws / "repos" / "linked");
  ASSERT_TRUE(run_git_step(ws / "repos", std::vector<std::string>{"init", "--quiet", "detached"}, {}, 30, "git init").ok());
  write(ws / "repos" / "detached" / "f", "x");
  // The identity is passed on the command line, so the commit does not depend on the git
  // configuration of the machine.
  std::vector<std::string> commit = {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "--quiet", "-m", "m"};
  // A commit is needed first, as a HEAD can be detached only onto an existing commit.
  ASSERT_TRUE(run_git_step(ws / "repos" / "detached", std::vector<std::string>{"add", "f"}, {}, 30, "git add").ok());
  ASSERT_TRUE(run_git_step(ws / "repos" / "detached", commit, {}, 30, "git commit").ok());
  ASSERT_TRUE(
      run_git_step(ws / "repos" / "detached", std::vector<std::string>{"checkout", "--quiet", "--detach"}, {}, 30, "git")
          .ok());
  // A plain file in repos/ is reported as unlisted just like the folder "extra", while ".cache" is
  // passed over.
  write(ws / "repos" / "zz-file", "x");
  fs::create_directory(ws / "repos" / "extra");
  fs::create_directory(ws / "repos" / ".cache");
  auto r = inspect_workspace(ws);
  ASSERT_TRUE(r.ok());
  // The whole JSON is compared, so order counts as well: repositories as in the manifest, then the
  // layout issue, then the unlisted names sorted. "detached" is ready but has no branch key.
  EXPECT_EQ(ferngrove::support::json::write(r->to_json()),
            R"({"projectId":")" + kId1 + R"(","name":"Demo","folder":"ws","repositories":[)"
            R"({"repositoryId":"rep_2JgQ5mFxS0w0n1nQ5mFxS0w0n1a","alias":"app","state":{"kind":"ready","branch":"trunk"}},)"
            R"({"repositoryId":"rep_2JgQ5mFxS0w0n1nQ5mFxS0w0n1b","alias":"gone","state":{"kind":"missing"}},)"
            R"({"repositoryId":"rep_2JgQ5mFxS0w0n1nQ5mFxS0w0n1c","alias":"inner","state":{"kind":"notAGitRepository"}},)"
            R"({"repositoryId":"rep_2JgQ5mFxS0w0n1nQ5mFxS0w0n1d","alias":"linked","state":{"kind":"notADirectory"}},)"
            R"({"repositoryId":"rep_2JgQ5mFxS0w0n1nQ5mFxS0w0n1e","alias":"detached","state":{"kind":"ready"}}],)"
            R"("issues":[{"code":"layout_missing","message":"staging/ is missing"},)"
            R"({"code":"unlisted_repository","message":"repos/extra is not listed in workspace.toml"},)"
            R"({"code":"unlisted_repository","message":"repos/zz-file is not listed in workspace.toml"}]})");
}

// Scripts both git queries separately, to show how their two results combine into one state.
TEST(RepositoryState, OnlyGitsOwnVerdictMakesANonRepository) {
  // A fake git behind the hardened prefix ($8 is the caller's first
  // argument): a work tree at the folder unless the case says otherwise.
  using K = project::RepositoryState::Kind;
  struct Case {
    // What the fake runs for each query. "pwd -P" prints the folder git was started in, which
    // makes that folder its own top; a null pointer means that no git is installed for the case.
    const char* rev_parse;
    const char* symbolic_ref;
    project::RepositoryState state;
  } cases[] = {
      {"pwd -P", "echo main", {K::Ready, "main"}},
      {"pwd -P", "exit 1", {K::Ready, std::nullopt}},  // a detached HEAD
      {"echo 'fatal: not a git repository' >&2; exit 128", "echo main", {K::NotAGitRepository, std::nullopt}},
      {"echo /", "echo main", {K::NotAGitRepository, std::nullopt}},  // inside another work tree
      // git did not give its answer: the folder was not examined.
      {"kill -KILL $$", "echo main", {K::Unreadable, std::nullopt}},
      {"pwd -P", "kill -KILL $$", {K::Unreadable, std::nullopt}},
      {nullptr, nullptr, {K::Unreadable, std::nullopt}},  // no git on PATH
  };
  TempDir d;
  fs::path bin = d.path / "bin", repo = d.path / "repo";
  fs::create_directories(bin);
  fs::create_directories(repo);
  std::string saved = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
  // No other directory is on PATH, so the last case cannot fall back on the real git of the
  // machine.
  setenv("PATH", bin.c_str(), 1);  // the fake uses only shell built-ins
  for (const auto& c : cases) {
    // The first round has nothing to remove; remove() then returns false without throwing.
    fs::remove(bin / "git");
    if (c.rev_parse) {
      // The prefix puts seven arguments in front (--no-pager and three pairs of -c and a setting),
      // so the query name arrives as $8 and picks the branch of the case statement.
      std::ofstream(bin / "git") << "#!/bin/sh\ncase \"$8\" in\nrev-parse) " << c.rev_parse << ";;\nsymbolic-ref) "
                                 << c.symbolic_ref << ";;\nesac\n";
      fs::permissions(bin / "git", fs::perms::owner_all);
    }
    project::RepositoryState got = repository_state(repo);
    // States are compared through their JSON form; the text after it names the scripts of the case
    // that failed.
    EXPECT_EQ(ferngrove::support::json::write(got.to_json()), ferngrove::support::json::write(c.state.to_json()))
        << (c.rev_parse ? c.rev_parse : "no git") << " / " << (c.symbolic_ref ? c.symbolic_ref : "");
  }
  // The loop uses EXPECT and not ASSERT, so a failed case does not return early and this line
  // still restores PATH for later tests.
  setenv("PATH", saved.c_str(), 1);
}

// Replaces an existing file, reads the result back, and then tries a folder that does not exist.
TEST(WriteManifest, ReplacesAtomicallyAndLeavesNoTemporary) {
  TempDir d;
  auto id = project::ProjectId::parse(kId1);
  auto m = project::WorkspaceManifest::create(*id, "Demo", std::nullopt, "2026-01-01T00:00:00Z");
  write(d.path / "workspace.toml", "old");
  ASSERT_TRUE(write_manifest(d.path, *m).ok());
  // entries() also shows dot names, so a forgotten ".workspace.toml.tmp" would fail this check.
  EXPECT_EQ(entries(d.path), std::vector<std::string>{"workspace.toml"});
  // The manifest read from disk must equal the one written, which ties the renderer and the parser
  // together.
  EXPECT_EQ(open_workspace(d.path)->manifest, *m);
  // The temporary file cannot be opened in a missing folder. The comparison covers just the
  // prefix, as the reason is the system's text.
  EXPECT_EQ(write_manifest(d.path / "absent", *m).error().display().rfind("write workspace.toml: ", 0), 0u);
}

// An origin must already be in its plain form: a trailing slash, a path, upper case, an explicit
// default port or another scheme is refused and not corrected. The token must be non-empty and
// free of the control characters tried here.
TEST(GitCredential, ForClone) {
  struct Case {
    const char* origin;
    const char* token;
    // Picks the expected message: "origin" for the text about the origin, otherwise the one about
    // username and token.
    const char* error;  // null: accepted
  } cases[] = {
      {"https://git.example.com", "tok", nullptr},
      {"http://127.0.0.1:8080", "tok", nullptr},
      {"https://git.example.com/", "tok", "origin"},
      {"https://git.example.com/org", "tok", "origin"},
      {"HTTPS://git.example.com", "tok", "origin"},
      {"https://Git.example.com", "tok", "origin"},
      {"https://git.example.com:443", "tok", "origin"},
      {"ssh://git.example.com", "tok", "origin"},
      {"https://git.example.com", "", "text"},
      {"https://git.example.com", "to\nk", "text"},
      {"https://git.example.com", "to\tk", "text"},
  };
  for (const auto& c : cases) {
    auto r = GitCredential::for_clone({c.origin, c.token});
    if (!c.error) {
      ASSERT_TRUE(r.ok()) << c.origin;
      EXPECT_EQ(r->username, "x-access-token");
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.origin;
    std::string text = r.error().display();
    EXPECT_EQ(text, std::string(c.error) == "origin"
                        ? "invalid credential: the origin must be an http or https origin such as https://github.com"
                        : "invalid credential: username and token must be non-empty single-line text")
        << c.origin;
    // The message must not repeat the token. An empty token would be found at position 0 of any
    // text, so a byte that the messages lack is searched for instead. A new "text" case should not
    // use "tok", since that message contains the word "token".
    EXPECT_EQ(text.find(c.token[0] ? c.token : "\x01"), std::string::npos);
  }
}

// Creates two projects of the same name, with and without a repository, and checks the folders,
// the manifest on disk and the inspection against each other.
TEST(CreateWorkspace, EmptyRepositoriesAndTheLayout) {
  TempDir d;
  // The parent "fs" does not exist either, so the creation has to make both levels.
  fs::path projects = d.path / "fs" / "projects";
  auto ws = create_workspace(projects, plan_of(R"({"name":"My App","branch":"trunk"})"), "2026-01-02T03:04:05Z", {});
  ASSERT_TRUE(ws.ok()) << ws.error().display();
  EXPECT_EQ(ws->folder, "my-app");
  EXPECT_EQ(ws->path, projects / "my-app");
  struct stat st {};
  stat(projects.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The finished project is the sole entry, so no working folder from the creation remains, not
  // even one with a leading dot.
  EXPECT_EQ(entries(projects), std::vector<std::string>{"my-app"});
  EXPECT_EQ(entries(ws->path), (std::vector<std::string>{"artifacts", "cache", "repos", "runs", "staging", "state",
                                                         "workspace.toml"}));
  ASSERT_EQ(ws->manifest.repository.size(), 1u);
  EXPECT_EQ(ws->manifest.repository[0].alias.str(), "my-app");
  EXPECT_EQ(ws->manifest.repository[0].default_branch->str(), "trunk");
  EXPECT_FALSE(ws->manifest.repository[0].origin);
  // What the call returned must match what a later reader gets from the disk.
  EXPECT_EQ(open_workspace(ws->path)->manifest, ws->manifest);
  auto report = inspect_workspace(ws->path);
  EXPECT_TRUE(report->issues.empty());
  // This branch comes from git through repository_state, whereas the default_branch above comes
  // from the manifest.
  EXPECT_EQ(report->repositories[0].state.branch, "trunk");
  // No repository: the layout and a manifest without entries.
  auto bare = create_workspace(projects, plan_of(R"({"name":"My App","noRepo":true})"), "t", {});
  ASSERT_TRUE(bare.ok());
  // "my-app" is taken by the first project, so the second of the same name gets the suffix 2.
  EXPECT_EQ(bare->folder, "my-app-2");
  EXPECT_TRUE(bare->manifest.repository.empty());
  EXPECT_TRUE(fs::is_empty(bare->path / "repos"));
}

// Uses up the numbered folder names, and then checks that each refused or failed creation leaves
// the projects directory as it was.
TEST(CreateWorkspace, FolderClaimsAndCleanUp) {
  TempDir d;
  fs::path projects = d.path / "projects";
  fs::create_directory(projects);
  // An unusual mode, so that a creation resetting an existing directory to 0700 would be noticed
  // below.
  chmod(projects.c_str(), 0751);
  fs::create_directory(projects / "demo");
  // Together with "demo" this takes 98 names and leaves demo-99 as the last free one.
  for (int n = 2; n <= 98; ++n) fs::create_directory(projects / ("demo-" + std::to_string(n)));
  auto ws = create_workspace(projects, plan_of(R"({"name":"Demo","noRepo":true})"), "t", {});
  ASSERT_TRUE(ws.ok());
  EXPECT_EQ(ws->folder, "demo-99");
  struct stat st {};
  stat(projects.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0751u);
  // Taken after demo-99 was created, so the same snapshot serves the three failures that follow.
  auto before = entries(projects);
  auto full = create_workspace(projects, plan_of(R"({"name":"Demo","noRepo":true})"), "t", {});
  EXPECT_EQ(full.error().display(), "invalid folder: demo through demo-99 are all taken; choose a folder name");
  EXPECT_EQ(entries(projects), before);
  // A folder named in the request is used as given or refused; unlike a name derived from the
  // project, it gets no number.
  auto named = create_workspace(projects, plan_of(R"({"name":"X","folder":"demo-5","noRepo":true})"), "t", {});
  EXPECT_EQ(named.error().display(), "invalid folder: a folder named demo-5 already exists in the projects directory");
  EXPECT_EQ(entries(projects), before);
  // A failing second repository takes the first one's work tree with it.
  auto plan = plan_of(R"({"name":"Two","repo":"first"})");
  auto second = plan.repositories[0];
  second.alias = *project::RepositoryAlias::parse("second");
  // The clone is expected to fail, and it is second in the list, so the first repository has its
  // turn before the failure.
  second.seed = project::CloneSeed{*project::SanitizedRemote::parse("git://127.0.0.1:1/none.git"), std::nullopt};
  plan.repositories.push_back(second);
  auto failed = create_workspace(projects, plan, "t", {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display().rfind("invalid git clone: failed: ", 0), 0u) << failed.error().display();
  // The same entries as before mean that neither a finished folder nor a partly built one was left
  // behind.
  EXPECT_EQ(entries(projects), before);
}

// Runs the same fake twice, once past its time limit and once to a failing exit, and compares the
// two messages.
TEST(RunGitStep, TimeLimitAndFailureText) {
  TempDir d;
  // A fake git behind the hardened prefix: "sleep" as the first own argument sleeps.
  std::string saved = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
  fs::path bin = d.path / "bin";
  fs::create_directory(bin);
  // The fake writes its error text before it sleeps, so the timed-out run has output as well; the
  // first message below still names just the limit.
  std::ofstream(bin / "git") << "#!/bin/sh\nprintf 'line one  \\r\\n\\n   line two\\n' >&2\n"
                             << "[ \"$8\" = sleep ] && sleep 30\nexit 2\n";
  fs::permissions(bin / "git", fs::perms::owner_all);
  // The old PATH stays behind the fake, because the script calls sleep, which is a separate
  // program.
  setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);
  // The limit of 1 second is far below the 30 the fake would sleep, so this step costs the test
  // about a second.
  auto slow = run_git_step(d.path, std::vector<std::string>{"sleep"}, {}, 1, "git clone");
  auto failed = run_git_step(d.path, std::vector<std::string>{"fail"}, {}, 30, "git init");
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(slow.error().display(), "invalid git clone: did not finish within 1 seconds");
  // Runs of white space, line ends included, become one space: "line one  \r\n\n   line two\n"
  // turns into "line one line two".
  EXPECT_EQ(failed.error().display(), "invalid git init: failed: line one line two");
}

// Two ids minted in a row must differ, and they must pass the same rule that parsed ids are held
// to.
TEST(MintId, FreshIdsPassTheirRule) {
  auto a = mint_id<project::ProjectId>();
  auto b = mint_id<project::ProjectId>();
  EXPECT_NE(a, b);
  EXPECT_TRUE(project::validate_prefixed_ksuid(a.str(), "prj_", "project id").ok());
  // The prefix follows from the type given to the template, here "rep_" for a repository.
  EXPECT_EQ(mint_id<project::RepositoryId>().str().substr(0, 4), "rep_");
}
