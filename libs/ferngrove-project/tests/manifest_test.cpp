/*
 * Checks how the workspace manifest is read, validated, built and written, through its public
 * functions and the exact text of their errors. Small helpers assemble TOML text from a valid
 * base, so a case can add a fault or two and show which one is reported. Together the tests fix an
 * order: size first, then the schema version, then the fields as they stand in the document, and
 * last the limits on name, purpose and the repository list. Rendered text is parsed again and
 * compared with the manifest it came from. The stored fixture feeds the read, render and JSON
 * tests, so an edit to it touches all three.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ferngrove/project/manifest.hpp"

namespace fp = ferngrove::project;
namespace json = ferngrove::support::json;

namespace {

// Has to equal the project id inside the workspace.toml fixture, because the fixture and JSON
// tests compare the two.
const std::string kPid = "prj_2Lx4Kd7Qm9Pz3Rt6Wv8Yb1Nc5Hf";

// Builds a well-formed repository id from a small number by zero-padding it to 27 characters:
// rid(7) is "rep_", 26 zeros and "7". Different non-negative numbers give different ids.
std::string rid(int n) {
  std::string s = std::to_string(n);
  return "rep_" + std::string(27 - s.size(), '0') + s;
}

// Opened in binary mode so that line endings arrive unchanged, which the byte-for-byte comparison
// needs. A file that cannot be opened yields an empty string, so the problem first shows up as a
// failed parse in the calling test.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(FG_PROJECT_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A minimal valid top level followed by `extra`.
std::string doc(const std::string& extra = "", const std::string& name = "\"Demo\"") {
  // `name` is pasted in as raw TOML, quotes included, so a case can pass 5 to get an integer
  // there. `extra` comes last: bare keys in it are still top-level keys, as no table header
  // precedes them.
  return "schema_version = 1\nproject_id = \"" + kPid + "\"\nname = " + name +
         "\ncreated_at = \"2026-01-01T00:00:00Z\"\n" + extra;
}

// Ends inside the table it opens, so a key appended to the result belongs to this repository. That
// is how cases add `origin` or an unknown `colour` to an entry.
std::string entry(int n, const std::string& alias) {
  return "\n[[repository]]\nrepository_id = \"" + rid(n) + "\"\nalias = \"" + alias + "\"\n";
}

// Returns the display text of the error, or "" when the text parses, so that accepted and rejected
// inputs can share one table of cases.
std::string parse_failure(const std::string& text) {
  auto r = fp::parse_workspace_manifest(text);
  return r.ok() ? "" : r.error().display();
}

TEST(ManifestRead, FixtureFile) {
  auto r = fp::parse_workspace_manifest(fixture("workspace.toml"));
  ASSERT_TRUE(r.ok()) << r.error().display();
  const fp::WorkspaceManifest& m = r.value();
  EXPECT_EQ(m.project_id.str(), kPid);
  EXPECT_EQ(m.name, "Garden Planner");
  // The expected value holds real quotes and a real newline: the escapes of the file are decoded
  // on reading.
  EXPECT_EQ(m.purpose, std::optional<std::string>("Plan the \"allotment\"\nand the beds"));
  ASSERT_EQ(m.repository.size(), 2u);
  EXPECT_EQ(m.repository[0].alias.str(), "planner-web");
  EXPECT_EQ(m.repository[0].origin->str(), "https://git.example.org/garden/planner-web.git");
  EXPECT_EQ(m.repository[0].default_branch->str(), "main");
  EXPECT_FALSE(m.repository[1].origin.has_value());
  // Compares addresses, not contents: the lookup must return the element held by `m`, so the
  // pointer depends on that manifest staying in place. The next line asks for a well-formed id
  // that is absent and expects a null pointer.
  EXPECT_EQ(m.find_repository(m.repository[1].repository_id), &m.repository[1]);
  EXPECT_EQ(m.find_repository(fp::RepositoryId::parse(rid(7)).value()), nullptr);
}

// Holds only while the fixture is in the renderer's own form, including header, key order and
// spacing. A change in any of these in the renderer needs the same change in the file.
TEST(ManifestRead, RenderedFixtureIsByteForByteTheFile) {
  auto r = fp::parse_workspace_manifest(fixture("workspace.toml"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(fp::render_workspace_manifest(r.value()).value(), fixture("workspace.toml"));
}

TEST(ManifestRead, SizeLimitBeforeParsing) {
  // Pad with a comment to exactly the limit: parsed. One byte more is not
  // even parsed (the text would otherwise be a syntax error).
  std::string base = doc() + "#";
  // The sizes add up as base.size() + (limit - base.size() - 1) + 1 for the newline, which is
  // exactly the limit. The "#" at the end of `base` turns the padding into a comment.
  std::string exact = base + std::string(fp::kMaxManifestBytes - base.size() - 1, 'x') + "\n";
  ASSERT_EQ(exact.size(), 262144u);
  EXPECT_EQ(parse_failure(exact), "");
  // The "=" lands on a line of its own, after the newline that closes the comment.
  std::string over = exact + "=";
  EXPECT_EQ(parse_failure(over), "invalid workspace.toml: larger than 262144 bytes");
}

// The first case also has an unknown key and lacks the required fields, yet the version is what
// gets reported. A document of another version is therefore not judged by the rules of version 1.
TEST(ManifestRead, VersionProbeComesFirst) {
  struct Case {
    std::string text, error;
  };
  // 4294967296 is one more than the largest u32, so it fails as a value out of range, as -1 does.
  // 0 fits a u32 and gets as far as the version comparison. A float is refused for its type even
  // when it is whole.
  const Case cases[] = {
      {"schema_version = 2\nwhatever = true\n",
       "unsupported workspace.toml schema version 2; this build supports version 1"},
      {"schema_version = 0\n", "unsupported workspace.toml schema version 0; this build supports version 1"},
      {"name = \"x\"\n", "could not parse workspace.toml: missing field `schema_version`"},
      {"schema_version = \"1\"\n",
       "could not parse workspace.toml: invalid type: string \"1\", expected u32"},
      {"schema_version = -1\n", "could not parse workspace.toml: invalid value: integer `-1`, expected u32"},
      {"schema_version = 4294967296\n",
       "could not parse workspace.toml: invalid value: integer `4294967296`, expected u32"},
      {"schema_version = 1.0\n",
       "could not parse workspace.toml: invalid type: floating point `1.0`, expected u32"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_failure(c.text), c.error) << c.text;
}

TEST(ManifestRead, SyntaxErrorIsBareParse) {
  auto r = fp::parse_workspace_manifest("schema_version = = 1\n");
  ASSERT_FALSE(r.ok());
  const auto* p = r.error().as<fp::ProjectError::Parse>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->document, "workspace.toml");
  // The message must carry no position in the text, so the word "line" may not occur in it.
  EXPECT_EQ(p->message.find("line"), std::string::npos) << p->message;
  // This text is a syntax error too, since `name` is defined twice. Just the start of the message
  // is compared: rfind with position 0 can match nowhere but at the beginning.
  EXPECT_EQ(parse_failure(doc("name = \"again\"\n")).rfind("could not parse workspace.toml: ", 0), 0u);
}

// Table headers toml++ checks with an assertion before it reports them.
TEST(ManifestRead, MalformedHeadersAreParseErrors) {
  // A failed assertion would end the whole test process, so these inputs have to come back as
  // ordinary errors. They cover single and double brackets, an unclosed header, a dotted name and
  // a header after a key.
  for (const char* text : {"[%]\n", "[%\n", "[[%]]\n", "[a.%]\n", "x = 1\n[ %]\n"}) {
    auto r = fp::parse_workspace_manifest(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_NE(r.error().as<fp::ProjectError::Parse>(), nullptr) << text;
  }
}

TEST(ManifestRead, RecordErrorsInDocumentOrder) {
  const std::string top_keys = "expected one of `schema_version`, `project_id`, `name`, `purpose`, `created_at`, `repository`";
  const std::string entry_keys = "expected one of `repository_id`, `alias`, `origin`, `default_branch`";
  struct Case {
    std::string text, error;
  };
  // Each document states version 1, so it gets past the version probe. The first fault met while
  // reading wins, and missing fields are reported after that: the document with project id "prj_x"
  // also lacks `name`, but the bad id is reported. If several fields are missing, one is named;
  // with both `name` and `created_at` absent it is `name`.
  const Case cases[] = {
      {doc("zzz = 1\n"), "could not parse workspace.toml: unknown field `zzz`, " + top_keys},
      // Reading comes before the checks: the blank name is not reported.
      {doc("extra = 1\n", "\"   \""), "could not parse workspace.toml: unknown field `extra`, " + top_keys},
      {doc(entry(1, "a") + "colour = \"red\"\n"),
       "could not parse workspace.toml: unknown field `colour`, " + entry_keys},
      // Document order, not key order: `b_key` comes first in the text.
      {"schema_version = 1\nb_key = 1\na_key = 2\n",
       "could not parse workspace.toml: unknown field `b_key`, " + top_keys},
      // A bad top-level value before a bad entry: the value is met first.
      {"schema_version = 1\nname = 5\n" + entry(1, "Bad"),
       "could not parse workspace.toml: invalid type: integer `5`, expected a string"},
      {"schema_version = 1\nproject_id = \"" + kPid + "\"\n",
       "could not parse workspace.toml: missing field `name`"},
      {doc("[[repository]]\nalias = \"a\"\n"), "could not parse workspace.toml: missing field `repository_id`"},
      {doc("", "5"), "could not parse workspace.toml: invalid type: integer `5`, expected a string"},
      {"schema_version = 1\nproject_id = \"" + kPid + "\"\nname = \"x\"\ncreated_at = 2026-01-01T00:00:00Z\n",
       "could not parse workspace.toml: invalid type: datetime, expected a string"},
      {doc(entry(1, "Bad_Alias")),
       "could not parse workspace.toml: invalid repository alias: must be 1 to 64 lowercase letters, digits and "
       "single hyphens"},
      {doc(entry(1, "a") + "origin = \"ftp://example.com/x\"\n"),
       "could not parse workspace.toml: invalid repository.remote: only https, http, ssh, and git URLs are "
       "supported"},
      {doc(entry(1, "a") + "default_branch = \"-x\"\n"),
       "could not parse workspace.toml: invalid branch: must not start with a hyphen"},
      {"schema_version = 1\nproject_id = \"prj_x\"\n",
       "could not parse workspace.toml: invalid project id: must contain a canonical 27-character KSUID"},
      {doc("[repository]\nrepository_id = \"" + rid(1) + "\"\nalias = \"a\"\n"),
       "could not parse workspace.toml: invalid type: map, expected a sequence"},
      {doc("repository = \"x\"\n"), "could not parse workspace.toml: invalid type: string \"x\", expected a sequence"},
      {doc("repository = [\"x\"]\n"),
       "could not parse workspace.toml: invalid type: string \"x\", expected struct WorkspaceRepository"},
      {doc("repository = [[\"" + rid(1) + "\"]]\n"),
       "could not parse workspace.toml: invalid length 1, expected struct WorkspaceRepository with 4 elements"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_failure(c.text), c.error) << c.text;
}

TEST(ManifestRead, RepositoryForms) {
  // A list may mix tables with positional arrays. The array gives id and alias and leaves off the
  // trailing optional values, so two elements are enough here, while the one-element array in the
  // previous test is refused.
  auto inline_tables = fp::parse_workspace_manifest(
      doc("repository = [{ repository_id = \"" + rid(1) + "\", alias = \"a\" }, [\"" + rid(2) + "\", \"b\"]]\n"));
  ASSERT_TRUE(inline_tables.ok()) << inline_tables.error().display();
  ASSERT_EQ(inline_tables.value().repository.size(), 2u);
  EXPECT_EQ(inline_tables.value().repository[1].alias.str(), "b");
  EXPECT_FALSE(inline_tables.value().repository[1].default_branch.has_value());

  // An explicit empty list and an absent key read the same. Neither output mentions repositories
  // then, so the difference is not kept when the manifest is written back.
  for (const std::string& text : {doc("repository = []\n"), doc()}) {
    auto m = fp::parse_workspace_manifest(text);
    ASSERT_TRUE(m.ok());
    EXPECT_TRUE(m.value().repository.empty());
    EXPECT_EQ(fp::render_workspace_manifest(m.value()).value().find("[[repository]]"), std::string::npos);
    EXPECT_EQ(m.value().to_json().find("repository"), nullptr);
  }
}

TEST(ManifestChecks, FieldsAndRepositories) {
  // Entries r0 to r64 make 65, one over the limit. Their ids and aliases all differ, so nothing
  // but the count can be at fault.
  std::string many;
  for (int i = 0; i < 65; ++i) many += entry(i, "r" + std::to_string(i));
  struct Case {
    std::string text, error;
  };
  // Lengths count bytes, and each limit is tried at its edge: 128 and 129 for the name, 2048 and
  // 2049 for the purpose. Blank is meant in the Unicode sense, as the ideographic space U+3000
  // counts. The last case repeats both id and alias, and the duplicate id is the one reported.
  const Case cases[] = {
      {doc("", "\"" + std::string(128, 'n') + "\""), ""},
      {doc("", "\"" + std::string(129, 'n') + "\""), "invalid workspace.name: must contain between 1 and 128 UTF-8 bytes"},
      {doc("", "\"  \\u3000 \""), "invalid workspace.name: must not be blank"},
      {doc("", "\"a\\tb\""), "invalid workspace.name: control characters are forbidden"},
      {doc("purpose = \"" + std::string(2048, 'p') + "\"\n"), ""},
      {doc("purpose = \"" + std::string(2049, 'p') + "\"\n"),
       "invalid workspace.purpose: must contain between 0 and 2048 UTF-8 bytes"},
      {doc(many), "invalid workspace.repository: at most 64 repositories are supported"},
      {doc(entry(1, "a") + entry(2, "b") + entry(3, "a")), "invalid workspace.repository: two repositories share the folder a"},
      {doc(entry(1, "a") + entry(1, "a")), "invalid workspace.repository: duplicate repository id " + rid(1)},
  };
  // The document is cut to 200 bytes in the failure output, because the case with 65 entries is
  // long.
  for (const Case& c : cases) EXPECT_EQ(parse_failure(c.text), c.error) << c.text.substr(0, 200);
}

TEST(ManifestChecks, PurposeAbsentAndEmptyDiffer) {
  auto absent = fp::parse_workspace_manifest(doc()).value();
  auto empty = fp::parse_workspace_manifest(doc("purpose = ''\n")).value();
  EXPECT_FALSE(absent.purpose.has_value());
  EXPECT_EQ(empty.purpose, std::optional<std::string>(""));
  // An absent purpose writes no key and an empty one writes an empty string. If the renderer
  // dropped empty strings, the two would become equal after a round trip.
  EXPECT_EQ(fp::render_workspace_manifest(absent).value().find("purpose"), std::string::npos);
  EXPECT_NE(fp::render_workspace_manifest(empty).value().find("purpose = \"\"\n"), std::string::npos);
}

// The values follow the member order: id, alias, origin, default branch. The alias must already be
// valid, since the parse result is unwrapped without a check.
fp::WorkspaceRepository repo(int n, const std::string& alias) {
  return {fp::RepositoryId::parse(rid(n)).value(), fp::RepositoryAlias::parse(alias).value(), std::nullopt,
          std::nullopt};
}

TEST(ManifestBuild, CreateAndPush) {
  auto pid = fp::ProjectId::parse(kPid).value();
  // `created_at` must not be empty, but it need not be a timestamp: "t" is accepted further down.
  EXPECT_EQ(fp::WorkspaceManifest::create(pid, " ", std::nullopt, "now").error().display(),
            "invalid workspace.name: must not be blank");
  EXPECT_EQ(fp::WorkspaceManifest::create(pid, "ok", std::nullopt, "").error().display(),
            "invalid workspace.created_at: must contain between 1 and 128 UTF-8 bytes");

  auto m = fp::WorkspaceManifest::create(pid, "Demo", "why", "2026-01-01").value();
  EXPECT_EQ(m.schema_version, 1u);
  // Pushes 0 to 63 fill the list to its limit of 64, and each of them has to succeed.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(m.push_repository(repo(i, "r" + std::to_string(i))).ok());
  // A copy taken before the refused push, to show that a failure leaves the list exactly as it
  // was.
  auto before = m.repository;
  EXPECT_EQ(m.push_repository(repo(99, "extra")).error().display(),
            "invalid workspace.repository: at most 64 repositories are supported");
  EXPECT_EQ(m.repository, before);

  auto small = fp::WorkspaceManifest::create(pid, "Demo", std::nullopt, "t").value();
  ASSERT_TRUE(small.push_repository(repo(1, "a")).ok());
  // First the id is repeated under a new alias, then the alias under a new id, so each rule is
  // tested without the other. The final size of 1 shows that neither attempt added anything.
  EXPECT_EQ(small.push_repository(repo(1, "b")).error().display(),
            "invalid workspace.repository: duplicate repository id " + rid(1));
  EXPECT_EQ(small.push_repository(repo(2, "a")).error().display(),
            "invalid workspace.repository: two repositories share the folder a");
  EXPECT_EQ(small.repository.size(), 1u);
}

TEST(ManifestWrite, RoundTripAndHeader) {
  auto pid = fp::ProjectId::parse(kPid).value();
  // Texts that need escaping in TOML: quotes, backslashes, controls in the purpose, non-ASCII.
  auto m = fp::WorkspaceManifest::create(pid, "Caf\xC3\xA9 \"quoted\" \\ name", "line1\nline2\t\x7F end",
                                         "2026-12-15 03:30").value();
  // One repository with both optional fields and one with neither, so that both shapes go through
  // the round trip.
  auto r = repo(1, "web");
  r.origin = fp::SanitizedRemote::parse("ssh://git.example.org:2222/team/web.git").value();
  r.default_branch = fp::BranchName::parse("release/1.0").value();
  ASSERT_TRUE(m.push_repository(r).ok());
  ASSERT_TRUE(m.push_repository(repo(2, "docs")).ok());

  auto text = fp::render_workspace_manifest(m);
  ASSERT_TRUE(text.ok());
  // The literal 143 is also used below to cut the header off. If the header text changes, all
  // these numbers have to follow.
  EXPECT_EQ(fp::kManifestHeader.size(), 143u);
  EXPECT_EQ(text.value().substr(0, 143), fp::kManifestHeader);
  EXPECT_EQ(text.value().back(), '\n');
  // Together with the line before, this asks for exactly one newline at the end of the text.
  EXPECT_NE(text.value().substr(text.value().size() - 2), "\n\n");
  auto back = fp::parse_workspace_manifest(text.value());
  ASSERT_TRUE(back.ok()) << back.error().display() << "\n" << text.value();
  EXPECT_EQ(back.value(), m);

  // Without the header, and with other comments, the file reads the same.
  std::string bare = text.value().substr(143);
  EXPECT_EQ(fp::parse_workspace_manifest(bare).value(), m);
  EXPECT_EQ(fp::parse_workspace_manifest("# hello\n" + bare + "# bye\n").value(), m);
}

TEST(ManifestWrite, RefusesWhatItCannotWrite) {
  auto m = fp::WorkspaceManifest::create(fp::ProjectId::parse(kPid).value(), "Demo", std::nullopt, "t").value();
  // The fields can be changed after create() has checked them, so the renderer has to test the
  // version again itself.
  m.schema_version = 2;
  EXPECT_EQ(fp::render_workspace_manifest(m).error().display(),
            "unsupported workspace.toml schema version 2; this build supports version 1");
  // Restored so that the purpose is the one remaining fault. The byte 0xFF cannot occur in UTF-8,
  // and the failure must be of the serialization kind, not a field error.
  m.schema_version = 1;
  m.purpose = "\xFF\xFE";
  auto r = fp::render_workspace_manifest(m);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().as<fp::ProjectError::CanonicalSerialization>(), nullptr);
}

TEST(ManifestJson, SnakeCaseKeysInOrder) {
  auto m = fp::parse_workspace_manifest(fixture("workspace.toml")).value();
  // Comparing the whole text fixes the key order and the compact spacing. The second repository
  // has no origin or default branch, and its keys are left out instead of being written as null.
  EXPECT_EQ(json::write(m.to_json()),
            "{\"schema_version\":1,\"project_id\":\"" + kPid +
                "\",\"name\":\"Garden Planner\",\"purpose\":\"Plan the \\\"allotment\\\"\\nand the beds\","
                "\"created_at\":\"2026-12-15T03:30:00Z\",\"repository\":[{\"repository_id\":\"" +
                "rep_2Lx4Kd7Qm9Pz3Rt6Wv8Yb1Nc5Hg\",\"alias\":\"planner-web\",\"origin\":\"https://git.example.org/"
                "garden/planner-web.git\",\"default_branch\":\"main\"},{\"repository_id\":\"" +
                "rep_2Lx4Kd7Qm9Pz3Rt6Wv8Yb1Nc5Hh\",\"alias\":\"notes\"}]}");
}

}  // namespace
