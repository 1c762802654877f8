// The project commands through the real command table on a window-less
// host: results, the coded error objects, creation with forge choices
// against a credentialed loopback server, inspect, reveal and discard.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <set>

#include "../support/command_call.hpp"
#include "ferngrove/shell/headless.hpp"
#include "git_servers.hpp"
#include "lib.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

namespace fs = std::filesystem;
namespace shell = ferngrove::shell;
namespace json = ferngrove::support::json;
using shell::Json;

// Calls the project commands by name on a headless host, with JSON arguments, and compares the
// JSON that comes back for successes and errors alike. The fixture swaps HOME and puts a fake
// xdg-open first on PATH, so workspaces and the record of opened folders stay in one temporary
// directory. Tests go through call(), and create() builds on it by filling in the arguments of
// projects_create. Results are then checked against the disk. The constant below is a bare JSON
// member without braces, to be pasted into an argument object.
const std::string kApi = R"("apiBase":"https://api.ferngrove.app")";
// The password the loopback git server accepts, and the text that must not turn up in workspaces
// or error replies.
const std::string kToken = "tok-9f8e7d6c";

using command_call::Answer;

// HOME and PATH belong to the whole process, so these tests cannot run side by side in one
// process. Some change them again midway and leave it to TearDown to restore them.
class ProjectCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = project_fixtures::make_temp_dir("commands");
    home_ = dir_ / "home";
    fs::create_directories(home_ / "bin");
    saved_home_ = getenv("HOME") ? getenv("HOME") : "";
    saved_path_ = getenv("PATH") ? getenv("PATH") : "";
    setenv("HOME", home_.c_str(), 1);
    // The file manager: a fake xdg-open that records its argument, or
    // fails when told to.
    std::ofstream(home_ / "bin" / "xdg-open") << "#!/bin/sh\n[ -e \"$HOME/fail\" ] && exit 4\necho \"$1\" >> "
                                              << (dir_ / "opened").string() << "\n";
    // Without the execute bit the PATH search would pass over the fake and could start a real
    // xdg-open.
    fs::permissions(home_ / "bin" / "xdg-open", fs::perms::owner_all);
    // The old PATH stays behind the new entry because the tests still need programs such as git
    // and sh.
    setenv("PATH", ((home_ / "bin").string() + ":" + saved_path_).c_str(), 1);
    host_ = std::make_unique<shell::HeadlessHost>("test.ferngrove.projects", builder_.states(),
                                                  std::set<std::string>{"main"},
                                                  [](std::string_view, std::string_view, const std::string&) {});
    // The folder for the API address in kApi, directly under .oru. The localhost address in the
    // first test gets a tree of its own under .oru/envs.
    projects_ = home_ / ".oru" / "fs" / "projects";
  }
  void TearDown() override {
    // The host goes first, while HOME, PATH and the directory are still those it worked with.
    host_.reset();
    setenv("HOME", saved_home_.c_str(), 1);
    setenv("PATH", saved_path_.c_str(), 1);
    fs::remove_all(dir_);
  }

  Answer call(const std::string& command, const std::string& args) {
    Answer a = command_call::call(*host_, command, args);
    // Checked for each call, so a name missing from the command table shows up as such and is not
    // mistaken for an error reply.
    EXPECT_TRUE(a.known) << command;
    return a;
  }

  // The three parameters are raw JSON, not plain text: a forge label must bring its own quotes,
  // and null means no choice was made. The creation time is fixed so that a later discard can
  // repeat it exactly.
  Answer create(const std::string& request, const std::string& accounts = "[]", const std::string& forge = "null") {
    return call("projects_create", "{" + kApi + R"(,"request":)" + request +
                                       R"(,"createdAt":"2026-03-04T05:06:07Z","forgeAccounts":)" + accounts +
                                       R"(,"forge":)" + forge + "}");
  }

  // If nothing was opened the file does not exist, the stream fails at once and the list is empty.
  std::vector<std::string> opened() {
    std::vector<std::string> lines;
    std::ifstream in(dir_ / "opened");
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  fs::path dir_, home_, projects_;
  std::string saved_home_, saved_path_;
  // The host is built from this object's states, so it is declared before host_ and destroyed
  // after it.
  shell::Builder builder_;
  std::unique_ptr<shell::HeadlessHost> host_;
};

}  // namespace

