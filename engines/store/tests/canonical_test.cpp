// Built-in templates, themes and workflows, and the assistant's runtime files.
#include <gtest/gtest.h>

#include "canonical/canonical.hpp"
#include "json.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace cn = fg::store::canonical;
namespace rt = fg::store::runtime;
using fg::json::Value;
// Unwraps the parse result at once, so give it only literals that are valid JSON.
Value j(const char* t) { return fg::json::parse(t).value(); }
constexpr const char* kNow = "2026-01-02T03:04:05.000Z";

TEST(Canonical, BuiltinsAreTheSameOnEveryDeviceAndUpgradeOnlyUntouched) {
  Value src = j(R"({"sourceId":"daily","name":"Daily","content":"# Today","version":2})");
  // The same source, time and last argument go in twice. The two results are compared as JSON
  // text, so a field that changed place would fail the test as surely as a changed value.
  Value one = cn::builtin(cn::kTemplates, src, kNow, "").value();
  Value two = cn::builtin(cn::kTemplates, src, kNow, "").value();
  EXPECT_EQ(fg::json::stringify(one), fg::json::stringify(two));
  const Value& c = *one.find("catalog");
  EXPECT_EQ(c.find("id")->as_string(), "note-builtin-daily");
  EXPECT_EQ(c.find("folderId")->as_string(), "folder-system-profile-6665726e67726f7665-templates-notes");
  // The body's id ends in the source's version and the note's own id does not, so the note keeps
  // one identity while each version has its own body.
  EXPECT_EQ(c.find("bodyRef")->find("id")->as_string(), "payload-note-builtin-daily-v2");
  // "Dark Mode" has capitals and a space, both outside the allowed set. The id is refused rather
  // than rewritten to fit.
  EXPECT_EQ(cn::builtinId(cn::kThemes, "Dark Mode").error(), "v2_canonical_id_invalid: sourceId is 1 to 64 of a-z, 0-9 and -");
  EXPECT_EQ(cn::referenceId(cn::kTemplates, "human", "daily").value(), "reference-template-daily");

  EXPECT_FALSE(cn::upgrade(cn::kTemplates, c, src, kNow, "").value()) << "same version";
  // The text and the version both differ from the source that built c, which is still untouched,
  // so this upgrade goes through.
  Value v3 = j(R"({"sourceId":"daily","name":"Daily","content":"# Today!","version":3})");
  EXPECT_TRUE(cn::upgrade(cn::kTemplates, c, v3, kNow, "").value());
  // The copy stops being a system record and its updatedAt moves away from kNow. From then on even
  // the newer version 3 leaves it alone.
  Value changed = c;
  changed.set("system", Value(false));
  changed.set("updatedAt", Value("2026-02-01"));
  EXPECT_FALSE(cn::upgrade(cn::kTemplates, changed, v3, kNow, "").value()) << "the user's own now";
}

TEST(Canonical, WorkflowsProvisionOncePerVersion) {
  Value files = j(R"([{"slot":"brief","title":"Brief","content":"x"}])");
  Value plan = cn::workflowProvision("weekly", 1, "Weekly", j("{}"), files, j("{}"), kNow, "human", j("[]")).value();
  ASSERT_EQ(plan.find("files")->as_array().size(), 1u);
  Value catalog = *plan.find("files")->as_array()[0].find("catalog");
  EXPECT_EQ(catalog.find("id")->as_string(), "workflow-builtin-weekly-brief");
  // The last argument of workflowProvision lists the catalog entries already held. It was empty
  // above, so a plan came back; now it holds the entry which that plan made.
  Value existing = Value::array();
  existing.push(catalog);
  // Nothing to do is a null value inside a successful result, not an error. Version 1 is already
  // held here, while version 2 over the same entry gives a plan again.
  EXPECT_TRUE(cn::workflowProvision("weekly", 1, "Weekly", j("{}"), files, j("{}"), kNow, "human", existing).value().is_null());
  EXPECT_FALSE(cn::workflowProvision("weekly", 2, "Weekly", j("{}"), files, j("{}"), kNow, "human", existing).value().is_null());
}

TEST(RuntimeFiles, SeedsWhatIsMissingAndWritesBodies) {
  Value ids = j(R"({"file-oru-runtime-system-prompt":{"body":"p1"},"file-oru-runtime-notes":{"body":"p2"},
                   "file-system-runtime-wake-guidance":{"body":"p3"}})");
  // Three runtime files have payload ids but the notes file is already held, so 3 - 1 = 2 entries
  // remain: the system prompt at index 0 and the wake guidance at index 1. The checks below rely
  // on that order.
  Value plan = rt::seedPlan(j(R"([{"id":"file-oru-runtime-notes"}])"), kNow, ids, "Be kind.").value();
  ASSERT_EQ(plan.as_array().size(), 2u);
  EXPECT_EQ(*rt::kind(*plan.as_array()[1].find("catalog")), "wake-guidance");
  EXPECT_EQ(plan.as_array()[1].find("catalog")->find("profileId")->as_string(), "ferngrove");
  // With no heading passed, the time becomes the heading. The text already ends in a newline and
  // does not get a second one.
  EXPECT_EQ(rt::oruWriteBody("# Notes\n\n", std::nullopt, "remember milk\n", kNow),
            "# Notes\n\n## 2026-01-02T03:04:05.000Z\n\nremember milk\n");
  // Here a heading is passed and takes the place of the time, and a body without a final newline
  // is given one.
  EXPECT_EQ(rt::newNoteBody("Idea", std::string_view("Why"), "because", kNow), "# Idea\n\n## Why\n\nbecause\n");
  EXPECT_TRUE(rt::seededPersona("editor"));
  EXPECT_FALSE(rt::seededPersona("nobody"));
  Value prompt = *plan.as_array()[0].find("catalog");
  // The new text travels as a payload beside the catalog entry, under the payload id supplied in
  // the last argument.
  Value reset = rt::resetSystemPrompt(prompt, "New prompt", kNow, j(R"({"body":"p9"})")).value();
  EXPECT_EQ(reset.find("payloads")->as_array()[0].find("content")->as_string(), "New prompt");
  EXPECT_EQ(rt::wakeGuidanceReference(prompt, "l1", "oru", kNow, "").value().find("targetId")->as_string(),
            "file-system-runtime-wake-guidance");
}

}  // namespace
