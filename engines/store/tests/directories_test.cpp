// System folders and folder references.
#include <gtest/gtest.h>

#include "directories/directories.hpp"
#include "json.hpp"

namespace {

namespace dir = fg::store::directories;
using fg::json::Value;
constexpr const char* kNow = "2026-01-02T03:04:05.000Z";

TEST(Directories, SystemFoldersHaveFixedIdentitiesAndAreRepaired) {
  // The checks go by position, so the order of the returned folders matters: the home folder comes
  // first, and the notes folder inside templates is at index 2.
  Value all = dir::systemDirectories("human", kNow).value();
  EXPECT_EQ(all.as_array()[0].find("id")->as_string(), "folder-system-home");
  EXPECT_EQ(all.as_array()[2].find("parentId")->as_string(), "folder-system-templates");
  Value oru = dir::systemDirectories("oru", kNow).value();
  // Folders of the oru profile carry an extra profile segment in their id, which the human
  // profile's folders do not have, so the two sets cannot collide.
  EXPECT_EQ(oru.as_array()[1].find("id")->as_string(), "folder-system-profile-6f7275-templates");
  EXPECT_EQ(*dir::role(oru.as_array()[1], "oru"), "templates");
  // A system folder has a role only within its own profile. Asked about under another one, it has
  // none.
  EXPECT_FALSE(dir::role(oru.as_array()[1], "human"));

  const Value& notes = all.as_array()[2];
  // The held folder already matches the wanted one, so there is nothing to write. The new time
  // alone is no reason for a change.
  EXPECT_FALSE(dir::prepare(notes, "human", notes, "later").value()) << "already as it should be";
  Value renamed = notes;
  // Two fields differ from the wanted folder but only one is repaired. The name goes back to
  // "Notes", while the sort order of 9 is kept.
  renamed.set("name", Value("Mine"));
  renamed.set("sortOrder", Value(int64_t(9)));
  auto fixed = dir::prepare(renamed, "human", notes, "later").value();
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->find("name")->as_string(), "Notes");
  EXPECT_EQ(fg::json::stringify(*fixed->find("sortOrder")), "9") << "the user's order stays";
  // With null as the held folder, the wanted one is looked up by its directory key, and an unknown
  // key is an error.
  EXPECT_EQ(dir::prepare(Value(), "human", fg::json::parse(R"({"directory":"attic"})").value(), kNow).error(),
            "v2_directory_unknown: attic");
}

TEST(Directories, ReferencesResolveThroughChainsAndRefuseCycles) {
  // The chain is ra to rb to f1, where f1 is the real folder. Resolving ra therefore has to pass
  // through a second reference.
  Value a = dir::referenceCreate("ra", "rb", "A", std::nullopt, "human", std::string("Ada"), kNow).value();
  Value b = dir::referenceCreate("rb", "f1", "B", std::nullopt, "human", std::nullopt, kNow).value();
  Value folders = fg::json::parse(R"([{"id":"f1","name":"Shared"}])").value();
  folders.push(a);
  folders.push(b);
  EXPECT_EQ(dir::referenceResolve(a, folders, "human", kNow, 0).value().find("id")->as_string(), "f1");
  Value loop = dir::referenceCreate("rc", "ra", "C", std::nullopt, "human", std::nullopt, kNow).value();
  // A copy that keeps the id ra but now points to rc, closing the ring rc to ra to rc.
  Value toLoop = a;
  toLoop.set("targetId", Value("rc"));
  folders.push(loop);
  // The list now has two entries with the id ra. Through the older one rc would still reach f1, so
  // the expected cycle shows that the later entry counts.
  folders.push(toLoop);
  EXPECT_EQ(dir::referenceResolve(loop, folders, "human", kNow, 0).error(), "v2_directory_reference_cycle");
  // With an empty list the first step already fails, because rb cannot be found.
  EXPECT_EQ(dir::referenceResolve(a, fg::json::parse("[]").value(), "human", kNow, 0).error(),
            "v2_directory_reference_target_missing");
  // The reference ra is already called "A" in this list.
  EXPECT_EQ(dir::referenceRename(b, "A", "human", kNow, folders).error(), "v2_directory_reference_name_taken");
  EXPECT_EQ(dir::referenceUnlink(b, "oru", kNow).error(), "v2_directory_reference_profile_mismatch");
  // An unlinked reference no longer parses as one, so code that goes through referenceParse stops
  // seeing it.
  EXPECT_FALSE(dir::referenceParse(dir::referenceUnlink(b, "human", kNow).value()));
  EXPECT_EQ(dir::referenceParse(a)->find("ownerName")->as_string(), "Ada");
}

}  // namespace
