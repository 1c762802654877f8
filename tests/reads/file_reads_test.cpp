// files.list, files.search, files.read and files.outline on small real trees.
#include "ferngrove/project_native/file_reads.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tree_fixture.hpp"

namespace ferngrove::project_native {
namespace {

using namespace reads_test;
using project::RelativeProjectPath;

// Lists, searches, reads and outlines files in small trees written to a temporary directory,
// comparing results, page cursors and exact error texts. The fixture's list, search and read
// helpers build a request, open the project root and call the function under test. Paging is
// checked by passing a cursor from one call to the next, and the limits by files that sit just on
// either side of them. The helper below takes the parsed value directly, so it is meant for
// well-formed paths.
RelativeProjectPath rp(const std::string& s) { return RelativeProjectPath::parse(s).value(); }

class Repo : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / ".git/info");
  }
  // Opened for each call instead of being kept, so a test can go on adding files between calls.
  ContainedRoot root() { return ContainedRoot::open(dir_.path()).value(); }
  fs::path at(const std::string& rel) { return dir_.path() / rel; }

  // An error is recorded as a test failure and comes back as an empty list, with page_out left as
  // it was.
  std::vector<std::string> list(std::optional<std::string> under, std::optional<std::string> cursor, uint32_t limit,
                                project::PagedPaths* page_out = nullptr) {
    project::ListFilesRequest req;
    if (under) req.under = rp(*under);
    req.cursor = cursor;
    req.limit = limit;
    auto page = list_files(root(), req);
    EXPECT_TRUE(page.ok()) << (page.ok() ? "" : page.error().display());
    std::vector<std::string> out;
    if (!page.ok()) return out;
    for (auto& p : page->paths) out.push_back(p.str());
    if (page_out) *page_out = *page;
    return out;
  }

  // Returns the result unopened so that tests can look at errors too. The default limit is far
  // above the matches these trees hold, so a page is cut short only by a smaller limit or by the
  // call budget.
  NativeResult<project::SearchResultPage> search(const std::string& query, std::optional<std::string> cursor = {},
                                                 uint32_t limit = 1000) {
    project::SearchFilesRequest req;
    req.query = query;
    req.cursor = cursor;
    req.limit = limit;
    return search_files(root(), req);
  }

  // offset and max count bytes, not characters, so a window can begin or end inside a character.
  NativeResult<project::ReadFileResult> read(const std::string& path, uint64_t offset, uint32_t max) {
    return read_file(root(), project::ReadFileRequest{rp(path), offset, max});
  }

  TempDir dir_;
};

// Turning success into a text lets a wrongly accepted request fail the comparison readably,
// without asking a success for its error.
std::string error_of(const auto& result) { return result.ok() ? "(ok)" : result.error().display(); }

TEST_F(Repo, ListInPathOrderWithoutReservedIgnoredOrLinkedEntries) {
  // notes/.GIT and .Git/x check that the reserved name is recognised in any letter case. Other dot
  // files, such as .env and those under .oru, are ordinary entries.
  for (auto f : {"a.txt", "a/b", "B", ".env", ".oru/policy.toml", "notes/.GIT", ".Git/x", "skip.log", "docs/latest/index.md"})
    write_file(at(f), "x");
  write_file(at(".gitignore"), "*.log\n");
  fs::create_symlink("latest/index.md", at("docs/current"));
  // Paths are ordered part by part, not as whole strings: a/b comes before a.txt because the part
  // "a" is shorter than "a.txt", although a dot sorts before a slash. Capitals come before small
  // letters.
  EXPECT_EQ(list({}, {}, 100), (std::vector<std::string>{".env", ".gitignore", ".oru/policy.toml", "B", "a/b",
                                                          "a.txt", "docs/latest/index.md"}));
  // A cursor is a place in the order and need not name a file. Nothing here sorts after m.
  EXPECT_EQ(list({}, "m", 100), (std::vector<std::string>{}));
  // Here the cursor names a directory, whose contents come after it and are therefore still
  // listed.
  EXPECT_EQ(list({}, "a", 100), (std::vector<std::string>{"a/b", "a.txt", "docs/latest/index.md"}));
  EXPECT_EQ(list("docs", {}, 100), (std::vector<std::string>{"docs/latest/index.md"}));
  EXPECT_EQ(list(".", {}, 2).size(), 2u);
}

