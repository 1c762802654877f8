// Workspace creation with clones from real git peers on loopback: a git
// daemon, and git http-backend behind Basic auth for credentialed clones.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "ferngrove/project/plan.hpp"
#include "ferngrove/project_native/creation.hpp"
#include "ferngrove/project_native/workspace.hpp"
#include "git_servers.hpp"

namespace fs = std::filesystem;
namespace project = ferngrove::project;
using namespace ferngrove::project_native;
using project_fixtures::HttpGitServer;

namespace {

// Clones repositories from git servers on loopback into new workspaces and checks what lands on
// disk, what the errors say and where the credential goes. The fixture keeps everything under one
// temporary directory, and its create() turns JSON into a request, then a plan, then a workspace.
// Tests start a server on the served directory, call create() and read the manifest, the server's
// log or the files left behind. The last two tests need no server: one compares the arguments and
// environment built for a clone, the other runs the credential helper under sh.
const std::string kToken = "s3cret-token-4b1d";

class Clones : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = project_fixtures::make_temp_dir("clone");
    repos_ = dir_ / "served";
    fs::create_directories(repos_);
    // The servers export repos_, so this repository is reached as app.git in their URLs.
    project_fixtures::make_bare_repository(repos_, "app");
    // A HOME whose own git configuration names a helper that would record
    // any request made of it: the clone must empty that list.
    home_ = dir_ / "home";
    fs::create_directories(home_);
    std::ofstream(home_ / ".gitconfig") << "[credential]\n\thelper = \"!f() { cat > " << (dir_ / "leak").string()
                                        << "; }; f\"\n";
    saved_home_ = getenv("HOME") ? getenv("HOME") : "";
    // Set before a clone starts, because git finds the user's .gitconfig through HOME.
    setenv("HOME", home_.c_str(), 1);
    // Only the path is set, the directory is not made here. That is why expect_no_staging_left
    // first asks whether it exists.
    projects_ = dir_ / "projects";
  }
  void TearDown() override {
    setenv("HOME", saved_home_.c_str(), 1);
    fs::remove_all(dir_);
  }

  // clone is pasted into the JSON unescaped, so it must hold no quote or backslash. extra lands
  // just before the closing brace and has to bring its own leading comma.
  NativeResult<ManagedWorkspace> create(const std::string& clone, std::vector<GitCredential> credentials = {},
                                        const std::string& extra = "") {
    auto v = ferngrove::support::json::parse(R"({"name":"Cloned","clone":")" + clone + "\"" + extra + "}");
    auto request = project::CreateProjectRequest::from_json(*v);
    auto plan = std::move(request).value().into_plan();
    EXPECT_TRUE(plan.ok()) << plan.error().display();
    return create_workspace(projects_, *plan, "2026-01-01T00:00:00Z", credentials);
  }

  // origin is scheme, host and port without a path. Giving the server's real origin with another
  // token makes a credential that matches the clone but is refused.
  GitCredential credential(const std::string& origin, const std::string& token = kToken) {
    auto c = GitCredential::for_clone({origin, token});
    EXPECT_TRUE(c.ok());
    return *c;
  }

  // A folder whose name starts with .creating- is a workspace that was not finished. After a
  // failed clone none may remain beside the finished ones.
  void expect_no_staging_left() {
    if (!fs::exists(projects_)) return;
    for (const auto& e : fs::directory_iterator(projects_))
      EXPECT_FALSE(e.path().filename().string().starts_with(".creating-")) << e.path();
  }

  // The other paths lie under dir_, so removing it in TearDown clears the repositories, the HOME
  // and the workspaces together.
  fs::path dir_, repos_, home_, projects_;
  std::string saved_home_;
};

}  // namespace