TEST_F(ProjectCommands, RootListAndPlanTouchNothing) {
  auto root = call("projects_root", R"({"apiBase":"http://localhost:8787"})");
  ASSERT_TRUE(root.ok) << root.text();
  EXPECT_EQ(root.text(), R"({"root":")" + (home_ / ".oru/envs/localhost-8787/fs").string() + R"(","projectsDir":")" +
                             (home_ / ".oru/envs/localhost-8787/fs/projects").string() +
                             R"(","environment":"localhost-8787"})");
  EXPECT_FALSE(fs::exists(home_ / ".oru"));
  auto list = call("projects_list", "{" + kApi + "}");
  // A projects directory that does not exist lists as empty, not as an error.
  EXPECT_EQ(list.text(), "[]");
  auto plan = call("projects_plan", R"({"request":{"name":"My App"}})");
  // The name My App gives my-app for both folder and alias. With no clone requested, the plan
  // holds one empty repository on main.
  EXPECT_EQ(plan.text(),
            R"({"folder":"my-app","plan":{"name":"My App","repositories":[{"alias":"my-app","seed":{"kind":"empty","branch":"main"}}]}})");
  auto bad = call("projects_root", R"({"apiBase":"ftp://x"})");
  EXPECT_FALSE(bad.ok);
  // A readable argument with an unacceptable value gives projects_invalid, while the missing
  // argument below gives projects_failed.
  EXPECT_EQ(bad.get("code"), "projects_invalid");
  // An argument the shell cannot read rejects as every project error does.
  auto missing = call("projects_list", "{}");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.get("code"), "projects_failed");
  EXPECT_NE(missing.get("message").find("apiBase"), std::string::npos) << missing.text();
  EXPECT_EQ(json::write(*missing.value.find("candidates")), "[]");

  // A path JSON cannot carry rejects with the same object.
  fs::path odd = dir_ / "h\xff";
  // The byte 0xff does not occur in UTF-8, so this folder can exist on disk while its path cannot
  // be written as JSON.
  fs::create_directories(odd);
  setenv("HOME", odd.c_str(), 1);
  auto unwritable = call("projects_root", "{" + kApi + "}");
  EXPECT_FALSE(unwritable.ok);
  EXPECT_EQ(unwritable.get("code"), "projects_failed") << unwritable.text();
  EXPECT_EQ(unwritable.get("message"), "the result cannot be written as JSON: a path is not valid UTF-8");
}

