// read_repository on a real workspace folder: lookup, containment, the
// policy matrix and the result budget.
#include "ferngrove/project_native/read_dispatch.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ferngrove/project/manifest.hpp"
#include "ferngrove/support/json.hpp"
#include "tree_fixture.hpp"

namespace ferngrove::project_native {
namespace {

using namespace reads_test;
namespace json = support::json;

// Calls read_repository in process on a workspace folder and checks lookup, containment, policy
// and the size limit of results. The fixture lists two repositories, web and api, but creates a
// folder for web alone, which leaves api free for the missing and symlink cases. run() sends JSON
// through the request parser and the dispatcher, and outcome() reduces the answer to one string:
// the result's type name, or the error text. The tests change files on disk between calls and
// expect the next call to see the change.
std::string new_id(const char* prefix) { return prefix + project::Ksuid::generate().value().text(); }

class Workspace : public ::testing::Test {
 protected:
  void SetUp() override {
    project_id_ = new_id("prj_");
    web_ = new_id("rep_");
    api_ = new_id("rep_");
    ws_ = projects_.path() / "my-app";
    auto m = project::WorkspaceManifest::create(project::ProjectId::parse(project_id_).value(), "My App", {},
                                                "2026-01-01T00:00:00Z")
                 .value();
    // The order matters: the error for an unknown repository lists web before api, in the order
    // they are pushed here.
    for (auto [id, alias] : {std::pair{web_, "web"}, std::pair{api_, "api"}}) {
      project::WorkspaceRepository r{project::RepositoryId::parse(id).value(),
                                     project::RepositoryAlias::parse(alias).value(), {}, {}};
      ASSERT_TRUE(m.push_repository(r).ok());
    }
    write_file(ws_ / "workspace.toml", project::render_workspace_manifest(m).value());
    for (auto d : {"repos", "state", "runs", "artifacts", "cache", "staging"}) fs::create_directories(ws_ / d);
    repo_ = ws_ / "repos/web";
    fs::create_directories(repo_);
    // No commit is made, so the git reads in the policy test must also succeed on a repository
    // without history.
    ASSERT_TRUE(capture(git_env(home_.path()) + "git -C " + quote(repo_.string()) + " init -q -b main"));
    write_file(repo_ / "src/main.ts", "export function main() {}\n");
  }

  // The operation must be complete JSON, and an empty repo argument stands for web. A request that
  // does not parse is a mistake in the test, not an outcome to compare, so it is checked here and
  // apart from the result.
  NativeResult<project::ProjectOperationResult> run(const std::string& op, const std::string& repo = "") {
    std::string text = R"({"projectId":")" + project_id_ + R"(","repositoryId":")" + (repo.empty() ? web_ : repo) +
                       R"(","operation":)" + op + "}";
    auto request = project::RepositoryReadRequest::from_json(json::parse(text).value());
    EXPECT_TRUE(request.ok()) << text;
    return read_repository(projects_.path(), request.value());
  }
  std::string outcome(const std::string& op, const std::string& repo = "") {
    auto r = run(op, repo);
    return r.ok() ? std::string(r->type_name()) : r.error().display();
  }

  TempDir home_, projects_, outside_;
  std::string project_id_, web_, api_;
  fs::path ws_, repo_;
};

// kReads, kTypes and kNames run in parallel, as do the allowed flags of each policy: index 2 is
// read_file, "file" and "files.read". A new read needs the same position in all of them.
const char* const kReads[] = {
    R"({"type":"list_files","params":{"limit":10}})",
    R"({"type":"search_files","params":{"query":"main","limit":10}})",
    R"({"type":"read_file","params":{"path":"src/main.ts","maxBytes":100}})",
    R"({"type":"outline_file","params":{"path":"src/main.ts"}})",
    R"({"type":"git_status","params":{"includeUntracked":true}})",
    R"({"type":"git_diff","params":{"maxBytes":100}})",
    R"({"type":"git_log","params":{"limit":5}})",
};
const char* const kTypes[] = {"files", "search", "file", "outline", "git_status", "git_diff", "git_log"};
const char* const kNames[] = {"files.list", "files.search", "files.read", "files.outline",
                              "git.status", "git.diff",     "git.log"};

TEST_F(Workspace, AllSevenReadsUnderAPolicyMatrix) {
  struct Policy { const char* text; std::vector<bool> allowed; };
  // The row without a policy file must come first, because later rows overwrite the file and
  // nothing removes it. read = false blocks indexes 0 and 2, the listing and the file content,
  // while git_inspect = false blocks 4 to 6. A file with just the version allows the same reads as
  // no file.
  const Policy policies[] = {
      {nullptr, {1, 1, 1, 1, 1, 1, 1}},
      {"schema_version = 1\n", {1, 1, 1, 1, 1, 1, 1}},
      {"schema_version = 1\n[capabilities]\nread = false\n", {0, 1, 0, 1, 1, 1, 1}},
      {"schema_version = 1\n[capabilities]\nsearch = false\n", {1, 0, 1, 1, 1, 1, 1}},
      {"schema_version = 1\n[capabilities]\noutline = false\n", {1, 1, 1, 0, 1, 1, 1}},
      {"schema_version = 1\n[capabilities]\ngit_inspect = false\n", {1, 1, 1, 1, 0, 0, 0}},
  };
  for (const auto& p : policies) {
    if (p.text) write_file(repo_ / ".oru/policy.toml", p.text);
    for (size_t i = 0; i < std::size(kReads); ++i) {
      std::string want = p.allowed[i] ? kTypes[i]
                                      : std::string(kNames[i]) + " denied: denied by this repository's .oru/policy.toml";
      EXPECT_EQ(outcome(kReads[i]), want) << (p.text ? p.text : "(none)") << kReads[i];
    }
  }
}

