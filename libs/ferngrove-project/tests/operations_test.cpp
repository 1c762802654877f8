// Parameter records, their limits and the operation envelope.
#include "ferngrove/project/operations.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ferngrove::project {
namespace {

namespace json = support::json;

// Records a failure and goes on with a default value, because the fatal ASSERT macros cannot be
// used in a function that returns something.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : json::Value();
}

// Reads {"type": type, "params": params} and validates it: "" when both
// pass, else the reader's text or the error's display text.
std::string outcome(std::string_view type, std::string_view params) {
  json::Value env = json::Value::object();
  env.set("type", type);
  env.set("params", parse(params));
  auto op = ProjectOperation::from_json(env);
  // The "read: " prefix shows which stage refused the input. Reading errors are plain strings,
  // while validation gives a ProjectError that has to be displayed.
  if (!op.ok()) return "read: " + op.error();
  auto st = op->validate();
  return st.ok() ? "" : st.error().display();
}

// Counts repetitions, not bytes: a two-byte character repeated 1024 times gives 2048 bytes.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Quotes and escapes a text as JSON, so that long generated strings can be put into the
// parameters.
std::string jstr(std::string_view s) { return json::write(json::Value(s)); }

// Tries each limit at its edges and shows which stage catches a fault. Types, paths and ids are
// settled while reading; lengths, counts and number ranges are left to validate().
TEST(OperationParams, ReadingAndLimits) {
  struct Case {
    std::string_view type;
    std::string params;
    std::string expected;
  };
  // These texts are shared by several operations, so a changed limit or wording is edited here
  // once.
  const std::string limit = "invalid limit: must be between 1 and 1000";
  const std::string cursor = "invalid cursor: must contain between 1 and 2048 non-control UTF-8 bytes";
  const std::string query = "invalid search.query: must contain between 1 and 1024 bytes and no NUL";
  // Reading finishes before any limit is tested, so the path "../x" is reported although its limit
  // of 0 is wrong too. The limit 4294967295 fits a u32 and fails validation, while 4294967296
  // already fails to read. Null is accepted for `under` and `cursor` but not for fields with a
  // default, such as `offset` or `staged`, which may just be left out. Unknown keys like `zz` are
  // ignored. A query may hold tabs and newlines but no NUL; a cursor may hold no control
  // characters, U+0085 included.
  const Case cases[] = {
      // list_files
      {"list_files", R"({"limit": 1000})", ""},
      {"list_files", R"({"limit": 1})", ""},
      {"list_files", R"({"limit": 0})", limit},
      {"list_files", R"({"limit": 1001})", limit},
      {"list_files", R"({"limit": 4294967295})", limit},
      {"list_files", R"({"limit": 4294967296})", "read: invalid value: integer `4294967296`, expected u32"},
      {"list_files", R"({"limit": -1})", "read: invalid value: integer `-1`, expected u32"},
      {"list_files", R"({"limit": 10.0})", "read: invalid type: floating point `10.0`, expected u32"},
      {"list_files", R"({"limit": null})", "read: invalid type: null, expected u32"},
      {"list_files", R"({"cursor": null, "limit": 20, "under": null, "zz": [1, {"a": 2}]})", ""},
      {"list_files", R"({})", "read: missing field `limit`"},
      {"list_files", R"({"under": "../x", "limit": 0})",
       "read: invalid path: dot and parent traversal components are forbidden"},
      {"list_files", R"({"under": 5, "limit": 1})", "read: invalid type: integer `5`, expected a string"},
      {"list_files", R"({"cursor": "", "limit": 1})", cursor},
      {"list_files", R"({"cursor": )" + jstr(repeat("c", 2048)) + R"(, "limit": 1})", ""},
      {"list_files", R"({"cursor": )" + jstr(repeat("c", 2049)) + R"(, "limit": 1})", cursor},
      {"list_files", R"({"cursor": )" + jstr(repeat("\u00e9", 1024)) + R"(, "limit": 1})", ""},
      {"list_files", R"({"cursor": "a\tb", "limit": 1})", cursor},
      {"list_files", R"({"cursor": "a\u007fb", "limit": 1})", cursor},
      {"list_files", R"({"cursor": "a\u0085b", "limit": 1})", cursor},
      {"list_files", R"({"cursor": "a\u00a0b\u200b", "limit": 1})", ""},
      {"list_files", R"({"cursor": "x", "limit": 0})", limit},
      // Array form: under, cursor, limit.
      {"list_files", R"(["src", null, 50])", ""},
      {"list_files", R"(["src", null])", "read: invalid length 2, expected struct ListFilesRequest with 3 elements"},
      {"list_files", R"(["src", null, 50, 1])", "read: invalid length 4, expected fewer elements in array"},
      {"list_files", R"("x")", "read: invalid type: string \"x\", expected struct ListFilesRequest"},
      {"list_files", R"(null)", "read: invalid type: null, expected struct ListFilesRequest"},
      // search_files
      {"search_files", R"({"query": "", "limit": 0})", query},
      {"search_files", R"({"query": "a", "cursor": "", "limit": 0})", cursor},
      {"search_files", R"({"query": "a", "cursor": "c", "limit": 0})", limit},
      {"search_files", R"({"query": )" + jstr(repeat("q", 1024)) + R"(, "limit": 5})", ""},
      {"search_files", R"({"query": )" + jstr(repeat("q", 1025)) + R"(, "limit": 5})", query},
      {"search_files", R"({"query": "a\tb\n", "limit": 5})", ""},
      {"search_files", R"({"query": "a\u0000b", "limit": 5})", query},
      {"search_files", R"({})", "read: missing field `query`"},
      {"search_files", R"({"query": "x"})", "read: missing field `limit`"},
      {"search_files", R"(true)", "read: invalid type: boolean `true`, expected struct SearchFilesRequest"},
      // read_file
      {"read_file", R"({"path": "a.txt", "maxBytes": 1048576})", ""},
      {"read_file", R"({"path": "a.txt", "maxBytes": 1048577})",
       "invalid read.max_bytes: must be between 1 and 1048576"},
      {"read_file", R"({"path": "a.txt", "maxBytes": 0})", "invalid read.max_bytes: must be between 1 and 1048576"},
      {"read_file", R"({"path": "a.txt", "offset": 18446744073709551615, "maxBytes": 1})", ""},
      {"read_file", R"({"path": "a.txt", "offset": null, "maxBytes": 1})",
       "read: invalid type: null, expected u64"},
      {"read_file", R"({})", "read: missing field `path`"},
      {"read_file", R"({"path": "a"})", "read: missing field `maxBytes`"},
      // outline_file
      {"outline_file", R"({"path": "."})", ""},
      {"outline_file", R"([])", "read: invalid length 0, expected struct OutlineFileRequest with 1 element"},
      // git_status
      {"git_status", R"({})", ""},
      {"git_status", R"({"includeUntracked": true})", ""},
      {"git_status", R"({"includeUntracked": null})", "read: invalid type: null, expected a boolean"},
      {"git_status", R"([])", ""},
      // git_diff
      {"git_diff", R"({"maxBytes": 4096})", ""},
      {"git_diff", R"({"paths": )" + [] {
         // Builds a JSON array of 1001 paths, one too many, with a comma before each but the
         // first. `maxBytes` is 0 as well, so the message shows that the paths are counted before
         // the size is checked.
         std::string a = "[";
         for (int i = 0; i < 1001; ++i) a += (i ? ",\"p\"" : "\"p\"");
         return a + "]";
       }() + R"(, "maxBytes": 0})",
       "invalid git_diff.paths: at most 1000 paths may be requested"},
      {"git_diff", R"({"paths": )" + [] {
         // Exactly 1000 paths are allowed, so this time the check moves on and `maxBytes` is
         // reported.
         std::string a = "[";
         for (int i = 0; i < 1000; ++i) a += (i ? ",\"p\"" : "\"p\"");
         return a + "]";
       }() + R"(, "maxBytes": 0})",
       "invalid git_diff.max_bytes: must be between 1 and 1048576"},
      {"git_diff", R"({"paths": null, "maxBytes": 1})", "read: invalid type: null, expected a sequence"},
      {"git_diff", R"({"staged": null, "maxBytes": 1})", "read: invalid type: null, expected a boolean"},
      {"git_diff", R"({"paths": ["a", "/b"], "maxBytes": 1})",
       "read: invalid path: absolute and UNC paths are forbidden"},
      {"git_diff", R"({"maxBytes": 1048577})", "invalid git_diff.max_bytes: must be between 1 and 1048576"},
      // git_log
      {"git_log", R"({"limit": 20})", ""},
      {"git_log", R"({"cursor": "", "limit": 0})", cursor},
      {"git_log", R"(5)", "read: invalid type: integer `5`, expected struct GitLogRequest"},
      {"git_log", R"([null])", "read: invalid length 1, expected struct GitLogRequest with 2 elements"},
      // Operations that carry no limits pass whatever their parameters.
      {"describe", R"({})", ""},
      {"describe", R"({"includeContext": null})", "read: invalid type: null, expected a boolean"},
      {"apply_patch", R"({"patchId": "pat_0000000000000000000000000000", "patchDigest": "sha256:)" +
                          repeat("0", 64) + R"("})",
       "read: invalid patch id: must contain a canonical 27-character KSUID"},
      {"apply_patch", R"({"patchId": "pat_000000000000000000000000000", "patchDigest": "sha256:)" +
                          repeat("0", 64) + R"("})",
       ""},
      {"apply_patch", R"({})", "read: missing field `patchId`"},
      {"apply_patch", R"({"patchId": "pat_000000000000000000000000000"})", "read: missing field `patchDigest"
                                                                            "`"},
      {"run_flow", R"({"flowId": "lint"})", ""},
      {"run_flow", R"({"flowId": "Lint"})",
       "read: invalid flow id: must be a lowercase ASCII slug of letters, digits, and single hyphens"},
      {"cancel_run", R"({"runId": "run_000000000000000000000000000"})", ""},
      {"cancel_run", R"({"runId": "prj_000000000000000000000000000"})",
       "read: invalid run id: must start with \"run_\""},
      {"propose_patch", R"({"patch": null})", "read: invalid type: null, expected struct ProjectPatch"},
  };
  for (const Case& c : cases) {
    // Names the failing case in the output, with the parameters cut to 120 characters because some
    // run to thousands.
    SCOPED_TRACE(std::string(c.type) + " " + c.params.substr(0, 120));
    EXPECT_EQ(outcome(c.type, c.params), c.expected);
  }
}

