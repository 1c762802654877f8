// git.status, git.log and git.diff against real repositories.
#include "ferngrove/project_native/git_reads.hpp"

#include <gtest/gtest.h>

#include <set>

#include "tree_fixture.hpp"

namespace ferngrove::project_native {
namespace {

using namespace reads_test;
using project::RelativeProjectPath;

// Drives git_status, git_log and git_diff against throwaway repositories built with the real git
// program. The fixture makes repo_ on branch main before each test, and git() and commit() then
// shape its history through shell commands that use home_ as the git home. The reads go through
// root(), which opens repo_ afresh on each call, so they see the state the last command left
// behind. Results are checked by value and failures by their full display text through error_of.
class GitRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_ = dir_.path() / "repo";
    fs::create_directories(repo_);
    git("init -q -b main");
  }
  // Standard error is folded into the returned text by 2>&1. An empty result from capture records
  // a failure but lets the test run on with "", so callers need no check of their own.
  std::string git(const std::string& args) {
    auto out = capture(git_env(home_.path()) + "git -C " + quote(repo_.string()) + " " + args + " 2>&1");
    EXPECT_TRUE(out) << args;
    return out.value_or("");
  }
  // The message doubles as the file's content, so a new message always gives git something to
  // commit. A given date is set for author and committer alike, because git log orders by the
  // committer date; with no date the clock decides.
  void commit(const std::string& file, const std::string& message, const std::string& date = "") {
    write_file(repo_ / file, message + "\n");
    git("add -A");
    std::string env = date.empty() ? "" : "GIT_AUTHOR_DATE=" + quote(date) + " GIT_COMMITTER_DATE=" + quote(date) + " ";
    capture(git_env(home_.path()) + env + "git -C " + quote(repo_.string()) + " commit -q -m " + quote(message));
  }
  ContainedRoot root() { return ContainedRoot::open(repo_).value(); }
  NativeResult<project::GitLogResult> log(std::optional<std::string> cursor, uint32_t limit) {
    return git_log(root(), project::GitLogRequest{cursor, limit});
  }

  TempDir home_, dir_;
  fs::path repo_;
};

std::string error_of(const auto& r) { return r.ok() ? "(ok)" : r.error().display(); }

TEST_F(GitRepo, LogPagesAndCursorErrors) {
  EXPECT_TRUE(log({}, 5)->entries.empty());  // no commits yet: an empty page
  commit("a", "one");
  // The tab checks that control characters are dropped from a summary, not replaced: the second
  // page must read "twotabbed".
  commit("b", "two\ttabbed");
  commit("c", "three");
  auto first = log({}, 1);
  ASSERT_TRUE(first.ok()) << error_of(first);
  ASSERT_EQ(first->entries.size(), 1u);
  EXPECT_EQ(first->entries[0].summary, "three");
  EXPECT_TRUE(first->truncated);
  auto second = log(first->next_cursor, 1);
  EXPECT_EQ(second->entries[0].summary, "twotabbed");
  auto all = log({}, 3);
  EXPECT_EQ(all->entries.size(), 3u);
  EXPECT_FALSE(all->truncated);
  EXPECT_FALSE(all->next_cursor);
  EXPECT_EQ(all->entries[0].commit.size(), 40u);
  EXPECT_EQ(log(all->entries[1].commit, 5)->entries.size(), 2u);  // a bare hash starts at that commit
  const std::string malformed = "invalid git_log.cursor: cursor is not a commit hash previously returned by git.log";
  // The first three cursors fail on their form: upper case digits, 39 digits instead of 40, and a
  // bad tail after a real hash. The last has the right form and fails on lookup instead, hence its
  // different message.
  EXPECT_EQ(error_of(log(std::string(40, 'A'), 1)), malformed);
  EXPECT_EQ(error_of(log(std::string(39, 'a'), 1)), malformed);
  EXPECT_EQ(error_of(log(all->entries[0].commit + "+x", 1)), malformed);
  EXPECT_EQ(error_of(log(std::string(40, 'a'), 1)),
            "invalid git_log.cursor: cursor does not name a commit in this repository");
}

// The first-not-returned hash as a cursor loses the side branch's older
// commits after a merge; the tip-and-count cursor walks one fixed history.
TEST_F(GitRepo, LogPagingOverAMergeNeitherSkipsNorRepeats) {
  // The dates interleave the two branches: base, side1, main1, side2, main2 and then the merge,
  // one day apart. Newest first, a page can therefore end on one branch while the other still has
  // older commits to show.
  commit("base", "base", "2020-01-01T00:00:00Z");
  git("checkout -q -b side");
  commit("s1", "side1", "2020-01-02T00:00:00Z");
  commit("s2", "side2", "2020-01-04T00:00:00Z");
  git("checkout -q main");
  commit("m1", "main1", "2020-01-03T00:00:00Z");
  commit("m2", "main2", "2020-01-05T00:00:00Z");
  // The merge makes a commit of its own, so it needs its date through the environment as well.
  // --no-edit keeps git from opening an editor for the message.
  capture(git_env(home_.path()) + "GIT_AUTHOR_DATE=2020-01-06T00:00:00Z GIT_COMMITTER_DATE=2020-01-06T00:00:00Z git -C " +
          quote(repo_.string()) + " merge -q --no-edit side");
  auto whole = log({}, 100);
  ASSERT_EQ(whole->entries.size(), 6u);
  std::vector<std::string> paged;
  std::optional<std::string> cursor;
  // Six commits at two a page take three rounds. The bound of ten turns a cursor that never runs
  // out into a failed comparison instead of an endless loop.
  for (int guard = 0; guard < 10; ++guard) {
    auto page = log(cursor, 2);
    ASSERT_TRUE(page.ok()) << error_of(page);
    for (auto& e : page->entries) paged.push_back(e.commit);
    if (!page->next_cursor) break;
    cursor = page->next_cursor;
  }
  std::vector<std::string> want;
  for (auto& e : whole->entries) want.push_back(e.commit);
  EXPECT_EQ(paged, want);
}