TEST_F(Repo, ListPagesEndExactlyAtTheLimit) {
  for (auto f : {"1", "2", "3"}) write_file(at(f), "x");
  project::PagedPaths page;
  // A page that is exactly full is not truncated when nothing follows, which spares the caller an
  // empty last page.
  EXPECT_EQ(list({}, {}, 3, &page).size(), 3u);
  EXPECT_FALSE(page.truncated);
  EXPECT_FALSE(page.next_cursor);
  EXPECT_EQ(list({}, {}, 2, &page), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(page.truncated);
  // The cursor is the last path returned, and the next page starts after it.
  EXPECT_EQ(page.next_cursor, "2");
  EXPECT_EQ(list({}, "2", 2, &page), (std::vector<std::string>{"3"}));
  EXPECT_FALSE(page.truncated);
}

TEST_F(Repo, UnderErrors) {
  write_file(at("README.md"), "x");
  fs::create_directories(at("real/dir"));
  write_file(at("real/dir/f"), "x");
  fs::create_directory_symlink("real/dir", at("link"));
  struct Case { const char* under; const char* error; };
  // .git/refs is never created, yet the answer is denied and not missing: the name is judged
  // before the disk is consulted.
  const Case cases[] = {
      {".git/refs", "files.list denied: .git is not listable"},
      {"README.md", "invalid under: README.md is not a directory"},
      {"nope", "invalid path: nope does not exist"},
  };
  for (const auto& c : cases) {
    // Listing and searching give the same texts for a bad starting directory, so a refused search
    // also speaks of files.list.
    EXPECT_EQ(error_of(list_files(root(), {rp(c.under), {}, 10})), c.error) << c.under;
    EXPECT_EQ(error_of(search_files(root(), {"x", rp(c.under), {}, 10})), c.error) << c.under;
  }
  // A link to a directory is accepted as a starting point but not followed, so the file in
  // real/dir stays unlisted.
  EXPECT_EQ(list("link", {}, 10), (std::vector<std::string>{}));
}

TEST_F(Repo, ContainmentOfResolvedPaths) {
  TempDir outside;
  write_file(outside.path() / "secret", "s");
  write_file(at(".git/hooks/pre-commit"), "#!/bin/sh");
  write_file(at("docs/latest/index.md"), "x");
  // The path hooks/pre-commit looks harmless by name. Only its resolved target lies in .git, so
  // names alone cannot decide containment.
  fs::create_directory_symlink(".git/hooks", at("hooks"));
  fs::create_symlink(outside.path() / "secret", at("out"));
  fs::create_symlink("latest/index.md", at("docs/current"));
  auto r = root();
  EXPECT_EQ(error_of(r.resolve_existing(rp("hooks/pre-commit"))),
            "path containment violation: hooks/pre-commit resolves into a reserved subtree");
  EXPECT_EQ(error_of(r.resolve_existing(rp("out"))), "path containment violation: path resolves outside the project root");
  EXPECT_EQ(error_of(r.resolve_existing(rp("src/nope.rs"))), "invalid path: src/nope.rs does not exist");
  // A link that stays inside the project is allowed and resolves to the real file.
  EXPECT_EQ(r.resolve_existing(rp("docs/current")).value(), fs::canonical(at("docs/latest/index.md")));
  EXPECT_EQ(r.resolve_existing(RelativeProjectPath::root()).value(), r.root());
  EXPECT_EQ(error_of(read("out", 0, 10)), "path containment violation: path resolves outside the project root");
  EXPECT_EQ(read("docs/current", 0, 10)->content, "x");
  // The reply carries the path as it was asked for, not the link's target.
  EXPECT_EQ(read("docs/current", 0, 10)->path.str(), "docs/current");
}

TEST_F(Repo, SearchCursorsAndMatchTexts) {
  std::string lines;
  for (int i = 1; i <= 9; ++i) lines += "needle " + std::to_string(i) + "\n";
  write_file(at("src/lib.rs"), lines);
  // Matches are counted by line, so three needles here make one match. Its text comes back without
  // the trailing spaces and the carriage return.
  write_file(at("crlf.txt"), "a needle needle needle  \r\nplain\r\n");
  // Two spaces, 598 letters and "eedle" make 605 bytes, with the needle starting at offset 599.
  // The text is cut at 512 bytes, so the match is reported although the needle is not in the
  // returned part.
  write_file(at("long.txt"), "  " + std::string(598, 'n') + "eedle");
  auto page = search("needle", "7:src/lib.rs");
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->matches.size(), 2u);
  EXPECT_EQ(page->matches[0].line, 8u);
  EXPECT_EQ(search("needle", "+7:src/lib.rs")->matches.size(), 2u);
  // In turn: no path, no number, not a number, an absolute path, and a number too large for 64
  // bits.
  for (auto bad : {"7", ":src/lib.rs", "x:src/lib.rs", "7:/src/lib.rs", "99999999999999999999:a"}) {
    EXPECT_EQ(error_of(search("needle", std::string(bad))),
              "invalid search.cursor: cursor is not a value previously returned by this project")
        << bad;
  }
  auto all = search("needle");
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->matches.size(), 11u);
  EXPECT_EQ(all->matches[0].path.str(), "crlf.txt");
  EXPECT_EQ(all->matches[0].text, "a needle needle needle");
  EXPECT_EQ(all->matches[1].path.str(), "long.txt");
  EXPECT_EQ(all->matches[1].text.size(), 512u);
  EXPECT_EQ(all->matches[1].text.substr(0, 3), "  n");
  EXPECT_TRUE(all->matches[1].truncated);
  auto limited = search("needle", {}, 3);
  EXPECT_TRUE(limited->truncated);
  EXPECT_EQ(limited->next_cursor, "1:src/lib.rs");
  auto next = search("needle", limited->next_cursor, 100);
  EXPECT_EQ(next->matches.size(), 8u);
  EXPECT_EQ(next->matches[0].line, 2u);
}

