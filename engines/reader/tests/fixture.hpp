// Small PDFs written here, and the programs that check them: qpdf rewrites
// them (object streams, encryption, rotation), poppler's pdftotext reads
// them back, and incremental updates are appended by hand.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fixture {

// A file of numbered objects with a classic cross-reference table.
class Builder {
 public:
  // Numbers start at 1, because entry 0 of the table is the head of the free list. Adding an empty
  // body reserves a number, so that other objects can refer to it before set() fills it in.
  int add(std::string body) {
    objects_.push_back(std::move(body));
    return int(objects_.size());
  }
  // num must be a number that add() returned.
  void set(int num, std::string body) { objects_[size_t(num - 1)] = std::move(body); }
  int next() const { return int(objects_.size()) + 1; }

  // The text is built in one pass: each object's offset is the output's length just before it is
  // written, so nothing may be put in front afterwards without making the table wrong.
  std::string build(int root, int info, std::string_view version = "1.4") const {
    // The second line is a comment of bytes above 127, which marks the file as binary. With a
    // three-character version the two lines take 15 bytes, a length the damage test counts on.
    std::string out = "%PDF-" + std::string(version) + "\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects_.size(); i++) {
      offsets.push_back(out.size());
      out += std::to_string(i + 1) + " 0 obj\n" + objects_[i] + "\nendobj\n";
    }
    size_t xref = out.size();
    // The count includes entry 0, the free one with generation 65535, hence the number of objects
    // plus one, here and in /Size.
    out += "xref\n0 " + std::to_string(objects_.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t o : offsets) {
      char line[24];
      // An entry must be exactly 20 bytes, as readers may find one by multiplication: 10 digits, a
      // space, 5 digits, a space, n, a space and the newline. With the terminating zero that is
      // 21, which fits the buffer.
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
      out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects_.size() + 1) + " /Root " + std::to_string(root) + " 0 R";
    // An info of 0 means no information dictionary, which is unambiguous because no object has
    // that number.
    if (info) out += " /Info " + std::to_string(info) + " 0 R";
    out += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
  }

 private:
  std::vector<std::string> objects_;
};

// /Length covers the data alone; the newline before endstream is not counted.
inline std::string stream(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A PDF literal string of these bytes.
inline std::string literal(std::string_view s) {
  std::string out = "(";
  for (char c : s) {
    // Only parentheses and backslashes are escaped, so "a(b" becomes (a\(b). Other bytes go in as
    // they are.
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out + ")";
}

// UTF-16BE text string of an ASCII-or-BMP UTF-8 text, as a hex string.
inline std::string utf16Hex(std::string_view utf8) {
  std::string out = "<FEFF";
  for (size_t i = 0; i < utf8.size();) {
    // The cast matters where char is signed: 0xE2 would otherwise turn negative and fail the range
    // tests below.
    unsigned c = uint8_t(utf8[i]);
    unsigned cp = c, n = 1;
    // The lead byte gives the length and the top bits. E2 80 94 gives 2 << 12 | 0 << 6 | 0x14 =
    // 0x2014, written as "2014". The following bytes are read unchecked, so the text must be
    // complete UTF-8.
    if (c >= 0xE0) cp = (c & 15) << 12 | (uint8_t(utf8[i + 1]) & 63) << 6 | (uint8_t(utf8[i + 2]) & 63), n = 3;
    else if (c >= 0xC0) cp = (c & 31) << 6 | (uint8_t(utf8[i + 1]) & 63), n = 2;
    char b[8];
    std::snprintf(b, sizeof b, "%04X", cp);
    out += b;
    i += n;
  }
  return out + ">";
}

// A document of pages of text lines (WinAnsi bytes, Helvetica with its
// widths given as 556 for every code), with an information dictionary and
// an outline of one entry per page plus a nested one on the first.
struct TextDoc {
  std::vector<std::vector<std::string>> pages;  // lines, already PDF content (e.g. "(Hello) Tj")
  std::string title = "Fixture";
  std::string author = "Reader tests";
  bool outline = true;
};

// Numbers follow the order of the add() calls: catalogue 1, page tree 2, font 3, then a content
// stream and its page in turn. Three pages are thus objects 5, 7 and 9, which is what pageObjs
// receives.
inline std::string textPdf(const TextDoc& d, int* pagesObj = nullptr, std::vector<int>* pageObjs = nullptr) {
  Builder b;
  int catalog = b.add("");
  int pagesNum = b.add("");
  std::string widths = "[";
  // Codes 32 to 255 make 224 widths, matching /FirstChar and /LastChar.
  for (int c = 32; c < 256; c++) widths += " 556";
  widths += "]";
  int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /FirstChar 32 "
                   "/LastChar 255 /Widths " + widths + " >>");
  std::vector<int> pages;
  for (const auto& lines : d.pages) {
    // TL sets the 14 point line step that each T* below moves down by.
    std::string content = "BT /F1 12 Tf 14 TL 72 720 Td\n";
    for (const auto& l : lines) content += l + " T*\n";
    content += "ET\n";
    int c = b.add(stream("", content));
    pages.push_back(b.add("<< /Type /Page /Parent " + std::to_string(pagesNum) +
                          " 0 R /Resources << /Font << /F1 " + std::to_string(font) + " 0 R >> >> /Contents " +
                          std::to_string(c) + " 0 R >>"));
  }
  std::string kids;
  for (int p : pages) kids += std::to_string(p) + " 0 R ";
  // The pages carry no /MediaBox of their own and inherit this one. A page object that replaces
  // one in an update relies on it as well.
  b.set(pagesNum, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) +
                      " /MediaBox [0 0 612 792] >>");
  std::string catalogBody = "<< /Type /Catalog /Pages " + std::to_string(pagesNum) + " 0 R";
  // Without pages there is no entry for the nested item to hang from, so the outline is left out.
  if (d.outline && !pages.empty()) {
    int root = b.add("");
    std::vector<int> items;
    // All entries get their numbers first, because /Next points to an entry whose body isn't
    // written yet.
    for (size_t i = 0; i < pages.size(); i++) items.push_back(b.add(""));
    // This entry goes to its page through a name, while the others give the page directly, so both
    // kinds of destination occur.
    int nested = b.add("<< /Title (Inside one) /Parent " + std::to_string(items[0]) + " 0 R /Dest (named-one) >>");
    for (size_t i = 0; i < items.size(); i++) {
      std::string body = "<< /Title " + utf16Hex("Page " + std::to_string(i + 1) + (i == 0 ? " \xE2\x80\x94 start" : "")) +
                         " /Parent " + std::to_string(root) + " 0 R /Dest [" + std::to_string(pages[i]) +
                         " 0 R /XYZ 0 792 0]";
      if (i > 0) body += " /Prev " + std::to_string(items[i - 1]) + " 0 R";
      if (i + 1 < items.size()) body += " /Next " + std::to_string(items[i + 1]) + " 0 R";
      if (i == 0) body += " /First " + std::to_string(nested) + " 0 R /Last " + std::to_string(nested) + " 0 R /Count 1";
      b.set(items[i], body + " >>");
    }
    // /Count takes in the open nested entry, so three pages give 4.
    b.set(root, "<< /Type /Outlines /First " + std::to_string(items.front()) + " 0 R /Last " +
                    std::to_string(items.back()) + " 0 R /Count " + std::to_string(items.size() + 1) + " >>");
    // The name leads to the last page although its entry is nested under the first, so a reader
    // can't get it right by taking the parent's page.
    int last = int(pages.size()) - 1;
    int names = b.add("<< /Names [(named-one) [" + std::to_string(pages[size_t(last)]) + " 0 R /Fit]] >>");
    catalogBody += " /Outlines " + std::to_string(root) + " 0 R /Names << /Dests " + std::to_string(names) + " 0 R >>";
  }
  b.set(catalog, catalogBody + " >>");
  int info = b.add("<< /Title " + utf16Hex(d.title) + " /Author " + literal(d.author) +
                   " /CreationDate (D:20240229133000+01'00') /Producer (reader fixture) >>");
  if (pagesObj) *pagesObj = pagesNum;
  if (pageObjs) *pageObjs = pages;
  return b.build(catalog, info);
}

