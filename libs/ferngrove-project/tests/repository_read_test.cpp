/*
 * Checks how a repository read request is taken from JSON and then admitted. There are two stages:
 * from_json reports malformed structure as a plain string, and validate() then refuses well-formed
 * operations that are not reads or that break a limit. The helpers build request text around an
 * operation and tag each failure with its stage, so a table entry pins both the message and the
 * point at which it arises. The last test covers the same reader behind a command's argument
 * object.
 */
#include "ferngrove/project/repository_read.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ferngrove::project {
namespace {

namespace json = support::json;

// Both ids are a prefix followed by 27 characters, the length the reader demands; the cases that
// expect an id error replace them with malformed ones.
constexpr std::string_view kPrj = "prj_000000000000000000000000000";
constexpr std::string_view kRep = "rep_aWgEPTl1tmebfsQzFP4bxwgy80V";
// The tail shared by the refusals of non-read operations; a table entry puts the operation's type
// name in front of it.
const std::string kReads =
    " is not a repository read; the reads are list_files, search_files, read_file, outline_file, git_status, "
    "git_diff and git_log";

// Uses EXPECT rather than ASSERT because ASSERT can't be used in a function that returns a value.
// After a failed parse the test goes on with a default Value, so look at this failure first when
// others follow it.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : json::Value();
}

// Splices `operation` in as raw JSON, so it must be a complete JSON value, while the two ids are
// put between quotes without escaping.
std::string request(std::string_view operation, std::string_view project = kPrj, std::string_view repo = kRep) {
  return R"({"projectId": ")" + std::string(project) + R"(", "repositoryId": ")" + std::string(repo) +
         R"(", "operation": )" + std::string(operation) + "}";
}

// "read: {reader text}", "invalid ...: {display}" or "" when accepted.
std::string outcome(std::string_view text) {
  auto r = RepositoryReadRequest::from_json(parse(text));
  // The reader's error is already a string, whereas validate() gives an error object that has to
  // be displayed. The "read: " tag keeps the two stages apart in the expected texts.
  if (!r.ok()) return "read: " + r.error();
  auto st = r->validate();
  return st.ok() ? "" : st.error().display();
}

TEST(RepositoryReadRequest, ReadingThenAdmission) {
  // A patch that reads without error, with a digest of 64 hex digits, so that the refusal expected
  // for it comes from admission and not from the reader.
  const std::string patch = R"({"type": "propose_patch", "params": {"patch": {"id": "pat_000000000000000000000000000",
      "projectId": "prj_000000000000000000000000000", "baseManifestDigest": "sha256:)" +
                            std::string(64, 'a') + R"(", "files": [], "summary": ""}}})";
  struct Case {
    std::string text;
    std::string expected;
  };
  // A request may also be an array holding the three members in declaration order. Reading comes
  // first even for kinds that will be refused: propose_patch with the id "x" fails on the id
  // prefix, and list_flows with {} as params fails as a unit variant, though null or absent params
  // pass the reader. An unknown member is reported ahead of a missing one, as the "note" and "zzz"
  // cases show. For an id, the prefix is checked before the 27-character part.
  const Case cases[] = {
      {request(R"({"type": "git_log", "params": {"limit": 5}})"), ""},
      {request(R"({"type": "read_file", "params": {"path": "src/main.rs", "maxBytes": 65536}})"), ""},
      {"[\"" + std::string(kPrj) + "\", \"" + std::string(kRep) + "\", [\"git_status\", {}]]", ""},
      // Refused kinds, whatever their parameters would say.
      {request(R"({"type": "list_flows"})"), "invalid operation: list_flows" + kReads},
      {request(R"({"type": "list_flows", "params": null})"), "invalid operation: list_flows" + kReads},
      {request(R"({"type": "describe", "params": {}})"), "invalid operation: describe" + kReads},
      {request(R"({"type": "run_flow", "params": {"flowId": "x"}})"), "invalid operation: run_flow" + kReads},
      {request(R"({"type": "cancel_run", "params": {"runId": "run_000000000000000000000000000"}})"),
       "invalid operation: cancel_run" + kReads},
      {request(R"({"type": "apply_patch", "params": {"patchId": "pat_000000000000000000000000000",
           "patchDigest": "sha256:)" + std::string(64, 'b') + R"("}})"),
       "invalid operation: apply_patch" + kReads},
      // A patch that the patch rules would refuse (no files, empty summary)
      // is refused as a non-read without those rules running.
      {request(patch), "invalid operation: propose_patch" + kReads},
      {request(R"({"type": "propose_patch", "params": {"patch": {"id": "x"}}})"),
       "read: invalid patch id: must start with \"pat_\""},
      // The reads' own limits.
      {request(R"({"type": "git_log", "params": {"limit": 0}})"), "invalid limit: must be between 1 and 1000"},
      {request(R"({"type": "list_flows", "params": {}})"),
       "read: invalid type: map, expected unit variant ProjectOperation::ListFlows"},
      // Reader order: operation, projectId, repositoryId (key order); missing
      // members only after all present ones, in declaration order.
      {request(R"({"type": "nope"})", "bad"),
       "read: unknown variant `nope`, expected one of `describe`, `list_files`, `search_files`, `read_file`, "
       "`outline_file`, `propose_patch`, `apply_patch`, `git_status`, `git_diff`, `git_log`, `list_flows`, "
       "`run_flow`, `cancel_run`"},
      {R"({"projectId": "prj_x"})", "read: invalid project id: must contain a canonical 27-character KSUID"},
      {R"({"projectId": "rep_000000000000000000000000000"})", "read: invalid project id: must start with \"prj_\""},
      {R"({})", "read: missing field `projectId`"},
      {R"({"operation": {"type": "git_status", "params": {}}})", "read: missing field `projectId`"},
      {R"({"projectId": "prj_000000000000000000000000000"})", "read: missing field `repositoryId`"},
      {R"({"projectId": "prj_000000000000000000000000000", "repositoryId": "rep_000000000000000000000000000"})",
       "read: missing field `operation`"},
      {request(R"({"type": "git_status", "params": {}})", kPrj, "prj_000000000000000000000000000"),
       "read: invalid repository id: must start with \"rep_\""},
      {R"({"note": null, "projectId": "prj_000000000000000000000000000"})",
       "read: unknown field `note`, expected one of `projectId`, `repositoryId`, `operation`"},
      {R"({"zzz": 1, "projectId": "prj_000000000000000000000000000"})",
       "read: unknown field `zzz`, expected one of `projectId`, `repositoryId`, `operation`"},
      {R"({"operation": 7})", "read: invalid type: integer `7`, expected adjacently tagged enum ProjectOperation"},
      {R"({"operation": {"params": {}}})", "read: missing field `type`"},
      {R"([])", "read: invalid length 0, expected struct RepositoryReadRequest with 3 elements"},
      {"[\"" + std::string(kPrj) + "\", \"" + std::string(kRep) + "\"]",
       "read: invalid length 2, expected struct RepositoryReadRequest with 3 elements"},
      {"[\"" + std::string(kPrj) + "\", \"" + std::string(kRep) + "\", [\"git_status\", {}], 4]",
       "read: invalid length 4, expected fewer elements in array"},
      {R"("prj")", "read: invalid type: string \"prj\", expected struct RepositoryReadRequest"},
      {R"(null)", "read: invalid type: null, expected struct RepositoryReadRequest"},
  };
  for (const Case& c : cases) {
    // Puts the request text into the failure output, since many entries share the same expected
    // message.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(c.text), c.expected);
  }
}

