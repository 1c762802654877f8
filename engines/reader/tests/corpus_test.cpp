// The parser against independent readers on a corpus made here: every
// object and the trailer as `qpdf --json` reads them, each page's words as
// poppler's pdftotext reads them, for files with tables, cross-reference
// and object streams, incremental updates, rotation, damage, and the PDFs
// Debian packages ship.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "fixture.hpp"
#include "pdf/encoding.hpp"
#include "reader_document.hpp"

namespace {

using namespace fg::reader;
using fg::reader::pdf::Object;
using fg::reader::pdf::Type;

// Gives null when the reader refuses the bytes, and copies its message to *error if the caller
// passed one, so a test can assert on the pointer and still print the reason.
std::unique_ptr<ReaderDocument> openFile(const std::string& bytes, std::string* error = nullptr) {
  auto d = ReaderDocument::open("pdf", asBytes(bytes));
  if (!d.ok()) {
    if (error) *error = d.error();
    return nullptr;
  }
  return std::move(d.value());
}

// Splits on whitespace as stream extraction does, so line breaks and runs of spaces carry no
// weight: two texts that differ only in those give the same list.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// pdftotext's text of each page (it ends every page with a form feed).
std::vector<std::string> popplerPages(const std::string& path) {
  // -raw keeps the text in content stream order. The path stands in single quotes, so it must not
  // hold one itself.
  std::string all = fixture::run("pdftotext -raw -enc UTF-8 '" + path + "' - 2>/dev/null");
  std::vector<std::string> pages;
  size_t at = 0;
  // Each form feed closes one page, so "a\f\fb\f" gives {"a", "", "b"}: an empty page keeps its
  // place and the index stays the page number. Anything after the last form feed is dropped, and
  // no output at all gives no pages, which the callers' page count check then reports.
  for (size_t ff = all.find('\f'); ff != std::string::npos; ff = all.find('\f', at)) {
    pages.push_back(all.substr(at, ff - at));
    at = ff + 1;
  }
  return pages;
}

// Words of ours matched in order against poppler's (longest common
// subsequence), over poppler's count.
double agreement(const std::vector<std::string>& ours, const std::vector<std::string>& theirs) {
  // Handled first because two empty lists would otherwise divide zero by zero below.
  if (theirs.empty()) return ours.empty() ? 1.0 : 0.0;
  // Two rows of the table are enough: prev is the row for the first i - 1 of our words, cur the
  // one being filled. Column 0 stays 0 in both, standing for no words of theirs.
  std::vector<size_t> prev(theirs.size() + 1, 0), cur(theirs.size() + 1, 0);
  for (size_t i = 1; i <= ours.size(); i++) {
    for (size_t j = 1; j <= theirs.size(); j++)
      cur[j] = ours[i - 1] == theirs[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
    // After the swap the finished row is in prev, which is why the result is read from there. The
    // stale row left in cur is overwritten from column 1 on in the next turn.
    std::swap(prev, cur);
  }
  // The divisor is the longer list, so surplus words of ours lower the score as missing ones do: 3
  // matches between 4 words of ours and 3 of theirs give 0.75.
  return double(prev[theirs.size()]) / double(std::max(ours.size(), theirs.size()));
}

// ---- qpdf's JSON of an object --------------------------------------------

std::string hexOf(const std::string& b) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Compares one of our objects with qpdf's JSON of it; says where they differ.
bool same(const pdf::Document& doc, const Object& o, const Value& q, std::string& where) {
  // Failures use the comma operator: the text is added to where and the expression yields false.
  // Nothing is ever cut from where, so on a mismatch it lists the entries passed on the way, with
  // the failing one last.
  switch (o.type()) {
    case Type::Null: return q.is_null() || (where += " null", false);
    case Type::Bool: return (q.is_bool() && q.as_bool() == o.asBool()) || (where += " bool", false);
    case Type::Int:
    case Type::Real:
      // Integers and reals are treated alike, so 1 and 1.0 agree; the tolerance absorbs the
      // rounding of decimals written as text.
      if (q.is_number() && std::abs(q.as_double() - o.asNumber()) < 1e-6) return true;
      where += " number";
      return false;
    case Type::Ref: {
      // A reference is compared as text, such as "7 0 R", and not followed. This is what ends the
      // recursion in graphs with cycles, such as a page and its /Parent.
      std::string want = std::to_string(o.asRef().num) + " " + std::to_string(o.asRef().gen) + " R";
      return (q.is_string() && q.as_string() == want) || (where += " ref " + want, false);
    }
    case Type::Name:
      if (!q.is_string()) return where += " name", false;
      if (q.as_string().rfind("n:", 0) == 0) return true;  // a name qpdf writes in its escaped form
      return q.as_string() == "/" + o.text() || (where += " /" + o.text(), false);
    case Type::String: {
      if (!q.is_string()) return where += " string", false;
      const std::string& s = q.as_string();
      // The two-character prefix tells the form: after "b:" come the raw bytes in hex, so FE 0A is
      // "b:fe0a"; after "u:" comes decoded text, which is compared with our own decoding of the
      // bytes.
      if (s.rfind("b:", 0) == 0) return s.substr(2) == hexOf(o.text()) || (where += " bytes", false);
      if (s.rfind("u:", 0) == 0) return s.substr(2) == pdf::textString(o.text()) || (where += " text " + s, false);
      return where += " string form", false;
    }
    case Type::Array: {
      if (!q.is_array() || q.as_array().size() != o.items().size()) return where += " array size", false;
      // The sizes were found equal above, so the index is valid on both sides.
      for (size_t i = 0; i < o.items().size(); i++)
        if (!same(doc, o.items()[i], q.as_array()[i], where += "[" + std::to_string(i) + "]")) return false;
      return true;
    }
    case Type::Dict:
    case Type::Stream: {
      // A stream's JSON wraps its dictionary as {"stream": {"dict": ...}}, while a plain
      // dictionary is the value itself. Only a stream's dictionary is compared here, not its data.
      const Value* dict = &q;
      if (o.isStream()) {
        const Value* s = q.find("stream");
        dict = s ? s->find("dict") : nullptr;
        if (!dict) return where += " stream", false;
      } else if (!q.is_object()) {
        return where += " dict", false;
      }
      // qpdf leaves out entries whose value is null.
      size_t count = 0;
      // This walk proves that each non-null entry of ours is in qpdf's dictionary with the same
      // value. It can't notice entries that only qpdf has; the count is kept for that.
      for (const auto& [k, v] : o.entries()) {
        if (v.isNull()) continue;
        count++;
        const Value* m = dict->find("/" + k);
        if (!m) return where += " missing /" + k, false;
        if (!same(doc, v, *m, where += " /" + k)) return false;
      }
      // With all of ours found, equal counts leave no room for an extra key on qpdf's side: 3
      // entries found against 4 in the JSON fails here.
      return count == dict->as_object().size() || (where += " entry count", false);
    }
  }
  return false;
}

// Every object qpdf lists, and the trailer's catalogue and information
// references, agree; so do the page objects in order.
void expectSameAsQpdf(const std::string& path, const ReaderDocument& ours) {
  // The exit status isn't looked at, so a file that qpdf reads with warnings is still compared as
  // long as its output parses.
  std::string text = fixture::run("qpdf --json=2 '" + path + "' 2>/dev/null");
  auto j = fg::json::parse(text);
  ASSERT_TRUE(j.ok()) << j.error();
  const Value& top = j.value();
  const Value* pages = top.find("pages");
  // A failed ASSERT returns from this helper only; the calling test goes on with its next step.
  ASSERT_TRUE(pages && pages->is_array());
  ASSERT_EQ(pages->as_array().size(), ours.pdf().pages().size());
  for (size_t i = 0; i < pages->as_array().size(); i++) {
    const auto& r = ours.pdf().pages()[i].ref;
    EXPECT_EQ(pages->as_array()[i].find("object")->as_string(), std::to_string(r.num) + " " + std::to_string(r.gen) + " R")
        << "page " << i;
  }
  // In this JSON version "qpdf" is an array whose second element maps "trailer" and keys such as
  // "obj:7 0 R" to the objects.
  const Value& objects = top.find("qpdf")->as_array()[1];
  size_t compared = 0;
  for (const auto& [key, v] : objects.as_object()) {
    if (key == "trailer") {
      // Only these two trailer keys are compared. A key that qpdf doesn't list must be null in
      // ours, so a file without an information dictionary passes.
      for (const char* k : {"Root", "Info"}) {
        const Value* q = v.find("value")->find(std::string("/") + k);
        const Object& o = ours.pdf().trailer().get(k);
        if (!q) EXPECT_TRUE(o.isNull()) << k;
        else {
          std::string where;
          EXPECT_TRUE(same(ours.pdf(), o, *q, where)) << "trailer " << k << where;
        }
      }
      continue;
    }
    unsigned num = 0, gen = 0;
    ASSERT_EQ(std::sscanf(key.c_str(), "obj:%u %u R", &num, &gen), 2) << key;
    // The lookup goes from qpdf's list to ours, so an object that only our parser knows of is not
    // noticed here.
    Object o = ours.pdf().object({num, gen});
    // Other objects sit under "value". A stream has "stream" in that place, so the whole entry is
    // handed on and same() steps into it.
    const Value* q = v.find("value");
    if (!q) q = &v;  // a stream
    std::string where;
    EXPECT_TRUE(same(ours.pdf(), o, *q, where)) << path << " " << key << ":" << where;
    compared++;
  }
  // Keeps a nearly empty object list from passing as agreement: at least four objects must have
  // been compared.
  EXPECT_GT(compared, 3u);
}

void expectSameWords(const std::string& path, ReaderDocument& ours) {
  // Words must be equal in number and order on each page, a stricter test than agreement(). The
  // page counts are asserted first so that index i is valid for both readers.
  auto theirs = popplerPages(path);
  ASSERT_EQ(theirs.size(), ours.pdf().pages().size());
  for (size_t i = 0; i < theirs.size(); i++)
    EXPECT_EQ(words(ours.pageText(i)), words(theirs[i])) << path << " page " << i;
}

bool tools() {
  // A missing tool is recorded as a failure and not as a skip; callers must return on false, since
  // the steps after it run these programs.
  bool ok = fixture::have("qpdf") && fixture::have("pdftotext");
  if (!ok) ADD_FAILURE() << "qpdf and pdftotext (poppler-utils) are needed for the corpus";
  return ok;
}

fixture::TextDoc sample() {
  fixture::TextDoc d;
  // Holds a two-byte and a three-byte UTF-8 character, so both multi-byte branches of utf16Hex are
  // taken.
  d.title = "Caf\xC3\xA9 \xE2\x80\x94 notes";
  // Numbers in a TJ array are thousandths of the font size, subtracted from the position. At 12
  // points, 30 pulls the next glyphs back 0.36 points and must not split "Kerning", while -600
  // opens a gap of 7.2 points, which has to read as a space. The octal codes \223, \224 and \351
  // are WinAnsi curly quotes and an e with acute accent.
  d.pages = {
      {"(Hello, reader.) Tj", "[(Kern) 30 (ing stays) -600 (one word)] TJ", "(\\223Quoted\\224 caf\\351) Tj"},
      {"(Second page) Tj", "2 Tw (word spacing widens) Tj 0 Tw", "(The needle is here) Tj"},
      {"(Third) Tj", "(needle again, Needle twice) Tj"},
  };
  return d;
}

TEST(Corpus, VariantsAgreeWithQpdfAndPoppler) {
  if (!tools()) return;
  std::string base = fixture::write("base.pdf", fixture::textPdf(sample()));
  // Empty args stand for the base file as it was written, without a run of qpdf.
  struct Variant {
    const char* name;
    std::string args;
  } variants[] = {
      {"table", ""},
      {"objstreams", "--object-streams=generate"},
      {"compressed", "--compress-streams=y --object-streams=generate --recompress-flate"},
      {"qdf", "--qdf --object-streams=disable"},
      {"linearized", "--linearize"},
      {"rotated", "--rotate=+90:2"},
  };
  for (const auto& v : variants) {
    std::string path = fixture::tempDir() + "/" + v.name + ".pdf";
    if (*v.args.c_str()) {
      int rc = 0;
      // The status is zero only if qpdf exits cleanly, so a rewrite that merely warns also stops
      // the test here.
      fixture::run("qpdf " + v.args + " '" + base + "' '" + path + "'", &rc);
      ASSERT_EQ(rc, 0) << v.name;
    } else {
      path = base;
    }
    std::string error;
    auto doc = openFile(fixture::read(path), &error);
    ASSERT_TRUE(doc) << v.name << ": " << error;
    // Without this check a failure to read the cross-reference data could hide behind the rebuild,
    // which may recover the same objects and text.
    EXPECT_FALSE(doc->pdf().repaired()) << v.name;
    expectSameAsQpdf(path, *doc);
    expectSameWords(path, *doc);
  }
}

TEST(Corpus, IncrementalUpdatesReadTheNewestRevision) {
  if (!tools()) return;
  int pagesObj = 0;
  std::vector<int> pageObjs;
  std::string file = fixture::textPdf(sample(), &pagesObj, &pageObjs);
  auto first = openFile(file);
  ASSERT_TRUE(first);
  // The trailer's size is one above the highest object number, so it serves as the number of the
  // new content stream. The sample has 16 objects: size is 17, the stream becomes object 17 and
  // the update declares size + 1 = 18.
  int size = int(first->pdf().size());
  Object trailer = first->pdf().trailer();
  int root = int(trailer.get("Root").asRef().num), info = int(trailer.get("Info").asRef().num);
  // Revision 2: a new title, and page 2's text replaced by a new content stream.
  std::string contents = "BT /F1 12 Tf 72 720 Td (Rewritten second page) Tj ET";
  // textPdf doesn't hand back the font's number, so it is taken from the page that is about to be
  // replaced.
  Object page2 = first->pdf().object({uint32_t(pageObjs[1]), 0});
  std::string font = std::to_string(page2.get("Resources").get("Font").get("F1").asRef().num);
  // Page 2 keeps its object number, so the page tree's /Kids needs no change; only its /Contents
  // now names the new stream.
  std::string updated = fixture::appendUpdate(
      file,
      {{info, "<< /Title (Second revision) /Author (Reader tests) >>"},
       {size, fixture::stream("", contents)},
       {pageObjs[1], "<< /Type /Page /Parent " + std::to_string(pagesObj) + " 0 R /Resources << /Font << /F1 " + font +
                         " 0 R >> >> /Contents " + std::to_string(size) + " 0 R >>"}},
      size + 1, root, info, first->pdf().lastXref());
  // Revision 3 on top, as a cross-reference stream file would not carry:
  // only the title again.
  auto second = openFile(updated);
  // The second revision has to be opened because its last cross-reference offset becomes the /Prev
  // of the third, giving the chain third, second, first.
  ASSERT_TRUE(second);
  std::string third = fixture::appendUpdate(updated, {{info, "<< /Title (Third revision) >>"}}, size + 1, root, info,
                                            second->pdf().lastXref());
  for (const auto& [name, bytes, title] :
       {std::tuple{"update2.pdf", updated, "Second revision"}, std::tuple{"update3.pdf", third, "Third revision"}}) {
    std::string path = fixture::write(name, bytes);
    auto doc = openFile(bytes);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->metadata().find("title")->as_string(), title);
    // The third revision's section lists only the information dictionary, so this holds there only
    // if the reader follows /Prev to the second one for page 2.
    EXPECT_EQ(doc->pageText(1), "Rewritten second page");
    expectSameAsQpdf(path, *doc);
    expectSameWords(path, *doc);
  }
  // The same update over an object-stream file (whose newest section is a
  // stream): qpdf writes it, we append a table section after it.
  std::string base = fixture::write("os-base.pdf", file);
  std::string os = fixture::tempDir() + "/os.pdf";
  fixture::run("qpdf --object-streams=generate '" + base + "' '" + os + "'");
  std::string osBytes = fixture::read(os);
  // qpdf numbers objects anew when it writes, so the root, information and size values of the
  // first file can't be reused and are read from this one.
  auto osDoc = openFile(osBytes);
  ASSERT_TRUE(osDoc);
  Object osTrailer = osDoc->pdf().trailer();
  // The appended section is a classic table whose /Prev leads to a cross-reference stream, so the
  // reader must change from one form to the other along the chain.
  std::string osUpdated = fixture::appendUpdate(osBytes, {{int(osTrailer.get("Info").asRef().num), "<< /Title (On streams) >>"}},
                                                int(osDoc->pdf().size()), int(osTrailer.get("Root").asRef().num),
                                                int(osTrailer.get("Info").asRef().num), osDoc->pdf().lastXref());
  std::string osPath = fixture::write("os-update.pdf", osUpdated);
  auto osUp = openFile(osUpdated);
  ASSERT_TRUE(osUp);
  EXPECT_EQ(osUp->metadata().find("title")->as_string(), "On streams");
  expectSameAsQpdf(osPath, *osUp);
}

TEST(Corpus, EncryptedFilesAreRefused) {
  if (!tools()) return;
  std::string base = fixture::write("plain.pdf", fixture::textPdf(sample()));
  // Covers 256, 128 and 40 bit encryption. The middle one has an empty user password, with which
  // viewers open a file unasked; it must be refused all the same.
  for (const char* how : {"--encrypt user owner 256 --", "--allow-weak-crypto --encrypt '' owner 128 --", "--allow-weak-crypto --encrypt u o 40 --"}) {
    std::string path = fixture::tempDir() + "/enc.pdf";
    int rc = 0;
    fixture::run(std::string("qpdf ") + how + " '" + base + "' '" + path + "' 2>/dev/null", &rc);
    ASSERT_EQ(rc, 0) << how;
    std::string error;
    EXPECT_FALSE(openFile(fixture::read(path), &error)) << how;
    // Checking the exact message shows that the file was refused for its encryption and not for
    // some other parse failure.
    EXPECT_EQ(error, pdf::kEncrypted) << how;
  }
}

TEST(Corpus, DamagedCrossReferencesAreRebuilt) {
  std::string file = fixture::textPdf(sample());
  auto good = openFile(file);
  ASSERT_TRUE(good);
  std::string moved = file;
  // startxref points nowhere.
  size_t sx = moved.rfind("startxref\n");
  // "startxref\n" is 10 bytes long, so sx + 10 is the first digit of the offset; the digits up to
  // the line's end are replaced.
  moved.replace(sx + 10, moved.find('\n', sx + 10) - (sx + 10), "99");
  // Offsets shifted: a comment inserted after the header.
  std::string shifted = file;
  // The header line is 9 bytes and the binary comment after it 6, so 15 is where the first object
  // starts. The inserted line is 39 bytes: each object now lies 39 bytes beyond its table offset,
  // and startxref is off by as much.
  shifted.insert(15, "% a line the table does not know about\n");
  // No table at all.
  std::string bare = file.substr(0, file.rfind("xref\n0 "));
  // The third case is cut at the table, so the trailer and startxref after it are gone too, and
  // with them the reference to the information dictionary.
  struct Case {
    const char* name;
    const std::string* bytes;
    bool keepsInfo;  // a file without any trailer has lost its information dictionary
  } cases[] = {{"startxref", &moved, true}, {"offsets", &shifted, true}, {"no table", &bare, false}};
  for (const auto& c : cases) {
    std::string error;
    auto doc = openFile(*c.bytes, &error);
    ASSERT_TRUE(doc) << c.name << ": " << error;
    EXPECT_TRUE(doc->pdf().repaired()) << c.name;
    EXPECT_EQ(doc->pdf().pages().size(), 3u) << c.name;
    for (size_t i = 0; i < 3; i++) EXPECT_EQ(doc->pageText(i), good->pageText(i)) << c.name;
    // The key is dereferenced unchecked, so the metadata must have a title entry even when the
    // title is lost; its value is then null.
    Value title = *doc->metadata().find("title");
    EXPECT_EQ(title, c.keepsInfo ? *good->metadata().find("title") : Value()) << c.name;
  }
}

// PDFs that Debian packages ship (TeX, groff and other producers); those
// that are not installed are skipped, not failed.
TEST(Corpus, PackagePdfsAgreeWithPoppler) {
  if (!tools()) return;
  const char* files[] = {"/usr/share/doc/libtasn1-doc/libtasn1.pdf",
                         "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf",
                         "/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz", "/usr/share/doc/nettle-dev/nettle.pdf.gz",
                         "/usr/share/doc/fontconfig/fontconfig-user.pdf.gz", "/usr/share/doc/bzip2/manual.pdf.gz"};
  size_t seen = 0;
  for (const char* f : files) {
    std::string src = f;
    // gunzip is asked for even where the file isn't compressed, so without it each file is skipped
    // and the final count fails.
    if (!fixture::have("gunzip") || std::system(("test -r '" + src + "'").c_str()) != 0) continue;
    std::string path = src;
    if (src.size() > 3 && src.substr(src.size() - 3) == ".gz") {
      // The running count gives each unpacked file a name of its own in the shared directory.
      path = fixture::tempDir() + "/pkg-" + std::to_string(seen) + ".pdf";
      fixture::run("gunzip -c '" + src + "' > '" + path + "'");
    }
    seen++;
    std::string error;
    auto doc = openFile(fixture::read(path), &error);
    ASSERT_TRUE(doc) << f << ": " << error;
    expectSameAsQpdf(path, *doc);
    auto theirs = popplerPages(path);
    ASSERT_EQ(theirs.size(), doc->pdf().pages().size()) << f;
    // Words of the whole document are pooled into one score, so a few differences on a short page
    // weigh little.
    std::vector<std::string> all, allTheirs;
    for (size_t i = 0; i < theirs.size(); i++) {
      auto w = words(doc->pageText(i));
      all.insert(all.end(), w.begin(), w.end());
      auto t = words(theirs[i]);
      allTheirs.insert(allTheirs.end(), t.begin(), t.end());
    }
    double a = agreement(all, allTheirs);
    std::printf("%s: %zu pages, %zu words, agreement %.4f\n", f, theirs.size(), allTheirs.size(), a);
    // Exact equality isn't asked of these files: with 10,000 words in the longer list, at least
    // 9,700 must match in order.
    EXPECT_GE(a, 0.97) << f;
  }
  // Single files may be absent, but if none was found the test fails, since it would have compared
  // nothing.
  EXPECT_GT(seen, 0u) << "no package PDF is installed";
}

}  // namespace
