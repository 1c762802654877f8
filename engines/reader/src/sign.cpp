/*
 * Draws images onto pages of a PDF as an incremental update, can embed an attestation with them,
 * and reads that attestation back. flattenSignedPdf checks the marks, the pages and the
 * attestation before it decodes any image. It then queues image objects, a replacement for each
 * signed page and, if there is an attestation, a replacement catalog, and lets Update::finish join
 * them to the original. The original bytes stay as a prefix of the result, so
 * readSignedPdfAttestation can hash exactly that part again from the length stored beside the
 * attestation.
 */
#include "sign.hpp"

#include <sodium.h>
#include <spng.h>
#include <zlib.h>

#include <map>
#include <memory>

#include "pdf/document.hpp"
#include "pdf/writer.hpp"

namespace fg::reader {

using pdf::Object;
using pdf::Ref;

namespace {

// The catalog's entry naming the attestation stream, and the attachment
// name other PDF tools list it under.
constexpr std::string_view kCatalogKey = "FgSignature";
constexpr std::string_view kAttachmentName = "signature-attestation.json";

// The code comes first, followed by a colon, so a caller can tell refusals apart by the start of
// the message.
Err refuse(std::string_view code, std::string_view why) { return Err{std::string(code) + ": " + std::string(why)}; }

std::string toHex(const uint8_t* p, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; i++) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

std::string sha256Hex(Bytes data) {
  uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, data.data(), data.size());
  return toHex(digest, sizeof digest);
}

// x and y run from the top left corner of the page box, with y going down, in the units of that
// box. page counts from 0 and image is an index into the request's images.
struct Mark {
  size_t page;
  int64_t x, y, width, height;
  size_t image;
};

std::optional<int64_t> whole(const Value& m, std::string_view key) {
  const Value* v = m.find(key);
  if (!v) return std::nullopt;
  return json::safeInteger(*v);
}

// Checks what can be known without the document: the count, the types and the image indexes. The
// upper bound for page and the fit on the page are checked in flattenSignedPdf once the file is
// open.
Result<std::vector<Mark>> readMarks(const Value& request, size_t images) {
  const Value* list = request.find("marks");
  if (!list || !list->is_array()) return Err{"A signing request lists its marks"};
  const auto& items = list->as_array();
  if (items.size() > kMaxMarks) return refuse(sign_code::kTooManyMarks, "at most 64 marks");
  if (items.empty()) return Err{"A signing request needs at least one mark"};
  std::vector<Mark> out;
  for (size_t i = 0; i < items.size(); i++) {
    const Value& m = items[i];
    if (!m.is_object()) return Err{"Signing mark " + std::to_string(i) + " must be an object"};
    auto page = whole(m, "page"), x = whole(m, "x"), y = whole(m, "y"), w = whole(m, "width"), h = whole(m, "height"),
         image = whole(m, "image");
    if (!page || !x || !y || !w || !h || !image)
      return Err{"Signing mark " + std::to_string(i) + " needs whole numbers page, x, y, width, height and image"};
    if (*page < 0) return refuse(sign_code::kPageOutOfRange, "mark " + std::to_string(i));
    // Later code indexes the image list with this number directly, so it has to be in range from
    // here on.
    if (*image < 0 || size_t(*image) >= images)
      return Err{"Signing mark " + std::to_string(i) + " names an image the request does not have"};
    out.push_back({size_t(*page), *x, *y, *w, *h, size_t(*image)});
  }
  return out;
}

// A zlib stream compressed as its rows arrive. A 4 KiB window and a small
// hash table keep the compressor's state near 30 KiB, and the image is
// never held whole: a signature's strokes repeat within a row or two.
class RowDeflater {
 public:
  RowDeflater() = default;
  // zlib's internal state points back to its z_stream, so a copy would not work and would be
  // released twice.
  RowDeflater(const RowDeflater&) = delete;
  RowDeflater& operator=(const RowDeflater&) = delete;
  ~RowDeflater() {
    if (started_) deflateEnd(&zs_);
  }
  // 12 window bits are the 4 KiB window and 4 is the memory level. A positive window size also
  // gives the zlib header that FlateDecode expects. started_ stays false after a failure, so the
  // destructor has nothing to end.
  bool start() { return started_ = deflateInit2(&zs_, 6, Z_DEFLATED, 12, 4, Z_DEFAULT_STRATEGY) == Z_OK; }
  // False when zlib fails (out of memory).
  bool write(const char* data, size_t n, bool last) {
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs_.avail_in = uInt(n);
    for (;;) {
      // Leaves at least 1024 bytes free for each round, starting at 4096 and doubling. The output
      // pointer is set again afterwards because resizing can move the buffer.
      if (out_.size() - used_ < 1024) out_.resize(std::max<size_t>(out_.size() * 2, 4096));
      zs_.next_out = reinterpret_cast<Bytef*>(out_.data() + used_);
      zs_.avail_out = uInt(out_.size() - used_);
      int e = deflate(&zs_, last ? Z_FINISH : Z_NO_FLUSH);
      used_ = out_.size() - zs_.avail_out;
      if (e == Z_STREAM_END) return true;
      // Z_BUF_ERROR means that no progress was possible in this round, which more room can cure,
      // so it does not count as a failure.
      if (e != Z_OK && e != Z_BUF_ERROR) return false;
      // Room left in the output means zlib has nothing more to hand over for now. A full buffer
      // may hide more, so the loop goes round again; the last row keeps going until Z_STREAM_END.
      if (zs_.avail_in == 0 && zs_.avail_out != 0 && !last) return true;
    }
  }
  std::string take() {
    // Cuts off the unused room at the end. Call it once, after the write that passed last.
    out_.resize(used_);
    return std::move(out_);
  }

