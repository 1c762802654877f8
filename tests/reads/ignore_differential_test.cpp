// Random trees with random ignore files, walked by us and by the two oracles:
// `git ls-files -o --exclude-standard` for .gitignore and info/exclude, and
// ripgrep for .ignore, their precedence and the path order.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

#include "ferngrove/project_native/ignore.hpp"
#include "ferngrove/project_native/walk.hpp"
#include "tree_fixture.hpp"

namespace ferngrove::project_native {
namespace {

using namespace reads_test;

// Compares the file walk and the ignore rules with git and ripgrep on generated trees, then pins
// single rules with fixed tables. A seed drives random_tree, which scatters files and ignore files
// built by random_pattern; our_walk and the outside program then list the same tree and the lists
// must agree. The name lists are short and overlap the pattern segments, so that patterns hit
// often. g_git_syntax is shared by the generators and must be set before a tree is made. On a
// mismatch the seed and describe_ignores give what is needed to study the case.
const char* const kFileNames[] = {"a", "b", "ab", "a.txt", "b.log", "c.md", ".h", "D", "x-1", "a.b.txt"};
const char* const kDirNames[] = {"a", "b", "sub", "D", ".hid", "ab"};
const char* const kSegments[] = {"a",  "b",   "ab",   "sub",  "D",     "*",   "?",     "[ab]*", "*.txt",
                                 "a*", "**",  ".h",   "*.log", "[!a]*", "c.md", "[a-c]", "x-?",
                                 // Last: ripgrep's globs have no POSIX classes, so its runs leave it out.
                                 // Last, where ripgrep and git part: ripgrep's globs have no POSIX
                                 // classes and read a "**" after a literal start as "*".
                                 "a**", "[[:upper:]]"};
// Counts the entries at the end of kSegments that ripgrep runs must not draw, here "a**" and
// "[[:upper:]]". A further entry of that kind has to go at the end too, with this count raised to
// match.
constexpr size_t kGitOnlySegments = 2;

// Whether the generated patterns may use what only git understands.
bool g_git_syntax = true;

std::string random_pattern(std::mt19937& rng) {
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  std::string p;
  if (pick(4) == 0) p += "!";
  if (pick(4) == 0) p += "/";
  size_t segments = 1 + pick(3);
  for (size_t i = 0; i < segments; ++i) {
    if (i) p += "/";
    p += kSegments[pick(std::size(kSegments) - (g_git_syntax ? 0 : kGitOnlySegments))];
  }
  if (pick(4) == 0) p += "/";
  if (pick(10) == 0) p += "   ";
  return p;
}

// Writes one to five patterns, each with a one in nine chance of a comment and of a blank line
// before it, so the parser meets lines that carry no rule.
std::string random_ignore_file(std::mt19937& rng) {
  std::string text;
  size_t lines = std::uniform_int_distribution<size_t>(1, 5)(rng);
  for (size_t i = 0; i < lines; ++i) {
    if (rng() % 9 == 0) text += "# comment\n";
    if (rng() % 9 == 0) text += "\n";
    text += random_pattern(rng) + "\n";
  }
  return text;
}

// Fills `dir` with files, folders and (when asked) ignore files.
void random_tree(std::mt19937& rng, const fs::path& dir, int depth, bool dot_ignore) {
  for (const char* name : kFileNames) {
    if (rng() % 3 == 0) write_file(dir / name, "x\n");
  }
  if (rng() % 2 == 0) write_file(dir / ".gitignore", random_ignore_file(rng));
  if (dot_ignore && rng() % 3 == 0) write_file(dir / ".ignore", random_ignore_file(rng));
  // A start depth of 3 gives the root and up to three levels of folders below it. Folders at the
  // last level still get files and ignore files, because those are written before this return.
  if (depth == 0) return;
  for (const char* name : kDirNames) {
    // The names a, b, ab and D are in both lists, so a file of that name may already stand here.
    // The folder is then left out, as creating it would fail.
    if (rng() % 3 == 0 && !fs::exists(dir / name)) {
      fs::create_directories(dir / name);
      random_tree(rng, dir / name, depth - 1, dot_ignore);
    }
  }
}

// Keeps the paths in the order the walk reports them, because the ripgrep test compares order as
// well. Callers that compare just the set sort the result themselves.
std::vector<std::string> our_walk(const fs::path& root) {
  std::vector<std::string> out;
  walk::walk_files(root, {}, [&](const std::string& rel) {
    out.push_back(rel);
    return true;
  });
  return out;
}

// The empty template keeps the machine's template files out of the repository, so info/exclude
// exists only if it is written here, in about half the runs. ASSERT_TRUE needs a void function and
// returns from this one alone, not from the calling test.
void make_repo(std::mt19937& rng, const fs::path& root, const fs::path& home, bool dot_ignore) {
  ASSERT_TRUE(capture(git_env(home) + "git init -q --template= " + quote(root.string())));
  random_tree(rng, root, 3, dot_ignore);
  if (rng() % 2 == 0) write_file(root / ".git/info/exclude", random_ignore_file(rng));
}

// Collects the text of the ignore files under root for a failure message, each below a "== path"
// line. The .git folder contributes info/exclude and is then not entered; a missing exclude file
// just reads as empty text.
std::string describe_ignores(const fs::path& root) {
  std::string out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string name = it->path().filename().string();
    if (name == ".git" && it->is_directory()) {
      std::ifstream ex(it->path() / "info/exclude");
      out += "== info/exclude\n" + std::string(std::istreambuf_iterator<char>(ex), {});
      it.disable_recursion_pending();
      continue;
    }
    if (name == ".gitignore" || name == ".ignore") {
      std::ifstream f(it->path());
      out += "== " + fs::relative(it->path(), root).string() + "\n" + std::string(std::istreambuf_iterator<char>(f), {});
    }
  }
  return out;
}

TEST(IgnoreDifferential, GitUntrackedFilesOverRandomTrees) {
  TempDir home;
  // The seed makes a failing tree repeatable. mt19937 gives the same numbers everywhere, but
  // uniform_int_distribution may differ between standard libraries, so a seed from one build can
  // make another tree elsewhere.
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed);
    TempDir repo;
    make_repo(rng, repo.path(), home.path(), false);
    // Nothing has been added to the index, so -o lists each file that is not ignored. -z separates
    // names with a zero byte and turns off git's quoting of unusual names.
    auto listed = capture(git_env(home.path()) + "git -C " + quote(repo.path().string()) +
                          " ls-files -z -o --exclude-standard");
    ASSERT_TRUE(listed) << seed;
    std::vector<std::string> want = split(*listed, '\0');
    // Both sides are sorted since this test compares which files are listed, not their order.
    std::sort(want.begin(), want.end());
    std::vector<std::string> got = our_walk(repo.path());
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got, want) << "seed " << seed << "\n" << describe_ignores(repo.path());
  }
}

