/*
 * Checks the rules for repository aliases, workspace folder names and branch names, plus the
 * Unicode trimming helper. Parsing accepts or refuses a text as it stands, whereas slugify and
 * derive turn free text into a valid name, with a fixed fallback when nothing usable is left.
 * with_ordinal then appends a number to an existing name and shortens the name when the two
 * together would be too long.
 */
#include <gtest/gtest.h>

#include "ferngrove/project/names.hpp"

namespace fp = ferngrove::project;

namespace {

// Works for any result type with ok() and a displayable error; "" stands for success.
template <class R>
std::string failure(const R& r) {
  return r.ok() ? "" : r.error().display();
}

TEST(Slug, AliasAndFolderRule) {
  const std::string alias_msg = "invalid repository alias: must be 1 to 64 lowercase letters, digits and single hyphens";
  // The limit is tried from both sides: 64 characters pass here and 65 fail in the next loop.
  for (std::string ok : {std::string("a"), std::string("two-words"), std::string("a1b2"), std::string(64, 'x')}) {
    EXPECT_EQ(failure(fp::RepositoryAlias::parse(ok)), "") << ok;
  }
  for (std::string bad : {std::string(""), std::string(65, 'x'), std::string("-a"), std::string("a-"),
                          std::string("a--b"), std::string("Abc"), std::string("a_b"), std::string("a.b"),
                          std::string("a b"), std::string("caf\xC3\xA9")}) {
    EXPECT_EQ(failure(fp::RepositoryAlias::parse(bad)), alias_msg) << bad;
  }
  // Folder names give the same rule text under their own label.
  EXPECT_EQ(failure(fp::WorkspaceFolderName::parse("Bad")),
            "invalid workspace folder: must be 1 to 64 lowercase letters, digits and single hyphens");
}

TEST(Slug, Slugify) {
  struct Case {
    std::string text;
    size_t max;
    std::string slug;
  };
  // Each run of other characters becomes one hyphen, and none is kept at either end. Cutting comes
  // before the last trim: sixty letters plus " b" give a 62-byte slug, the cut at 61 leaves a
  // hyphen at the end, and dropping it leaves 60.
  const Case cases[] = {
      {"My App", 61, "my-app"},
      {"  --Hello,   World!! ", 61, "hello-world"},
      {"caf\xC3\xA9t" "eria", 61, "caf-teria"},  // an accented letter splits the word
      {"!!!", 61, ""},
      {"\xC3\xA9\xC3\xA8", 61, ""},
      {std::string(70, 'A'), 61, std::string(61, 'a')},
      {std::string(60, 'a') + " b", 61, std::string(60, 'a')},
      {"a_b-c", 61, "a-b-c"},
      {"abc", 2, "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(fp::slugify(c.text, c.max), c.slug) << c.text;
  // Without a maximum, a text of 300 characters is not cut.
  EXPECT_EQ(fp::slugify(std::string(300, 'a')).size(), 300u);
}

TEST(Slug, DeriveFallbacks) {
  EXPECT_EQ(fp::RepositoryAlias::derive("My App").str(), "my-app");
  EXPECT_EQ(fp::RepositoryAlias::derive("\xE6\x97\xA5\xE6\x9C\xAC").str(), "repo");
  EXPECT_EQ(fp::WorkspaceFolderName::derive("...").str(), "project");
  // Derived folder names stop at 61 bytes, which leaves room for a suffix such as "-10" within the
  // 64 allowed.
  EXPECT_EQ(fp::WorkspaceFolderName::derive(std::string(80, 'q')).str(), std::string(61, 'q'));
}

TEST(Slug, WithOrdinal) {
  auto name = [](std::string s) { return fp::WorkspaceFolderName::parse(std::move(s)).value(); };
  EXPECT_EQ(fp::WorkspaceFolderName::with_ordinal(name("project"), 2).str(), "project-2");
  EXPECT_EQ(fp::WorkspaceFolderName::with_ordinal(name("project"), 0).str(), "project-0");
  // A name of full length has to give way: "-10" takes three bytes, so 61 of the 64 are kept.
  std::string long_name = std::string(64, 'a');
  EXPECT_EQ(fp::WorkspaceFolderName::with_ordinal(name(long_name), 10).str(), std::string(61, 'a') + "-10");
  // The 61st byte is a hyphen: dropped, so the result is 63 bytes.
  std::string hyphen_at_cut = std::string(60, 'a') + "-bbb";
  auto cut = fp::WorkspaceFolderName::with_ordinal(name(hyphen_at_cut), 10);
  EXPECT_EQ(cut.str(), std::string(60, 'a') + "-10");
  EXPECT_EQ(fp::WorkspaceFolderName::with_ordinal(name("x"), 4294967295u).str(), "x-4294967295");
  // The largest ordinal needs an eleven-byte suffix. Here the result just has to remain a slug.
  EXPECT_TRUE(fp::is_slug(fp::WorkspaceFolderName::with_ordinal(name(long_name), 4294967295u).str()));
}

TEST(Branch, RulesInOrder) {
  struct Case {
    std::string text, message;
  };
  const std::string at = "must not be '@' or contain '@{', '..' or '//'";
  const std::string spaces = "must not contain spaces or any of ~ ^ : ? * [ \\";
  const std::string slash = "must not start or end with '/' or end with '.'";
  const std::string part = "no part may start with '.' or end with '.lock'";
  // A text that breaks several rules gets the message of the first: "-x y" also has a space. The
  // `.lock` rule applies to each part between slashes and to whole endings, so "a.locked" passes.
  // Some literals are split before "b" because it is a hex digit and would join the escape. The
  // NUL case gives its length, as the string would otherwise end at the NUL.
  const Case cases[] = {
      {"main", ""},
      {"feature/login", ""},
      {"v1.2", ""},
      {"user@host", ""},
      {"Caf\xC3\xA9", ""},
      {"fix/a.locked", ""},
      {"-x y", "must not start with a hyphen"},
      {"@", at},
      {"a@{1}", at},
      {"a..b", at},
      {"a//b", at},
      {"a b", spaces},
      {"a\xC2\xA0" "b", spaces},      // no-break space
      {"a\xE3\x80\x80" "b", spaces},  // ideographic space
      {"a~b", spaces},
      {"a^b", spaces},
      {"a:b", spaces},
      {"a?b", spaces},
      {"a*b", spaces},
      {"a[b", spaces},
      {"a\\b", spaces},
      {"/a", slash},
      {"a/", slash},
      {"a.", slash},
      {".a", part},
      {"a/.b", part},
      {"a.lock/b", part},
      {"b/a.lock", part},
      {std::string(255, 'a'), ""},
      {std::string(256, 'a'), "must contain between 1 and 255 UTF-8 bytes"},
      {"", "must contain between 1 and 255 UTF-8 bytes"},
      {"a\tb", "control characters are forbidden"},
      {std::string("a\0b", 3), "NUL characters are forbidden"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure(fp::BranchName::parse(c.text)), c.message.empty() ? "" : "invalid branch: " + c.message)
        << c.text;
  }
}

TEST(WhiteSpace, TrimUnicode) {
  // Ideographic and no-break spaces are trimmed along with ASCII white space, while the space
  // between the words stays.
  EXPECT_EQ(fp::trim_unicode_white_space(" \t\xE3\x80\x80 x y\xC2\xA0\n"), "x y");
  EXPECT_EQ(fp::trim_unicode_white_space("\xC2\xA0\xE2\x80\x83"), "");
  EXPECT_EQ(fp::trim_unicode_white_space("abc"), "abc");
}

}  // namespace
