// File comments: threads and their order, anchors per editor, who may edit,
// resolve and delete, and the signed channel entries a shared File's
// members admit only when the signatures hold.
#include <gtest/gtest.h>
#include <sodium.h>

#include "comments/comments.hpp"
#include "encoding.hpp"
#include "json_text.hpp"

namespace {

namespace fc = fg::store::comments;
using fg::json::Value;
using store_test::j;
using store_test::kNow;
using store_test::s;

// These fingerprints are plain made-up text and are not computed from the keys below. The link
// between a person and a key exists only in what members() returns.
const char* kAlice = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const char* kBob = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
const char* kEve = "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee";

// A markdown File takes both whole-file and passage anchors, which is why the thread tests can use
// either.
Value note() { return j(R"({"id":"n1","format":"markdown","profileId":"human"})"); }

// A refusal is recorded as a test failure and a null value is returned, so the caller carries on.
// The fatal ASSERT macros cannot be used here because they need a function that returns void.
Value made(const Value& file, const std::string& input, const char* at = kNow) {
  auto r = fc::create(file, j(input), at);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? r.value() : Value();
}

struct Keys {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  // Filling the whole seed with one byte makes the key pair the same on every run, and a different
  // byte gives a different person. Ed25519 signatures are deterministic too, so the signed entries
  // below can be reproduced.
  explicit Keys(unsigned char seed) {
    unsigned char s[crypto_sign_SEEDBYTES];
    std::fill(std::begin(s), std::end(s), seed);
    crypto_sign_seed_keypair(pk, sk, s);
  }
  std::string pub() const { return fg::store::toBase64(pk, sizeof pk); }
  // Gives the signature alone in base64, without the message. The length output is passed as
  // nullptr because a detached signature has the fixed size crypto_sign_BYTES.
  std::string sign(const std::string& m) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(m.data()), m.size(), sk);
    return fg::store::toBase64(sig, sizeof sig);
  }
};
const Keys alice(1), bob(2), eve(3);

// Builds the member list that admit checks signatures and roles against. Only Eve's role can vary,
// so one test can see the same comment refused for a viewer and admitted for a commenter.
Value members(const char* eveRole = "viewer") {
  Value m = Value::object();
  auto add = [&](const char* fp, const Keys& k, const char* role) {
    Value e = Value::object();
    e.set("signingKey", Value(k.pub()));
    e.set("role", Value(role));
    m.set(fp, e);
  };
  // Keep this order: a later test removes Bob by his position, the second entry.
  add(kAlice, alice, "owner");
  add(kBob, bob, "editor");
  add(kEve, eve, eveRole);
  return m;
}

// Signs the canonical bytes of the record as its author would, before the signature field is set.
// The work is done on a copy, so the caller still has the unsigned record to derive other cases
// from.
Value signedComment(const Value& rec, const Keys& k) {
  Value out = rec;
  auto bytes = fc::canonicalBytes(rec);
  EXPECT_TRUE(bytes.ok()) << bytes.error();
  out.set("signature", Value(k.sign(bytes.value())));
  return out;
}

