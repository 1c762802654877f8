/*
 * Feeds policy.toml texts to parse_project_policy and checks the parsed policy, its warnings or
 * the exact error text. parse_ok() serves inputs that must be accepted, and failure() reduces a
 * result to its error text. The cases fix an order in the parser: syntax first, then fields in
 * document order, then missing fields, and the schema version number last. Unknown keys at the top
 * level are kept with a warning, while unknown keys inside capabilities are errors.
 */
#include "ferngrove/project/policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferngrove::project {
namespace {

// On failure this records the error text and returns an empty policy, so the calling test keeps
// running and may report further mismatches that stem from the same failure.
ParsedPolicy parse_ok(std::string_view text) {
  auto r = parse_project_policy(text);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
  return r.ok() ? std::move(r).value() : ParsedPolicy{};
}

// The display text of the failure, "" when the file was accepted.
std::string failure(std::string_view text) {
  auto r = parse_project_policy(text);
  return r.ok() ? std::string() : r.error().display();
}

TEST(PolicyTest, DefaultsWhenCapabilitiesAreMissingOrEmpty) {
  // Four ways to say nothing about capabilities: no key, an empty table, an empty inline table and
  // an empty array. The last one also puts schema_version second, so key order is free.
  for (std::string_view text : {"schema_version = 1\n", "schema_version = 1\n[capabilities]\n",
                                "schema_version = 1\ncapabilities = {}\n", "capabilities = []\nschema_version = 1\n"}) {
    SCOPED_TRACE(text);
    ParsedPolicy p = parse_ok(text);
    EXPECT_EQ(p.policy.schema_version, 1u);
    EXPECT_EQ(p.policy.capabilities, RequestedCapabilities{});
    const RequestedCapabilities& c = p.policy.capabilities;
    // The defaults allow reading and inspecting, while whatever changes files, commits or uses the
    // network is off.
    EXPECT_TRUE(c.read && c.search && c.outline && c.git_inspect);
    EXPECT_FALSE(c.propose_patch || c.git_commit || c.network);
    EXPECT_EQ(c.apply_patch, CapabilityMode::Deny);
    EXPECT_TRUE(c.run_flows.empty());
    EXPECT_TRUE(p.policy.extensions.empty());
    EXPECT_TRUE(p.warnings.empty());
  }
}

TEST(PolicyTest, ReadsEveryCapability) {
  // Every value here differs from its default, so a field that the parser skipped would fail the
  // test.
  ParsedPolicy p = parse_ok(R"(schema_version = 1
[capabilities]
read = false
search = false
outline = false
propose_patch = true
apply_patch = "confirm"
git_inspect = false
run_flows = ["lint", "build-all", "lint"]
git_commit = true
network = true
)");
  const RequestedCapabilities& c = p.policy.capabilities;
  EXPECT_FALSE(c.read || c.search || c.outline || c.git_inspect);
  EXPECT_TRUE(c.propose_patch && c.git_commit && c.network);
  EXPECT_EQ(c.apply_patch, CapabilityMode::Confirm);
  // Three entries go in and two come out: the flows are sorted and the repeated "lint" is dropped.
  std::vector<std::string> flows;
  for (const FlowId& f : c.run_flows) flows.push_back(f.str());
  EXPECT_EQ(flows, (std::vector<std::string>{"build-all", "lint"}));
}

TEST(PolicyTest, ModesAndArrayForm) {
  // The mode accepts booleans next to the "confirm" string: true means Allow and false means Deny.
  // The two inputs also cover the dotted key and the inline table.
  EXPECT_EQ(parse_ok("schema_version = 1\ncapabilities.apply_patch = true\n").policy.capabilities.apply_patch,
            CapabilityMode::Allow);
  EXPECT_EQ(parse_ok("schema_version = 1\ncapabilities = { apply_patch = false }\n").policy.capabilities.apply_patch,
            CapabilityMode::Deny);
  // The array form takes the nine values in declaration order; missing
  // trailing values keep their defaults.
  RequestedCapabilities only_read = parse_ok("schema_version = 1\ncapabilities = [false]\n").policy.capabilities;
  // Starts from the defaults and changes one field, so the comparison also proves that the other
  // eight were left alone.
  RequestedCapabilities expected;
  expected.read = false;
  EXPECT_EQ(only_read, expected);
  // Seven values reach as far as run_flows, each in its own type; git_commit and network are left
  // to their defaults.
  RequestedCapabilities five =
      parse_ok("schema_version = 1\ncapabilities = [true, true, true, true, \"confirm\", false, [\"x\"]]\n")
          .policy.capabilities;
  EXPECT_EQ(five.apply_patch, CapabilityMode::Confirm);
  EXPECT_FALSE(five.git_inspect);
  EXPECT_EQ(five.run_flows.size(), 1u);
}

TEST(PolicyTest, UnknownTopLevelKeysAreKeptWithWarningsInKeyOrder) {
  // The document order is zeta, dotted.key, alpha, the reverse of the expected warnings. The
  // quoted key is a single key that contains a dot, not a nested table. The keys under [alpha]
  // belong to that table, so they get no warnings of their own.
  ParsedPolicy p = parse_ok(R"(zeta = 1
"dotted.key" = "x"
schema_version = 1
[alpha]
nested = { a = 1 }
list = [1, 2]
)");
  // Stops the test if the count is wrong, since the next lines index the warnings.
  ASSERT_EQ(p.warnings.size(), 3u);
  EXPECT_EQ(p.warnings[0].path, "policy.toml.alpha");
  EXPECT_EQ(p.warnings[1].path, "policy.toml.dotted.key");
  EXPECT_EQ(p.warnings[2].path, "policy.toml.zeta");
  for (const auto& w : p.warnings) EXPECT_EQ(w.message, "unknown v1 field preserved but assigned no authority");
  ASSERT_EQ(p.policy.extensions.size(), 3u);
  const TomlValue& alpha = p.policy.extensions.at("alpha");
  EXPECT_EQ(alpha.type_name(), "table");
  // For the table only the presence of its keys is checked, not the layout of the rendered text.
  EXPECT_NE(alpha.render().find("nested"), std::string::npos);
  EXPECT_NE(alpha.render().find("list"), std::string::npos);
  EXPECT_EQ(p.policy.extensions.at("zeta").render(), "1");
}

// The version number is judged after all fields have been read, so these texts have to be valid in
// every other way. ParseFailures has the opposite case, where version 2 comes with an unknown
// capability and the field error wins.
TEST(PolicyTest, UnsupportedSchemaOnlyAfterTheWholeRead) {
  struct Case {
    std::string_view text;
    uint32_t found;
  };
  // 4294967295 is the largest 32-bit unsigned value. It still reads as a number and is then
  // unsupported, whereas one more is a parse error. Zero is unsupported too.
  for (const Case& c : {Case{"schema_version = 2\nextra = 1\n[capabilities]\nread = true\n", 2},
                        Case{"schema_version = 0\n", 0}, Case{"schema_version = 4294967295\n", 4294967295u}}) {
    SCOPED_TRACE(c.text);
    auto r = parse_project_policy(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), ProjectError::unsupported_schema("policy.toml", c.found, 1));
  }
  EXPECT_EQ(failure("schema_version = 2\n"),
            "unsupported policy.toml schema version 2; this build supports version 1");
}

