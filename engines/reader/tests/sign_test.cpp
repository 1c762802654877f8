// Signed copies against independent readers: every copy passes
// `qpdf --check`, keeps the original as its prefix, shows each mark where
// it was placed when poppler renders it (pdftoppm), keeps its text
// (pdftotext), and carries the attestation pdfdetach lists; the refusals on
// fixtures qpdf made (encrypted, rotated) and on bad requests.
#include <gtest/gtest.h>
#include <sodium.h>
#include <spng.h>

#include <array>
#include <cstdlib>

#include "fixture.hpp"
#include "reader_document.hpp"
#include "sign.hpp"

namespace {

using namespace fg::reader;

// The probe runs once because its result is static, but the failure is added on every call, so
// each test that needs the programs fails by itself instead of being skipped. Callers return at
// once on false, before any command is run.
bool tools() {
  static bool ok = fixture::have("qpdf") && fixture::have("pdftoppm") && fixture::have("pdftotext") &&
                   fixture::have("pdfdetach");
  if (!ok) ADD_FAILURE() << "qpdf and poppler-utils (pdftoppm, pdftotext, pdfdetach) are needed";
  return ok;
}

// A PNG made with libspng's encoder from 8-bit samples.
std::string encodePng(uint32_t w, uint32_t h, uint8_t colourType, bool interlaced, const std::string& samples) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  // Without this option libspng expects a file or stream to write to; with it the library grows a
  // buffer of its own, fetched below.
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{w, h, 8, colourType, 0, 0, uint8_t(interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE)};
  spng_set_ihdr(ctx, &ihdr);
  // SPNG_FMT_PNG says the samples already have the layout the header describes, so their length
  // must be width x height x channels with no row padding. FINALIZE also writes the closing chunk,
  // without which the PNG would be cut short.
  spng_encode_image(ctx, samples.data(), samples.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  size_t size = 0;
  int error = 0;
  void* buf = spng_get_png_buffer(ctx, &size, &error);
  std::string out(static_cast<char*>(buf), size);
  // Taking the buffer passes its ownership to the caller, so it is freed here after the copy,
  // apart from the context.
  free(buf);
  spng_ctx_free(ctx);
  return out;
}

// A PNG of one colour (RGBA).
std::string png(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  std::string rgba;
  for (uint32_t i = 0; i < w * h; i++) rgba += {char(r), char(g), char(b), char(a)};
  return encodePng(w, h, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, false, rgba);
}

// An opaque PNG whose top half is one colour and bottom half another,
// plain or interlaced (Adam7): the rows must reach the page in order.
std::string twoTone(uint32_t w, uint32_t h, std::array<uint8_t, 3> top, std::array<uint8_t, 3> bottom, bool interlaced) {
  std::string rgb;
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) {
      // The halves are split with integer division: for 33 rows h / 2 is 16, so rows 0 to 15 are
      // the top colour and rows 16 to 32 the bottom one.
      const auto& c = y < h / 2 ? top : bottom;
      rgb += {char(c[0]), char(c[1]), char(c[2])};
    }
  return encodePng(w, h, SPNG_COLOR_TYPE_TRUECOLOR, interlaced, rgb);
}