// The count in these messages is the shared reader's business; what matters
// here is that a short array fails naming the record's full length.
TEST(OperationParams, ShortArraysNameTheRecordLength) {
  struct Case {
    std::string_view type, params, expecting;
  };
  // The object form lets some of these fields be left out, but an array that stops before a
  // required one fails. `git_diff` with [] is an example: `paths` and `staged` have defaults,
  // `maxBytes` has none.
  for (const Case& c : {Case{"list_files", "[]", ", expected struct ListFilesRequest with 3 elements"},
                        Case{"read_file", R"(["a"])", ", expected struct ReadFileRequest with 3 elements"},
                        Case{"search_files", R"(["q"])", ", expected struct SearchFilesRequest with 4 elements"},
                        Case{"apply_patch", "[]", ", expected struct ApplyPatchRequest with 2 elements"},
                        Case{"git_diff", "[]", ", expected struct GitDiffRequest with 3 elements"},
                        Case{"propose_patch", "[]", ", expected struct ProposePatchRequest with 1 element"},
                        Case{"run_flow", "[]", ", expected struct RunFlowRequest with 1 element"},
                        Case{"cancel_run", "[]", ", expected struct CancelRunRequest with 1 element"}}) {
    SCOPED_TRACE(c.type);
    std::string out = outcome(c.type, c.params);
    // Start and end of the message are compared separately, which leaves the number between them
    // open.
    EXPECT_EQ(out.rfind("read: invalid length ", 0), 0u) << out;
    EXPECT_TRUE(out.ends_with(c.expecting)) << out;
  }
}

