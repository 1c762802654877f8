/*
 * Checks how an API endpoint selects an environment, where that environment's files lie under the
 * home directory, and how reveal targets and workspace reports look as JSON. An endpoint becomes
 * either production or a named environment whose slug comes from host and port, and the file
 * system root follows from that choice. Reveal targets are read from JSON with exact error texts,
 * while reports are written and compared byte for byte.
 */
#include <gtest/gtest.h>

#include "ferngrove/project/workspace.hpp"

namespace fp = ferngrove::project;
namespace json = ferngrove::support::json;

namespace {

// "production", the slug, or the error's display text.
std::string env_of(const std::string& endpoint) {
  auto r = fp::OruEnvironment::for_api_endpoint(endpoint);
  // The " (named)" suffix is needed because a host called "production" displays just like the real
  // production environment.
  return r.ok() ? r.value().display() + (r.value().is_production() ? "" : " (named)") : r.error().display();
}

TEST(Environment, FromEndpoint) {
  // The hosts come from the constants and the expected slug is computed from them, so the table
  // holds no copy of the host names.
  const std::string prod(fp::kProductionApiHosts[0]);
  const std::string second(fp::kProductionApiHosts[1]);
  std::string upper = prod;
  // The cast to unsigned char is required because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string prod_slug = fp::slugify(prod);
  struct Case {
    std::string endpoint, env;
  };
  // Production needs https, a listed host and the default port; path, query, letter case, a
  // trailing dot and outer white space don't matter. Any other port or plain http gives a named
  // environment, and both loopback addresses share the slug of localhost. The 100-character limit
  // covers the port too: 96 letters, a dash and "12345" make 102.
  const Case cases[] = {
      {"https://" + prod, "production"},
      {"https://" + prod + "/", "production"},
      {"https://" + prod + "/v1/x?y", "production"},
      {"https://" + second, "production"},
      {"https://" + upper + "./", "production"},
      {"https://" + prod + ":443", "production"},
      {"  https://" + prod + "\n", "production"},
      {"https://" + prod + ":8443", prod_slug + "-8443 (named)"},
      {"http://" + prod, prod_slug + " (named)"},
      {"http://localhost:3000", "localhost-3000 (named)"},
      {"http://127.0.0.1:3000", "localhost-3000 (named)"},
      {"http://[::1]:3000", "localhost-3000 (named)"},
      {"https://staging.example.com", "staging-example-com (named)"},
      {"https://production", "production (named)"},
      {"https://user@" + prod, "invalid api endpoint: credentials are forbidden"},
      {"ftp://" + prod, "invalid api endpoint: must be an http or https URL"},
      {"http://---/", "invalid api endpoint: the host has no usable characters"},
      {"https://" + std::string(100, 'a'), std::string(100, 'a') + " (named)"},
      {"https://" + std::string(96, 'a') + ":12345", "invalid api endpoint: the host is longer than 100 characters"},
      {"https://" + std::string(101, 'a'), "invalid api endpoint: the host is longer than 100 characters"},
  };
  for (const Case& c : cases) EXPECT_EQ(env_of(c.endpoint), c.env) << c.endpoint;
  // Without a scheme the text is not a URL. Just the prefix is compared, since the rest is the URL
  // parser's wording.
  EXPECT_EQ(env_of("example.com").rfind("invalid api endpoint: invalid URL: ", 0), 0u);
}

TEST(Environment, Roots) {
  // Production sits directly under .oru/fs, while a named environment gets envs/SLUG/fs, so the
  // two kinds cannot share a directory.
  auto prod = fp::OruFsRoot::for_api_endpoint("/home/u", "https://" + std::string(fp::kProductionApiHosts[0]));
  ASSERT_TRUE(prod.ok());
  EXPECT_EQ(prod.value().root, "/home/u/.oru/fs");
  EXPECT_EQ(prod.value().projects_dir(), "/home/u/.oru/fs/projects");

  auto local = fp::OruFsRoot::for_api_endpoint("/home/u", "http://localhost:3000");
  EXPECT_EQ(local.value().root, "/home/u/.oru/envs/localhost-3000/fs");
  // A named environment called "production" still lives under envs.
  EXPECT_EQ(fp::OruFsRoot::for_api_endpoint("/home/u", "https://production").value().root,
            "/home/u/.oru/envs/production/fs");

  // The home directory must start at the root; an empty one is refused with the same message as a
  // relative one.
  EXPECT_EQ(fp::OruFsRoot::for_api_endpoint("home/u", "http://localhost").error().display(),
            "invalid home directory: must be an absolute path");
  EXPECT_EQ(fp::OruFsRoot::for_api_endpoint("", "http://localhost").error().display(),
            "invalid home directory: must be an absolute path");
  // The endpoint's failure comes first.
  EXPECT_EQ(fp::OruFsRoot::for_api_endpoint("rel", "ftp://x").error().display(),
            "invalid api endpoint: must be an http or https URL");
}

TEST(RevealTarget, Reading) {
  struct Case {
    std::string json, error;
  };
  // A target may be an object with its members in any order, or an array with the kind first. A
  // missing selector is a missing field in the object form but a wrong length in the array form,
  // where the 0 counts the elements after the kind. Kinds are matched by exact case, and those
  // without a selector refuse one.
  const Case cases[] = {
      {R"({"kind":"projects"})", ""},
      {R"({"kind":"oruFolder"})", ""},
      {R"({"selector":"prj_x","kind":"project"})", ""},
      {R"(["project","my-folder"])", ""},
      {R"(["projects"])", ""},
      {R"({"kind":"project"})", "missing field `selector`"},
      {R"({"kind":"projects","selector":"x"})", "unknown field `selector`, there are no fields"},
      {R"({"kind":"project","selector":"x","other":1})", "unknown field `other`, expected `selector`"},
      {R"({"kind":"project","selector":5})", "invalid type: integer `5`, expected a string"},
      {R"({"selector":"x"})", "missing field `kind`"},
      {R"({"kind":"Projects"})", "unknown variant `Projects`, expected one of `oruFolder`, `projects`, `project`"},
      {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"("projects")", "invalid type: string \"projects\", expected internally tagged enum RevealTarget"},
      {R"(["project"])", "invalid length 0, expected struct variant RevealTarget::Project with 1 element"},
  };
  for (const Case& c : cases) {
    // value() is taken without a check, so each table entry must be well-formed JSON; the errors
    // under test come from from_json alone.
    auto r = fp::RevealTarget::from_json(json::parse(c.json).value());
    EXPECT_EQ(r.ok() ? "" : r.error(), c.error) << c.json;
  }
  auto t = fp::RevealTarget::from_json(json::parse(R"({"kind":"project","selector":" Sel "})").value()).value();
  EXPECT_EQ(t.kind, fp::RevealTarget::Kind::Project);
  // The selector is kept as given, outer spaces included, so any trimming is left to the code that
  // uses it.
  EXPECT_EQ(t.selector, " Sel ");
  // The command's name is passed in by the caller and appears twice in the message.
  EXPECT_EQ(fp::RevealTarget::from_command(json::parse("{}").value(), "projects_reveal").error(),
            "invalid args `target` for command `projects_reveal`: command projects_reveal missing required key target");
}

TEST(Reports, JsonForms) {
  // The empty lists for repositories and issues are still written, as [], and not left out.
  fp::WorkspaceReport report{fp::ProjectId::parse("prj_" + std::string(27, '0')).value(), "Demo", "demo", {}, {}};
  EXPECT_EQ(json::write(report.to_json()),
            R"({"projectId":"prj_000000000000000000000000000","name":"Demo","folder":"demo","repositories":[],"issues":[]})");
  auto rid = fp::RepositoryId::parse("rep_" + std::string(27, '1')).value();
  auto alias = fp::RepositoryAlias::parse("web").value();
  using K = fp::RepositoryState::Kind;
  // The same id and alias are repeated on purpose, so the entries differ in their state alone. A
  // ready state without a branch leaves the member out instead of writing null.
  report.repositories = {{rid, alias, {K::Ready, std::nullopt}},
                         {rid, alias, {K::Ready, "main"}},
                         {rid, alias, {K::NotAGitRepository, std::nullopt}}};
  // The issue code is written in snake case, unlike the state kinds, which are in camel case.
  report.issues = {{fp::WorkspaceIssueCode::UnlistedRepository, "extra folder"}};
  // The id's text form, for splicing into the expected JSON below.
  std::string r = "rep_" + std::string(27, '1');
  EXPECT_EQ(json::write(report.to_json()),
            R"({"projectId":"prj_000000000000000000000000000","name":"Demo","folder":"demo","repositories":[)"
            R"({"repositoryId":")" + r + R"(","alias":"web","state":{"kind":"ready"}},)"
            R"({"repositoryId":")" + r + R"(","alias":"web","state":{"kind":"ready","branch":"main"}},)"
            R"({"repositoryId":")" + r + R"(","alias":"web","state":{"kind":"notAGitRepository"}}],)"
            R"("issues":[{"code":"unlisted_repository","message":"extra folder"}]})");
  EXPECT_EQ(json::write(fp::Revealed{"/home/u/.oru/fs"}.to_json()), R"({"path":"/home/u/.oru/fs"})");
}

}  // namespace