std::string base64(const std::string& bytes) {
  // The length macro counts the terminating NUL that sodium writes, so the string is one longer
  // than the text until the resize below. Three bytes need 5 here and leave 4 characters.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

std::string sha256(const std::string& bytes) {
  uint8_t d[32];
  crypto_hash_sha256(d, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  char hex[65];
  // Each snprintf writes two digits and a NUL, and the next one overwrites that NUL. The last ends
  // at index 64, which is why the array holds 65.
  for (int i = 0; i < 32; i++) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

// Two pages that make a careless flattening go wrong: the first leaves its
// graphics state scaled (no Q after its cm), the second inherits its
// resources, already has an image named as ours would be, has a crop box
// away from the origin and two content streams.
std::string trickyPdf(const std::string& treeEntries = "") {
  // The catalog and the page tree are added empty to get their object numbers, since the pages
  // must name their parent before the parent can list its kids. Their bodies are set once all the
  // numbers are known.
  fixture::Builder b;
  int catalog = b.add("");
  int pages = b.add("");
  int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  // One grey sample of value 0, so wherever the page draws this image it shows black, a colour
  // neither mark image has.
  int theirs = b.add(fixture::stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                                     "/BitsPerComponent 8", std::string(1, '\0')));
  int c1 = b.add(fixture::stream("", "BT /F1 12 Tf 72 720 Td (First page words) Tj ET\n3 0 0 3 0 0 cm\n"));
  int c2a = b.add(fixture::stream("", "BT /F1 12 Tf 72 700 Td (Second page) Tj ET\n"));
  // Draws that black image 10 by 10 with its lower left corner at 500, 60. From the crop box's top
  // left corner (50, 742) that is x 450 to 460 and y 672 to 682.
  int c2b = b.add(fixture::stream("", "q 10 0 0 10 500 60 cm /FgSig1 Do Q\n"));
  int p1 = b.add("<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /Resources << /Font << /F1 " +
                 std::to_string(font) + " 0 R >> >> /Contents " + std::to_string(c1) + " 0 R >>");
  int p2 = b.add("<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /CropBox [50 50 562 742] /Contents [" +
                 std::to_string(c2a) + " 0 R " + std::to_string(c2b) + " 0 R] >>");
  // The media box, font and image sit on the tree node, so the second page has them only by
  // inheritance. treeEntries lands here too, which lets a test give both pages an inherited entry
  // such as /Rotate.
  b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(p1) + " 0 R " + std::to_string(p2) +
                   " 0 R] /Count 2 " + treeEntries + " /MediaBox [0 0 612 792] /Resources << /Font << /F1 " + std::to_string(font) +
                   " 0 R >> /XObject << /FgSig1 " + std::to_string(theirs) + " 0 R >> >> >>");
  b.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
  int info = b.add("<< /Title (Tricky) >>");
  return b.build(catalog, info);
}

// A mark as a request states it: page and image count from zero, and x and y run right and down
// from the top left corner of the visible page, in points. PDF's own coordinates run upwards, so
// expected positions in these tests are already flipped.
struct Placed {
  int page, x, y, width, height, image;
};

// Builds the request as JSON text and parses it, so the signing code gets the same kind of value a
// caller's JSON would give. An empty attestation leaves the key out altogether.
Value request(const std::vector<Placed>& marks, const std::vector<std::string>& images, const std::string& attestation = "") {
  std::string t = "{\"marks\":[";
  for (size_t i = 0; i < marks.size(); i++) {
    const auto& m = marks[i];
    t += (i ? "," : "") + std::string("{\"page\":") + std::to_string(m.page) + ",\"x\":" + std::to_string(m.x) +
         ",\"y\":" + std::to_string(m.y) + ",\"width\":" + std::to_string(m.width) +
         ",\"height\":" + std::to_string(m.height) + ",\"image\":" + std::to_string(m.image) + "}";
  }
  t += "],\"images\":[";
  for (size_t i = 0; i < images.size(); i++) t += (i ? ",\"" : "\"") + base64(images[i]) + "\"";
  t += "]";
  // The attestation travels as a JSON string, not as a nested object, so its exact text can be
  // compared after it is read back from the copy.
  if (!attestation.empty()) t += ",\"attestation\":" + fg::json::stringify(Value(attestation));
  return fg::json::parse(t + "}").value();
}

// An attestation's JSON as the crypto engine writes it; the signature is not
// the reader's to check, only what the statement names.
std::string attestationFor(const std::string& original, const std::vector<Placed>& marks) {
  // The hash covers all bytes of the original, and the marks must repeat those of the request in
  // value. The same list is therefore passed to both builders, except where a test wants a
  // mismatch.
  std::string t = "{\"signature\":\"AAAA\",\"statement\":{\"contentSha256\":\"" + sha256(original) + "\",\"marks\":[";
  for (size_t i = 0; i < marks.size(); i++)
    t += (i ? "," : "") + std::string("{\"height\":") + std::to_string(marks[i].height) + ",\"kind\":\"drawn\",\"page\":" +
         std::to_string(marks[i].page) + ",\"width\":" + std::to_string(marks[i].width) + ",\"x\":" +
         std::to_string(marks[i].x) + ",\"y\":" + std::to_string(marks[i].y) + "}";
  return t + "]},\"v\":1}";
}

// An empty string means refusal. The error is written only then, so after a success it still holds
// whatever the caller had in it.
std::string flatten(const std::string& original, const Value& req, std::string* error = nullptr) {
  auto r = flattenSignedPdf(asBytes(original), req);
  if (!r.ok()) {
    if (error) *error = r.error();
    return "";
  }
  return std::string(r.value().begin(), r.value().end());
}

// One page rendered by poppler at 72 dpi: width, height and RGB rows.
struct Image {
  int width = 0, height = 0;
  std::string rgb;
  std::array<int, 3> at(int x, int y) const {
    // Rows are packed three bytes to a pixel, top row first. The casts to uint8_t matter where
    // char is signed: 220 would otherwise come back as -36. Nothing checks the bounds, so tests
    // assert the width before they sample.
    size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
    return {uint8_t(rgb[i]), uint8_t(rgb[i + 1]), uint8_t(rgb[i + 2])};
  }
};

Image render(const std::string& path, int page) {
  std::string out = fixture::tempDir() + "/render";
  // pdftoppm counts pages from one, hence the + 1. With -singlefile it adds no page number to the
  // name, so the result is found at render.ppm; at 72 dpi one pixel is one point, and mark
  // coordinates can be used as pixel positions.
  fixture::run("pdftoppm -cropbox -r 72 -f " + std::to_string(page + 1) + " -l " + std::to_string(page + 1) +
               " -singlefile '" + path + "' '" + out + "' 2>/dev/null");
  std::string ppm = fixture::read(out + ".ppm");
  Image img;
  int max = 0, used = 0;
  // %n stores how many characters were read but does not count as a match, so a good header gives
  // 3. For "P6\n612 792\n255\n" used is 14, and one more skips the single whitespace before the
  // pixels.
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &img.width, &img.height, &max, &used) < 3) return img;
  img.rgb = ppm.substr(size_t(used) + 1);
  return img;
}