TEST_F(GitRepo, StatusEntriesBranchAndRenames) {
  commit("keep.txt", "k");
  commit("old.txt", "o");
  auto clean = git_status(root(), {false});
  ASSERT_TRUE(clean.ok()) << error_of(clean);
  EXPECT_EQ(clean->branch, "main");
  EXPECT_TRUE(clean->entries.empty());
  // One staged rename and one unstaged edit make the two entries expected without untracked files.
  // In the status pairs the first character is the index and the second the work tree, so the
  // rename is "R." and the edit ".M".
  git("mv old.txt new.txt");
  write_file(repo_ / "keep.txt", "changed\n");
  write_file(repo_ / "dir/sub/untracked", "u");
  // This file is untracked like dir/sub/untracked, yet the expected list below has no entry for
  // it.
  write_file(repo_ / "100%.txt", "u");
  auto hidden = git_status(root(), {false});
  ASSERT_EQ(hidden->entries.size(), 2u);
  auto status = git_status(root(), {true});
  std::vector<std::pair<std::string, std::string>> got;
  for (auto& e : status->entries) got.emplace_back(e.path.str(), e.status);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"keep.txt", ".M"}, {"new.txt", "R."}, {"dir/sub/untracked", "??"}}));
  git("commit -qam x");
  git("checkout -q --detach");
  EXPECT_EQ(git_status(root(), {false})->branch, "(detached)");
}

TEST_F(GitRepo, DiffWindowsAndLiteralPaths) {
  commit("big.txt", "x");
  commit("*", "star");
  auto none = git_diff(root(), {{}, false, 1000});
  EXPECT_EQ(none->text, "");
  EXPECT_FALSE(none->truncated);
  EXPECT_EQ(none->original_bytes, 0u);
  std::string body;
  // Each line holds a two-byte character, and the body comes to 63890 bytes. The diff text must
  // fit in 100 bytes while original_bytes still reports the size before the cut.
  for (int i = 0; i < 5000; ++i) body += "line \xc3\xa9 " + std::to_string(i) + "\n";
  write_file(repo_ / "big.txt", body);
  auto small = git_diff(root(), {{}, false, 100});
  ASSERT_TRUE(small.ok()) << error_of(small);
  EXPECT_LE(small->text.size(), 100u);
  EXPECT_TRUE(small->truncated);
  EXPECT_GT(*small->original_bytes, 50000u);
  // "*" names the file called "*", not every file.
  auto star = git_diff(root(), {{RelativeProjectPath::parse("*").value()}, false, 100000});
  // big.txt is modified at this point and the file called "*" is not, so an expanded pattern would
  // show up here as text.
  EXPECT_EQ(star->text, "");
  EXPECT_EQ(error_of(git_diff(root(), {{RelativeProjectPath::parse("a/.GIT/x").value()}, false, 10})),
            "git.diff denied: .git is not diffable");
  git("add big.txt");
  EXPECT_FALSE(git_diff(root(), {{}, true, 1000})->text.empty());
}

// A repository folder without .git inside a folder that is itself a work
// tree must not be answered from the enclosing repository.
TEST_F(GitRepo, ChildrenAreConfinedToTheRepositoryFolder) {
  commit("outer.txt", "outer");
  fs::path inner = repo_ / "inner";
  write_file(inner / "file", "x");
  auto r = ContainedRoot::open(inner).value();
  const std::string not_repo = "invalid git: the project is not a git repository";
  EXPECT_EQ(error_of(git_status(r, {true})), not_repo);
  EXPECT_EQ(error_of(git_diff(r, {{}, false, 100})), not_repo);
  EXPECT_EQ(error_of(git_log(r, {{}, 5})), not_repo);
}

TEST(SanitizeControls, RemovesC0DelAndC1) {
  // The literal is split after \x7f and \x85 because a hex escape swallows every hex digit that
  // follows, and c and d are hex digits. The bytes c2 85 are one C1 control in UTF-8 and go
  // together, while c3 a9 is a letter and stays.
  EXPECT_EQ(sanitize_controls("a\tb\x7f" "c\xc2\x85" "d\xc3\xa9"), "abcd\xc3\xa9");
}

}  // namespace
}  // namespace ferngrove::project_native