TEST(FileComments, ThreadsListOldestFirstWithTheirReplies) {
  Value file = note();
  // The root and its reply share this anchor text, since a reply must carry exactly its thread's
  // anchor.
  const char* anchor = R"({"kind":"passage","from":4,"to":9,"quote":"plans"})";
  // The later thread is built first and given its own time, so that the listing has to put it
  // after c1 by itself.
  Value second = made(file, std::string(R"({"id":"c2","body":"Later thread","anchor":{"kind":"file"},"author":{"fingerprint":null,"name":"Me"}})"),
                      "2026-01-02T03:05:00.000Z");
  Value root = made(file, std::string(R"({"id":"c1","body":"  Check these  ","anchor":)") + anchor +
                              R"(,"author":{"fingerprint":null,"name":"Me"}})");
  // The body was passed with blanks around it and is stored trimmed. The file id comes from the
  // File, as the input names none.
  EXPECT_EQ(root.find("body")->as_string(), "Check these");
  EXPECT_EQ(root.find("fileId")->as_string(), "n1");
  EXPECT_FALSE(root.find("resolved")->as_bool());
  Value reply = made(file, std::string(R"({"id":"r1","body":"Done","parentId":"c1","anchor":)") + anchor +
                               R"(,"author":{"fingerprint":null,"name":"Me"}})", "2026-01-02T03:06:00.000Z");
  ASSERT_TRUE(fc::validateParent(reply, root, 2).ok());
  // Belongs to n2, so a listing of n1 must leave it out.
  Value other = j(R"({"id":"x","fileId":"n2","body":"elsewhere","anchor":{"kind":"file"},"author":{"fingerprint":null,"name":""}})");
  // A copy of the reply whose thread is not in the list. It is left out of the listing rather than
  // shown as a thread of its own.
  Value orphan = reply;
  orphan.set("id", Value("r2"));
  orphan.set("parentId", Value("gone"));

  // The records go in as c2, r1, c1, x, r2 and must come out as c1, r1, c2: threads by age, each
  // followed by its reply, with the foreign comment and the orphan gone.
  Value all = Value::array();
  for (const Value* v : {&second, &reply, &root, &other, &orphan}) all.push(*v);
  auto listed = fc::list(all, "n1");
  ASSERT_TRUE(listed.ok()) << listed.error();
  std::string ids;
  for (const Value& v : listed.value().as_array()) ids += v.find("id")->as_string() + " ";
  EXPECT_EQ(ids, "c1 r1 c2 ");

  // One level of replies, on the thread's own anchor, within the limit.
  Value nested = reply;
  // r3 answers r1, which is itself a reply to c1, so this would be a second level.
  nested.set("id", Value("r3"));
  nested.set("parentId", Value("r1"));
  EXPECT_EQ(fc::validateParent(nested, reply, 3).error(), "v2_file_comment_parent_invalid: replies answer a thread, not another reply");
  // Still answers c1, but is anchored to the whole file while c1 is anchored to the passage from 4
  // to 9.
  Value moved = reply;
  moved.set("anchor", j(R"({"kind":"file"})"));
  EXPECT_EQ(fc::validateParent(moved, root, 3).error(), "v2_file_comment_parent_invalid: a reply keeps its thread's anchor");
  // The same reply was accepted against this root above, so only the deleted mark causes the
  // refusal.
  Value deletedRoot = root;
  deletedRoot.set("deleted", Value(true));
  EXPECT_EQ(fc::validateParent(reply, deletedRoot, 3).error(), "v2_file_comment_parent_missing: That thread was deleted.");
  // The last argument is the number of comments counted against the limit. Reaching kMaxComments
  // is enough to refuse, and it holds for a new thread as well, which has no parent and passes
  // null.
  EXPECT_EQ(fc::validateParent(root, Value(), fc::kMaxComments).error(), "v2_file_comment_limit: at most 5000 comments a File");
}

TEST(FileComments, AnchorsFollowTheFilesEditor) {
  // Each row pairs a File format with an anchor. A sheet takes cells but no passages, and a slide
  // anchor may leave its element null. A passage from 5 to 5 covers nothing and is refused, since
  // its end must come after its start.
  struct Case {
    const char* format;
    const char* anchor;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"markdown", R"({"kind":"file"})", nullptr},
      {"docs", R"({"kind":"passage","from":0,"to":3,"quote":"abc"})", nullptr},
      {"sheet", R"({"kind":"cell","pageId":"p1","rowId":"r1","columnId":"c1"})", nullptr},
      {"slides", R"({"kind":"slide","slideId":"s1","elementId":null})", nullptr},
      {"slides", R"({"kind":"slide","slideId":"s1","elementId":"e1"})", nullptr},
      {"drawing", R"({"kind":"element","pageId":"pg","elementId":"e1"})", nullptr},
      {"sheet", R"({"kind":"passage","from":0,"to":3,"quote":"abc"})",
       "v2_file_comment_anchor_kind: passage anchors are not for sheet Files"},
      {"markdown", R"({"kind":"passage","from":5,"to":5,"quote":"abc"})",
       "v2_file_comment_invalid: anchor: a passage runs from a position to a later one"},
      {"markdown", R"({"kind":"passage","from":0,"to":3,"quote":"  "})",
       "v2_file_comment_invalid: anchor: a passage quotes its text (at most 1000 bytes)"},
      {"sheet", R"({"kind":"cell","pageId":"p1","rowId":"","columnId":"c1"})",
       "v2_file_comment_invalid: anchor: a cell names its page, row and column"},
      {"drawing", R"({"kind":"element","elementId":"e1","x":3})", "v2_file_comment_invalid: anchor: unknown field `x`"},
      {"docs", R"({"kind":"margin"})", "v2_file_comment_anchor_kind: margin"},
      {"docs", R"([])", "v2_file_comment_invalid: anchor: an object with a kind"},
  };
  for (const auto& c : cases) {
    // Every anchor goes through the JSON parser first, so even the refused ones must be valid
    // JSON. What is tested is their shape, such as a list where an object belongs.
    auto r = fc::validateAnchor(j(c.anchor), c.format);
    if (!c.error) EXPECT_TRUE(r.ok()) << c.format << " " << c.anchor << ": " << r.error();
    else EXPECT_EQ(r.error(), c.error) << c.format << " " << c.anchor;
  }
}