TEST_F(ProjectCommands, CreateListInspectDiscard) {
  auto made = create(R"({"name":"Demo","branch":"trunk"})");
  ASSERT_TRUE(made.ok) << made.text();
  EXPECT_EQ(made.get("folder"), "demo");
  EXPECT_EQ(made.get("path"), (projects_ / "demo").string());
  const Json* manifest = made.value.find("manifest");
  ASSERT_NE(manifest, nullptr);
  std::string id = manifest->find("project_id")->as_string();
  EXPECT_EQ(manifest->find("created_at")->as_string(), "2026-03-04T05:06:07Z");
  struct stat st {};
  stat(projects_.c_str(), &st);
  // The mask drops the file type bits and leaves the permissions, which must be for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A folder without workspace.toml must not spoil the listing: its entry carries an error in
  // place of the project id, and demo is still described in full.
  fs::create_directory(projects_ / "broken");
  auto list = call("projects_list", "{" + kApi + "}");
  EXPECT_EQ(list.text(), R"([{"folder":"broken","path":")" + (projects_ / "broken").string() +
                             R"(","error":"invalid workspace: this folder has no workspace.toml"},{"folder":"demo","path":")" +
                             (projects_ / "demo").string() + R"(","projectId":")" + id +
                             R"(","name":"Demo","repositories":1}])");

  auto by_id = call("projects_inspect", "{" + kApi + R"(,"selector":")" + id + "\"}");
  ASSERT_TRUE(by_id.ok) << by_id.text();
  EXPECT_EQ(json::write(*by_id.value.find("issues")), "[]");
  EXPECT_NE(by_id.text().find(R"("state":{"kind":"ready","branch":"trunk"})"), std::string::npos);
  // A selector may be a project id or a folder name. An unknown id is reported as not being on
  // this computer, whereas other unknown text is reported as a missing folder.
  auto other_id = "prj_2JgQ5mFxS0w0n1nQ5mFxS0w0n1n";
  EXPECT_EQ(call("projects_inspect", "{" + kApi + R"(,"selector":")" + other_id + "\"}").text(),
            R"({"candidates":[],"code":"projects_not_on_device","message":"this Project isn't set up on this computer"})");
  EXPECT_EQ(call("projects_inspect", "{" + kApi + R"(,"selector":"nope"})").text(),
            R"({"candidates":[],"code":"projects_invalid","message":"invalid project: no workspace folder named nope"})");

  // Discarding needs both the id and the creation time to match. Here the id is right and the time
  // is not, so the folder must survive.
  auto wrong_time = call("projects_discard_new", "{" + kApi + R"(,"projectId":")" + id + R"(","createdAt":"other"})");
  EXPECT_EQ(wrong_time.text(),
            R"({"candidates":[],"code":"projects_not_new","message":"that folder is not the Project just created, so it was left alone"})");
  EXPECT_TRUE(fs::exists(projects_ / "demo"));
  // The link leads to the directory that holds HOME and the projects themselves. Deletion has to
  // remove the link without following it, which the last check confirms.
  fs::create_directory_symlink(dir_, projects_ / "demo" / "repos" / "outside");
  auto discarded =
      call("projects_discard_new", "{" + kApi + R"(,"projectId":")" + id + R"(","createdAt":"2026-03-04T05:06:07Z"})");
  ASSERT_TRUE(discarded.ok) << discarded.text();
  // Success has no result to report, so the answer is JSON null.
  EXPECT_TRUE(discarded.value.is_null());
  EXPECT_FALSE(fs::exists(projects_ / "demo"));
  EXPECT_TRUE(fs::exists(dir_ / "home"));
}

