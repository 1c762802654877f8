// Backup archives: what a writer puts a reader gives back, with and
// without a passphrase, and the containers and paths a reader refuses.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>

#include "archive/archive.hpp"
#include "json.hpp"

namespace {

namespace ar = fg::store::archive;
using fg::json::Value;
using fg::wasm::Bytes;
using fg::wasm::View;

const Bytes kSalt(16, 7);
// The view points at the caller's characters without copying them, so they must outlive it, as
// string literals do.
View text(std::string_view s) { return View(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The byteLength of 3 is that of "{}\n". The payload and media entries that build adds are not
// listed, yet the round trip expects manifest() to return this text unchanged, so manifest() does
// not demand a full listing.
constexpr std::string_view kManifest =
    R"({"formatVersion":1,"counts":{"files":1},"entries":[{"path":"catalogs/files.jsonl","byteLength":3,"sha256":"0000000000000000000000000000000000000000000000000000000000000000"}]})";

// The catalog goes in first because RefusesDamagedContainers changes bytes at offsets counted from
// the first entry.
fg::wasm::PublicBytes build(std::optional<std::string_view> passphrase) {
  auto w = ar::Writer::create(passphrase, kSalt).value();
  auto entry = w.put("catalogs/files.jsonl", text("{}\n")).value();
  std::string described = fg::json::stringify(entry);
  // The hash is cut off before comparing, which relies on `sha256` coming right after
  // `byteLength`; only its length is checked, 64 hex digits for 32 bytes.
  EXPECT_EQ(described.substr(0, described.find(",\"sha256\"")),
            R"({"path":"catalogs/files.jsonl","kind":"catalog","collection":"files","format":"jsonl","byteLength":3)");
  EXPECT_EQ(fg::json::get(entry, "sha256")->as_string().size(), 64u);
  EXPECT_TRUE(w.put("payloads/p-1.bin", text("body")).ok());
  EXPECT_TRUE(w.put("media/m_1.png", text("png")).ok());
  EXPECT_TRUE(w.put("manifest.json", text(kManifest)).ok());
  return w.finish().value();
}

TEST(Archive, RoundTripsWithAndWithoutPassphrase) {
  ASSERT_GE(sodium_init(), 0);
  for (std::optional<std::string_view> pass : {std::optional<std::string_view>(), std::optional<std::string_view>("correct horse")}) {
    auto bytes = build(pass);
    auto r = ar::Reader::open(bytes, pass);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().encrypted(), pass.has_value());
    EXPECT_EQ(r.value().manifest().value(), kManifest);
    EXPECT_EQ(str(r.value().read("payloads/p-1.bin").value()), "body");
    EXPECT_EQ(r.value().read("payloads/nope.bin").error(), "archive_entry_unreadable: payloads/nope.bin is not in the archive");
    std::string all(bytes.begin(), bytes.end());
    // The equality checks both cases: the payload's text must be absent with a passphrase and
    // present as plain bytes without one.
    EXPECT_EQ(all.find("body") == std::string::npos, pass.has_value()) << "a passphrase seals the entries";
  }
}

TEST(Archive, PassphraseIsRequiredAndChecked) {
  auto bytes = build("secret");
  EXPECT_EQ(ar::Reader::open(bytes, std::nullopt).error(), "archive_passphrase_required");
  EXPECT_EQ(ar::Reader::open(bytes, "wrong").error(),
            "archive_container_invalid: the passphrase is wrong or the archive is damaged");
  // One flipped bit in the last byte is enough to make open itself fail with the right passphrase,
  // before any entry is read.
  bytes[bytes.size() - 1] ^= 1;
  EXPECT_FALSE(ar::Reader::open(bytes, "secret").ok());
}

TEST(Archive, RefusesDamagedContainers) {
  auto good = build(std::nullopt);
  // Each change is made to a fresh copy of the good archive, so no case sees the damage of
  // another.
  auto with = [&](auto change) {
    fg::wasm::PublicBytes b = good;
    change(b);
    return ar::Reader::open(b, std::nullopt);
  };
  EXPECT_EQ(with([](auto& b) { b[0] = 'X'; }).error(), "archive_container_invalid: not a backup archive");
  EXPECT_EQ(with([](auto& b) { b[12] = 1; }).error(), "archive_header_reserved");
  EXPECT_EQ(with([](auto& b) { b[9] = 2; }).error(), "archive_header_reserved");
  EXPECT_EQ(with([](auto& b) { b.resize(b.size() - 1); }).error(), "archive_container_invalid: an entry is longer than the archive");
  EXPECT_EQ(with([](auto& b) { b.push_back(0); }).error(), "archive_container_invalid: bytes follow the last entry");
  // A count of entries the bytes cannot hold is refused before any is read.
  EXPECT_EQ(with([](auto& b) { b[32] = 0xff; b[33] = 0xff; b[34] = 0xff; }).error(),
            "archive_container_invalid: the entry count does not fit the archive");
  // An entry whose length claims more than the archive holds.
  size_t lenAt = 32 + 4 + 2 + std::string("catalogs/files.jsonl").size();
  // After the 32-byte header come a 4-byte count, a 2-byte path length and 20 bytes of path, so
  // the entry's length field starts at 58. Setting the top byte of that 8-byte little-endian
  // number, at 65, adds 2^56.
  EXPECT_EQ(with([&](auto& b) { b[lenAt + 7] = 0x01; }).error(), "archive_container_invalid: an entry is longer than the archive");
  // A path outside the grammar, however it got there.
  EXPECT_EQ(with([](auto& b) { std::memcpy(b.data() + 32 + 6, "../../etc/passwd.jso", 20); }).error(),
            "archive_path_invalid_or_duplicate: ../../etc/passwd.jso");
}

TEST(Archive, PathGrammar) {
  // A null kind marks a path that must be refused, such as one with an empty identifier, a second
  // slash, or a missing or upper-case extension.
  const std::pair<std::string_view, const char*> cases[] = {
      {"manifest.json", "manifest"},   {"catalogs/files.jsonl", "catalog"}, {"payloads/a-B_9.bin", "payload"},
      {"media/r1.webm", "media"},      {"catalogs/../x.jsonl", nullptr},    {"payloads/a/b.bin", nullptr},
      {"payloads/.bin", nullptr},      {"media/r1", nullptr},               {"media/r1.PNG", nullptr},
      {"/manifest.json", nullptr},     {"catalogs/files.json", nullptr},    {"other.txt", nullptr},
  };
  for (auto [path, kind] : cases) {
    auto info = ar::parsePath(path);
    EXPECT_EQ(info.has_value(), kind != nullptr) << path;
    if (info && kind) {
      EXPECT_EQ(info->kind, kind) << path;
    }
  }
  EXPECT_EQ(ar::mediaPath("m1", "image/jpeg"), "media/m1.jpg");
  EXPECT_EQ(ar::mediaPath("m1", "application/x-unknown"), "media/m1.bin");
  EXPECT_EQ(ar::payloadPath("p1"), "payloads/p1.bin");
  auto w = ar::Writer::create(std::nullopt, kSalt).value();
  EXPECT_TRUE(w.put("payloads/p.bin", text("x")).ok());
  // The second put has other content, so the path alone makes it a duplicate.
  EXPECT_EQ(w.put("payloads/p.bin", text("y")).error(), "archive_path_invalid_or_duplicate: payloads/p.bin");
  EXPECT_EQ(w.put("payloads/../p.bin", text("y")).error(), "archive_path_invalid_or_duplicate: payloads/../p.bin");
  EXPECT_FALSE(ar::Writer::create(std::nullopt, Bytes(8)).ok());
}

TEST(Archive, ManifestShapeIsChecked) {
  // An empty argument builds an archive with no manifest entry at all. It still opens, so a
  // missing or malformed manifest is reported by manifest() and not by open.
  auto withManifest = [](std::string_view m) {
    auto w = ar::Writer::create(std::nullopt, kSalt).value();
    if (!m.empty()) (void)w.put("manifest.json", text(m));
    auto b = w.finish().value();
    return ar::Reader::open(b, std::nullopt).value().manifest();
  };
  EXPECT_EQ(withManifest("").error(), "archive_manifest_missing");
  EXPECT_EQ(withManifest("[1]").error(), "archive_manifest_invalid");
  EXPECT_EQ(withManifest(R"({"formatVersion":2,"counts":{},"entries":[]})").error(), "archive_manifest_invalid");
  EXPECT_EQ(withManifest(R"({"formatVersion":1,"counts":{},"entries":[{"path":"x","byteLength":1,"sha256":"00"}]})").error(),
            "archive_manifest_entry_invalid");
  EXPECT_TRUE(withManifest(R"({"formatVersion":1,"counts":{},"entries":[]})").ok());
}

Value parse(std::string_view s) { return fg::json::parse(s).value(); }

TEST(Archive, ContentPlanKeepsFilesWithTheirBodiesAndImportedRecordsMoveTheirPayloads) {
  // f1 gets its body below, f2 has a reference but no body, and f3 is deleted and has neither.
  Value file = parse(R"({"id":"f1","format":"markdown","bodyRef":{"id":"p1","byteLength":5,"mediaType":"text/markdown"},"syncBase":"x"})");
  Value lost = parse(R"({"id":"f2","format":"markdown","bodyRef":{"id":"p2","byteLength":5,"mediaType":"text/markdown"}})");
  Value records = Value::object();
  Value files = Value::array();
  files.push(file);
  files.push(lost);
  files.push(parse(R"({"id":"f3","format":"markdown","deletedAt":"2024-01-01T00:00:00Z"})"));
  records.set("files", files);
  records.set("tags", parse(R"([{"id":"t1","name":"home"}])"));
  auto inventory = ar::contentInventory(records);
  ASSERT_TRUE(inventory.ok()) << inventory.error();
  EXPECT_EQ(inventory.value().as_array().size(), 2u);
  // Bodies are keyed by record id, f1, while the planned payload is named by the bodyRef id, p1.
  auto plan = ar::contentPlan(records, parse(R"({"f1":{"body":"hello"}})"));
  ASSERT_TRUE(plan.ok()) << plan.error();
  // Only f1 and the tag are counted: f2 is reported as excluded for want of its body, and the
  // deleted f3 appears in neither figure.
  EXPECT_EQ(fg::json::stringify(*fg::json::get(plan.value(), "counts")), R"({"files":1,"tags":1})");
  EXPECT_EQ(fg::json::stringify(*fg::json::get(plan.value(), "excluded")),
            R"([{"collection":"content","reason":"payload_unavailable","records":1}])");
  EXPECT_EQ(fg::json::stringify(*fg::json::get(plan.value(), "payloads")),
            R"([{"payloadId":"p1","recordId":"f1","mediaType":"text/markdown","byteLength":5,"content":"hello"}])");
  // The map from old to new payload ids turns p1 into new-1; `syncBase` is dropped and the other
  // fields keep their order.
  auto imported = ar::importedRecord("files", file, parse(R"({"p1":"new-1"})"));
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_EQ(fg::json::stringify(imported.value()),
            R"({"id":"f1","format":"markdown","bodyRef":{"id":"new-1","byteLength":5,"mediaType":"text/markdown"}})");
  EXPECT_EQ(ar::importedRecord("files", file, parse("{}")).error(), "archive_required_payload_missing:f1");
  // A record without a bodyRef needs no entry in the map; `_local` is removed on the way in.
  EXPECT_EQ(fg::json::stringify(ar::importedRecord("tags", parse(R"({"id":"t1","_local":1,"name":"a"})"), parse("{}")).value()),
            R"({"id":"t1","name":"a"})");
}

}  // namespace
