/*
 * Checks the wording of errors, the cutting of UTF-8 text, the removal of a tree and the creation
 * of a projects directory. The tests share no state. Those that touch the disk work below a fresh
 * mkdtemp folder and delete it in their last step.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ferngrove/project_native/error.hpp"
#include "ferngrove/project_native/fs_ops.hpp"

namespace fs = std::filesystem;
using namespace ferngrove::project_native;

TEST(NativeError, DisplayTexts) {
  EXPECT_EQ(NativeError::invalid("project", "no such thing").display(), "invalid project: no such thing");
  EXPECT_EQ(NativeError::denied("read", "policy says no").display(), "read denied: policy says no");
  EXPECT_EQ(NativeError::containment("outside").display(), "path containment violation: outside");
  EXPECT_EQ(NativeError::io("read workspace.toml", std::make_error_code(std::errc::permission_denied)).display(),
            "read workspace.toml: Permission denied");
}

// In "h\xc3\xa9llo" the second character fills bytes 1 and 2. A limit of 2 would split it, so only
// "h" stays; a limit of 3 takes it whole.
TEST(TruncateUtf8, CutsAtCharacterBoundaries) {
  struct Case {
    std::string text;
    size_t max;
    std::string kept;
    bool cut;
  } cases[] = {
      {"h\xc3\xa9llo", 2, "h", true},
      {"abc", 3, "abc", false},
      {"\xe2\x82\xac", 2, "", true},
      {"h\xc3\xa9llo", 3, "h\xc3\xa9", true},
      {"", 0, "", false},
  };
  for (const auto& c : cases) {
    auto [kept, cut] = truncate_utf8(c.text, c.max);
    EXPECT_EQ(kept, c.kept) << c.text;
    EXPECT_EQ(cut, c.cut) << c.text;
  }
}

TEST(RemoveTree, RemovesWithoutFollowingLinks) {
  // mkdtemp writes the final name over the X characters, so it needs this modifiable string.
  std::string t = (fs::temp_directory_path() / "fg-rm-XXXXXX").string();
  fs::path root = mkdtemp(t.data());
  fs::path outside = root / "outside";
  fs::create_directories(outside / "keep");
  std::ofstream(outside / "keep" / "file") << "precious";
  fs::path tree = root / "tree";
  fs::create_directories(tree / "a" / "b");
  std::ofstream(tree / "a" / "b" / "f") << "x";
  fs::create_directory_symlink(outside, tree / "a" / "link");
  fs::create_symlink(outside / "keep" / "file", tree / "filelink");
  // A fifo would block a plain open for reading, so the removal must cope with it without waiting
  // for a writer.
  mkfifo((tree / "fifo").c_str(), 0600);
  // False means no error was returned.
  EXPECT_FALSE(remove_tree(tree));
  // symlink_status also notices a dangling link, which exists(tree) would miss.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_TRUE(fs::exists(outside / "keep" / "file"));
  // Removing something that is not there counts as success.
  EXPECT_FALSE(remove_tree(root / "absent"));
  // A link given as the tree itself is removed as a link.
  fs::create_directory_symlink(outside, root / "top-link");
  EXPECT_FALSE(remove_tree(root / "top-link"));
  EXPECT_TRUE(fs::exists(outside / "keep" / "file"));
  fs::remove_all(root);
}

TEST(ProjectsDir, CreatedOwnerOnlyExistingKeepsItsMode) {
  std::string t = (fs::temp_directory_path() / "fg-pd-XXXXXX").string();
  fs::path root = mkdtemp(t.data());
  // With the umask cleared, the 0700 seen below must come from the function and not from the
  // environment of the test.
  mode_t old = umask(0);
  auto r = ensure_projects_dir(root / "a" / "b" / "projects");
  umask(old);
  ASSERT_TRUE(r.ok());
  struct stat st {};
  stat((root / "a" / "b" / "projects").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  fs::create_directory(root / "existing");
  chmod((root / "existing").c_str(), 0751);
  ASSERT_TRUE(ensure_projects_dir(root / "existing").ok());
  stat((root / "existing").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  std::ofstream(root / "file") << "x";
  // A plain file stands where a parent directory is needed. Only the start of the text is
  // compared, since the rest comes from the system.
  EXPECT_EQ(ensure_projects_dir(root / "file" / "projects").error().display().rfind("create the projects directory: ", 0),
            0u);
  fs::remove_all(root);
}