TEST(IgnoreDifferential, RipgrepFilesAndOrderOverRandomTrees) {
  TempDir home;
  g_git_syntax = false;
  for (uint32_t seed = 1001; seed <= 1200; ++seed) {
    std::mt19937 rng(seed);
    TempDir repo;
    make_repo(rng, repo.path(), home.path(), true);
    // ripgrep exits with an error status when it lists no files, which a random tree can bring
    // about, so "|| true" keeps that from counting as a failed run. The bare environment and the
    // --no-ignore flags shut out rules from outside the tree.
    auto listed = capture("cd " + quote(repo.path().string()) + " && env -i PATH=/usr/bin:/bin HOME=" +
                          quote(home.path().string()) +
                          " rg --files --hidden --no-ignore-parent --no-ignore-global --sort path -0 || true");
    ASSERT_TRUE(listed) << seed;
    std::vector<std::string> want;
    // --hidden makes ripgrep list the contents of .git too, so those paths are dropped before
    // comparing. The order is left alone, as the comparison below covers it.
    for (auto& p : split(*listed, '\0')) {
      if (!walk::has_reserved_segment(p)) want.push_back(p);
    }
    ASSERT_EQ(our_walk(repo.path()), want) << "seed " << seed << "\n" << describe_ignores(repo.path());
  }
}

// A root below the top folder sees the rules of the folders above it, as
// git does from there; a subfolder git itself ignores is not compared.
TEST(IgnoreDifferential, RootBelowTheTopFolderOverRandomTrees) {
  TempDir home;
  // Seeds without a subfolder, or whose chosen folder is ignored, are skipped. Counting the rest
  // and asking for more than 20 of the 60 keeps the test from passing with hardly anything
  // compared.
  int compared = 0;
  for (uint32_t seed = 2001; seed <= 2060; ++seed) {
    std::mt19937 rng(seed);
    TempDir repo;
    make_repo(rng, repo.path(), home.path(), false);
    std::vector<fs::path> subs;
    for (auto it = fs::recursive_directory_iterator(repo.path()); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename() == ".git") {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_directory()) subs.push_back(it->path());
    }
    if (subs.empty()) continue;
    // The seed fixes the index but not the folder, because the order of a directory iterator is
    // unspecified.
    fs::path sub = subs[rng() % subs.size()];
    std::string git = git_env(home.path()) + "git -C " + quote(repo.path().string()) + " ";
    std::string rel = fs::relative(sub, repo.path()).string();
    if (capture(git + "check-ignore -q " + quote(rel + "/") + " && echo ignored")->find("ignored") != std::string::npos) continue;
    auto listed = capture(git_env(home.path()) + "git -C " + quote(sub.string()) + " ls-files -z -o --exclude-standard");
    ASSERT_TRUE(listed) << seed;
    std::vector<std::string> want = split(*listed, '\0');
    std::sort(want.begin(), want.end());
    std::vector<std::string> got = our_walk(sub);
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got, want) << "seed " << seed << " below " << rel << "\n" << describe_ignores(repo.path());
    ++compared;
  }
  EXPECT_GT(compared, 20);
}