TEST(FileComments, AuthorsEditOwnersDeleteThreadsResolve) {
  Value file = note();
  // Written by Bob, so that Alice can act below as the owner who is not the author, and Eve as
  // neither of the two.
  Value mine = made(file, std::string(R"({"id":"c1","body":"First","anchor":{"kind":"file"},"author":{"fingerprint":")") + kBob +
                              R"(","name":"Bob"}})");
  // The acting person is passed as a fingerprint and must match the author's. The new text is
  // trimmed like the first one, and the time passed in becomes editedAt.
  auto edited = fc::edit(file, mine, " Second ", std::string_view(kBob), "2026-01-03T00:00:00.000Z");
  ASSERT_TRUE(edited.ok()) << edited.error();
  EXPECT_EQ(edited.value().find("body")->as_string(), "Second");
  EXPECT_EQ(edited.value().find("editedAt")->as_string(), "2026-01-03T00:00:00.000Z");
  // Alice is refused although she counts as the File's owner in the delete checks below. Owning a
  // File gives the right to remove a comment, not to reword it.
  EXPECT_EQ(fc::edit(file, mine, "x", std::string_view(kAlice), kNow).error(),
            "v2_file_comment_not_author: Only the person who wrote a comment can edit it.");
  // Bob may edit, so the author check passes, and the text that trims to nothing is what gets
  // refused.
  EXPECT_EQ(fc::edit(file, mine, " \n ", std::string_view(kBob), kNow).error(), "v2_file_comment_empty: Write something first.");

  // Builds the context for a delete check. A null pointer becomes a JSON null, so the field is
  // present either way.
  auto ctx = [](const char* actor, const char* owner) {
    Value c = Value::object();
    c.set("actor", actor ? Value(actor) : Value());
    c.set("owner", owner ? Value(owner) : Value());
    return c;
  };
  // Three cases decide who may delete: Bob is the author but not the owner, Alice the owner but
  // not the author, and Eve neither.
  EXPECT_TRUE(fc::validateDelete(file, mine, ctx(kBob, kAlice)).ok());
  EXPECT_TRUE(fc::validateDelete(file, mine, ctx(kAlice, kAlice)).ok());
  EXPECT_EQ(fc::validateDelete(file, mine, ctx(kEve, kAlice)).error(),
            "v2_file_comment_not_author: Only its author or the File's owner can delete a comment.");

  // Alice resolves a thread that Bob wrote, so resolving is not bound to authorship. The person
  // passed in is recorded in resolvedBy.
  auto resolved = fc::resolve(file, mine, true, j(std::string(R"({"fingerprint":")") + kAlice + R"(","name":"Alice"})"), kNow);
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  EXPECT_TRUE(resolved.value().find("resolved")->as_bool());
  EXPECT_EQ(resolved.value().find("resolvedBy")->find("name")->as_string(), "Alice");
  // A parentId is all it takes to count as a reply here. The thread c0 does not exist, and resolve
  // is not handed a list in which to look for it.
  Value reply = mine;
  reply.set("parentId", Value("c0"));
  EXPECT_EQ(fc::resolve(file, reply, true, j(R"({"fingerprint":null,"name":""})"), kNow).error(),
            "v2_file_comment_reply_not_resolvable: Resolve the thread instead of a reply.");
  // The comment holds fileId n1. Bob is its author and the text is not empty, so the File's id is
  // the one thing wrong with this edit.
  Value elsewhere = j(R"({"id":"n2","format":"markdown","profileId":"human"})");
  EXPECT_EQ(fc::edit(elsewhere, mine, "x", std::string_view(kBob), kNow).error(),
            "v2_file_comment_file_mismatch: the comment belongs to another File");
}