 private:
  z_stream zs_{};
  bool started_ = false;
  std::string out_;
  size_t used_ = 0;
};

// A mark image as PDF wants it: its RGB samples and, unless every pixel is
// opaque, its alpha channel, each compressed.
struct Planes {
  uint32_t width = 0, height = 0;
  std::string rgb, alpha;
};

Result<Planes> decodePng(Bytes png) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx) return Err{"out of memory"};
  // Set before the header is read, so an oversized side shows up as one of the width or height
  // errors below.
  spng_set_image_limits(ctx.get(), kMaxMarkSide, kMaxMarkSide);
  spng_set_chunk_limits(ctx.get(), 1u << 24, 1u << 26);
  if (spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0) return refuse(sign_code::kInvalidPng, "no data");
  spng_ihdr ihdr{};
  int e = spng_get_ihdr(ctx.get(), &ihdr);
  if (e == SPNG_EWIDTH || e == SPNG_EHEIGHT || e == SPNG_EUSER_WIDTH || e == SPNG_EUSER_HEIGHT)
    return refuse(sign_code::kUnsupportedPng, "the image is too large");
  if (e != 0) return refuse(sign_code::kInvalidPng, spng_strerror(e));
  // Each side can be within its limit while the area is not. The product is taken in 64 bits so
  // that it cannot wrap.
  if (uint64_t(ihdr.width) * ihdr.height > kMaxMarkPixels) return refuse(sign_code::kUnsupportedPng, "the image is too large");
  size_t size = 0;
  if ((e = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size)) != 0) return refuse(sign_code::kUnsupportedPng, spng_strerror(e));

  const uint32_t width = ihdr.width, height = ihdr.height;
  RowDeflater rgbOut, alphaOut;
  if (!rgbOut.start() || !alphaOut.start()) return Err{"out of memory"};
  std::string rgb(size_t(width) * 3, '\0'), alpha(width, '\0');
  bool opaque = true, written = true;
  // Splits one RGBA row into its colour and alpha parts and compresses both. Rows must come in
  // order from 0, since each stream only grows at its end and the row at height - 1 closes it.
  // After one failed write, written stays false and later rows are not compressed.
  auto emit = [&](const char* rgba, uint32_t y) {
    for (size_t x = 0; x < width; x++) {
      rgb[x * 3] = rgba[x * 4];
      rgb[x * 3 + 1] = rgba[x * 4 + 1];
      rgb[x * 3 + 2] = rgba[x * 4 + 2];
      alpha[x] = rgba[x * 4 + 3];
      // One pixel below 255 settles it for the whole image.
      opaque = opaque && uint8_t(rgba[x * 4 + 3]) == 255;
    }
    bool last = y + 1 == height;
    written = written && rgbOut.write(rgb.data(), rgb.size(), last) && alphaOut.write(alpha.data(), alpha.size(), last);
  };
  const size_t stride = size_t(width) * 4;
  if (ihdr.interlace_method == SPNG_INTERLACE_NONE) {
    // Row by row, in order.
    if ((e = spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE)) != 0)
      return refuse(sign_code::kInvalidPng, spng_strerror(e));
    std::string row(stride, '\0');
    spng_row_info info{};
    uint32_t next = 0;
    do {
      if ((e = spng_get_row_info(ctx.get(), &info)) != 0) break;
      e = spng_decode_row(ctx.get(), row.data(), row.size());
      // The final row arrives with SPNG_EOI instead of 0, so both codes deliver a row. next counts
      // the rows passed on and requires them to come in sequence.
      if ((e == 0 || e == SPNG_EOI) && info.row_num == next) emit(row.data(), next++);
    } while (e == 0);
    // Both conditions are needed: the decoder reached the end and every row was passed on.
    // Otherwise the compressed streams would not have been finished.
    if (e != SPNG_EOI || next != height) return refuse(sign_code::kInvalidPng, e ? spng_strerror(e) : "rows missing");
  } else {
    // An interlaced image's passes each fill part of every row, so it is
    // decoded whole first.
    std::string rgba(size, '\0');
    if ((e = spng_decode_image(ctx.get(), rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS)) != 0)
      return refuse(sign_code::kInvalidPng, spng_strerror(e));
    for (uint32_t y = 0; y < height; y++) emit(rgba.data() + y * stride, y);
  }
  if (!written) return Err{"out of memory"};
  Planes p;
  p.width = width;
  p.height = height;
  p.rgb = rgbOut.take();
  // Alpha is compressed along the way because a transparent pixel may turn up in the last row. For
  // an opaque image it is dropped, and an empty alpha tells the caller to leave out the mask.
  if (!opaque) p.alpha = alphaOut.take();
  return p;
}