void near(std::array<int, 3> got, std::array<int, 3> want, const std::string& what) {
  // A channel may differ by 6, which leaves room for rounding in blending and colour conversion
  // while still telling the test colours apart.
  for (int i = 0; i < 3; i++) EXPECT_NEAR(got[size_t(i)], want[size_t(i)], 6) << what;
}

// One mark (the image at 100, 100, 120 x 40) flattened onto the first
// page: the copy keeps the original as its prefix and passes qpdf --check;
// poppler's drawing of that page, or an empty image when signing failed.
Image signFirstPage(const std::string& original, const std::string& image, const std::string& name) {
  std::string err;
  std::string signed_ = flatten(original, request({{0, 100, 100, 120, 40, 0}}, {image}), &err);
  if (signed_.empty()) {
    // The ASSERT macros return without a value and cannot be used in a function that returns an
    // Image. The failure is added by hand, and the empty image, of width 0, then stops the caller
    // at its own width check.
    ADD_FAILURE() << err;
    return {};
  }
  EXPECT_EQ(signed_.compare(0, original.size(), original), 0) << "the original is the copy's prefix";
  std::string path = fixture::write(name, signed_);
  int rc = 0;
  std::string check = fixture::run("qpdf --check '" + path + "' 2>&1", &rc);
  EXPECT_EQ(rc, 0) << check;
  return render(path, 0);
}

const std::string kRed = png(40, 20, 220, 20, 20, 255);
// Alpha 128 of 255 lets 127/255 of the background through, so over white this blue shows as 127,
// 127, 255.
const std::string kBlue = png(30, 30, 0, 0, 255, 128);

