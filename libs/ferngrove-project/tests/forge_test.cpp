/*
 * Tests which origin a forge account can clone from, how accounts are read from JSON, and how they
 * are matched to the repositories of a project plan. Small builders make the plans and accounts,
 * and most expectations are plain strings, either a flattened result or the error's text. A
 * credential pairs an origin with a token, and a selection that cannot settle on an account fails
 * as a whole. Error texts may name accounts and origins but not tokens, so tokens carry marks such
 * as `tok-` that the tests search for.
 */
#include "ferngrove/project/forge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferngrove::project {
namespace {

namespace json = support::json;

// A plan cloning each remote ("" for an empty repository).
CreateProjectPlan plan_of(const std::vector<std::string>& remotes) {
  CreateProjectPlan plan{"P", std::nullopt, std::nullopt, {}};
  int n = 0;
  for (const std::string& r : remotes) {
    // Aliases run r0, r1 and so on, so no two repositories of a plan share one.
    RepositoryAlias alias = RepositoryAlias::parse("r" + std::to_string(n++)).value();
    if (r.empty()) {
      plan.repositories.push_back({alias, EmptySeed{BranchName::parse("main").value()}});
    } else {
      // The parsed remote is taken without a check, so a case may only use remotes that
      // SanitizedRemote accepts.
      plan.repositories.push_back({alias, CloneSeed{SanitizedRemote::parse(r).value(), std::nullopt}});
    }
  }
  return plan;
}

ForgeAccount account(std::string id, std::string provider, std::string label, std::string base, std::string token,
                     bool insecure = false) {
  return ForgeAccount{std::move(id), std::move(provider), std::move(label), std::move(base), std::move(token), insecure};
}

TEST(ForgeAccount, CloneOrigin) {
  struct Case {
    ForgeAccount account;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {account("a", "github", "A", "https://git.example.org", "t"), "https://github.com"},
      {account("a", "github", "A", "", ""), std::nullopt},
      {account("a", "gitea", "A", "https://Git.Example.org:443/sub/", "t"), "https://git.example.org"},
      {account("a", "gitea", "A", "https://git.example.org:3000", "t"), "https://git.example.org:3000"},
      {account("a", "gitea", "A", "https://git.example.org", ""), std::nullopt},
      {account("a", "gitea", "A", "http://git.local", "t"), std::nullopt},
      {account("a", "gitea", "A", "http://git.local", "t", true), "http://git.local"},
      {account("a", "gitea", "A", "ssh://git.local", "t", true), std::nullopt},
      {account("a", "gitea", "A", "not a url", "t", true), std::nullopt},
      {account("a", "Gitea", "A", "https://git.example.org", "t"), std::nullopt},
      {account("a", "gitlab", "A", "https://gitlab.example.org", "t"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account.provider + " " + c.account.base_url);
    EXPECT_EQ(c.account.clone_origin(), c.origin);
  }
}

// The id has to match exactly, while the label matches in any letter case; a trailing space is not
// trimmed from the name.
TEST(ForgeAccount, Named) {
  ForgeAccount a = account("acc-1", "github", "Work GitHub", "", "t");
  EXPECT_TRUE(a.named("acc-1"));
  EXPECT_FALSE(a.named("ACC-1"));
  EXPECT_TRUE(a.named("work github"));
  EXPECT_TRUE(a.named("WORK GITHUB"));
  EXPECT_FALSE(a.named("Work GitHub "));
  ForgeAccount blank = account("", "github", "", "", "t");
  // An empty name is compared like any other: it fits an account whose id or label is empty, and
  // no other.
  EXPECT_TRUE(blank.named(""));
  EXPECT_FALSE(a.named(""));
}

TEST(ForgeAccount, Reading) {
  // Flattens the account into one string, or returns the error's text, so that a single comparison
  // covers every field.
  auto read = [](std::string_view text) -> std::string {
    auto v = json::parse(text);
    EXPECT_TRUE(v.ok()) << text;
    auto a = ForgeAccount::from_json(*v);
    if (!a.ok()) return a.error();
    return a->id + "|" + a->provider + "|" + a->label + "|" + a->base_url + "|" + a->token + "|" +
           (a->insecure_acknowledged ? "insecure" : "secure");
  };
  // A missing id or label reads as empty and a missing insecureAcknowledged as false, while the
  // unknown member `extra` is passed over.
  EXPECT_EQ(read(R"({"provider": "gitea", "baseUrl": "https://g", "token": "s3cret", "extra": [1]})"),
            "|gitea||https://g|s3cret|secure");
  EXPECT_EQ(read(R"({"id": "i", "label": "L", "provider": "github", "baseUrl": "", "token": "x",
                     "insecureAcknowledged": true})"),
            "i|github|L||x|insecure");
  // In the array form the elements are id, provider, label, baseUrl, token and
  // insecureAcknowledged. Five are enough because the flag has a default; four stop short of the
  // token and fail.
  EXPECT_EQ(read(R"(["i", "github", "L", "b", "x"])"), "i|github|L|b|x|secure");
  EXPECT_EQ(read(R"(["i", "github", "L", "b"])"), "invalid length 4, expected struct ForgeAccount with 6 elements");
  EXPECT_EQ(read(R"(["i", "github", "L", "b", "x", false, 7])"), "invalid length 7, expected fewer elements in array");
  // Missing required members: provider, then baseUrl, then token.
  EXPECT_EQ(read(R"({"token": "x"})"), "missing field `provider`");
  EXPECT_EQ(read(R"({"provider": "github", "token": "x"})"), "missing field `baseUrl`");
  EXPECT_EQ(read(R"({"provider": "github", "baseUrl": ""})"), "missing field `token`");
  EXPECT_EQ(read(R"({"provider": "github", "baseUrl": "", "token": null})"),
            "invalid type: null, expected a string");
  // A label may be left out but not be null: the default applies only to an absent member.
  EXPECT_EQ(read(R"({"provider": "github", "baseUrl": "", "token": "x", "label": null})"),
            "invalid type: null, expected a string");
  EXPECT_EQ(read("5"), "invalid type: integer `5`, expected struct ForgeAccount");
}

// Other type errors quote the value, as in "integer `5`", but a string in the wrong place may be a
// token, so only its type may be named. The cases put one in a member, in an array element and in
// place of the whole account.
TEST(ForgeAccount, ReaderErrorsNeverQuoteText) {
  for (std::string_view text :
       {R"({"provider": "github", "baseUrl": "", "token": "x", "insecureAcknowledged": "ghp_SECRET"})",
        R"(["i", "github", "L", "b", "x", "ghp_SECRET"])", R"("ghp_SECRET")"}) {
    SCOPED_TRACE(text);
    auto a = ForgeAccount::from_json(*json::parse(text));
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().find("SECRET"), std::string::npos) << a.error();
    EXPECT_NE(a.error().find("invalid type: string, expected"), std::string::npos) << a.error();
  }
  auto list = ForgeAccount::list_from_json(*json::parse(R"("ghp_SECRET")"));
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error(), "invalid type: string, expected a sequence");
}