TEST(OperationParams, ValuesAreKeptAsRead) {
  // The array is matched by position: `under`, `cursor`, `limit`. The null in the middle has to
  // keep its place, or 50 would be read as the cursor.
  auto op = ProjectOperation::from_json(parse(R"({"type": "list_files", "params": ["src/lib", null, 50]})"));
  ASSERT_TRUE(op.ok()) << op.error();
  const auto* p = op->get_if<ListFilesRequest>();
  // A fatal check, because the lines below dereference the pointer.
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->under->str(), "src/lib");
  EXPECT_FALSE(p->cursor);
  EXPECT_EQ(p->limit, 50u);

  op = ProjectOperation::from_json(parse(R"({"type": "read_file", "params": {"path": "a", "maxBytes": 9}})"));
  ASSERT_TRUE(op.ok());
  // `offset` was not given, so reading starts at 0 by default.
  EXPECT_EQ(op->get_if<ReadFileRequest>()->offset, 0u);

  op = ProjectOperation::from_json(parse(R"({"type": "git_diff", "params": {"maxBytes": 4096}})"));
  ASSERT_TRUE(op.ok());
  // Of the three git_diff fields just `maxBytes` was given: the paths default to an empty list and
  // `staged` to false.
  EXPECT_TRUE(op->get_if<GitDiffRequest>()->paths.empty());
  EXPECT_FALSE(op->get_if<GitDiffRequest>()->staged);

  op = ProjectOperation::from_json(parse(R"({"type": "describe", "params": {}})"));
  ASSERT_TRUE(op.ok());
  // The JSON key is `includeContext`; when it is missing the flag is off.
  EXPECT_FALSE(op->get_if<DescribeRequest>()->include_context);
}