TEST_F(Workspace, PolicyFileForms) {
  const std::string list = kReads[0];
  // A plain file called .oru counts as having no policy, so the listing still works.
  write_file(repo_ / ".oru", "not a folder");
  EXPECT_EQ(outcome(list), "files");
  fs::remove(repo_ / ".oru");
  write_file(outside_.path() / "oru/policy.toml", "schema_version = 1\n");
  // The link's target holds a valid policy, so the refusal is due to the link itself and not to
  // what it leads to.
  fs::create_directory_symlink(outside_.path() / "oru", repo_ / ".oru");
  EXPECT_EQ(outcome(list), "path containment violation: .oru must be a real directory, not a symlink");
  fs::remove(repo_ / ".oru");
  fs::create_directories(repo_ / ".oru");
  fs::create_symlink(outside_.path() / "oru/policy.toml", repo_ / ".oru/policy.toml");
  EXPECT_EQ(outcome(list), "path containment violation: .oru/policy.toml must be a regular file, not a symlink");
  fs::remove(repo_ / ".oru/policy.toml");
  // The "#" opens a comment, so the padding is valid TOML and size is the one thing tested. Filled
  // to exactly 1048576 bytes the file is accepted; one more byte is refused.
  std::string exact = "schema_version = 1\n#";
  exact += std::string(1048576 - exact.size(), 'x');
  write_file(repo_ / ".oru/policy.toml", exact);
  EXPECT_EQ(outcome(list), "files");
  write_file(repo_ / ".oru/policy.toml", exact + "x");
  EXPECT_EQ(outcome(list), "invalid .oru/policy.toml: contract file exceeds 1 MiB");
  fs::remove(repo_ / ".oru/policy.toml");
  // A folder in place of the file must give a read error, not pass for a missing policy. Just the
  // start of the message is compared, here and for the pipe below.
  fs::create_directories(repo_ / ".oru/policy.toml");
  EXPECT_EQ(outcome(list).rfind("read .oru/policy.toml: ", 0), 0u);
  fs::remove(repo_ / ".oru/policy.toml");
  // A blocking open of a named pipe for reading waits until a writer appears, and none does here.
  ASSERT_EQ(::mkfifo((repo_ / ".oru/policy.toml").c_str(), 0600), 0);  // must not hang
  EXPECT_EQ(outcome(list).rfind("read .oru/policy.toml: ", 0), 0u);
  fs::remove(repo_ / ".oru/policy.toml");
  write_file(repo_ / ".oru/policy.toml", "schema_version = 2\n");
  EXPECT_EQ(outcome(list), "unsupported policy.toml schema version 2; this build supports version 1");
}

TEST_F(Workspace, RepositoryLookupAndContainment) {
  // A new id has the right form but is not in the manifest. The next check uses api, which is in
  // the manifest without a folder, so the two causes get separate messages.
  std::string other = new_id("rep_");
  EXPECT_EQ(outcome(kReads[0], other), "invalid repositoryId: " + other + " is not a repository of " + project_id_ +
                                           "; its repositories are " + web_ + " (web), " + api_ + " (api)");
  EXPECT_EQ(outcome(kReads[0], api_), "invalid repositoryId: " + api_ +
                                          " (api) is listed but missing from the Project folder on this computer");
  // The link leads to a folder that exists, so this is refused for lying outside the Project
  // folder and not for being missing.
  fs::create_directory_symlink(outside_.path(), ws_ / "repos/api");
  EXPECT_EQ(outcome(kReads[0], api_), "path containment violation: a repository must be a real folder inside its Project folder");
  EXPECT_EQ(outcome(R"({"type":"describe","params":{}})"),
            "invalid operation: describe is not a repository read; the reads are list_files, search_files, "
            "read_file, outline_file, git_status, git_diff and git_log");
}

TEST_F(Workspace, ResultBudget) {
  std::string line(500, 'q');
  std::string body;
  // Each line is 501 bytes with its newline. A thousand matches of 500 characters come to about
  // 500000 bytes, well under the limit of 2097152, so the first search succeeds.
  for (int i = 0; i < 1000; ++i) body += line + "\n";
  write_file(repo_ / "big.txt", body);
  for (int i = 0; i < 5; ++i) write_file(repo_ / ("big" + std::to_string(i) + ".txt"), body);
  EXPECT_EQ(outcome(R"({"type":"search_files","params":{"query":"q","limit":1000}})"), "search");
  std::string wide = std::string(500, '\x01');
  std::string ctl;
  for (int i = 0; i < 1000; ++i) ctl += wide + "q\n";
  write_file(repo_ / "a-ctl.txt", ctl);  // sorts before the others
  EXPECT_EQ(outcome(R"({"type":"search_files","params":{"query":"q","limit":1000,"under":"."}})"),
            "invalid operation result: serialized payload exceeds 2097152 bytes");
}

}  // namespace
}  // namespace ferngrove::project_native