// Runs the same signing on a file with a classic cross-reference table and on one with object
// streams, since an update has to continue either form. Each copy is checked by outside programs
// first and then by the reader itself, and is finally signed a second time.
TEST(Sign, CopiesPassQpdfShowEachMarkAndKeepTheOriginalAsPrefix) {
  if (!tools()) return;
  std::string tricky = trickyPdf();
  std::string base = fixture::write("tricky.pdf", tricky);
  std::string streams = fixture::tempDir() + "/tricky-os.pdf";
  // qpdf packs objects into object streams here, which forces a cross-reference stream in place of
  // the table.
  fixture::run("qpdf --object-streams=generate '" + base + "' '" + streams + "'");
  // One mark on the first page and two on the second, with the red image used on both pages. On
  // the second page the positions count from the crop box, not from the media box.
  std::vector<Placed> marks = {{0, 100, 100, 120, 40, 0}, {1, 200, 300, 60, 60, 1}, {1, 10, 10, 40, 20, 0}};
  for (const auto& [name, original] : {std::pair{"table", tricky}, std::pair{"object streams", fixture::read(streams)}}) {
    SCOPED_TRACE(name);
    std::string err;
    // The attestation is made inside the loop because its hash must match this form of the file;
    // qpdf's rewrite has other bytes than the table form.
    std::string signed_ = flatten(original, request(marks, {kRed, kBlue}, attestationFor(original, marks)), &err);
    ASSERT_FALSE(signed_.empty()) << err;
    EXPECT_EQ(signed_.compare(0, original.size(), original), 0) << "the original is the copy's prefix";
    std::string path = fixture::write("signed.pdf", signed_);
    int rc = 0;
    std::string check = fixture::run("qpdf --check '" + path + "' 2>&1", &rc);
    EXPECT_EQ(rc, 0) << check;
    EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << check;

    Image p1 = render(path, 0);
    ASSERT_EQ(p1.width, 612);
    // The mark spans x 100 to 220 and y 100 to 140, so 160, 120 is its middle, and the next two
    // samples lie 2 points outside its left and bottom edges. Had the page's threefold scale
    // leaked into the mark, it would be drawn in another place and size.
    near(p1.at(160, 120), {220, 20, 20}, "red mark in the middle of its place, though the page left its state scaled");
    near(p1.at(98, 120), {255, 255, 255}, "left of the mark");
    near(p1.at(160, 142), {255, 255, 255}, "below the mark");
    Image p2 = render(path, 1);
    ASSERT_EQ(p2.width, 512) << "the crop box, as pdftoppm -cropbox draws it";
    // The middle of the 60 by 60 mark at 200, 300. Placed from the media box's corner instead, it
    // would be 50 points off to the left and above.
    near(p2.at(230, 330), {127, 127, 255}, "half-transparent blue over white, from the crop box's corner");
    near(p2.at(30, 20), {220, 20, 20}, "the same image again on another page");
    // The middle of the page's own black square. If the update had put its image under the
    // existing name, this point would show a mark's colour.
    near(p2.at(455, 677), {0, 0, 0}, "the page's own image named FgSig1 still drawn");

    std::string text = fixture::run("pdftotext -layout '" + path + "' - 2>/dev/null");
    EXPECT_NE(text.find("First page words"), std::string::npos);
    EXPECT_NE(text.find("Second page"), std::string::npos);

    auto read = readSignedPdfAttestation(asBytes(signed_));
    // Two separate answers are checked: ok says the file could be read, and the optional inside
    // says an attestation was found. Both must hold before the value is used.
    ASSERT_TRUE(read.ok() && read.value()) << read.error();
    const Value& a = *read.value();
    EXPECT_EQ(a.find("originalLength")->as_int(), int64_t(original.size()));
    EXPECT_EQ(a.find("contentSha256")->as_string(), sha256(original));
    EXPECT_EQ(a.find("attestationJson")->as_string(), attestationFor(original, marks));
    std::string detached = fixture::tempDir() + "/detached.json";
    // pdfdetach numbers embedded files from one, and the attestation is the only one in this copy.
    fixture::run("pdfdetach -save 1 -o '" + detached + "' '" + path + "' 2>&1");
    EXPECT_EQ(fixture::read(detached), attestationFor(original, marks)) << "pdfdetach finds the attestation";
    EXPECT_NE(fixture::run("pdfdetach -list '" + path + "'").find("signature-attestation.json"), std::string::npos);

    // Signed again: a second update after the first, whose attestation
    // now covers the first copy.
    std::vector<Placed> more = {{0, 300, 500, 40, 20, 0}};
    // The first copy is now the original, so its length and hash cover the first mark and the
    // first attestation as well.
    std::string twice = flatten(signed_, request(more, {kRed}, attestationFor(signed_, more)), &err);
    ASSERT_FALSE(twice.empty()) << err;
    EXPECT_EQ(twice.compare(0, signed_.size(), signed_), 0);
    std::string twicePath = fixture::write("twice.pdf", twice);
    // The comma makes the command run and fill rc before rc is compared; the inner parentheses
    // keep the macro from taking it as another argument.
    EXPECT_EQ((fixture::run("qpdf --check '" + twicePath + "' >/dev/null 2>&1", &rc), rc), 0);
    Image again = render(twicePath, 0);
    near(again.at(160, 120), {220, 20, 20}, "first signing's mark");
    near(again.at(320, 510), {220, 20, 20}, "second signing's mark");
    auto newest = readSignedPdfAttestation(asBytes(twice));
    ASSERT_TRUE(newest.ok() && newest.value());
    // Two attestations are now in the file, and the reader must return the later one, whose
    // original is the whole first copy.
    EXPECT_EQ(newest.value()->find("originalLength")->as_int(), int64_t(signed_.size()));
    auto reopened = ReaderDocument::open("pdf", asBytes(twice));
    ASSERT_TRUE(reopened.ok()) << reopened.error();
    EXPECT_EQ(reopened.value()->pdf().pages().size(), 2u);
    // The two updates must leave a file the reader's own parser opens without reporting a repair.
    EXPECT_FALSE(reopened.value()->pdf().repaired());
  }
}