// Covers the wrapper around the parameters: how `type` and `params` are found, in which forms, and
// which fault is reported first. No limits are tested here, since validate() is not called.
TEST(OperationEnvelope, Reading) {
  struct Case {
    std::string text;
    std::string expected;  // "" or the kind's wire name on success
  };
  // Part of every unknown-variant message, in this order. An operation that is added or renamed
  // has to be changed here as well.
  const std::string names =
      "one of `describe`, `list_files`, `search_files`, `read_file`, `outline_file`, `propose_patch`, "
      "`apply_patch`, `git_status`, `git_diff`, `git_log`, `list_flows`, `run_flow`, `cancel_run`";
  // The keys may come in either order, and `type` may also be a map with one key whose value is
  // null. `list_flows` takes no parameters, so absent or null passes but {} does not; `git_status`
  // needs `params` even though {} is enough. In the array form the name is checked before the
  // length: ["nope"] is an unknown variant, while ["git_log"] is too short. A repeated `type` is
  // refused by from_json, after the text itself has parsed.
  const Case cases[] = {
      {R"({"params": {"limit": 3}, "type": "git_log"})", "git_log"},
      {R"({"type": "git_log", "params": {"limit": 3}, "comment": "x"})", "git_log"},
      {R"({"type": {"git_log": null}, "params": {"limit": 3}})", "git_log"},
      {R"({"type": "list_flows"})", "list_flows"},
      {R"({"type": "list_flows", "params": null})", "list_flows"},
      {R"({"type": "list_flows", "params": {}})",
       "invalid type: map, expected unit variant ProjectOperation::ListFlows"},
      {R"({"type": "list_flows", "params": []})",
       "invalid type: sequence, expected unit variant ProjectOperation::ListFlows"},
      {R"({"type": "git_status"})", "missing field `params`"},
      {R"({"type": "git_status", "params": {}})", "git_status"},
      {R"({"type": "git_status", "params": null})", "invalid type: null, expected struct GitStatusRequest"},
      {R"({"params": {"limit": 0}})", "missing field `type`"},
      {R"({"params": 5})", "missing field `type`"},
      {R"({})", "missing field `type`"},
      {R"({"type": "Git_log", "params": {"limit": 3}})", "unknown variant `Git_log`, expected " + names},
      {R"({"type": "delete_repo", "params": 7})", "unknown variant `delete_repo`, expected " + names},
      {R"({"type": 5, "params": {}})", "invalid type: integer `5`, expected string or map"},
      {R"({"type": {}, "params": {}})", "invalid value: map, expected map with a single key"},
      {R"({"type": {"git_log": null, "x": null}, "params": {}})",
       "invalid value: map, expected map with a single key"},
      {R"({"type": {"git_log": 1}, "params": {"limit": 1}})", "invalid type: integer `1`, expected unit"},
      {R"({"type": "git_log", "params": {"limit": 1}, "type": "git_log"})", "duplicate field `type`"},
      // Array form.
      {R"(["git_log", {"limit": 2}])", "git_log"},
      {R"(["list_flows", null])", "list_flows"},
      {R"(["list_flows", {}])", "invalid type: map, expected unit variant ProjectOperation::ListFlows"},
      {R"(["git_log"])", "invalid length 1, expected adjacently tagged enum ProjectOperation"},
      {R"([])", "invalid length 0, expected adjacently tagged enum ProjectOperation"},
      {R"(["nope"])", "unknown variant `nope`, expected " + names},
      {R"(["git_log", {"limit": 2}, 3])", "invalid length 3, expected fewer elements in array"},
      {R"([1, {}])", "invalid type: integer `1`, expected variant identifier"},
      {R"("git_log")", "invalid type: string \"git_log\", expected adjacently tagged enum ProjectOperation"},
      {R"(null)", "invalid type: null, expected adjacently tagged enum ProjectOperation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto op = ProjectOperation::from_json(parse(c.text));
    // On success the wire name of the kind is compared, otherwise the error. One column can hold
    // both, because no error text here looks like a wire name.
    EXPECT_EQ(op.ok() ? std::string(wire_name(op->kind())) : op.error(), c.expected);
  }
}

TEST(OperationKinds, NamesAndSerialisedForm) {
  // The serialised form is the wire name as a JSON string, in snake case; debug_name gives the
  // enumerator's own spelling instead.
  EXPECT_EQ(json::write(to_json(OperationKind::ListFlows)), "\"list_flows\"");
  EXPECT_EQ(debug_name(OperationKind::GitLog), "GitLog");
  EXPECT_EQ(debug_name(OperationKind::CancelRun), "CancelRun");
  int reads = 0;
  // Walks the kinds by casting the index, which relies on the enumerators running from 0 to
  // kOperationKindCount - 1 without gaps. Each true adds 1 to the sum.
  for (size_t i = 0; i < kOperationKindCount; ++i) reads += is_repository_read(static_cast<OperationKind>(i));
  // The total has to be adjusted when a kind that counts as a repository read is added or removed.
  EXPECT_EQ(reads, 7);
}

TEST(ValidateOpaque, OneMessageForEveryFailure) {
  // Three bytes against a maximum of 3: the upper bound is inclusive.
  EXPECT_TRUE(validate_opaque("cursor", "abc", 3).ok());
  // Empty, one byte too long, and short enough but with a control character: three different
  // faults that must give the same error.
  for (std::string_view bad : {std::string_view(""), std::string_view("abcd"), std::string_view("a\x01")}) {
    auto st = validate_opaque("cursor", bad, 3);
    ASSERT_FALSE(st.ok());
    // Compares the whole error value, not just its text. The 3 in the message is the maximum
    // passed in, so callers with other limits get their own number.
    EXPECT_EQ(st.error(), ProjectError::invalid("cursor", "must contain between 1 and 3 non-control UTF-8 bytes"));
  }
}

}  // namespace
}  // namespace ferngrove::project