TEST_F(ProjectCommands, ForgeChoicesAndCredentialedClone) {
  fs::path served = dir_ / "served";
  fs::create_directories(served);
  project_fixtures::make_bare_repository(served, "app");
  project_fixtures::HttpGitServer server(served, "x-access-token", kToken);
  std::string request = R"({"name":"Web","clone":")" + server.url("app.git") + "\"}";
  // Accounts built here share the server's origin and differ in id, label and token, so the origin
  // alone cannot decide between them.
  auto account = [&](const std::string& id, const std::string& label, const std::string& token) {
    return R"({"id":")" + id + R"(","provider":"gitea","label":")" + label + R"(","baseUrl":")" + server.origin() +
           R"(","token":")" + token + R"(","insecureAcknowledged":true})";
  };
  std::string two = "[" + account("a1", "Work", kToken) + "," + account("a2", "Home", "other") + "]";
  // No forge was chosen and two accounts match, so the reply lists them as candidates with id and
  // label but without their tokens.
  auto several = create(request, two);
  EXPECT_EQ(several.text(), R"({"candidates":[{"id":"a1","label":"Work"},{"id":"a2","label":"Home"}],)"
                            R"("code":"projects_choose_forge","message":"several connected forge accounts can clone from )" +
                                server.origin() + R"( (Work, Home); choose one","origin":")" + server.origin() + "\"}");
  auto not_found = create(request, two, R"("Nobody")");
  EXPECT_EQ(not_found.get("code"), "projects_forge_not_found");
  EXPECT_EQ(not_found.get("origin"), server.origin());
  // This project clones nothing, so the choice has nothing to apply to and is refused instead of
  // being ignored.
  auto nothing_http = create(R"({"name":"Local"})", two, R"("Work")");
  EXPECT_EQ(nothing_http.text(), R"({"candidates":[],"code":"projects_invalid","message":"a forge account was chosen, but nothing in this Project is cloned over https or http"})");
  // Without accounts the clone is still attempted, with no credential, so the failure comes from
  // git and carries its message.
  auto no_account = create(request);
  EXPECT_EQ(no_account.get("code"), "projects_invalid");
  EXPECT_EQ(no_account.get("message").rfind("invalid git clone: failed: ", 0), 0u);
  // Only Work holds the token the server accepts, so success shows that the chosen account's token
  // was the one used.
  auto cloned = create(request, two, R"("Work")");
  ASSERT_TRUE(cloned.ok) << cloned.text();
  EXPECT_EQ(cloned.get("folder"), "web");
  EXPECT_TRUE(fs::exists(projects_ / "web" / "repos" / "app" / "README"));
  EXPECT_TRUE(project_fixtures::files_containing(projects_, kToken).empty());
  for (const auto& a : {several, not_found, no_account}) EXPECT_EQ(a.text().find(kToken), std::string::npos);
  std::vector<std::string> leftovers;
  for (const auto& e : fs::directory_iterator(projects_)) leftovers.push_back(e.path().filename().string());
  // Four creations failed before the one that worked. None may leave a folder, finished or
  // partial, beside web.
  EXPECT_EQ(leftovers, std::vector<std::string>{"web"});
}

TEST_F(ProjectCommands, Reveal) {
  // Nothing has been created yet in this test, so revealing the projects folder also has to make
  // it, again for the owner alone.
  auto projects = call("projects_reveal", "{" + kApi + R"(,"target":{"kind":"projects"}})");
  ASSERT_TRUE(projects.ok) << projects.text();
  EXPECT_EQ(projects.text(), R"({"path":")" + projects_.string() + "\"}");
  struct stat st {};
  stat(projects_.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto root = call("projects_reveal", "{" + kApi + R"(,"target":{"kind":"oruFolder"}})");
  EXPECT_EQ(root.get("path"), projects_.parent_path().string());
  auto absent = call("projects_reveal", "{" + kApi + R"(,"target":{"kind":"project","selector":"prj_2JgQ5mFxS0w0n1nQ5mFxS0w0n1n"}})");
  EXPECT_EQ(absent.get("code"), "projects_not_on_device");
  auto made = create(R"({"name":"Shown","noRepo":true})");
  ASSERT_TRUE(made.ok);
  auto shown = call("projects_reveal", "{" + kApi + R"(,"target":{"kind":"project","selector":"shown"}})");
  EXPECT_EQ(shown.get("path"), (projects_ / "shown").string());
  // Four reveals were asked for but three were recorded: the unknown project was refused before
  // the file manager was started.
  EXPECT_EQ(opened(), (std::vector<std::string>{projects_.string(), projects_.parent_path().string(),
                                                (projects_ / "shown").string()}));
  // The fake exits with 4 when this file exists, before it records anything, which stands for a
  // file manager that starts and then fails.
  std::ofstream(home_ / "fail") << "";
  EXPECT_EQ(call("projects_reveal", "{" + kApi + R"(,"target":{"kind":"projects"}})").text(),
            R"({"candidates":[],"code":"projects_failed","message":"the folder could not be opened in the file manager"})");
  // Now no xdg-open can be found at all. Failing to start the program gives the system's own error
  // text, unlike a program that ran and failed.
  setenv("PATH", "/nonexistent-fg", 1);
  auto no_program = call("projects_reveal", "{" + kApi + R"(,"target":{"kind":"projects"}})");
  EXPECT_EQ(no_program.text(), R"({"candidates":[],"code":"projects_failed","message":"No such file or directory"})");
}
