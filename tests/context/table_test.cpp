/*
 * Checks embedded file tables in two ways: tables linked into the test are compared with the
 * folders on disk, and small ones are built on the spot. In the folder comparisons read_tree
 * supplies the expected paths and bytes, and lookups through EmbeddedFiles supply the answers.
 * Expected hashes come from the builder's own csp_sha256 and inline_elements, so inline_elements
 * is also held to literal HTML in a test of its own. The rest drives the perfect hash layout, the
 * builder's refusals and the Brotli round trip directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ferngrove/context/embedded.hpp"
#include "ferngrove/embed/builder.hpp"

// Declared at global scope because the same line inside the unnamed namespace would declare a
// different function with internal linkage.
const ferngrove::context::EmbeddedFiles& fg_test_tree_files();

namespace {

namespace fs = std::filesystem;
using namespace ferngrove::context;
using ferngrove::embed::build_table;
using ferngrove::embed::BuildOptions;
using ferngrove::embed::csp_sha256;
using ferngrove::embed::inline_elements;
using ferngrove::embed::SourceFile;

// Keys take the form the table uses: a slash, then the path relative to root with forward slashes,
// so root/docs/index.html becomes /docs/index.html. Folders give no entry, and an empty file gives
// an empty vector.
std::map<std::string, std::vector<uint8_t>> read_tree(const fs::path& root) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out["/" + fs::relative(e.path(), root).generic_string()] =
        std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return out;
}

// Case counts, so "/Upper.JS" does not end with ".js". The size test comes first because the
// subtraction is unsigned: for "/a" and ".html", 2 - 5 would wrap and substr would throw.
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Copies by range, so zero bytes inside a file stay in the text that gets hashed.
std::string text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Every file of a tree comes back byte for byte through its path, and the
// table holds nothing else.
void expect_round_trip(const EmbeddedFiles& files, const fs::path& root, size_t min_files) {
  const auto tree = read_tree(root);
  // The minimum keeps a nearly empty folder from passing through a loop that hardly runs. A failed
  // ASSERT leaves only this helper; the calling test carries on.
  ASSERT_GE(tree.size(), min_files) << root;
  EXPECT_EQ(files.table.entries.size(), tree.size());
  // One displacement for every five paths, rounded up: 500 files need 100, 501 need 101.
  EXPECT_EQ(files.table.displacements.size(), (tree.size() + 4) / 5);
  for (const auto& [path, bytes] : tree) {
    const StoredFile* f = files.table.find(path);
    ASSERT_NE(f, nullptr) << path;
    EXPECT_EQ(f->path, path);
    auto back = files.get_file(path);
    ASSERT_TRUE(back) << path;
    // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes instead of dumping both
    // files.
    EXPECT_TRUE(*back == bytes) << path << ": " << back->size() << " vs " << bytes.size();
  }
}

TEST(EmbeddedTable, GeneratedTreeRoundTripsEveryFile) {
  expect_round_trip(fg_test_tree_files(), FG_TEST_TREE, 500);
}

TEST(EmbeddedTable, BuiltFrontEndRoundTripsEveryFile) {
  if (!FG_FRONT_END_EMBEDDED) GTEST_SKIP() << "this build embeds no front end";
  expect_round_trip(embedded_front_end(), FG_FRONT_END_DIR, 1);
  EXPECT_NE(embedded_front_end().table.find("/index.html"), nullptr);
}

TEST(EmbeddedTable, EveryEntryIsBrotli) {
  const EmbeddedFiles& files = fg_test_tree_files();
  for (const StoredFile& f : files.table.entries) {
    EXPECT_GT(f.size, 0u) << f.path;  // an empty file is still a stream
    EXPECT_TRUE(brotli_decompress(f.bytes())) << f.path;
  }
}

TEST(EmbeddedTable, AbsentPathsMiss) {
  const EmbeddedFiles& files = fg_test_tree_files();
  // Near misses of real paths: changed case, a missing or doubled slash, percent encoding, a
  // trailing space, a query. The last entry gives its length, 12, to keep the zero byte after the
  // 11 characters; without it the string would be the existing "/index.html".
  const std::vector<std::string> absent = {
      "",          "/",           "index.html",  "/INDEX.HTML", "/index.htm", "/index.html/",
      "/upper.js", "/Upper.js",   "/docs",       "/docs/",      "//index.html",
      "/my%20file.txt", "/fonts/cafe.woff2", "/assets", "/assets/chunk-0000.js ",
      "/index.html?x", std::string("/index.html\0", 12)};
  for (const std::string& p : absent) {
    EXPECT_EQ(files.table.find(p), nullptr) << p;
    EXPECT_FALSE(files.get_file(p)) << p;
  }
  EXPECT_NE(files.table.find("/Upper.JS"), nullptr);
  EXPECT_NE(files.table.find("/my file.txt"), nullptr);
  EXPECT_NE(files.table.find("/fonts/caf\u00e9.woff2"), nullptr);
  EXPECT_NE(files.table.find("/empty.txt"), nullptr);
  EXPECT_NE(files.table.find("/odd/q\"uote?#$\u00e9" "1.txt"), nullptr);
}

TEST(EmbeddedTable, ScriptHashListCoversEveryScriptFile) {
  const EmbeddedFiles& files = fg_test_tree_files();
  // A multiset ignores order but keeps repeats, so two script files with equal content must
  // contribute two hashes.
  std::multiset<std::string> expected;
  for (const auto& [path, bytes] : read_tree(FG_TEST_TREE))
    if (ends_with(path, ".js") || ends_with(path, ".mjs")) expected.insert(csp_sha256(text(bytes)));
  std::multiset<std::string> got;
  for (const HashItem& h : files.script_hashes) {
    EXPECT_EQ(h.kind, HashKind::Script);
    // A quoted CSP source: two quotes, the 7 characters of "sha256-" and 44 of Base64 for a
    // 32-byte digest make 53.
    EXPECT_EQ(h.text.size(), 53u);
    got.insert(std::string(h.text));
  }
  EXPECT_EQ(got, expected);
  // "/Upper.JS" is not a script by its name; "/pdf.worker.min.mjs" is.
  EXPECT_EQ(expected.size(), got.size());
}

TEST(EmbeddedTable, PageHashMapHoldsEveryPageWithItsInlineHashes) {
  const EmbeddedFiles& files = fg_test_tree_files();
  size_t pages = 0;
  for (const auto& [path, bytes] : read_tree(FG_TEST_TREE)) {
    if (!ends_with(path, ".html")) {
      EXPECT_EQ(files.page_hashes.find(path), nullptr) << path;
      continue;
    }
    ++pages;
    const PageHashes* p = files.page_hashes.find(path);
    ASSERT_NE(p, nullptr) << path;
    std::vector<std::string> got;
    for (const HashItem& h : p->items) got.emplace_back(h.text);
    // Both lists are vectors, so the hashes must follow the order of the elements in the page,
    // repeats included. Elements with a nonce are left out.
    std::vector<std::string> want;
    for (const auto& e : inline_elements(text(bytes)))
      if (!e.has_nonce) want.push_back(csp_sha256(e.text));
    EXPECT_EQ(got, want) << path;
  }
  EXPECT_EQ(files.page_hashes.entries.size(), pages);
  // Both maps share one key, so a path hashes the same in either.
  EXPECT_EQ(files.page_hashes.key, files.table.key);

  // The small pages, item by item.
  EXPECT_TRUE(files.page_hashes.find("/index.html")->items.empty());
  // Unlike the loop above, these expectations are literal element texts and do not depend on
  // inline_elements finding them.
  const PageHashes* pen = files.page_hashes.find("/pen-test.html");
  ASSERT_EQ(pen->items.size(), 1u);
  EXPECT_EQ(pen->items[0].kind, HashKind::Script);
  EXPECT_EQ(pen->items[0].text, csp_sha256("document.title = \"pen\";"));
  const PageHashes* docs = files.page_hashes.find("/docs/index.html");
  ASSERT_EQ(docs->items.size(), 2u);
  EXPECT_EQ(docs->items[0].kind, HashKind::Script);
  EXPECT_EQ(docs->items[0].text, csp_sha256("console.log(\"page 7\");"));
  EXPECT_EQ(docs->items[1].kind, HashKind::Style);
  EXPECT_EQ(docs->items[1].text, csp_sha256("p { color: #007 }"));
}

TEST(EmbeddedTable, HashesForPageAreGlobalThenOwn) {
  const EmbeddedFiles& files = fg_test_tree_files();
  const auto items = files.hashes_for_page("/pen-test.html");
  ASSERT_EQ(items.size(), files.script_hashes.size() + 1);
  // This form of std::equal reads as many items as there are script hashes, so the size check
  // before it must be fatal.
  EXPECT_TRUE(std::equal(files.script_hashes.begin(), files.script_hashes.end(), items.begin(),
                         [](const HashItem& a, const HashItem& b) { return a.text == b.text; }));
  EXPECT_EQ(items.back().text, files.page_hashes.find("/pen-test.html")->items[0].text);
  EXPECT_EQ(files.hashes_for_page("/not-a-page.html").size(), files.script_hashes.size());
}

TEST(InlineElements, FindsScriptsAndStylesAsTheBrowserDoes) {
  // Five elements count: "one()", "two", the style, "three" and the last script. The commented
  // script, the one with src and the <scripts> tag give nothing, and the ">" inside the quoted
  // data-x does not end its tag.
  const std::string html =
      "<!-- <script>in a comment</script> -->"
      "<script src=\"/a.js\">ignored</script>"
      "<script type='module' data-x=\"a>b\">one()</script >"
      "<ScRiPt>two</SCRIPT>"
      "<scripts>not an element</scripts>"
      "<style nonce=\"n\">s1</style>"
      "<script nonce=abc>three</script>"
      "<script>a = '</scr' + 'ipt>'; b('</scripts>')</script>";
  const auto els = inline_elements(html);
  ASSERT_EQ(els.size(), 5u);
  EXPECT_EQ(els[0].text, "one()");
  EXPECT_EQ(els[1].text, "two");
  EXPECT_EQ(els[2].kind, HashKind::Style);
  EXPECT_TRUE(els[2].has_nonce);
  EXPECT_EQ(els[3].text, "three");
  EXPECT_TRUE(els[3].has_nonce);
  // Raw text ends only at "</script" followed by a space, "/" or ">".
  EXPECT_EQ(els[4].text, "a = '</scr' + 'ipt>'; b('</scripts>')");
  EXPECT_FALSE(els[4].has_nonce);
}

TEST(PerfectHash, PlacesEveryKeyOnItsOwnEntry) {
  // Sizes on both sides of a multiple of five: 5 keys take one displacement, 6 take two and 11
  // take three.
  for (size_t n : {1u, 2u, 5u, 6u, 11u, 433u, 2000u}) {
    std::vector<std::string> keys;
    for (size_t i = 0; i < n; ++i) keys.push_back("/assets/file-" + std::to_string(i * 7919) + ".js");
    // The views point into the strings of keys, so they are taken only once keys has stopped
    // growing; a reallocation would leave them dangling.
    std::vector<std::string_view> views(keys.begin(), keys.end());
    const auto layouts = ferngrove::embed::build_phf({views}, 42);
    ASSERT_EQ(layouts.size(), 1u);
    const auto& l = layouts[0];
    EXPECT_EQ(l.displacements.size(), (n + 4) / 5);
    std::set<size_t> seen(l.slots.begin(), l.slots.end());
    EXPECT_EQ(seen.size(), n);
    // slots maps a slot to the index of the key stored there. Hashing that key must lead back to
    // the same slot, which shows that n keys fill n slots without a collision.
    for (size_t slot = 0; slot < n; ++slot)
      EXPECT_EQ(phf_index(phf_hashes(l.key, keys[l.slots[slot]]), l.displacements, n), slot);
  }
}

TEST(PerfectHash, SameInputSameTables) {
  std::vector<SourceFile> files = {{"/a.js", {'a'}}, {"/b.html", {'<'}}, {"/c", {}}};
  auto t1 = build_table(files, {});
  auto t2 = build_table(files, {});
  ASSERT_TRUE(t1.ok() && t2.ok());
  EXPECT_EQ((*t1)->key, (*t2)->key);
  EXPECT_EQ((*t1)->paths, (*t2)->paths);
  EXPECT_EQ((*t1)->stored, (*t2)->stored);
}

TEST(PerfectHash, EmptyTreeHasNothing) {
  auto t = build_table({}, {});
  ASSERT_TRUE(t.ok());
  const EmbeddedFiles f = (*t)->view();
  // With no entries there is no slot to index, so a lookup must answer null before it reads one.
  EXPECT_EQ(f.table.find("/index.html"), nullptr);
  EXPECT_EQ(f.page_hashes.find("/index.html"), nullptr);
  EXPECT_TRUE(f.hashes_for_page("/index.html").empty());
}

TEST(PerfectHash, RefusesBadInput) {
  auto dup = build_table({{"/a", {}}, {"/a", {}}}, {});
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error(), "embed: duplicate path /a");
  auto rel = build_table({{"a", {}}}, {});
  ASSERT_FALSE(rel.ok());
  EXPECT_EQ(rel.error(), "embed: a path must begin with '/': a");
  auto missing = ferngrove::embed::walk_tree("/nonexistent/fg-embed-test");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "embed: not a folder: /nonexistent/fg-embed-test");
}

TEST(Decompress, CorruptStreamsAreAbsent) {
  const std::vector<uint8_t> plain(10000, 'x');
  const auto good = ferngrove::embed::brotli_compress(plain);
  ASSERT_EQ(brotli_decompress(good), plain);

  // With at least three bytes, the middle byte changed below is neither the first nor the last of
  // the stream.
  ASSERT_GT(good.size(), 2u);
  const std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
  auto trailing = good;
  trailing.push_back(0);
  auto flipped = good;
  // Brotli carries no checksum, so a changed byte may still decode to something. That is why the
  // loop accepts a result as long as it differs from plain.
  flipped[flipped.size() / 2] ^= 0x5a;
  std::vector<uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0xff};
  for (const std::vector<uint8_t>* bad : std::vector<const std::vector<uint8_t>*>{&truncated, &trailing, &garbage, &flipped}) {
    auto r = brotli_decompress(*bad);
    EXPECT_TRUE(!r || *r != plain);  // never the file, and normally nothing
  }
  EXPECT_FALSE(brotli_decompress(truncated));
  EXPECT_FALSE(brotli_decompress(trailing));
  // No bytes at all is not a stream, whereas an empty file is stored as a stream of its own.
  EXPECT_FALSE(brotli_decompress({}));

  // Larger than one 4 KiB window in and out, and incompressible.
  std::vector<uint8_t> noise(100000);
  uint32_t s = 1;
  // A fixed generator, so each run sees the same bytes. The unsigned arithmetic wraps modulo 2^32,
  // and the shift skips the low bits, which repeat soonest; the first byte is 0xc6.
  for (auto& b : noise) b = static_cast<uint8_t>((s = s * 1103515245 + 12345) >> 16);
  EXPECT_EQ(brotli_decompress(ferngrove::embed::brotli_compress(noise)), noise);
}

}  // namespace