TEST(RepositoryReadRequest, HoldsWhatWasRead) {
  // Here params comes before type, so the tag need not be first. The extra "comment" member inside
  // the operation is ignored, unlike an unknown member of the request itself, which the table
  // above shows being refused.
  auto r = RepositoryReadRequest::from_json(parse(request(R"({"params": {"query": "fn main", "limit": 10,
      "under": "src"}, "type": "search_files", "comment": "ignored"})")));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->project_id.str(), kPrj);
  EXPECT_EQ(r->repository_id.str(), kRep);
  // The kind must be settled first: get_if is dereferenced below without a null check, so a wrong
  // kind has to end the test here.
  ASSERT_EQ(r->operation.kind(), OperationKind::SearchFiles);
  const auto* p = r->operation.get_if<SearchFilesRequest>();
  EXPECT_EQ(p->query, "fn main");
  // `under` is dereferenced directly, which relies on the request above giving it.
  EXPECT_EQ(p->under->str(), "src");
  EXPECT_EQ(p->limit, 10u);
  EXPECT_TRUE(r->validate().ok());
}

TEST(RepositoryReadRequest, CommandArgument) {
  // The argument object has a member, but not the `request` key, so the failure names the missing
  // key and not a bad type.
  auto missing = RepositoryReadRequest::from_command(parse(R"({"apiBase": "x"})"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "invalid args `request` for command `projects_read`: command projects_read missing required key request");
  // A present but malformed request gets the same "invalid args" prefix, followed by the reader's
  // own message for the value.
  auto bad = RepositoryReadRequest::from_command(parse(R"({"request": 5})"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(),
            "invalid args `request` for command `projects_read`: invalid type: integer `5`, expected struct "
            "RepositoryReadRequest");
  // from_command takes the whole argument object and reads what lies under "request", so a request
  // that from_json accepts is wrapped here and not passed bare.
  auto good = RepositoryReadRequest::from_command(
      parse("{\"request\": " + request(R"({"type": "outline_file", "params": {"path": "a.ts"}})") + "}"));
  ASSERT_TRUE(good.ok()) << good.error();
  EXPECT_EQ(good->operation.kind(), OperationKind::OutlineFile);
}

}  // namespace
}  // namespace ferngrove::project