TEST(Sign, MarkImagesKeepTheirRowsPlainOrInterlaced) {
  if (!tools()) return;
  std::string original = trickyPdf();
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "plain");
    // 61 and 33 are not multiples of 8, so the Adam7 passes end in partial blocks. The 33 rows
    // fill 40 points, which puts the colour change near y 119; the samples at 106 and 134 fall
    // around rows 5 and 28, well away from it.
    Image page = signFirstPage(original, twoTone(61, 33, {230, 30, 30}, {20, 20, 210}, interlaced), "rows.pdf");
    ASSERT_EQ(page.width, 612);
    near(page.at(160, 106), {230, 30, 30}, "the image's top rows at the mark's top");
    near(page.at(160, 134), {20, 20, 210}, "its bottom rows at the mark's bottom");
    near(page.at(160, 143), {255, 255, 255}, "below the mark");
  }
}

// A scanned page whose picture is JPEG 2000 (opj_compress made it): neither
// reading nor signing decodes pictures, so the page opens, its text reads,
// and the copy carries the picture's bytes as they were, which poppler
// still draws under the mark.
TEST(Sign, AJpeg2000PagePassesThroughUntouched) {
  if (!tools()) return;
  if (!fixture::have("opj_compress")) {
    ADD_FAILURE() << "opj_compress (libopenjp2-tools) is needed";
    return;
  }
  std::string ppm = "P6\n64 64\n255\n";
  for (int i = 0; i < 64 * 64; i++) ppm += {char(30), char(160), char(60)};
  std::string in = fixture::write("scan.ppm", ppm), j2k = fixture::tempDir() + "/scan.j2k";
  fixture::run("opj_compress -i '" + in + "' -o '" + j2k + "' >/dev/null 2>&1");
  std::string picture = fixture::read(j2k);
  // Without this check a failed conversion would build a PDF with an empty picture, and the
  // failure would show up only later as a wrong colour.
  ASSERT_FALSE(picture.empty()) << "opj_compress made no codestream";

  fixture::Builder b;
  int catalog = b.add("");
  int pages = b.add("");
  int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  int scan = b.add(fixture::stream("/Type /XObject /Subtype /Image /Width 64 /Height 64 /Filter /JPXDecode", picture));
  // The picture is drawn 200 by 200 from 300, 300 at the lower left. Counted from the top of a 792
  // point page it covers y 292 to 492, so the sample at 400, 392 is its middle.
  int content = b.add(fixture::stream("", "BT /F1 12 Tf 72 720 Td (Scanned contract) Tj ET\nq 200 0 0 200 300 300 cm /Scan Do Q\n"));
  int page = b.add("<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                   std::to_string(font) + " 0 R >> /XObject << /Scan " + std::to_string(scan) + " 0 R >> >> /Contents " +
                   std::to_string(content) + " 0 R >>");
  b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  b.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
  std::string original = b.build(catalog, b.add("<< /Title (Scan) >>"));

  auto opened = ReaderDocument::open("pdf", asBytes(original));
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened.value()->pageText(0), "Scanned contract");

  Image drawn = signFirstPage(original, kRed, "scan-signed.pdf");
  ASSERT_EQ(drawn.width, 612);
  near(drawn.at(160, 120), {220, 20, 20}, "the mark");
  near(drawn.at(400, 392), {30, 160, 60}, "the JPEG 2000 picture, decoded by poppler");
}