TEST(FileComments, ChannelEntriesAreAdmittedOnlyWhenSigned) {
  Value file = note();
  Value rec = made(file, std::string(R"({"id":"c1","body":"Look here","anchor":{"kind":"file"},"author":{"fingerprint":")") + kBob +
                             R"(","name":"Bob"}})");
  // A comment without a signature is fine on the device but cannot be turned into a channel entry.
  EXPECT_EQ(fc::toChannel(rec).error(), "v2_file_comment_unsigned: a shared File's comment is signed by its author");
  Value signedRec = signedComment(rec, bob);
  auto entry = fc::toChannel(signedRec);
  ASSERT_TRUE(entry.ok()) << entry.error();

  // The other member keeps what the author wrote.
  auto admitted = fc::admit(Value(), entry.value(), members(), "human", kNow);
  ASSERT_TRUE(admitted.ok()) << admitted.error();
  EXPECT_EQ(admitted.value().find("body")->as_string(), "Look here");
  EXPECT_EQ(admitted.value().find("author")->find("fingerprint")->as_string(), kBob);
  // Admitting the same entry again changes nothing.
  auto again = fc::admit(admitted.value(), entry.value(), members(), "human", kNow);
  ASSERT_TRUE(again.ok()) << again.error();
  // An entry that brings nothing new gives success with a null value. Callers have to tell this
  // apart from a refusal, which is an error, and from a record to store.
  EXPECT_TRUE(again.value().is_null());

  struct Bad {
    const char* what;
    Value entry;
    Value members;
    const char* error;
  };
  // The entry still carries Bob's signature, which was made over "Look here", so the changed text
  // no longer matches it.
  Value tampered = entry.value();
  tampered.set("body", Value("Look elsewhere"));
  // The signature is still Bob's, but the author is now Alice's fingerprint, so it fails against
  // the key that the members list holds for her.
  Value posing = entry.value();
  posing.set("author", j(std::string(R"({"fingerprint":")") + kAlice + R"(","name":"Bob"})"));
  Value strangerMembers = members();
  // Objects keep their entries in the order they were set, so position 1 is Bob. Without him there
  // is no key to check his signature with, and the entry is refused as badly signed.
  strangerMembers.as_object().erase(strangerMembers.as_object().begin() + 1);  // Bob
  // Made from the unsigned record and later signed with Eve's own key. The signature therefore
  // holds, and her role alone decides.
  Value viewerRec = rec;
  viewerRec.set("author", j(std::string(R"({"fingerprint":")") + kEve + R"(","name":"Eve"})"));
  Bad bad[] = {
      {"text changed after signing", tampered, members(), "v2_file_comment_signature_invalid: comment"},
      {"someone else's name on it", posing, members(), "v2_file_comment_signature_invalid: comment"},
      {"author not a member", entry.value(), strangerMembers, "v2_file_comment_signature_invalid: comment"},
      {"a viewer's comment", fc::toChannel(signedComment(viewerRec, eve)).value(), members(),
       "v2_file_comment_not_permitted: This person can only view the File."},
  };
  // Each case starts from null, meaning that nothing is held yet, so no refusal can come from an
  // earlier copy of the comment.
  for (const auto& b : bad) EXPECT_EQ(fc::admit(Value(), b.entry, b.members, "human", kNow).error(), b.error) << b.what;
  // The same signed entry as in the viewer case now passes, because Eve is listed as a commenter.
  EXPECT_TRUE(fc::admit(Value(), fc::toChannel(signedComment(viewerRec, eve)).value(), members("commenter"), "human", kNow).ok());

  // Alice resolves Bob's thread; the newer resolution wins, an older one is ignored.
  auto byAlice = fc::resolve(file, signedRec, true, j(std::string(R"({"fingerprint":")") + kAlice + R"(","name":"Alice"})"),
                             "2026-01-04T00:00:00.000Z");
  ASSERT_TRUE(byAlice.ok()) << byAlice.error();
  Value resolvedRec = byAlice.value();
  // A resolution has its own canonical bytes and its own signature, made by the person who
  // resolves. Bob's signature over his text stays in place, so Alice can resolve the thread
  // without signing his words.
  resolvedRec.set("resolutionSignature", Value(alice.sign(fc::resolutionCanonicalBytes(resolvedRec).value())));
  auto resolvedEntry = fc::toChannel(resolvedRec);
  ASSERT_TRUE(resolvedEntry.ok()) << resolvedEntry.error();
  // Starts from the unresolved copy admitted earlier and brings in only the resolution, under
  // Alice's key.
  auto seen = fc::admit(admitted.value(), resolvedEntry.value(), members(), "human", kNow);
  ASSERT_TRUE(seen.ok()) << seen.error();
  EXPECT_TRUE(seen.value().find("resolved")->as_bool());
  EXPECT_EQ(seen.value().find("resolvedBy")->find("name")->as_string(), "Alice");
  EXPECT_TRUE(fc::admit(seen.value(), resolvedEntry.value(), members(), "human", kNow).value().is_null());
  Value forged = resolvedEntry.value();
  // Relies on toChannel placing the resolution last in the entry. If another field were added
  // after it, this line would change the wrong one.
  forged.as_object().back().second.set("resolved", Value(false));  // resolution
  // Bob's comment is untouched and its signature still holds, so the error names the resolution
  // and not the comment.
  EXPECT_EQ(fc::admit(admitted.value(), forged, members(), "human", kNow).error(),
            "v2_file_comment_signature_invalid: resolution");

  // Deletions: the author's or the owner's, signed.
  auto tomb = [&](const char* by, const Keys& k) {
    // The signed fields must be the same as those handed to channelTombstone on the next line. If
    // the person or the time differed between the two, the signature would not match the
    // tombstone.
    Value t = j(std::string(R"({"id":"c1","fileId":"n1","deletedBy":")") + by + R"(","deletedAt":"2026-01-05T00:00:00.000Z"})");
    return fc::channelTombstone(rec, by, "2026-01-05T00:00:00.000Z", k.sign(fc::deletionCanonicalBytes(t).value())).value();
  };
  // Alice did not write the comment. Her tombstone is admitted because she is the owner in the
  // members list.
  auto gone = fc::admit(seen.value(), tomb(kAlice, alice), members(), "human", kNow);
  ASSERT_TRUE(gone.ok()) << gone.error();
  EXPECT_TRUE(gone.value().find("deleted")->as_bool());
  // The original entry is still validly signed, but a record already marked deleted stays that
  // way, and the late copy counts as nothing new.
  EXPECT_TRUE(fc::admit(gone.value(), entry.value(), members(), "human", kNow).value().is_null()) << "no resurrection";
  EXPECT_TRUE(fc::admit(seen.value(), tomb(kBob, bob), members(), "human", kNow).ok());
  // Eve's signature is good here, so the refusal is about her rights: she is neither the author
  // nor the owner.
  EXPECT_EQ(fc::admit(seen.value(), tomb(kEve, eve), members(), "human", kNow).error(),
            "v2_file_comment_not_author: Only its author or the File's owner can delete a comment.");
  // This tombstone names Eve but is signed with Alice's key. Eve has no right to delete either,
  // yet the error is the signature's, so the signature is checked before the rights.
  EXPECT_EQ(fc::admit(seen.value(), tomb(kEve, alice), members(), "human", kNow).error(),
            "v2_file_comment_signature_invalid: deletion");
}

TEST(FileComments, VerifyIsFalseForAnythingMalformed) {
  std::string msg = "fg-file-comment-v1\n{}";
  auto sig = fg::store::fromBase64(bob.sign(msg)).value();
  // Builds a view from any container that has data() and size(). A temporary string passed below
  // lives until the end of its whole statement, so its view is good for the duration of the call.
  auto view = [](const auto& b) { return fg::wasm::View(reinterpret_cast<const uint8_t*>(b.data()), b.size()); };
  // The keys are copied into vectors because plain arrays have no data() or size() for the helper
  // above.
  std::vector<uint8_t> pk(bob.pk, bob.pk + sizeof bob.pk), other(alice.pk, alice.pk + sizeof alice.pk);
  EXPECT_TRUE(fc::verify(view(msg), view(sig), view(pk)));
  EXPECT_FALSE(fc::verify(view(msg), view(sig), view(other)));
  // A detached signature has 64 bytes and a public key 32, and "short" has 5. A wrong length
  // answers false like any other mismatch, so callers need no separate error path.
  EXPECT_FALSE(fc::verify(view(msg), view(std::string("short")), view(pk)));
  EXPECT_FALSE(fc::verify(view(msg), view(sig), view(std::string("short"))));
}

}  // namespace
