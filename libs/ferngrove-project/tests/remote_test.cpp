/*
 * Checks which repository URLs are accepted as remotes, how they are held, and what origin and
 * alias come out of them. Tables pair each text with an exact outcome, and a helper folds success
 * and failure into one string so that both fit the same column. SanitizedRemote::parse is the
 * gate: remote_origin and RepositoryAlias::from_remote take the value it yields, whereas
 * http_origin takes raw text and so is also tried on input that the gate refuses.
 */
#include <gtest/gtest.h>

#include "ferngrove/project/names.hpp"
#include "ferngrove/project/remote.hpp"

namespace fp = ferngrove::project;

namespace {

// Returns the error's display text, or an empty string when the remote is accepted, so an expected
// "" in the tests below means success.
std::string remote_failure(const std::string& text) {
  auto r = fp::SanitizedRemote::parse(text);
  return r.ok() ? "" : r.error().display();
}

TEST(Remote, RulesInOrder) {
  struct Case {
    // The message is held without the "invalid repository.remote: " prefix, which the loop adds;
    // an empty message means the remote is accepted.
    std::string text, message;
  };
  const std::string bounds = "must contain between 1 and 2048 UTF-8 bytes";
  const Case cases[] = {
      {"https://git.example.org/team/repo.git", ""},
      {"http://git.example.org:8080/repo", ""},
      {"ssh://git.example.org:2222/repo.git", ""},
      {"git://git.example.org/repo", ""},
      {"https://git.example.org", ""},
      {"", bounds},
      {"https://e.org/" + std::string(2049 - 14, 'a'), bounds},
      {std::string("https://e.org/\0", 15), "NUL characters are forbidden"},
      {"https://e.org/a\nb", "control characters are forbidden"},
      {"ftp://example.com/x", "only https, http, ssh, and git URLs are supported"},
      {"file:///tmp/repo", "only https, http, ssh, and git URLs are supported"},
      {"git@github.com:team/repo.git", "invalid URL: "},  // scp-like, not a URL
      {"ssh://user@git.example.org/repo", "userinfo and credentials are forbidden"},
      {"https://:secret@git.example.org/repo", "userinfo and credentials are forbidden"},
      {"https://git.example.org/repo?", "query strings and fragments are forbidden"},
      {"https://git.example.org/repo#", "query strings and fragments are forbidden"},
      {"ssh:/repo", "a network host is required"},
  };
  for (const Case& c : cases) {
    std::string got = remote_failure(c.text);
    std::string want = c.message.empty() ? "" : "invalid repository.remote: " + c.message;
    // The text after "invalid URL: " is the URL parser's own, so this case checks the prefix and
    // that some detail follows it, not the exact wording.
    if (c.message == "invalid URL: ") {
      EXPECT_EQ(got.rfind(want, 0), 0u) << c.text << " -> " << got;
      EXPECT_GT(got.size(), want.size());
    } else {
      EXPECT_EQ(got, want) << c.text;
    }
  }
  // Exactly 2048 bytes is still accepted, which with the 2049-byte case above pins the limit as
  // inclusive.
  EXPECT_EQ(remote_failure("https://e.org/" + std::string(2048 - 14, 'a')), "");
}

// The WHATWG parser reads "\" as "/" in http(s) URLs while git and curl do
// not: this remote would be checked against github.com and cloned, with the
// forge token of github.com, from evil.com.
TEST(Remote, TextsGitWouldReadDifferentlyAreRefused) {
  // The C++ escape yields a single backslash in the text.
  EXPECT_EQ(remote_failure("https://github.com\\@evil.com/x"),
            "invalid repository.remote: backslashes are forbidden");
  EXPECT_EQ(remote_failure("https://github.com/a\\b"), "invalid repository.remote: backslashes are forbidden");
  // git passes the host to ssh as a command-line argument, where a leading '-' would be read as an
  // option instead of a host name.
  EXPECT_EQ(remote_failure("ssh://-oProxyCommand=touch%20x/repo"),
            "invalid repository.remote: the host must not begin with '-'");
  // The parser strips outer spaces; git would not.
  EXPECT_EQ(remote_failure(" https://github.com/x"),
            "invalid repository.remote: must not begin or end with white space");
}

// git finds its transport by the scheme's exact text and cannot clone
// "HTTPS://..."; the scheme is held in lower case, the rest as given.
TEST(Remote, SchemeHeldInLowerCase) {
  auto r = fp::SanitizedRemote::parse("HTTPS://Git.Example.org/Team/Repo.git");
  ASSERT_TRUE(r.ok());
  // Just the scheme changes here: the capitals in the host and the path survive in str(), while
  // the origin below has its host in lower case.
  EXPECT_EQ(r.value().str(), "https://Git.Example.org/Team/Repo.git");
  EXPECT_EQ(fp::remote_origin(r.value()), std::optional<std::string>("https://git.example.org"));
}

TEST(Remote, HttpOrigin) {
  struct Case {
    std::string text;
    std::optional<std::string> origin;
  };
  // A port is dropped when it is the scheme's default (443 for https, 80 for http) and kept
  // otherwise, so 8443 stays. User info, path, query and fragment do not reach the origin, and a
  // non-ASCII host comes out in its punycode form. The "b\xC3\xBC" literal is split because the
  // following "c" would otherwise be taken as another hex digit. Other schemes and texts that are
  // not URLs give nullopt.
  const Case cases[] = {
      {"https://git.example.org:443/a", "https://git.example.org"},
      {"https://git.example.org:8443/a", "https://git.example.org:8443"},
      {"http://git.example.org:80/a", "http://git.example.org"},
      {"https://user:pw@Git.Example.ORG/a/b?q=1#f", "https://git.example.org"},
      {"http://[::1]:3000/", "http://[::1]:3000"},
      {"https://b\xC3\xBC" "cher.example/x", "https://xn--bcher-kva.example"},
      {"ssh://git.example.org/a", std::nullopt},
      {"git://git.example.org/a", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(fp::http_origin(c.text), c.origin) << c.text;
}

TEST(Remote, AliasFromRemote) {
  struct Case {
    std::string remote, alias;
  };
  // The last path segment loses a lower-case ".git" and is then made a slug: "My.Repo.git" becomes
  // "My.Repo" and then "my-repo", while "Repo.GIT" keeps its suffix as "repo-git". A trailing
  // slash is ignored, and "repo" stands in when no name is left. Percent escapes are not decoded,
  // so in "a%20b" just the "%" turns into a dash.
  const Case cases[] = {
      {"https://git.example.org/team/My.Repo.git", "my-repo"},
      {"https://git.example.org/team/Repo.GIT", "repo-git"},
      {"https://git.example.org/team/widgets/", "widgets"},
      {"https://git.example.org", "repo"},
      {"https://git.example.org/team/.git", "repo"},
      {"ssh://git.example.org:2222/srv/tools.git", "tools"},
      {"https://git.example.org/a%20b.git", "a-20b"},
  };
  for (const Case& c : cases) {
    auto r = fp::SanitizedRemote::parse(c.remote);
    // Stops the test before value() is taken from a remote that failed to parse.
    ASSERT_TRUE(r.ok()) << c.remote;
    EXPECT_EQ(fp::RepositoryAlias::from_remote(r.value()).str(), c.alias) << c.remote;
  }
}

}  // namespace