TEST(Sign, AFileWithoutAttestationReadsNothing) {
  std::string original = trickyPdf();
  auto none = readSignedPdfAttestation(asBytes(original));
  ASSERT_TRUE(none.ok());
  // A missing attestation is not an error: the result is ok and the optional inside it is empty.
  EXPECT_FALSE(none.value());
  // Marks alone, no attestation: flattened, nothing to read back.
  std::string signed_ = flatten(original, request({{0, 0, 0, 612, 792, 0}}, {kRed}));
  // The mark is exactly as large as the page, so touching the edges counts as inside.
  ASSERT_FALSE(signed_.empty()) << "a mark filling the whole page is inside it";
  auto still = readSignedPdfAttestation(asBytes(signed_));
  ASSERT_TRUE(still.ok());
  EXPECT_FALSE(still.value());
}

// Each case is one request and the code it must be refused with. Cases that must pass stand beside
// those that must not, so a check that refuses too much fails as well.
TEST(Sign, RefusalsCarryTheirCodes) {
  if (!tools()) return;
  std::string original = trickyPdf();
  std::string base = fixture::write("refusals.pdf", original);
  auto qpdf = [&](const std::string& args, const std::string& name) {
    std::string path = fixture::tempDir() + "/" + name;
    fixture::run("qpdf " + args + " '" + base + "' '" + path + "' 2>/dev/null");
    return fixture::read(path);
  };
  std::string encrypted = qpdf("--encrypt '' owner 256 --", "enc.pdf");
  // Turns only the second page, which requests call page 1. Page 0 of the same file must still be
  // accepted, so the check has to look at the marked page and not at the file.
  std::string rotated = qpdf("--rotate=+90:2", "rot.pdf");
  std::string treeRotated = trickyPdf("/Rotate 180");
  ASSERT_FALSE(encrypted.empty());
  ASSERT_FALSE(rotated.empty());
  std::string badCrc = kRed;
  // A PNG has 8 bytes of signature, 8 of chunk length and type and 13 of IHDR data, so the stored
  // CRC takes bytes 29 to 32. Changing byte 30 leaves the header's fields readable, and only a
  // decoder that compares the CRC notices.
  badCrc[30] ^= 0x5a;  // inside IHDR: its CRC no longer matches
  std::vector<Placed> sixtyFive(65, Placed{0, 10, 10, 10, 10, 0});
  // A well-formed PNG that is merely too wide, so it must be refused as unsupported and not as
  // invalid.
  std::string wide = png(5000, 1, 0, 0, 0, 255);

  // An empty code means that the request must succeed.
  struct Case {
    const char* what;
    std::string pdf;
    std::vector<Placed> marks;
    std::vector<std::string> images;
    std::string code;
  };
  // The bounds cases miss by as little as one point: 600 + 13 is 613 on a page 612 wide, and 690 +
  // 3 is 693 in a crop box 692 high.
  std::vector<Case> cases = {
      {"encrypted", encrypted, {{0, 10, 10, 10, 10, 0}}, {kRed}, "sign_encrypted_pdf"},
      {"rotated page", rotated, {{1, 10, 10, 10, 10, 0}}, {kRed}, "sign_page_rotated"},
      {"upright page of a rotated file", rotated, {{0, 10, 10, 10, 10, 0}}, {kRed}, ""},
      {"page rotated by its page tree", treeRotated, {{1, 10, 10, 10, 10, 0}}, {kRed}, "sign_page_rotated"},
      {"past the right edge", original, {{0, 600, 10, 13, 10, 0}}, {kRed}, "sign_mark_out_of_bounds"},
      {"above the top", original, {{0, 10, -1, 10, 10, 0}}, {kRed}, "sign_mark_out_of_bounds"},
      {"below the crop box", original, {{1, 10, 690, 10, 3, 0}}, {kRed}, "sign_mark_out_of_bounds"},
      {"no size", original, {{0, 10, 10, 0, 10, 0}}, {kRed}, "sign_mark_out_of_bounds"},
      {"page 3 of 2", original, {{2, 10, 10, 10, 10, 0}}, {kRed}, "sign_page_out_of_range"},
      {"page -1", original, {{-1, 10, 10, 10, 10, 0}}, {kRed}, "sign_page_out_of_range"},
      {"not a PDF", "%PDF-1.4\nnothing here", {{0, 10, 10, 10, 10, 0}}, {kRed}, "sign_invalid_pdf"},
      {"65 marks", original, sixtyFive, {kRed}, "sign_too_many_marks"},
      {"not a PNG", original, {{0, 10, 10, 10, 10, 0}}, {"GIF89a"}, "sign_invalid_png"},
      {"PNG with a bad CRC", original, {{0, 10, 10, 10, 10, 0}}, {badCrc}, "sign_invalid_png"},
      {"PNG wider than 4096", original, {{0, 10, 10, 10, 10, 0}}, {wide}, "sign_unsupported_png"},
  };
  for (const auto& c : cases) {
    std::string err;
    std::string out = flatten(c.pdf, request(c.marks, c.images), &err);
    if (c.code.empty()) {
      EXPECT_FALSE(out.empty()) << c.what << ": " << err;
    } else {
      // A refusal reads as its code, a colon and details, and only the part before the colon is
      // compared. If signing went through by mistake, err is still empty and differs from the
      // code.
      EXPECT_EQ(err.substr(0, err.find(':')), c.code) << c.what << ": " << err;
    }
  }
  std::string err;
  // The other side of the 65 mark case, to pin the limit exactly. All 64 lie on the same spot, so
  // overlapping marks are allowed too.
  flatten(original, request(std::vector<Placed>(64, Placed{0, 10, 10, 10, 10, 0}), {kRed}), &err);
  EXPECT_EQ(err, "") << "64 marks are allowed";
}

TEST(Sign, AnAttestationMustNameThisOriginalAndTheseMarks) {
  std::string original = trickyPdf();
  std::vector<Placed> marks = {{0, 100, 100, 120, 40, 0}};
  std::string err;
  // One added space changes the hash, while the marks still agree, so only the content check can
  // refuse this. These refusals are compared by their whole message.
  flatten(original, request(marks, {kRed}, attestationFor(original + " ", marks)), &err);
  EXPECT_EQ(err, "The attestation is for other content than this PDF");
  // Here the hash is right and y is 101 instead of 100: a single differing number must be enough
  // to refuse.
  flatten(original, request(marks, {kRed}, attestationFor(original, {{0, 100, 101, 120, 40, 0}})), &err);
  EXPECT_EQ(err, "The attestation does not describe these signatures");
  flatten(original, request({}, {kRed}), &err);
  EXPECT_EQ(err, "A signing request needs at least one mark");
}

}  // namespace