// An incremental update: the objects (number, body) appended with a table
// section whose /Prev is the file's last one.
inline std::string appendUpdate(const std::string& file, const std::vector<std::pair<int, std::string>>& objects,
                                int size, int root, int info, size_t prevXref) {
  // The file's bytes stay untouched as the start of the result, so the offsets in its older
  // sections remain valid and new ones are simply lengths of out.
  std::string out = file;
  std::vector<std::pair<int, size_t>> offsets;
  for (const auto& [num, body] : objects) {
    offsets.emplace_back(num, out.size());
    out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 1\n0000000000 65535 f \n";
  for (const auto& [num, off] : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    // Each object gets a subsection of its own, so the numbers need be neither sorted nor
    // adjacent. For object 7 the heading is "7 1".
    out += std::to_string(num) + " 1\n" + line;
  }
  // size must be above all object numbers, old and new. /Info is written in any case, so info has
  // to be a real object number.
  out += "trailer\n<< /Size " + std::to_string(size) + " /Root " + std::to_string(root) + " 0 R /Info " +
         std::to_string(info) + " 0 R /Prev " + std::to_string(prevXref) + " >>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  return out;
}

// ---- files and programs ---------------------------------------------------

inline std::string tempDir() {
  // The static is set once, so all calls in a process share one directory. mkdtemp writes the
  // final name into t, which therefore has to be a writable array.
  static std::string dir = [] {
    char t[] = "/tmp/fg-reader-XXXXXX";
    return std::string(mkdtemp(t));
  }();
  return dir;
}

inline std::string write(const std::string& name, const std::string& bytes) {
  std::string path = tempDir() + "/" + name;
  // The stream is a temporary that is flushed and closed at the end of this statement, so a
  // program started next sees the whole file.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

inline std::string read(const std::string& path) {
  // A file that can't be opened gives an empty string, not an error.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs a shell command and returns what it printed (stdout).
inline std::string run(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The output is read to its end before this call, which waits for the command. The value is a
  // wait status and not the plain exit code: an exit code of 3 arrives as 768, so compare it with
  // 0 only.
  int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

inline bool have(const char* program) {
  // The shell's own lookup is used, so a program counts as present if run() could start it by that
  // name.
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace fixture