TEST(PolicyTest, ParseFailures) {
  struct Case {
    std::string_view text;
    std::string_view expected;  // the whole display text
  };
  const Case cases[] = {
      {"schema_version = 2\n[capabilities]\nwrite = true\n",
       "could not parse policy.toml: unknown field `write`, expected one of `read`, `search`, `outline`, "
       "`propose_patch`, `apply_patch`, `git_inspect`, `run_flows`, `git_commit`, `network` at line 3 column 1"},
      {"schema_version = 1\n[capabilities]\nRead = true\n",
       "could not parse policy.toml: unknown field `Read`, expected one of `read`, `search`, `outline`, "
       "`propose_patch`, `apply_patch`, `git_inspect`, `run_flows`, `git_commit`, `network` at line 3 column 1"},
      {"[capabilities]\nread = true\n", "could not parse policy.toml: missing field `schema_version` at line 1 column 1"},
      {"", "could not parse policy.toml: missing field `schema_version` at line 1 column 1"},
      {"# only a comment\n", "could not parse policy.toml: missing field `schema_version` at line 1 column 1"},
      {"schema_version = 4294967296\n",
       "could not parse policy.toml: invalid value: integer `4294967296`, expected u32 at line 1 column 18"},
      {"schema_version = -1\n",
       "could not parse policy.toml: invalid value: integer `-1`, expected u32 at line 1 column 18"},
      {"schema_version = \"1\"\n",
       "could not parse policy.toml: invalid type: string \"1\", expected u32 at line 1 column 18"},
      {"schema_version = 1.0\n",
       "could not parse policy.toml: invalid type: floating point `1.0`, expected u32 at line 1 column 18"},
      {"schema_version = 1\ncapabilities = true\n",
       "could not parse policy.toml: invalid type: boolean `true`, expected struct RequestedCapabilities at line 2 "
       "column 16"},
      {"schema_version = 1\ncapabilities = \"all\"\n",
       "could not parse policy.toml: invalid type: string \"all\", expected struct RequestedCapabilities at line 2 "
       "column 16"},
      {"schema_version = 1\n[capabilities]\nread = \"true\"\n",
       "could not parse policy.toml: invalid type: string \"true\", expected a boolean at line 3 column 8"},
      {"schema_version = 1\n[capabilities]\nnetwork = 1\n",
       "could not parse policy.toml: invalid type: integer `1`, expected a boolean at line 3 column 11"},
      {"schema_version = 1\n[capabilities]\napply_patch = \"Confirm\"\n",
       "could not parse policy.toml: unsupported capability mode \"Confirm\"; expected true, false, or \"confirm\" "
       "at line 3 column 15"},
      {"schema_version = 1\n[capabilities]\napply_patch = \"true\"\n",
       "could not parse policy.toml: unsupported capability mode \"true\"; expected true, false, or \"confirm\" at "
       "line 3 column 15"},
      {"schema_version = 1\n[capabilities]\napply_patch = 1\n",
       "could not parse policy.toml: data did not match any variant of untagged enum Wire at line 3 column 15"},
      {"schema_version = 1\n[capabilities]\nrun_flows = \"lint\"\n",
       "could not parse policy.toml: invalid type: string \"lint\", expected a sequence at line 3 column 13"},
      {"schema_version = 1\n[capabilities]\nrun_flows = [\"ok\", 3]\n",
       "could not parse policy.toml: invalid type: integer `3`, expected a string at line 3 column 20"},
      {"schema_version = 1\n[capabilities]\nrun_flows = [\"Lint\"]\n",
       "could not parse policy.toml: invalid flow id: must be a lowercase ASCII slug of letters, digits, and single "
       "hyphens at line 3 column 14"},
      {"schema_version = 1\n[capabilities]\nrun_flows = [\"a--b\"]\n",
       "could not parse policy.toml: invalid flow id: must be a lowercase ASCII slug of letters, digits, and single "
       "hyphens at line 3 column 14"},
      {"schema_version = 1\ncapabilities = [true, true, true, true, false, true, [], true, true, true]\n",
       "could not parse policy.toml: invalid length 10, expected 9 elements in sequence at line 2 column 16"},
      // The first failure in document order wins, schema_version included.
      {"schema_version = \"x\"\n[capabilities]\nbogus = 1\n",
       "could not parse policy.toml: invalid type: string \"x\", expected u32 at line 1 column 18"},
      {"[capabilities]\nbogus = 1\n",
       "could not parse policy.toml: unknown field `bogus`, expected one of `read`, `search`, `outline`, "
       "`propose_patch`, `apply_patch`, `git_inspect`, `run_flows`, `git_commit`, `network` at line 2 column 1"},
  };
  // The input text itself is the trace label, as these cases have no names.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(failure(c.text), c.expected);
  }
}

