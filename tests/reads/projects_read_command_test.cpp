// projects_read end to end: fg-invoke dispatches through the real command
// table with HOME pointing at a temporary folder that holds one workspace.
#include <gtest/gtest.h>

#include "ferngrove/project/manifest.hpp"
#include "tree_fixture.hpp"

namespace {

using namespace reads_test;
namespace project = ferngrove::project;

// Runs the projects_read command as a separate process and checks what it prints. The fixture
// writes a workspace with one repository under a temporary HOME, commits a file there and then
// edits it, so that the git reads have something to report. invoke() wraps an operation in a
// request for that repository and folds both outcomes into one string, with "ERR " in front of a
// failure. The tests search that string for fragments, since digests and commit hashes vary.
std::string new_id(const char* prefix) { return prefix + project::Ksuid::generate().value().text(); }

class ProjectsRead : public ::testing::Test {
 protected:
  void SetUp() override {
    project_id_ = new_id("prj_");
    repo_id_ = new_id("rep_");
    fs::path ws = home_.path() / ".oru/fs/projects/my-app";
    auto m = project::WorkspaceManifest::create(project::ProjectId::parse(project_id_).value(), "My App", {},
                                                "2026-01-01T00:00:00Z")
                 .value();
    // The alias web is also the folder name under repos, where repo_ is created below.
    ASSERT_TRUE(m.push_repository({project::RepositoryId::parse(repo_id_).value(),
                                   project::RepositoryAlias::parse("web").value(), {}, {}})
                    .ok());
    write_file(ws / "workspace.toml", project::render_workspace_manifest(m).value());
    for (auto d : {"state", "runs", "artifacts", "cache", "staging"}) fs::create_directories(ws / d);
    repo_ = ws / "repos/web";
    fs::create_directories(repo_);
    std::string g = git_env(home_.path()) + "git -C " + quote(repo_.string()) + " ";
    write_file(repo_ / "src/main.ts", "export function main() {}\n");
    ASSERT_TRUE(capture(g + "init -q -b main && " + g + "add -A && " + g + "commit -q -m first"));
    // The second write comes after the commit, so the work tree differs from HEAD. Without it
    // git_status would have no ".M" entry and git_diff no added line.
    write_file(repo_ / "src/main.ts", "export function main() { return 1 }\n");
  }

  // Standard output on success, "ERR " and standard error otherwise.
  std::string invoke(const std::string& operation, const std::string& project = "") {
    // The operation is pasted in as raw JSON, so it must be a complete object; the ids go in
    // unescaped. An empty project argument means the fixture's own project.
    std::string payload = R"({"apiBase":"https://api.ferngrove.app","request":{"projectId":")" +
                          (project.empty() ? project_id_ : project) + R"(","repositoryId":")" + repo_id_ +
                          R"(","operation":)" + operation + "}}";
    fs::path err = home_.path() / "stderr";
    // env -i leaves just PATH and HOME, so the command finds its workspace through the temporary
    // home. FG_INVOKE has to be a string literal, because it is joined to its neighbours at
    // compile time. Standard error goes to a file to keep it apart from the result.
    std::string cmd = "env -i PATH=/usr/bin:/bin HOME=" + quote(home_.path().string()) + " " FG_INVOKE
                      " projects_read " + quote(payload) + " 2>" + quote(err.string()) + " </dev/null";
    auto out = capture(cmd);
    if (out) return *out;
    std::ifstream f(err);
    return "ERR " + std::string(std::istreambuf_iterator<char>(f), {});
  }

  TempDir home_;
  std::string project_id_, repo_id_;
  fs::path repo_;
};

TEST_F(ProjectsRead, SevenReadsThroughTheCommandTable) {
  struct Case { const char* op; const char* expect; };
  // The expected texts are fragments of the reply. In the read_file case maxBytes 6 cuts the
  // content to "export", the first six bytes of the file.
  const Case cases[] = {
      {R"({"type":"list_files","params":{"limit":10}})", R"({"type":"files","data":{"paths":["src/main.ts"],"truncated":false}})"},
      {R"({"type":"search_files","params":{"query":"main","limit":10}})", R"("path":"src/main.ts","line":1,)"},
      {R"({"type":"read_file","params":{"path":"src/main.ts","maxBytes":6}})", R"("content":"export","digest":"sha256:)"},
      {R"({"type":"outline_file","params":{"path":"src/main.ts"}})", R"("name":"main","kind":"function","line":1,"endLine":1)"},
      {R"({"type":"git_status","params":{}})", R"({"type":"git_status","data":{"branch":"main","entries":[{"path":"src/main.ts","status":".M"}],"truncated":false}})"},
      {R"({"type":"git_diff","params":{"maxBytes":4096}})", R"(+export function main() { return 1 })"},
      {R"({"type":"git_log","params":{"limit":5}})", R"("summary":"first")"},
  };
  for (const auto& c : cases) {
    std::string out = invoke(c.op);
    EXPECT_NE(out.find(c.expect), std::string::npos) << c.op << "\n" << out;
  }
}

TEST_F(ProjectsRead, ErrorsCarryTheirCodes) {
  // A fresh id has the right form but belongs to no workspace, so the request gets past parsing
  // and fails at the lookup.
  std::string other = invoke(R"({"type":"list_files","params":{"limit":10}})", new_id("prj_"));
  EXPECT_NE(other.find(R"("code":"projects_not_on_device")"), std::string::npos) << other;
  std::string describe = invoke(R"({"type":"describe","params":{}})");
  EXPECT_NE(describe.find("describe is not a repository read"), std::string::npos) << describe;
  EXPECT_NE(describe.find("projects_invalid"), std::string::npos) << describe;
  // The policy file stays for the rest of the test. It turns off git_inspect alone, so the
  // read_file request below is not refused for lack of a capability.
  write_file(repo_ / ".oru/policy.toml", "schema_version = 1\n[capabilities]\ngit_inspect = false\n");
  std::string denied = invoke(R"({"type":"git_log","params":{"limit":5}})");
  EXPECT_NE(denied.find("git.log denied: denied by this repository's .oru/policy.toml"), std::string::npos) << denied;
  EXPECT_NE(denied.find("projects_denied"), std::string::npos) << denied;
  // From repos/web this path leads to the real workspace.toml, so the failure cannot come from a
  // missing file.
  std::string traversal = invoke(R"({"type":"read_file","params":{"path":"../../workspace.toml","maxBytes":6}})");
  EXPECT_EQ(traversal.rfind("ERR ", 0), 0u) << traversal;
}

}  // namespace