// A dictionary's entries with some replaced or added.
std::string dictWith(const Object& base, const std::map<std::string, std::string>& set) {
  // The values in set are finished PDF text and go in unchanged, while those in base are written
  // as objects. Results of writeObject are not looked at here, so callers check with writable
  // first.
  std::string out = "<<";
  for (const auto& [k, v] : base.entries()) {
    // A replaced entry is skipped before it is written, so its key does not appear twice and its
    // old value need not be writable.
    if (set.count(k)) continue;
    pdf::writeObject(Object::name(k), out);
    out += ' ';
    pdf::writeObject(v, out);
  }
  for (const auto& [k, v] : set) {
    pdf::writeObject(Object::name(k), out);
    out += ' ';
    out += v;
  }
  return out + ">>";
}

// Every value in the copied dictionaries must be writable directly.
bool writable(const Object& o) {
  // The text is thrown away and only the result counts. A null object passes, so a page without an
  // XObject dictionary is accepted.
  std::string scratch;
  return pdf::writeObject(o, scratch);
}

std::string refText(Ref r) { return std::to_string(r.num) + " " + std::to_string(r.gen) + " R"; }

// The attestation's statement must be for this original and these marks.
Result<std::string> checkAttestation(const Value& request, Bytes original, const std::vector<Mark>& marks) {
  const Value* a = request.find("attestation");
  // An empty string stands for no attestation, and flattenSignedPdf tests for it. It cannot come
  // from the request, as empty text fails to parse as JSON.
  if (!a || a->is_null()) return std::string();
  if (!a->is_string()) return Err{"A signing request's attestation must be its JSON text"};
  auto parsed = json::parse(a->as_string());
  if (!parsed.ok() || !parsed.value().is_object()) return Err{"The attestation could not be read"};
  const Value* statement = parsed.value().find("statement");
  const Value* content = statement && statement->is_object() ? statement->find("contentSha256") : nullptr;
  // The hash covers the exact input bytes, and the statement must give it in lower-case hex, since
  // the strings are compared as they are.
  if (!content || !content->is_string() || content->as_string() != sha256Hex(original))
    return Err{"The attestation is for other content than this PDF"};
  const Value* listed = statement->find("marks");
  // Marks are compared by position, so the statement has to list them in the request's order. Page
  // and rectangle must match; the image index is not compared.
  bool same = listed && listed->is_array() && listed->as_array().size() == marks.size();
  for (size_t i = 0; same && i < marks.size(); i++) {
    const Value& m = listed->as_array()[i];
    const Mark& k = marks[i];
    same = m.is_object() && whole(m, "page") == int64_t(k.page) && whole(m, "x") == k.x && whole(m, "y") == k.y &&
           whole(m, "width") == k.width && whole(m, "height") == k.height;
  }
  if (!same) return Err{"The attestation does not describe these signatures"};
  // Returns the text as received, not written out again from the parsed value, so the embedded
  // bytes equal those of the request.
  return a->as_string();
}

}  // namespace