TEST_F(Clones, OverGitDaemon) {
  project_fixtures::GitDaemon daemon(repos_);
  auto ws = create(daemon.url("app.git"));
  ASSERT_TRUE(ws.ok()) << ws.error().display();
  ASSERT_EQ(ws->manifest.repository.size(), 1u);
  const auto& repo = ws->manifest.repository[0];
  // No alias was requested: it comes from the last part of the URL, app.git without its suffix,
  // and also names the folder under repos.
  EXPECT_EQ(repo.alias.str(), "app");
  EXPECT_EQ(repo.origin->str(), daemon.url("app.git"));
  EXPECT_EQ(repo.default_branch->str(), "main");
  EXPECT_TRUE(fs::exists(ws->path / "repos" / "app" / "README"));
  // Inspection gets nothing but the path, so this checks that what was written to disk is enough
  // to recognise the repository.
  auto report = inspect_workspace(ws->path);
  EXPECT_EQ(report->repositories[0].state.kind, project::RepositoryState::Kind::Ready);
  EXPECT_FALSE(fs::exists(dir_ / "leak"));
  // A tag leaves HEAD detached: no default branch in the manifest.
  auto tagged = create(daemon.url("app.git"), {}, R"(,"branch":"v1")");
  // Both workspaces are called Cloned and share one projects directory, so creation also has to
  // cope with a name that is already taken.
  ASSERT_TRUE(tagged.ok()) << tagged.error().display();
  EXPECT_FALSE(tagged->manifest.repository[0].default_branch);
  // A repository the daemon does not have: git's words, nothing left behind.
  auto missing = create(daemon.url("nothing.git"));
  ASSERT_FALSE(missing.ok());
  // rfind with position 0 can match only at the start, which makes this a prefix test. The rest of
  // the message is git's own and is left uncompared.
  EXPECT_EQ(missing.error().display().rfind("invalid git clone: failed: ", 0), 0u) << missing.error().display();
  expect_no_staging_left();
}

TEST_F(Clones, OverAuthenticatedHttp) {
  HttpGitServer server(repos_, "x-access-token", kToken);
  // A credential for another origin first: the one for this origin is used.
  auto ws = create(server.url("app.git"), {credential("http://127.0.0.1:1", "wrong"), credential(server.origin())});
  ASSERT_TRUE(ws.ok()) << ws.error().display();
  EXPECT_EQ(ws->manifest.repository[0].default_branch->str(), "main");
  // Compared with the plain URL, so a user name or token stored as part of the origin would fail
  // here.
  EXPECT_EQ(ws->manifest.repository[0].origin->str(), server.url("app.git"));
  bool authenticated = false;
  // git asks without a credential first and repeats the request after a 401, so lines without one
  // are normal. A bad one must not occur, and at least one good line is needed because an empty
  // log would pass the loop.
  for (const auto& line : server.log()) {
    EXPECT_EQ(line.find("auth=bad"), std::string::npos) << line;
    if (line.find("auth=good") != std::string::npos) authenticated = true;
  }
  EXPECT_TRUE(authenticated);
  // The token is in no file of the workspace (git's own config included),
  // and git never asked a helper of the user's configuration.
  EXPECT_TRUE(project_fixtures::files_containing(projects_, kToken).empty());
  EXPECT_FALSE(fs::exists(dir_ / "leak"));
}

TEST_F(Clones, WithoutOrWithWrongCredentialsFailsWithoutTheToken) {
  HttpGitServer server(repos_, "x-access-token", kToken);
  auto none = create(server.url("app.git"));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().display().rfind("invalid git clone: failed: ", 0), 0u);
  // The wrong token ends with the right one, so the search for kToken below also catches an error
  // message that repeats the wrong token.
  auto wrong = create(server.url("app.git"), {credential(server.origin(), "not-" + kToken)});
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().display().find(kToken), std::string::npos);
  EXPECT_EQ(wrong.error().display().rfind("invalid git clone: failed: ", 0), 0u);
  expect_no_staging_left();
  EXPECT_FALSE(fs::exists(dir_ / "leak"));
}

TEST_F(Clones, RedirectToAnotherHostGetsNoCredential) {
  HttpGitServer server(repos_, "x-access-token", kToken);
  auto ws = create(server.url("redirect/app.git"), {credential(server.origin())});
  EXPECT_FALSE(ws.ok());
  bool redirected = false;
  for (const auto& line : server.log()) {
    // A log line starts with the host that was asked. The space after the address keeps longer
    // addresses with the same beginning from matching.
    if (line.starts_with("127.0.0.2 ")) {
      redirected = true;
      EXPECT_NE(line.find("auth=none"), std::string::npos) << line;
    }
  }
  // Without this, a log with no redirected request would pass the loop unnoticed.
  EXPECT_TRUE(redirected);
  expect_no_staging_left();
}

