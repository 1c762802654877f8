// The discovery family: one subscription per feed, items keyed by what
// makes them the same item, entities decoded once, only web links kept,
// the schedule's two forms, prune plans and item queries.
#include <gtest/gtest.h>

#include "discovery/discovery.hpp"
#include "json.hpp"
#include "json_text.hpp"

namespace {

namespace dv = fg::store::discovery;
using fg::json::Value;
using store_test::j;
using store_test::kNow;
using store_test::s;

// Unwraps a result. A failure is recorded with its error and a null value is returned, so the test
// runs on.
Value ok(fg::wasm::Result<Value> r) {
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? r.value() : Value();
}
// Gives the field as JSON text, so a string comes back with its quotes. That keeps three cases
// apart: the string "null" in quotes, a null value as null, and a missing field as absent.
std::string field(const Value& v, const char* k) {
  const Value* f = v.find(k);
  return f ? s(*f) : "absent";
}

TEST(Discovery, EntitiesDecodedOnce) {
  // Decoding is a single pass: "&amp;lt;" becomes "&lt;" and stops there. Unknown names, a missing
  // semicolon and bad or missing digits leave the text as it was. Zero, 0x110000 (one past the
  // last code point) and the surrogate 0xD800 become the replacement character U+FFFD.
  struct Case { const char* in; const char* out; } cases[] = {
      {"Tom &amp; Jerry", "Tom & Jerry"},
      {"&amp;lt;b&amp;gt;", "&lt;b&gt;"},
      {"A &#x2014; B &#8212; C", "A \u2014 B \u2014 C"},
      {"&ldquo;Hi&rdquo; &lsquo;x&rsquo; &hellip; &ndash; &nbsp;|", "\u201cHi\u201d \u2018x\u2019 \u2026 \u2013 \u00a0|"},
      {"&quot;&apos;&lt;&gt;", "\"'<>"},
      {"&unknown; &amp &#xZZ; &#;", "&unknown; &amp &#xZZ; &#;"},
      {"&#0; &#x110000; &#xD800;", "\ufffd \ufffd \ufffd"},
  };
  for (const auto& c : cases) EXPECT_EQ(dv::decodeEntities(c.in), c.out) << c.in;
}

TEST(Discovery, WebUrlsOnly) {
  // An empty output means refused. Accepted links are trimmed but otherwise kept as typed,
  // capitals included. Besides other schemes, a missing host, a user name before the host, and
  // blanks or line breaks inside the link are refused. The last row could otherwise break out of a
  // Markdown link.
  struct Case { const char* in; const char* out; } cases[] = {
      {"https://example.com/a?b=1#c", "https://example.com/a?b=1#c"},
      {" HTTP://Example.com ", "HTTP://Example.com"},
      {"javascript:alert(1)", ""},
      {"data:text/html,hi", ""},
      {"ftp://example.com/x", ""},
      {"https://", ""},
      {"https://user@example.com/", ""},
      {"https://example.com/a b", ""},
      {"https://example.com/a)\n[x](y", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(dv::webUrl(c.in), c.out) << c.in;
}

TEST(Discovery, SameFeedFollowedTwiceIsOneSubscription) {
  // This address differs from the next only in the capitals of its host, the port 443 that https
  // implies, and the fragment. None of these count towards the id, and neither does the title.
  Value a = ok(dv::putSubscription(Value(), j(R"({"kind":"podcast","title":"Night &amp; Day","feedUrl":"https://Feeds.Example.com:443/show.xml#top"})"), kNow));
  Value b = ok(dv::putSubscription(Value(), j(R"({"kind":"podcast","title":"Night and Day","feedUrl":"https://feeds.example.com/show.xml"})"), kNow));
  EXPECT_EQ(field(a, "id"), field(b, "id"));
  EXPECT_EQ(field(a, "title"), R"("Night & Day")");
  // A podcast shows up under listen as well as today, while the rss subscription below gets today
  // only.
  EXPECT_EQ(field(a, "surfaces"), R"(["today","listen"])");
  EXPECT_EQ(field(a, "pinned"), "false");
  // Another kind of the same address is another subscription.
  Value c = ok(dv::putSubscription(Value(), j(R"({"kind":"rss","title":"X","feedUrl":"https://feeds.example.com/show.xml"})"), kNow));
  EXPECT_NE(field(a, "id"), field(c, "id"));
  EXPECT_EQ(field(c, "surfaces"), R"(["today"])");

  // Following again over the stored one keeps it (pinned, created) and revives it.
  Value stored = a;
  // Sets up a subscription that was pinned and later removed, to see which of the two marks
  // survives following it again.
  stored.set("pinned", Value(true));
  stored.set("deleted", Value(true));
  // The input says nothing about pinning, so the stored mark stays. The deleted mark is cleared,
  // and the later time passed here does not replace createdAt.
  Value again = ok(dv::putSubscription(stored, j(R"({"kind":"podcast","title":"Night","feedUrl":"https://feeds.example.com/show.xml"})"), "2026-02-01T00:00:00.000Z"));
  EXPECT_EQ(field(again, "pinned"), "true");
  EXPECT_EQ(field(again, "deleted"), "false");
  EXPECT_EQ(field(again, "createdAt"), std::string("\"") + kNow + "\"");
  // The stored record belongs to another address, so its id cannot match. That is an error, and
  // the stored subscription is not overwritten.
  auto other = dv::putSubscription(stored, j(R"({"kind":"podcast","title":"Y","feedUrl":"https://elsewhere.example/"})"), kNow);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), "v2_discovery_subscription_identity_collision");
}

TEST(Discovery, SubscriptionRefusals) {
  // One fault per row. A pinned value of the wrong type and an unknown field are both refused
  // rather than ignored or converted.
  struct Case { const char* in; const char* error; } cases[] = {
      {R"({"kind":"blog","title":"X","feedUrl":"https://e.example/"})", "v2_discovery_subscription_kind_invalid: blog"},
      {R"({"kind":"rss","title":"X","feedUrl":"file:///etc/passwd"})", "v2_discovery_feed_url_invalid"},
      {R"({"kind":"rss","title":"  ","feedUrl":"https://e.example/"})", "v2_discovery_subscription_title_required"},
      {R"({"kind":"rss","title":"X","feedUrl":"https://e.example/","pinned":"yes"})", "v2_discovery_subscription_pinned_invalid"},
      {R"({"kind":"rss","title":"X","feedUrl":"https://e.example/","colour":1})", "V2DiscoverySubscription: unknown field `colour`"},
  };
  for (const auto& c : cases) {
    auto r = dv::putSubscription(Value(), j(c.in), kNow);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(Discovery, ItemsKeepWhatThisDeviceDidWithThem) {
  // The J in the raw string's delimiter is needed: the text contains a closing bracket followed by
  // a quote, after "alert(1", which would end a plain raw string right there.
  Value in = j(R"J({"subscriptionId":"sub-1","guid":"ep-1","title":" Episode &amp;lt;1&amp;gt; ","url":"javascript:alert(1)",
    "summary":"&lt;p&gt;Hi&lt;/p&gt;","publishedAt":"not a date","enclosure":{"url":"https://cdn.example/ep1.mp3","type":"audio/mpeg","length":"12"}})J");
  // The input mixes good and bad fields. Bad optional ones become null and the item is still
  // stored, since its guid is enough to identify it.
  Value item = ok(dv::upsertItem(Value(), in));
  // Trimmed and decoded once, so the doubly escaped brackets come out as visible entities and not
  // as markup.
  EXPECT_EQ(field(item, "title"), R"("Episode &lt;1&gt;")");
  EXPECT_EQ(field(item, "url"), "null");
  EXPECT_EQ(field(item, "summary"), R"("<p>Hi</p>")");
  EXPECT_EQ(field(item, "publishedAt"), "null");
  // The length arrived as the text "12" and not as a number, so it is dropped while the rest of
  // the enclosure stays.
  EXPECT_EQ(field(item, "enclosure"), R"({"url":"https://cdn.example/ep1.mp3","type":"audio/mpeg","length":null})");

  Value seen = ok(dv::markSeen(item, kNow));
  // Importing adds its own mark and leaves seenAt at the earlier time, although the import happens
  // later.
  Value imported = ok(dv::markImported(seen, Value(), "note-1", "2026-03-01T00:00:00.000Z"));
  EXPECT_EQ(field(imported, "importedFileId"), R"("note-1")");
  EXPECT_EQ(field(imported, "seenAt"), std::string("\"") + kNow + "\"");
  // A second import keeps the first note; a feed refresh keeps both marks.
  Value twice = ok(dv::markImported(imported, Value(), "note-2", kNow));
  EXPECT_EQ(field(twice, "importedFileId"), R"("note-1")");
  // The refresh carries a new title and none of the device's marks. The id rests on the
  // subscription and the guid, so the item is recognised and its marks are carried over.
  Value refreshed = ok(dv::upsertItem(twice, j(R"J({"subscriptionId":"sub-1","guid":"ep-1","title":"Episode 1 (fixed)","publishedAt":"2026-01-02T03:04:05Z"})J")));
  EXPECT_EQ(field(refreshed, "id"), field(item, "id"));
  EXPECT_EQ(field(refreshed, "importedFileId"), R"("note-1")");
  // The date is kept in the form it was sent, without milliseconds being added.
  EXPECT_EQ(field(refreshed, "publishedAt"), R"("2026-01-02T03:04:05Z")");

  // Without a guid the link names the item, without both the title.
  Value byUrl = ok(dv::upsertItem(Value(), j(R"({"subscriptionId":"sub-1","title":"T","url":"https://e.example/1"})")));
  // Only the title differs from the item above. With a link present the title plays no part in the
  // id.
  Value byUrl2 = ok(dv::upsertItem(Value(), j(R"({"subscriptionId":"sub-1","title":"T2","url":"https://e.example/1"})")));
  EXPECT_EQ(field(byUrl, "id"), field(byUrl2, "id"));
  // No guid, no link and a title that trims to nothing leave nothing to build an id from.
  auto none = dv::upsertItem(Value(), j(R"({"subscriptionId":"sub-1","title":"  "})"));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "v2_discovery_item_identity_required");
  // The guid is the same but the subscription is not. A guid identifies an item only within its
  // feed, so this must not overwrite the held one.
  auto moved = dv::upsertItem(item, j(R"({"subscriptionId":"sub-2","guid":"ep-1","title":"x"})"));
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error(), "v2_discovery_item_identity_collision");
}

TEST(Discovery, QueryAndPrune) {
  // Each item has a purpose: b matches "alpha" only in its summary and is already seen, c has no
  // date and is imported, d belongs to another subscription, and e is the newest but deleted.
  Value items = j(R"([
    {"id":"a","subscriptionId":"s1","title":"Alpha story","publishedAt":"2026-01-03T00:00:00.000Z","seenAt":null,"importedFileId":null},
    {"id":"b","subscriptionId":"s1","title":"Beta","summary":"about ALPHA","publishedAt":"2026-01-05T00:00:00.000Z","seenAt":"x","importedFileId":null},
    {"id":"c","subscriptionId":"s1","title":"Gamma","publishedAt":null,"seenAt":null,"importedFileId":"n1"},
    {"id":"d","subscriptionId":"s2","title":"Delta","publishedAt":"2026-01-04T00:00:00.000Z","seenAt":null,"importedFileId":null},
    {"id":"e","subscriptionId":"s1","title":"Gone","publishedAt":"2026-01-09T00:00:00.000Z","deleted":true}])");
  // Joins the ids of the result into one string, so a single comparison checks both the selection
  // and its order.
  auto ids = [&](const char* query) {
    Value r = ok(dv::queryItems(items, j(query)));
    std::string out;
    for (const Value& v : r.as_array()) out += v.find("id")->as_string();
    return out;
  };
  // Newest first: b of the 5th, then a of the 3rd, then c, which has no date and so comes last.
  // The deleted e never appears.
  EXPECT_EQ(ids(R"({"subscriptionId":"s1"})"), "bac");
  EXPECT_EQ(ids(R"({})"), "bdac");
  // b falls out because it is seen and c because it is imported.
  EXPECT_EQ(ids(R"({"unseen":true,"notImported":true})"), "da");
  // The bound is inclusive: d is dated exactly at it and stays. c has no date and cannot qualify.
  EXPECT_EQ(ids(R"({"since":"2026-01-04T00:00:00.000Z"})"), "bd");
  // The search ignores case and covers the summary too, so "about ALPHA" brings in b.
  EXPECT_EQ(ids(R"({"text":"alpha"})"), "ba");
  EXPECT_EQ(ids(R"({"subscriptionIds":["s2"],"limit":1})"), "d");
  EXPECT_FALSE(dv::queryItems(items, j(R"({"limit":-1})")).ok());

  // Unsubscribed: every item not in the library goes.
  Value withSub = items;
  // Subscriptions and items share one list. planPrune finds the subscription by its id and sees
  // there that it is deleted.
  withSub.push(j(R"({"id":"s1","kind":"rss","deleted":true})"));
  // c stays because it was imported into the library, d belongs to s2, and e is already deleted
  // and so is not listed again.
  EXPECT_EQ(s(ok(dv::planPrune("s1", withSub))), R"({"subscriptionId":"s1","remove":["a","b"]})");
  // Still followed, with few items: nothing goes.
  Value live = items;
  live.push(j(R"({"id":"s1","kind":"rss","deleted":false})"));
  EXPECT_EQ(s(ok(dv::planPrune("s1", live))), R"({"subscriptionId":"s1","remove":[]})");
}

TEST(Discovery, ScheduleAndPreferences) {
  EXPECT_EQ(s(dv::defaultPreferences()),
            R"({"id":"discover","interests":[],"sources":[],"location":null,"schedule":{"morning":{"startHour":6},"afternoon":{"startHour":12},"evening":{"startHour":18}}})");
  // The schedule may be given as clock text or as an object with a start hour. "07:30" keeps only
  // its hour, 7, and the parts of the day not named keep their defaults. " space" trims to a
  // duplicate of "space" and is dropped.
  Value p = ok(dv::putPreferences(Value(), j(R"({"schedule":{"morning":"07:30"},"interests":["space"," space","tech"]})")));
  EXPECT_EQ(field(p, "schedule"), R"({"morning":{"startHour":7},"afternoon":{"startHour":12},"evening":{"startHour":18}})");
  EXPECT_EQ(field(p, "interests"), R"(["space","tech"])");
  // The clock text needs two digits for the hour, and 24 is past the last hour. An afternoon at 5
  // is a valid hour on its own, but it would start before the stored morning at 7.
  struct Case { const char* in; const char* error; } cases[] = {
      {R"({"schedule":{"morning":"7:30"}})", "v2_discovery_schedule_invalid: morning"},
      {R"({"schedule":{"evening":{"startHour":24}}})", "v2_discovery_schedule_invalid: evening"},
      {R"({"schedule":{"afternoon":{"startHour":5}}})", "v2_discovery_schedule_order"},
  };
  for (const auto& c : cases) {
    // Each change is applied over p, the stored preferences, so the order check covers the merged
    // schedule and not just the part sent.
    auto r = dv::putPreferences(p, j(c.in));
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(Discovery, DigestsKeepOnlyReadableStoriesAndWhereTheyWent) {
  // The first story has a good link but a bad image and one bad source. The second has no web link
  // at all.
  Value d = ok(dv::putDigest(Value(), j(R"({"date":"2026-12-13","slot":"morning","stories":[
    {"title":"Cats &amp; dogs","summary":"A &#x2014; B","url":"https://news.example/cats","imageUrl":"javascript:x",
     "sources":[{"name":"News &amp; Co","adapter":"news","url":"https://news.example/"},{"name":"Bad","url":"data:x"}]},
    {"title":"No link","url":"mailto:a@b"}]})")));
  // The date and the slot together are the identity, so there is one digest for each part of a
  // day.
  EXPECT_EQ(field(d, "id"), R"("2026-12-13:morning")");
  // A story needs a web link, so the second one is gone. Lesser faults cost only the part they
  // touch: the image becomes null and the source with the data link is removed.
  EXPECT_EQ(field(d, "stories"),
            R"([{"title":"Cats & dogs","summary":"A — B","url":"https://news.example/cats","imageUrl":null,"sources":[{"adapter":"news","name":"News & Co","url":"https://news.example/"}]}])");
  // Only the saved map is sent, keyed by the story's link. The stories are not mentioned and
  // therefore stay as they were.
  Value saved = ok(dv::putDigest(d, j(R"({"date":"2026-12-13","slot":"morning","saved":{"https://news.example/cats":{"kind":"note","fileId":"n1"}}})")));
  EXPECT_EQ(field(saved, "saved"), R"({"https://news.example/cats":{"kind":"note","fileId":"n1"}})");
  EXPECT_EQ(field(saved, "stories"), field(d, "stories"));
  EXPECT_FALSE(dv::putDigest(d, j(R"({"date":"2026-12-13","slot":"morning","saved":{"u":{"kind":"pin","fileId":"n1"}}})")).ok());
  // The slots are those of the schedule, and night is not one of them.
  EXPECT_FALSE(dv::putDigest(Value(), j(R"({"date":"2026-12-13","slot":"night"})")).ok());
  // The held digest is for the 13th and the input for the 14th, so the two have different ids and
  // the update is refused.
  EXPECT_FALSE(dv::putDigest(d, j(R"({"date":"2026-12-14","slot":"morning"})")).ok());
}

}  // namespace
