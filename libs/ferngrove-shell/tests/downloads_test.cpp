/*
 * Tests where a download is saved and under which name: the choice of folder, the cleaning of
 * suggested names, the reserving of a free name, and which blob URIs count as the app's own. The
 * environment is passed in as a function and files go into a temporary folder per test, so the
 * user's real settings and downloads play no part.
 */
#include "downloads.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "navigation.hpp"

namespace downloads = ferngrove::shell::downloads;
namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the chosen name over the X's, so it needs a mutable buffer.
    std::string t = (fs::temp_directory_path() / "fg-downloads-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

downloads::Env env_of(std::map<std::string, std::string> vars) {
  // The map is captured by value, so the returned function stays valid after env_of returns. A
  // missing name gives nullopt, not an empty string.
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(Downloads, FolderFollowsTheXdgRules) {
  TempDir t;
  const fs::path home = t.path / "home";
  // The comment line, the indentation and $HOME are there to be coped with: the parser has to skip
  // the first two and expand the third.
  write(home / ".config/user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                         "  XDG_DOWNLOAD_DIR=\"$HOME/Fichiers reçus\"\n");
  write(t.path / "cfg/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/drop\"\n");
  // With this config folder the expected answer is home / "Downloads", not the folder named in
  // home's .config: XDG_CONFIG_HOME replaces .config rather than being tried before it.
  write(t.path / "odd/user-dirs.dirs", "XDG_DOWNLOAD_DIR=relative/path\n");
  struct Case {
    std::map<std::string, std::string> env;
    fs::path want;
  };
  const Case cases[] = {
      {{{"HOME", home}, {"XDG_DOWNLOAD_DIR", "/tmp/direct"}}, "/tmp/direct"},
      // A relative value is no folder: the next rule decides.
      {{{"HOME", home}, {"XDG_DOWNLOAD_DIR", "rel"}}, home / "Fichiers reçus"},
      {{{"HOME", home}}, home / "Fichiers reçus"},
      {{{"HOME", home}, {"XDG_CONFIG_HOME", t.path / "cfg"}}, "/srv/drop"},
      {{{"HOME", home}, {"XDG_CONFIG_HOME", t.path / "odd"}}, home / "Downloads"},
      {{{"HOME", t.path / "nobody"}}, t.path / "nobody/Downloads"},
  };
  for (const Case& c : cases) {
    auto got = downloads::download_folder(env_of(c.env));
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(Downloads, SuggestedNamesBecomeOneSafeFileName) {
  // Only the part after the last slash or backslash counts, leading dots and outer spaces go, and
  // a line break becomes a dash. "..." has nothing left after that, so it gets the same fallback
  // as an empty name.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"notes.md", "notes.md"},
      {"../../.bashrc", "bashrc"},
      {"a/b\\c.txt", "c.txt"},
      {"line\nbreak.csv", "line-break.csv"},
      {"...", "download"},
      {"", "download"},
      {"  spaced .ics  ", "spaced .ics"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(downloads::safe_file_name(in), want) << in;
  // Long names are cut on a character boundary.
  std::string long_name;
  // "é" takes two bytes in UTF-8, so the name has 300 bytes against a limit of 200; an odd size
  // after the cut would mean half a character.
  for (int i = 0; i < 150; ++i) long_name += "é";
  std::string cut = downloads::safe_file_name(long_name);
  EXPECT_LE(cut.size(), 200u);
  EXPECT_EQ(cut.size() % 2, 0u);
}

TEST(Downloads, ReserveTakesTheFirstFreeNameAndNeverReusesOne) {
  TempDir t;
  const fs::path folder = t.path / "made/on/demand";
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto p = downloads::reserve(folder, "tasks.csv");
    ASSERT_TRUE(p.ok()) << p.error();
    // The file has to exist already, empty or not: its presence on disk is what makes the next
    // call move on to "tasks (2).csv".
    EXPECT_TRUE(fs::exists(*p));
    names.push_back(p->filename());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"tasks.csv", "tasks (2).csv", "tasks (3).csv"}));
  // Without an extension the number goes at the very end of the name.
  auto bare = downloads::reserve(folder, "README");
  ASSERT_TRUE(bare.ok());
  auto again = downloads::reserve(folder, "README");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->filename(), "README (2)");
}

TEST(Downloads, ReserveReportsAFolderItCannotMake) {
  // A file where the folder should be stops root as well as anyone.
  TempDir t;
  write(t.path / "Downloads", "not a folder");
  auto p = downloads::reserve(t.path / "Downloads", "a.md");
  ASSERT_FALSE(p.ok());
  EXPECT_NE(p.error().find("cannot create the download folder"), std::string::npos) << p.error();
}

TEST(Downloads, OnlyBlobsOfTheAppAreSaved) {
  EXPECT_TRUE(ferngrove::shell::is_app_blob_uri("blob:fgapp://localhost/6d1c0e6e-1d1f-4d5c-9a53-0d1c2f9b8f11"));
  EXPECT_FALSE(ferngrove::shell::is_app_blob_uri("blob:https://example.com/6d1c"));
  EXPECT_FALSE(ferngrove::shell::is_app_blob_uri("fgapp://localhost/x"));
  EXPECT_FALSE(ferngrove::shell::is_app_blob_uri("blob:fgapp://localhost.evil/x"));
}

}  // namespace