TEST(PolicyTest, SyntaxErrorsCarryTheirPosition) {
  auto r = parse_project_policy("schema_version = 1\nread = = true\n");
  ASSERT_FALSE(r.ok());
  // as<> gives a null pointer for another kind of error, so the assertion below must come before
  // the fields are used.
  const auto* parse = r.error().as<ProjectError::Parse>();
  ASSERT_NE(parse, nullptr);
  EXPECT_EQ(parse->document, "policy.toml");
  EXPECT_NE(parse->message.find("at line 2"), std::string::npos) << parse->message;
}

TEST(PolicyTest, ModeMessageEscapesTheOffendingText) {
  EXPECT_EQ(failure("schema_version = 1\ncapabilities.apply_patch = \"a\\\"b\\\\c\\td\\u0301\\u00a0\"\n"),
            "could not parse policy.toml: unsupported capability mode \"a\\\"b\\\\c\\td\\u{301}\\u{a0}\"; expected "
            "true, false, or \"confirm\" at line 2 column 28");
}

TEST(PolicyTest, FlowSummaryJson) {
  // The quotes in the label show that the writer escapes text. The comparison also fixes the key
  // order and the lowercase name of the effect.
  PortableFlowSummary s{FlowId::parse("check").value(), "Run \"checks\"", FlowEffect::Verify};
  EXPECT_EQ(support::json::write(s.to_json()), R"({"id":"check","label":"Run \"checks\"","effect":"verify"})");
}

}  // namespace
}  // namespace ferngrove::project
