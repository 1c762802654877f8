/*
 * Follows a create request from JSON text through CreateProjectRequest::from_json or from_command
 * to into_plan, and checks the resulting plan or the first error. request() does the reading, and
 * plan_of() adds the planning step and returns either the plan's JSON or the error text. Plans are
 * compared as whole strings, so key order and left-out keys count as part of the result. The last
 * test changes a finished plan and calls validate() on it directly.
 */
#include <gtest/gtest.h>

#include "ferngrove/project/plan.hpp"

namespace fp = ferngrove::project;
namespace json = ferngrove::support::json;

namespace {

// For inputs that must be readable. A read failure is recorded and a default request returned, so
// the calling test goes on to its other checks.
fp::CreateProjectRequest request(const std::string& json_text) {
  auto v = json::parse(json_text);
  EXPECT_TRUE(v.ok()) << json_text;
  auto r = fp::CreateProjectRequest::from_json(v.value());
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(r).value() : fp::CreateProjectRequest{};
}

// The plan's JSON, or the error's display text.
std::string plan_of(const std::string& json_text) {
  auto plan = std::move(request(json_text)).into_plan();
  return plan.ok() ? json::write(plan.value().to_json()) : plan.error().display();
}

TEST(CreateProjectRequest, Reading) {
  struct Case {
    // An empty error means that the read must succeed.
    std::string json, error;
  };
  // Null is accepted for the optional text fields but not for noRepo, which must be a boolean if
  // given. An array may stop early: the second case gives only name, purpose and folder. Unknown
  // keys are refused.
  const Case cases[] = {
      {R"({"name":"x","purpose":null,"folder":null,"clone":null,"branch":null,"repo":null,"noRepo":false})", ""},
      {R"(["x",null,"f"])", ""},
      {R"({})", "missing field `name`"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"name":"x","noRepo":null})", "invalid type: null, expected a boolean"},
      {R"({"name":"x","extra":1})",
       "unknown field `extra`, expected one of `name`, `purpose`, `folder`, `clone`, `branch`, `repo`, `noRepo`"},
      {R"("x")", "invalid type: string \"x\", expected struct CreateProjectRequest"},
  };
  for (const Case& c : cases) {
    auto r = fp::CreateProjectRequest::from_json(json::parse(c.json).value());
    EXPECT_EQ(r.ok() ? "" : r.error(), c.error) << c.json;
  }
  // The table only shows that the array form is accepted. This checks that its values land in the
  // right fields, with null leaving purpose unset.
  auto array_form = request(R"(["x",null,"f"])");
  EXPECT_EQ(array_form.folder, std::optional<std::string>("f"));
  EXPECT_FALSE(array_form.purpose.has_value());
}

TEST(CreateProjectRequest, CommandArgument) {
  auto args = json::parse(R"({"request":{"name":"My App"}})").value();
  EXPECT_TRUE(fp::CreateProjectRequest::from_command(args, "projects_plan").ok());
  // Without the request key the error comes from the argument lookup. In the case after it the key
  // exists, so the reader's own message follows the same prefix.
  auto missing = fp::CreateProjectRequest::from_command(json::parse("{}").value(), "projects_plan");
  EXPECT_EQ(missing.error(),
            "invalid args `request` for command `projects_plan`: command projects_plan missing required key request");
  auto bad = fp::CreateProjectRequest::from_command(json::parse(R"({"request":{}})").value(), "projects_create");
  EXPECT_EQ(bad.error(), "invalid args `request` for command `projects_create`: missing field `name`");
}