// Each distinct origin of the plan is matched on its own, in plan order. Without a chosen name, an
// origin that no account serves is passed over and one that several serve is an error. With a
// name, the plan must have an http or https origin, and every such origin needs a qualifying
// account of that name.
TEST(CloneCredentials, Selection) {
  const std::string gh = "https://github.com/org/repo.git";
  const std::string gt = "https://git.example.org/team/app";
  const ForgeAccount work = account("w", "github", "Work", "", "tok-w");
  const ForgeAccount home = account("h", "github", "Home", "", "tok-h");
  const ForgeAccount gitea = account("g", "gitea", "Team", "https://git.example.org", "tok-g");
  const ForgeAccount empty_token = account("e", "github", "Empty", "", "");

  struct Case {
    std::string name;
    CreateProjectPlan plan;
    std::vector<ForgeAccount> accounts;
    std::optional<std::string> chosen;
    // "origin=token;..." on success, the display text on failure.
    std::string expected;
  };
  // In "chosen by id", account `w` serves github.com but not git.example.org, so the whole
  // selection fails and the first credential is not returned. A chosen name of "" is still a
  // choice, unlike std::nullopt; the double space in the last expected text is where that empty
  // name is printed.
  const Case cases[] = {
      {"no name, one account", plan_of({gh}), {work, gitea}, std::nullopt, "https://github.com=tok-w;"},
      {"no name, none qualifies", plan_of({gh}), {gitea, empty_token}, std::nullopt, ""},
      {"no name, two qualify", plan_of({gh}), {work, home}, std::nullopt,
       "several connected forge accounts can clone from https://github.com (Work, Home); choose one"},
      {"chosen by label in another case", plan_of({gh}), {work, home}, "HOME", "https://github.com=tok-h;"},
      {"chosen by id", plan_of({gh, gt}), {work, home, gitea}, "w",
       "no connected forge account named w can clone from https://git.example.org"},
      {"chosen, nothing over http", plan_of({"", "ssh://github.com/o/r.git", "git://h/r"}), {work}, "Work",
       "a forge account was chosen, but nothing in this Project is cloned over https or http"},
      {"chosen, no repositories", plan_of({}), {work}, "Work",
       "a forge account was chosen, but nothing in this Project is cloned over https or http"},
      {"no name, no repositories", plan_of({}), {work}, std::nullopt, ""},
      {"chosen account serves only the second origin", plan_of({gh, gt}), {work, gitea}, "team",
       "no connected forge account named team can clone from https://github.com"},
      {"same origin twice gives one credential", plan_of({gh, "https://github.com/other/x"}), {work}, std::nullopt,
       "https://github.com=tok-w;"},
      {"two origins", plan_of({gt, gh}), {work, gitea}, std::nullopt,
       "https://git.example.org=tok-g;https://github.com=tok-w;"},
      {"empty name matches empty labels and ids", plan_of({gh}), {account("", "github", "", "", "t1"), work}, "",
       "https://github.com=t1;"},
      {"several stops before later origins", plan_of({gh, gt}), {work, home}, "",
       "no connected forge account named  can clone from https://github.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = select_clone_credentials(c.plan, c.accounts, c.chosen);
    std::string got;
    if (r.ok()) {
      // Joining in result order makes the order of the credentials part of what is compared.
      for (const CloneCredential& cred : *r) got += cred.origin + "=" + cred.token + ";";
    } else {
      got = r.error().display();
      // The accounts in the failing cases all have tokens that start with `tok-`, so this one
      // search covers them.
      EXPECT_EQ(got.find("tok-"), std::string::npos);
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(CloneCredentials, SeveralCarriesTheCandidates) {
  auto r = select_clone_credentials(plan_of({"https://github.com/a/b"}),
                                    {account("w", "github", "Work", "", "1"), account("h", "github", "Home", "", "2")},
                                    std::nullopt);
  ASSERT_FALSE(r.ok());
  // as() gives null when the error is of another kind, so the pointer is asserted before it is
  // used.
  const auto* several = r.error().as<ForgeChoiceError::Several>();
  ASSERT_NE(several, nullptr);
  EXPECT_EQ(several->origin, "https://github.com");
  ASSERT_EQ(several->candidates.size(), 2u);
  // The JSON of a candidate holds its id and label only; the account's token is not carried along.
  EXPECT_EQ(json::write(several->candidates[0].to_json()), R"({"id":"w","label":"Work"})");
  EXPECT_EQ(several->candidates[1], (ForgeCandidate{"h", "Home"}));
}

TEST(CloneCredentials, OriginsInPlanOrder) {
  // Six remotes give three origins. The empty repository and the ssh remote have none, `B.example`
  // and `b.example` are one host in lower case, and port 80 is dropped as the default of http
  // while 8080 stays and makes an origin of its own.
  EXPECT_EQ(clone_origins(plan_of({"", "https://B.example/x", "ssh://a/b", "http://a.example:80/y",
                                   "https://b.example/z", "http://a.example:8080/"})),
            (std::vector<std::string>{"https://b.example", "http://a.example", "http://a.example:8080"}));
}

}  // namespace
}  // namespace ferngrove::project