Result<std::vector<uint8_t>> flattenSignedPdf(Bytes original, const Value& request) {
  const Value* imageList = request.find("images");
  if (!imageList || !imageList->is_array()) return Err{"A signing request lists its images"};
  FG_WASM_TRY(marks, readMarks(request, imageList->as_array().size()));

  // Only the signed pages are read in full.
  auto opened = pdf::Document::open(original, false);
  if (!opened.ok()) {
    if (opened.error() == pdf::kEncrypted) return refuse(sign_code::kEncrypted, "the PDF is encrypted");
    return refuse(sign_code::kInvalidPdf, opened.error());
  }
  const pdf::Document& doc = opened.value();
  // A rebuilt file has no cross-reference section an update could follow.
  if (doc.repaired()) return refuse(sign_code::kInvalidPdf, "the cross-reference data is damaged");

  std::map<size_t, pdf::Page> pages;
  for (size_t i = 0; i < marks.size(); i++) {
    const Mark& m = marks[i];
    if (m.page >= doc.pageCount()) return refuse(sign_code::kPageOutOfRange, "mark " + std::to_string(i));
    // Several marks can share a page, so each signed page is read once and used again when it is
    // rewritten below.
    if (!pages.count(m.page)) pages.emplace(m.page, doc.page(m.page));
    const pdf::Page& page = pages.at(m.page);
    // The placement further down works in the unrotated box, so a turned page would show the mark
    // in another place.
    if (page.rotate != 0) return refuse(sign_code::kRotated, "mark " + std::to_string(i));
    double w = page.box[2] - page.box[0], h = page.box[3] - page.box[1];
    // Touching the edge is allowed: x 500 with width 112 fits a page 612 wide, and width 113 does
    // not.
    if (m.x < 0 || m.y < 0 || m.width <= 0 || m.height <= 0 || double(m.x + m.width) > w || double(m.y + m.height) > h)
      return refuse(sign_code::kOutOfBounds, "mark " + std::to_string(i));
  }
  FG_WASM_TRY(attestation, checkAttestation(request, original, marks));

  pdf::Update update(doc);
  // Each image once, however many marks show it.
  std::map<size_t, Ref> imageRefs;
  for (const Mark& m : marks) {
    // The key is the index in the request. An image that no mark uses is not decoded at all.
    if (imageRefs.count(m.image)) continue;
    const Value& b64 = imageList->as_array()[m.image];
    if (!b64.is_string()) return refuse(sign_code::kInvalidPng, "the image is not base64 text");
    const std::string& text = b64.as_string();
    // Four characters carry at most three bytes, and the extra three cover a remainder: 8
    // characters get room for 9 bytes and need at most 6. The buffer is cut to the real length
    // afterwards.
    std::vector<uint8_t> png(text.size() / 4 * 3 + 3);
    size_t len = 0;
    // With no end pointer given, libsodium fails unless the whole text was used, so stray
    // characters after the data are refused.
    if (sodium_base642bin(png.data(), png.size(), text.data(), text.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
      return refuse(sign_code::kInvalidPng, "the image is not base64 text");
    png.resize(len);
    FG_WASM_TRY(pixels, decodePng(Bytes(png)));
    std::string common = "/Type/XObject/Subtype/Image/Width " + std::to_string(pixels.width) + "/Height " +
                         std::to_string(pixels.height) + "/BitsPerComponent 8/Filter/FlateDecode";
    Ref image = update.allocate();
    std::string extra;
    // The alpha channel becomes a grey image of the same size, which the colour image names as its
    // soft mask.
    if (!pixels.alpha.empty()) {
      Ref mask = update.allocate();
      update.putStream(mask, common + "/ColorSpace/DeviceGray", pixels.alpha);
      extra = "/SMask " + refText(mask);
    }
    update.putStream(image, common + "/ColorSpace/DeviceRGB" + extra, pixels.rgb);
    imageRefs[m.image] = image;
  }

  // Each signed page: its content wrapped in q ... Q so whatever state it
  // leaves behind cannot move the marks, then the marks drawn on top.
  std::map<size_t, std::vector<const Mark*>> byPage;
  // The pointers refer into marks, which must not change from here on. Marks keep the request's
  // order within a page, so a later one is drawn over an earlier one.
  for (const Mark& m : marks) byPage[m.page].push_back(&m);
  // A single stream holding the opening q serves all the signed pages.
  Ref open = update.allocate();
  update.putStream(open, "", "q\n");
  for (const auto& [index, onPage] : byPage) {
    const pdf::Page& page = pages.at(index);
    // Replacing a page means writing a new body under its own object number, and number 0 is not
    // usable for that.
    if (page.ref.num == 0) return refuse(sign_code::kInvalidPdf, "a page is not an object of its own");
    // Resources are resolved and copied into the page itself. A dictionary shared with other pages
    // therefore stays unchanged for them.
    Object resources = doc.resolve(page.dict.get("Resources"));
    Object xobjects = doc.resolve(resources.get("XObject"));
    if (!writable(resources) || !writable(xobjects)) return refuse(sign_code::kInvalidPdf, "a page's resources cannot be copied");
    std::map<std::string, std::string> names;
    std::map<size_t, std::string> nameOf;
    // Closes the q of the opening stream, restoring the state the page started with before any
    // mark is drawn.
    std::string draw = "Q\n";
    for (const Mark* m : onPage) {
      if (!nameOf.count(m->image)) {
        std::string name;
        // Takes the first FgSig name free both in the page's own XObjects and among those added
        // here. If the page already has FgSig1, the first image becomes FgSig2 and the second
        // FgSig3.
        for (size_t n = nameOf.size() + 1;; n++) {
          name = "FgSig" + std::to_string(n);
          if (!xobjects.has(name) && !names.count(name)) break;
        }
        nameOf[m->image] = name;
        names[name] = refText(imageRefs[m->image]);
      }
      // PDF measures up from the bottom and marks measure down from the top. In a box from 0 to
      // 792, a mark at y 100 with height 50 has its lower edge at 792 - 150 = 642.
      double llx = page.box[0] + double(m->x), lly = page.box[3] - double(m->y + m->height);
      std::string cm;
      // An image is painted into a unit square, so this matrix scales it to the mark's size and
      // moves it to the lower left corner.
      for (double v : {double(m->width), 0.0, 0.0, double(m->height), llx, lly}) {
        pdf::writeObject(Object::real(v), cm);
        cm += ' ';
      }
      // Each mark has its own q and Q; without them the matrices would multiply from one mark to
      // the next.
      draw += "q " + cm + "cm /" + nameOf[m->image] + " Do Q\n";
    }
    Ref marksRef = update.allocate();
    update.putStream(marksRef, "", draw);

    std::string contents = "[" + refText(open);
    Object old = page.dict.get("Contents");
    Object oldResolved = doc.resolve(old);
    // Existing content is referred to and not copied. An array is unpacked into the new one, even
    // if it was an object of its own, and each part must be a reference. A page with no content
    // gets just the opening stream and the marks.
    if (old.isRef() && oldResolved.isStream()) {
      contents += " " + refText(old.asRef());
    } else if (oldResolved.isArray()) {
      for (const auto& c : oldResolved.items()) {
        if (!c.isRef()) return refuse(sign_code::kInvalidPdf, "a page's contents cannot be copied");
        contents += " " + refText(c.asRef());
      }
    } else if (!oldResolved.isNull()) {
      return refuse(sign_code::kInvalidPdf, "a page's contents cannot be copied");
    }
    contents += " " + refText(marksRef) + "]";
    std::string xobjectDict = dictWith(xobjects, names);
    // Fonts and the other resources are carried over; XObject alone is replaced, by the merged
    // dictionary.
    std::string resourcesDict = dictWith(resources, {{"XObject", xobjectDict}});
    if (!writable(page.dict)) {
      // Only /Resources may have been filled in from the parents (and is
      // replaced); anything else direct must be writable.
      for (const auto& [k, v] : page.dict.entries())
        if (k != "Resources" && k != "Contents" && !writable(v))
          return refuse(sign_code::kInvalidPdf, "a page cannot be copied");
    }
    // Written under the page's existing reference, so the page tree needs no change to find the
    // new version.
    update.put(page.ref, dictWith(page.dict, {{"Contents", contents}, {"Resources", resourcesDict}}));
  }

  if (!attestation.empty()) {
    Object catalog = doc.resolve(doc.trailer().get("Root"));
    const Object& rootRef = doc.trailer().get("Root");
    // The catalog is replaced under its own number, so the trailer has to name it by reference.
    if (!rootRef.isRef() || !catalog.isDict() || !writable(catalog))
      return refuse(sign_code::kInvalidPdf, "the document catalog cannot be copied");
    Ref stream = update.allocate();
    // #2F is the escaped slash of application/json within a name. OriginalLength records where the
    // original ends and the update begins, which the reader of the attestation needs. The JSON is
    // stored without a filter.
    update.putStream(stream, "/Type/EmbeddedFile/Subtype/application#2Fjson/OriginalLength " + std::to_string(original.size()),
                     attestation);
    std::map<std::string, std::string> set{{std::string(kCatalogKey), refText(stream)}};
    // Also an attachment, so other PDF tools list it, unless the file
    // already has attachments (their name tree is left as it is).
    Object names = doc.resolve(catalog.get("Names"));
    // A catalog without Names passes and gets a new dictionary. If the attachment is left out, the
    // catalog's own entry is still written, and that is the one readSignedPdfAttestation follows.
    if (writable(names) && !names.has("EmbeddedFiles")) {
      Ref spec = update.allocate();
      std::string file;
      pdf::writeObject(Object::string(std::string(kAttachmentName)), file);
      update.put(spec, "<</Type/Filespec/F " + file + "/UF " + file + "/EF<</F " + refText(stream) + ">>>>");
      // The other name trees are kept. The merged dictionary goes straight into the catalog, even
      // where Names was a reference before.
      set["Names"] = dictWith(names, {{"EmbeddedFiles", "<</Names[" + file + " " + refText(spec) + "]>>"}});
    }
    update.put(rootRef.asRef(), dictWith(catalog, set));
  }
  auto out = update.finish();
  if (!out.ok()) return refuse(sign_code::kInvalidPdf, out.error());
  return std::move(out.value());
}

Result<std::optional<Value>> readSignedPdfAttestation(Bytes pdf) {
  auto opened = pdf::Document::open(pdf);
  if (!opened.ok()) return Err{opened.error()};
  const pdf::Document& doc = opened.value();
  Object catalog = doc.resolve(doc.trailer().get("Root"));
  Object stream = doc.get(catalog, kCatalogKey);
  // A PDF without an attestation is a normal outcome: success with an empty optional, not an
  // error.
  if (!stream.isStream()) return std::optional<Value>();
  const Object& length = stream.get("OriginalLength");
  // The update comes after the original, so the original must be shorter than the file. This also
  // keeps the prefix taken below within the bytes.
  if (!length.isInt() || length.asInt() <= 0 || uint64_t(length.asInt()) >= pdf.size())
    return Err{"The signed PDF's attestation names no original within the file"};
  auto data = doc.streamData(stream);
  if (!data.ok()) return Err{data.error()};
  size_t prefix = size_t(length.asInt());
  Value out = Value::object();
  out.set("attestationJson", Value(std::move(data.value())));
  out.set("originalLength", Value(uint64_t(prefix)));
  // The hash is worked out from the file's own prefix and returned next to the JSON. The JSON is
  // not parsed here, so comparing the hash with the statement is left to the caller.
  out.set("contentSha256", Value(sha256Hex(pdf.first(prefix))));
  return std::optional<Value>(std::move(out));
}

}  // namespace fg::reader