// A linked work tree has a git directory of its own, but info/exclude lives
// in the folder its work trees share.
TEST(IgnoreDifferential, LinkedWorkTreeReadsTheSharedExclude) {
  TempDir home, dir;
  fs::path main = dir.path() / "main", linked = dir.path() / "linked";
  std::string git = git_env(home.path()) + "git -C " + quote(main.string()) + " ";
  ASSERT_TRUE(capture(git_env(home.path()) + "git init -q --template= " + quote(main.string())));
  write_file(main / "kept.txt", "x\n");
  ASSERT_TRUE(capture(git + "add kept.txt && " + git + "commit -q -m one"));
  ASSERT_TRUE(capture(git + "worktree add -q " + quote(linked.string())));
  // Written to the main repository, while the files to be ignored are created in the linked tree.
  // The rules can reach them only through the shared git folder.
  write_file(main / ".git/info/exclude", "*.log\nbuild/\n");
  for (const char* f : {"a.log", "build/out.o", "new.txt"}) write_file(linked / f, "x\n");
  // -c adds the tracked kept.txt to the untracked files that -o lists, since a walk of the folder
  // meets both.
  auto listed = capture(git_env(home.path()) + "git -C " + quote(linked.string()) +
                        " ls-files -z -c -o --exclude-standard");
  ASSERT_TRUE(listed);
  std::vector<std::string> want = split(*listed, '\0');
  std::sort(want.begin(), want.end());
  // Checks git's own answer against a fixed list first, so a setup that ignores nothing cannot
  // pass merely because both sides agree.
  EXPECT_EQ(want, (std::vector<std::string>{"kept.txt", "new.txt"}));
  std::vector<std::string> got;
  // In a linked work tree .git is a plain file, which git ls-files does not list, so it is taken
  // out before comparing.
  for (const std::string& p : our_walk(linked))
    if (p != ".git") got.push_back(p);
  EXPECT_EQ(got, want);
}

// Outside a git work tree only .ignore files count.
TEST(IgnoreDifferential, GitignoreNeedsAWorkTree) {
  TempDir dir;
  write_file(dir.path() / ".gitignore", "*.log\n");
  write_file(dir.path() / ".ignore", "*.tmp\n");
  write_file(dir.path() / "a.log", "");
  write_file(dir.path() / "a.tmp", "");
  // a.log stays although .gitignore names *.log, and a.tmp goes because of .ignore. The ignore
  // files themselves are listed like other files.
  EXPECT_EQ(our_walk(dir.path()), (std::vector<std::string>{".gitignore", ".ignore", "a.log"}));
}

TEST(Wildmatch, Table) {
  struct Case { const char* pattern; const char* text; bool match; };
  const Case cases[] = {
      {"*.txt", "a.txt", true},     {"*.txt", "d/a.txt", false},  {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},  {"**/b", "x/b", true},        {"**/b", "b", true},
      {"a/**", "a/x/y", true},      {"a/**", "a", false},         {"a**b", "axb", true},
      {"a**b", "a/b", false},       {"[a-c]", "b", true},         {"[!a-c]", "b", false},
      {"[^a]", "b", true},          {"[]]", "]", true},           {"[[:digit:]]x", "7x", true},
      {"\\*", "*", true},           {"\\*", "a", false},          {"?", "/", false},
      {"[/]", "/", false},          {"a?c", "abc", true},         {"[[:bogus:]]", "b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ignore::wildmatch(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

// Patterns with a slash compare their literal start first, as git does, so a
// "**" right after it spans folders; wildmatch alone keeps it within one.
TEST(IgnoreFile, DoubleStarAfterALiteralStart) {
  struct Case { const char* pattern; const char* path; bool ignored; };
  const Case cases[] = {
      {"a**/b", "ab/c/b", true},  {"a**/b", "a/b", true},     {"a**/b", "x/ab/b", false},
      {"src/x**", "src/xy/z", true}, {"src/x**", "src/y", false}, {"a/**b", "a/x/yb", false},
      {"*a**/b", "xa/c/b", false},
  };
  for (const auto& c : cases) {
    auto file = ignore::IgnoreFile::parse(c.pattern);
    EXPECT_EQ(file.match(c.path, false) == ignore::Verdict::Ignore, c.ignored) << c.pattern << " " << c.path;
  }
}

TEST(WalkOrder, SegmentBySegment) {
  // A plain string comparison would put a.txt first, since "." sorts before "/". Comparing by
  // segment sets a against a.txt, and the shorter one wins.
  EXPECT_TRUE(walk::path_less("a/b", "a.txt"));
  EXPECT_TRUE(walk::path_less("B", "a"));
  EXPECT_TRUE(walk::path_less("a", "a/b"));
  EXPECT_FALSE(walk::path_less("a", "a"));
  // A segment counts when the whole of it is .git in any letter case, so .github and .gitignore
  // are not reserved.
  EXPECT_TRUE(walk::has_reserved_segment("src/.Git/x"));
  EXPECT_TRUE(walk::has_reserved_segment(".GIT"));
  EXPECT_FALSE(walk::has_reserved_segment(".github/workflows"));
  EXPECT_FALSE(walk::has_reserved_segment(".gitignore"));
}

}  // namespace
}  // namespace ferngrove::project_native