TEST(CloneCommand, SecretsOnlyInTheEnvironment) {
  auto seed = project::CloneSeed{*project::SanitizedRemote::parse("https://git.example.com/a.git"),
                                 *project::BranchName::parse("dev")};
  auto alias = *project::RepositoryAlias::parse("a");
  auto cred = *GitCredential::for_clone({"https://git.example.com", kToken});
  auto with = clone_command(seed, alias, &cred);
  // Options for git itself have to stand before the word clone. The double dash ends option
  // parsing, so the URL and the alias cannot be read as options.
  EXPECT_EQ(with.args, (std::vector<std::string>{"-c", "protocol.ext.allow=never", "-c", "protocol.file.allow=never",
                                                 "clone", "--quiet", "--template=", "--origin", "origin",
                                                 "--branch=dev", "--", "https://git.example.com/a.git", "a"}));
  // git reads as many KEY and VALUE pairs as GIT_CONFIG_COUNT says, numbered from 0. A count of 2
  // covers indexes 0 and 1, so an added pair must raise the count or git ignores it.
  EnvPairs expected = {{"GIT_CONFIG_COUNT", "2"},
                       {"GIT_CONFIG_KEY_0", "credential.helper"},
                       {"GIT_CONFIG_VALUE_0", ""},
                       {"GIT_CONFIG_KEY_1", "credential.https://git.example.com.helper"},
                       {"GIT_CONFIG_VALUE_1", std::string(kCredentialHelper)},
                       {"FG_GIT_PROTOCOL", "https"},
                       {"FG_GIT_HOST", "git.example.com"},
                       {"FG_GIT_USERNAME", "x-access-token"},
                       {"FG_GIT_PASSWORD", kToken}};
  EXPECT_EQ(with.env, expected);
  auto without = clone_command(seed, alias, nullptr);
  // The arguments are the same with and without a credential. Only the environment differs: one
  // configuration entry instead of two, and no FG_GIT_ variables.
  EXPECT_EQ(without.args, with.args);
  EXPECT_EQ(without.env, (EnvPairs{{"GIT_CONFIG_COUNT", "1"}, {"GIT_CONFIG_KEY_0", "credential.helper"},
                                   {"GIT_CONFIG_VALUE_0", ""}}));
}

TEST(CredentialHelper, AnswersOnlyForItsOwnProtocolAndHost) {
  // Each refused row differs from the first in one respect: port, scheme, host or action. The 444
  // row shows that a port counts as part of the host.
  struct Case {
    const char* action;
    const char* request;
    bool answers;
  } cases[] = {
      {"get", "protocol=https\nhost=git.example.com\n\n", true},
      {"get", "protocol=https\nhost=git.example.com:444\n\n", false},
      {"get", "protocol=http\nhost=git.example.com\n\n", false},
      {"get", "protocol=https\nhost=evil.example.com\n\n", false},
      {"store", "protocol=https\nhost=git.example.com\n\n", false},
  };
  // substr(1) drops the exclamation mark that tells git to run the text as shell code. In the
  // inner shell the word helper becomes $0 and the action $1, which "$@" passes on.
  for (const auto& c : cases) {
    // git runs a "!" helper as: sh -c '<helper without "!"> "$@"' <helper> ACTION,
    // with the request on standard input.
    CommandSpec spec{{"sh", "-c", std::string("printf '%s' \"$REQ\" | sh -c \"$HELPER\" helper ") + c.action},
                     "/",
                     {{"REQ", c.request},
                      {"HELPER", std::string(kCredentialHelper.substr(1)) + " \"$@\""},
                      {"FG_GIT_PROTOCOL", "https"},
                      {"FG_GIT_HOST", "git.example.com"},
                      {"FG_GIT_USERNAME", "x-access-token"},
                      {"FG_GIT_PASSWORD", kToken}},
                     std::chrono::seconds(10),
                     4096};
    auto r = run(spec, std::make_shared<RunControl>());
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->status.exited_with(0)) << r->stderr_.bytes;
    // Declining is exit status 0 with no output, not a failure, so git can go on to other sources.
    EXPECT_EQ(r->stdout_.bytes, c.answers ? "username=x-access-token\npassword=" + kToken + "\n" : "")
        << c.action << " " << c.request;
  }
}