TEST_F(Repo, SearchSkipsLargeAndBinaryFiles) {
  // This file has 4194304 bytes, or 4 MiB, and is still searched. The next one is a single byte
  // larger and is skipped.
  write_file(at("exact"), std::string(4194303, 'a') + "b");
  write_file(at("over"), std::string(4194304, 'a') + "b");
  std::string nul8000(9000, 'b'), nul9000(9500, 'b');
  // A NUL marks a file as binary only near its beginning. Index 7999 is the 8000th byte and
  // counts, while the NUL at index 8999 goes unnoticed and the file is searched.
  nul8000[7999] = '\0';
  nul9000[8999] = '\0';
  write_file(at("nul8000"), nul8000);
  write_file(at("nul9000"), nul9000);
  // 0xe9 opens a three-byte UTF-8 sequence but nothing follows it, so the file is skipped although
  // it contains a b.
  write_file(at("latin1"), "b\xe9");
  auto page = search("b");
  ASSERT_TRUE(page.ok());
  std::vector<std::string> paths;
  for (auto& m : page->matches) paths.push_back(m.path.str());
  EXPECT_EQ(paths, (std::vector<std::string>{"exact", "nul9000"}));
  // Each file left out is counted by why, so "no match" is not read as an
  // answer about files that were never searched.
  EXPECT_EQ(page->skipped.too_large, 1u);
  EXPECT_EQ(page->skipped.binary, 1u);
  EXPECT_EQ(page->skipped.not_utf8, 1u);
  EXPECT_EQ(page->skipped.unreadable, 0u);
  fs::create_symlink("exact", at("link"));
  EXPECT_EQ(search("b")->skipped.not_utf8, 1u);
  // A page counts only the files its own walk met.
  auto rest = search("b", "0:nul9000");
  EXPECT_EQ(rest->skipped.too_large, 1u);
  EXPECT_EQ(rest->skipped.binary + rest->skipped.not_utf8, 0u);
}

TEST_F(Repo, SearchStopsAtTheCallBudget) {
  for (int i = 0; i < 20; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "f%02d", i);
    write_file(at(name), "");
    // Stretches the empty file to 4 MiB of zero bytes, just within the size limit for one file.
    ASSERT_EQ(::truncate(at(name).c_str(), 4194304), 0);
  }
  auto page = search("x");
  ASSERT_TRUE(page.ok());
  EXPECT_TRUE(page->truncated);
  // The page ends after f00 to f15, which is sixteen files of 4 MiB or 64 MiB in all. Files
  // without a match use up the budget too.
  EXPECT_EQ(page->next_cursor, "0:f16");
  // The budget is counted afresh for each call, and the last four files fit into it.
  EXPECT_EQ(search("x", "0:f16")->next_cursor, std::nullopt);
}

