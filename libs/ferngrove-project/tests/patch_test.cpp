/*
 * Builds patch documents as JSON, passes them through ProjectPatch::from_json and then validate(),
 * and compares the result with exact text. A small File struct with valid defaults feeds file_json
 * and patch_json, so a case states only what it changes. outcome() folds both stages into one
 * string and marks read failures with "read: ", which shows which stage rejected a document.
 * Several cases carry two faults at once, so the expected text also fixes the order of the checks.
 */
#include "ferngrove/project/patch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferngrove::project {
namespace {

namespace json = support::json;

// The prefix plus 64 hex digits, the length of a SHA-256 digest. It serves as both the manifest
// digest and the file preimages.
const std::string kDigest = "sha256:" + std::string(64, 'a');

// The defaults form a valid update, which needs a preimage. The change is kept as text rather than
// as an enum so that cases can also spell values the reader must refuse, such as "Create". Cases
// fill the struct by position, so the field order matters.
struct File {
  std::string path = "src/a.txt";
  std::string change = "update";
  std::optional<std::string> preimage = kDigest;
  std::string diff = "@@ -1 +1 @@\n-a\n+b\n";
};

json::Value file_json(const File& f) {
  json::Value v = json::Value::object();
  v.set("path", f.path);
  v.set("change", f.change);
  // An empty optional leaves the key out altogether. The explicit null form is set by hand in
  // ReaderFailures.
  if (f.preimage) v.set("expectedPreimageSha256", *f.preimage);
  v.set("unifiedDiff", f.diff);
  return v;
}

json::Value patch_json(const std::vector<File>& files, std::string summary = "Fix the greeting") {
  json::Value v = json::Value::object();
  v.set("id", "pat_000000000000000000000000000");
  v.set("projectId", "prj_000000000000000000000000000");
  v.set("baseManifestDigest", kDigest);
  json::Array arr;
  // Order is kept, and the cases about which fault comes first depend on it.
  for (const File& f : files) arr.push_back(file_json(f));
  v.set("files", json::Value(std::move(arr)));
  v.set("summary", summary);
  return v;
}

// "" when read and valid; "read: …" or the display text otherwise.
std::string outcome(const json::Value& v) {
  // Validation runs only on a patch that was read, so a read failure hides any later rule the
  // document breaks.
  auto p = ProjectPatch::from_json(v);
  if (!p.ok()) return "read: " + p.error();
  auto st = p->validate();
  return st.ok() ? "" : st.error().display();
}

// Carries no preimage, because a create that has one is rejected. The diff is filler of a chosen
// length, which lets the size cases hit a limit to the byte.
File create(std::string path, size_t diff_bytes = 10) {
  return File{std::move(path), "create", std::nullopt, std::string(diff_bytes, 'd')};
}

TEST(ProjectPatch, ValidationOrder) {
  std::vector<File> sixty_four, sixty_five;
  // Puts f0 to f63 in the first list and only f64 in the second. The insert below then gives the
  // second list all 65, with distinct names so that the duplicate rule cannot answer before the
  // count rule.
  for (int i = 0; i < 65; ++i) (i < 64 ? sixty_four : sixty_five).push_back(create("f" + std::to_string(i)));
  sixty_five.insert(sixty_five.begin(), sixty_four.begin(), sixty_four.end());
  // Each of these two deletes breaks a single rule: this one has a diff but no digest, the next a
  // digest but no diff.
  File no_preimage_delete{"gone.txt", "delete", std::nullopt, "x"};
  File delete_empty_diff{"gone.txt", "delete", kDigest, ""};
  struct Case {
    std::string name;
    json::Value patch;
    std::string expected;
  };
  // Limits are tested on both sides: 64 and 65 files, 2048 and 2049 summary bytes, 2097152 and
  // 2097153 diff bytes. In the aggregate case each diff is within the ceiling, but 2097152 + 1 is
  // over it. The case with no files and an empty summary expects the files message, so the count
  // is checked before the summary. The NUL summary passes its length of 5 explicitly, since a
  // plain literal would end at the NUL.
  const Case cases[] = {
      {"valid", patch_json({File{}, create("new.txt"), File{"old.txt", "delete", kDigest, "-x"}}), ""},
      {"no files, empty summary", patch_json({}, ""), "invalid patch.files: must contain between 1 and 64 files"},
      {"64 files", patch_json(sixty_four), ""},
      {"65 files", patch_json(sixty_five), "invalid patch.files: must contain between 1 and 64 files"},
      {"empty summary", patch_json({File{}}, ""), "invalid patch.summary: must contain between 1 and 2048 bytes"},
      {"2048-byte summary", patch_json({File{}}, std::string(2048, 's')), ""},
      {"2049-byte summary", patch_json({File{}}, std::string(2049, 's')),
       "invalid patch.summary: must contain between 1 and 2048 bytes"},
      {"summary with NUL and line break", patch_json({File{}}, std::string("a\0b\nc", 5)), ""},
      {"duplicate path", patch_json({File{}, create("b"), File{}}),
       "invalid patch.files: duplicate path RelativeProjectPath(\"src/a.txt\")"},
      {"paths differing in case", patch_json({create("a"), create("A"), create("a/b")}), ""},
      {"root", patch_json({create(".")}), "invalid patch.path: cannot patch the project root"},
      {"dotfile", patch_json({create(".gitignore")}), ""},
      {"create with preimage", patch_json({File{"n", "create", kDigest, "x"}}),
       "invalid patch.expected_preimage_sha256: create requires an absent preimage"},
      {"delete without preimage", patch_json({no_preimage_delete}),
       "invalid patch.expected_preimage_sha256: update and delete require an exact preimage digest"},
      {"delete with empty diff", patch_json({delete_empty_diff}),
       "invalid patch.unified_diff: must be non-empty and within the patch byte ceiling"},
      {"diff at the ceiling", patch_json({create("big", 2097152)}), ""},
      {"diff over the ceiling", patch_json({create("big", 2097153)}),
       "invalid patch.unified_diff: must be non-empty and within the patch byte ceiling"},
      {"aggregate over the ceiling", patch_json({create("a", 2097152), create("b", 1)}),
       "invalid patch.files: aggregate diff exceeds 2097152 bytes"},
      // The earlier faulty file decides, and the aggregate test never runs.
      {"earlier fault first", patch_json({create("a", 2097152), create("a", 1), create(".")}),
       "invalid patch.files: duplicate path RelativeProjectPath(\"a\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.patch), c.expected);
  }
}

TEST(ProjectPatch, ReaderFailures) {
  json::Value caps = patch_json({File{"a", "Create", std::nullopt, "x"}});
  json::Value bad_id = patch_json({create("a")});
  bad_id.set("id", "000000000000000000000000000");
  json::Value traversal = patch_json({create("../x")});
  json::Value null_preimage = patch_json({create("a")});
  json::Value f = file_json(create("a"));
  // A null preimage has to count as absent: this is a create, and validation would refuse it if a
  // digest were present.
  f.set("expectedPreimageSha256", nullptr);
  f.set("author", "someone");
  json::Array files{f};
  null_preimage.set("files", json::Value(files));
  null_preimage.set("author", json::Value::array());
  json::Value tagged = patch_json({File{"a", "create", std::nullopt, "x"}});
  json::Value obj_change = json::Value::object();
  // A variant may also be written as an object with the variant name as its key and null as its
  // value. The file built below keeps the default digest, which an update needs to pass validation
  // as well.
  obj_change.set("update", nullptr);
  json::Value f2 = file_json(File{});
  f2.set("change", obj_change);
  tagged.set("files", json::Value(json::Array{f2}));
  // Only the summary is present, so several fields are missing and the error must name the first
  // declared one, id.
  json::Value missing = json::Value::object();
  missing.set("summary", "x");

  struct Case {
    std::string name;
    json::Value patch;
    std::string expected;
  };
  const Case cases[] = {
      {"change in capitals", caps, "read: unknown variant `Create`, expected one of `create`, `update`, `delete`"},
      {"id without prefix", bad_id, "read: invalid patch id: must start with \"pat_\""},
      {"parent traversal", traversal, "read: invalid path: dot and parent traversal components are forbidden"},
      {"null preimage and undeclared keys", null_preimage, ""},
      {"change as a one-key object", tagged, ""},
      {"missing members in declaration order", missing, "read: missing field `id`"},
      {"not a record", json::Value("patch"), "read: invalid type: string \"patch\", expected struct ProjectPatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.patch), c.expected);
  }
  // Calls the file reader directly, so the message has no "read: " prefix, which outcome() adds.
  auto fp = FilePatch::from_json(json::Value(5));
  ASSERT_FALSE(fp.ok());
  EXPECT_EQ(fp.error(), "invalid type: integer `5`, expected struct FilePatch");
}

TEST(ProjectPatch, ArrayForms) {
  // Records may also be arrays whose values are matched by position, at both the patch and the
  // file level. The raw string is split in two so that the 64 digits can be generated between the
  // halves.
  auto v = json::parse(R"(["pat_000000000000000000000000000", "prj_000000000000000000000000000",
      "sha256:)" + std::string(64, '0') + R"(", [["a.txt", "create", null, "+x"]], "Add a"])");
  ASSERT_TRUE(v.ok());
  auto p = ProjectPatch::from_json(*v);
  ASSERT_TRUE(p.ok()) << p.error();
  // Must stop the test on a mismatch, because the lines below index files[0].
  ASSERT_EQ(p->files.size(), 1u);
  EXPECT_EQ(p->files[0].path.str(), "a.txt");
  EXPECT_EQ(p->files[0].change, PatchChange::Create);
  EXPECT_FALSE(p->files[0].expected_preimage_sha256);
  EXPECT_EQ(p->summary, "Add a");
  EXPECT_TRUE(p->validate().ok());
}

}  // namespace
}  // namespace ferngrove::project