TEST(CreatePlan, Shapes) {
  struct Case {
    std::string request, plan;
  };
  // The alias comes from the name ("My App" gives my-app), or from the last part of the clone URL
  // without .git and in lowercase (Widgets.git gives widgets); an explicit repo replaces it. A
  // name with no usable characters falls back to "repo". An empty seed gets the branch main by
  // default, while a clone without a branch leaves the key out. An empty purpose is kept, but a
  // null one disappears.
  const Case cases[] = {
      {R"({"name":"My App"})",
       R"({"name":"My App","repositories":[{"alias":"my-app","seed":{"kind":"empty","branch":"main"}}]})"},
      {R"({"name":"\u65e5\u672c"})",
       R"({"name":"日本","repositories":[{"alias":"repo","seed":{"kind":"empty","branch":"main"}}]})"},
      {R"({"name":"A","purpose":"","folder":"my-folder","branch":"dev"})",
       R"({"name":"A","purpose":"","folder":"my-folder","repositories":[{"alias":"a","seed":{"kind":"empty","branch":"dev"}}]})"},
      {R"({"name":"A","clone":"https://git.example.org/team/Widgets.git"})",
       R"({"name":"A","repositories":[{"alias":"widgets","seed":{"kind":"clone","remote":"https://git.example.org/team/Widgets.git"}}]})"},
      {R"({"name":"A","clone":"https://git.example.org/w.git","branch":"stable","repo":"mine"})",
       R"({"name":"A","repositories":[{"alias":"mine","seed":{"kind":"clone","remote":"https://git.example.org/w.git","branch":"stable"}}]})"},
      // No repository: clone and repo are not even looked at.
      {R"({"name":"A","noRepo":true,"clone":"ftp://x","repo":"BAD"})", R"({"name":"A","repositories":[]})"},
      {R"({"name":"A","purpose":null})",
       R"({"name":"A","repositories":[{"alias":"a","seed":{"kind":"empty","branch":"main"}}]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(plan_of(c.request), c.plan) << c.request;
}

TEST(CreatePlan, FirstFailureWins) {
  struct Case {
    std::string request, error;
  };
  // The folder and the alias share this rule text; only the prefix tells them apart.
  const std::string slug = "must be 1 to 64 lowercase letters, digits and single hyphens";
  // The first case breaks both folder and branch and expects the folder error. The branch is
  // checked even with noRepo. A blank name with a bad clone URL reports the URL, so the remote is
  // checked before the plan's name. The name limit is tested at 128 and 129 bytes.
  const Case cases[] = {
      {R"({"name":"A","folder":"Bad","branch":"-x"})", "invalid workspace folder: " + slug},
      {R"({"name":"A","noRepo":true,"branch":"a b"})",
       "invalid branch: must not contain spaces or any of ~ ^ : ? * [ \\"},
      {R"({"name":"  ","clone":"ftp://x/y"})",
       "invalid repository.remote: only https, http, ssh, and git URLs are supported"},
      {R"({"name":"A","repo":"Upper"})", "invalid repository alias: " + slug},
      {R"({"name":"   "})", "invalid plan.name: must not be blank"},
      {R"({"name":""})", "invalid plan.name: must contain between 1 and 128 UTF-8 bytes"},
      {R"({"name":"a\tb"})", "invalid plan.name: control characters are forbidden"},
      {"{\"name\":\"" + std::string(129, 'n') + "\"}", "invalid plan.name: must contain between 1 and 128 UTF-8 bytes"},
      {"{\"name\":\"" + std::string(128, 'n') + "\",\"noRepo\":true}", ""},
      {"{\"name\":\"A\",\"purpose\":\"" + std::string(2049, 'p') + "\"}",
       "invalid plan.purpose: must contain between 0 and 2048 UTF-8 bytes"},
      {R"({"name":"A","purpose":"line\nbreak","noRepo":true})", ""},
  };
  for (const Case& c : cases) {
    std::string got = plan_of(c.request);
    if (c.error.empty()) {
      // rfind with position 0 is a prefix test: a plan starts with a brace and an error text does
      // not. The content of accepted plans is not compared here.
      EXPECT_EQ(got.rfind("{", 0), 0u) << c.request << " -> " << got;
    } else {
      EXPECT_EQ(got, c.error) << c.request;
    }
  }
}

TEST(CreatePlan, ValidateAndFolderName) {
  auto plan = std::move(request(R"({"name":"Big Project!"})")).into_plan().value();
  EXPECT_EQ(plan.folder_name().str(), "big-project");
  // With nothing usable in the name, the folder falls back to "project", unlike the alias, which
  // falls back to "repo".
  auto unnamed = std::move(request(R"({"name":"***"})")).into_plan().value();
  EXPECT_EQ(unnamed.folder_name().str(), "project");
  auto chosen = std::move(request(R"({"name":"X","folder":"chosen"})")).into_plan().value();
  EXPECT_EQ(chosen.folder_name().str(), "chosen");

  // A copy is needed, not a reference: push_back may move the elements and assign replaces them,
  // so a reference into the vector would not survive.
  fp::PlannedRepository r = plan.repositories[0];
  plan.repositories.push_back(r);
  EXPECT_EQ(plan.validate().error().display(), "invalid plan.repositories: two repositories share the folder big-project");
  // All 65 entries also share one folder, yet the limit message is expected, so the count is
  // checked before duplicates.
  plan.repositories.assign(65, r);
  EXPECT_EQ(plan.validate().error().display(), "invalid plan.repositories: at most 64 repositories are supported");
}

}  // namespace