TEST_F(Repo, ReadWindows) {
  write_file(at("three"), "\xe2\x82\xac");  // one 3-byte character
  write_file(at("four"), "ab\xf0\x9f\x98\x80" "cd");
  write_file(at("bad"), "abc\xff");
  write_file(at("text"), "hello");
  // One byte cannot hold the three-byte character. An empty page with an unchanged cursor would
  // leave the caller asking forever, so this is an error.
  EXPECT_EQ(error_of(read("three", 0, 1)), "invalid read.max_bytes: window is too small to contain the next character");
  // Offset 1 falls inside the character. Its leftover bytes give no text, but the cursor still
  // moves on to 2.
  auto r = read("three", 1, 1);
  EXPECT_EQ(r->content, "");
  EXPECT_EQ(r->next_cursor, "2");
  // The four-byte character starts at byte 2 and the window ends at byte 4, so the text is cut
  // back to "ab" and the next read starts at 2.
  auto cut = read("four", 0, 4);
  EXPECT_EQ(cut->content, "ab");
  EXPECT_EQ(cut->next_cursor, "2");
  // Only the window is checked for valid text: the bad byte at index 3 is outside the first read
  // and inside the second.
  EXPECT_EQ(read("bad", 0, 3)->content, "abc");
  EXPECT_EQ(error_of(read("bad", 0, 4)), "invalid read.path: file is not valid UTF-8; binary reads are not supported in v1");
  // An offset equal to the file's size is a valid, empty last read. One byte further is an error.
  auto end = read("text", 5, 10);
  EXPECT_EQ(end->content, "");
  EXPECT_FALSE(end->truncated);
  EXPECT_FALSE(end->next_cursor);
  EXPECT_EQ(end->original_bytes, 5u);
  // The digest covers the whole file, so windows at different offsets report the same one.
  EXPECT_EQ(end->digest, read("text", 0, 2)->digest);
  EXPECT_EQ(error_of(read("text", 6, 10)), "invalid read.offset: offset is beyond the end of the file");
  EXPECT_EQ(error_of(read("src/.Git/x", 0, 1)), "files.read denied: .git is not readable");
  EXPECT_EQ(error_of(read(".", 0, 1)), "invalid read.path: . is not a regular file");
  // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would hang
  // here instead of giving the error.
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  EXPECT_EQ(error_of(read("fifo", 0, 1)), "invalid read.path: fifo is not a regular file");
}

TEST_F(Repo, ReadCutsToTheWireBudget) {
  // Each of these control characters takes six bytes in JSON, so the whole file would need 5505024
  // bytes on the wire although it fits the requested window.
  write_file(at("ctl"), std::string(917504, '\x01'));
  auto r = read("ctl", 0, 1048576);
  ASSERT_TRUE(r.ok());
  EXPECT_LT(r->content.size() * 6 + 2, kWireBudget);
  EXPECT_EQ(r->next_cursor, std::to_string(r->content.size()));
  // With two quotes this comes to 1400000 bytes and still fits. One byte more does not, and a
  // quarter is cut off: 1399999 / 4 is 349999 in whole numbers, which leaves 1050000.
  auto [kept, pos] = fit_wire_budget(std::string(1399998, 'a'), 1399998);
  EXPECT_EQ(kept.size(), 1399998u);
  auto [cut, pos2] = fit_wire_budget(std::string(1399999, 'a'), 1399999);
  EXPECT_EQ(cut.size(), 1399999u - 1399999u / 4);
  EXPECT_EQ(pos2, cut.size());
  (void)pos;
}

TEST_F(Repo, Outlines) {
  std::string many;
  // One symbol more than the 500 an outline returns, so that the truncated flag is set.
  for (int i = 0; i < 501; ++i) many += "export const C" + std::to_string(i) + " = 1\n";
  write_file(at("many.ts"), many);
  // The signature drops the four leading spaces and is cut to 256 bytes, while the line number
  // still counts from the top of the file.
  write_file(at("sig.go"), "package x\n\n    func Long() { // " + std::string(300, 'z') + "\n");
  write_file(at("x.py"), "def f(): pass\n");
  write_file(at("latin.rs"), "pub fn f() {} // \xe9\n");
  auto o = outline_file(root(), {rp("many.ts")});
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->symbols.size(), 500u);
  EXPECT_TRUE(o->truncated);
  EXPECT_EQ(o->symbols[0].kind, "constant");
  EXPECT_EQ(o->symbols[0].signature, "export const C0 = 1");
  auto sig = outline_file(root(), {rp("sig.go")});
  ASSERT_EQ(sig->symbols.size(), 1u);
  EXPECT_EQ(sig->symbols[0].line, 3u);
  EXPECT_EQ(sig->symbols[0].end_line, 3u);
  EXPECT_EQ(sig->symbols[0].signature.size(), 256u);
  EXPECT_EQ(sig->symbols[0].signature.substr(0, 9), "func Long");
  EXPECT_EQ(error_of(outline_file(root(), {rp("x.py")})), "invalid outline.path: no outline support for this file type");
  // The bad byte sits in a comment after the function, yet the whole file is refused, unlike a
  // read, which checks only its window.
  EXPECT_EQ(error_of(outline_file(root(), {rp("latin.rs")})), "invalid outline.path: file is not valid UTF-8 source text");
  EXPECT_EQ(error_of(outline_file(root(), {rp(".git/x.rs")})), "files.outline denied: .git is not readable");
}

}  // namespace
}  // namespace ferngrove::project_native
