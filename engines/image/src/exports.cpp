// The image operations as the glue calls them: the image's bytes in, a
// description (JSON value), bytes, a verdict or a MIME type out. Options
// and operations arrive as JSON text; an absent one takes the defaults.
#include <cmath>

#include "image.hpp"
#include "json.hpp"

// Declares an argument as the pointer and length pair the glue passes. ARG rebuilds it by pasting
// the same name, so it only works on names declared with IN.
#define IN(n) const uint8_t *n##_p, int32_t n##_l
#define ARG(n) (fg::wasm::Arg{n##_p, n##_l})

using fg::json::Value;
using fg::wasm::Ref;
using namespace fg::image;

namespace {

// Absent, empty and `null` text all become an empty object, so callers find no keys and use their
// defaults. Other JSON is returned as it is, even when it is not an object; process relies on this
// for its array.
Result<Value> options(fg::wasm::Arg a, std::string_view what) {
  if (!a.present() || a.text().empty()) return Value::object();
  auto v = fg::json::parse(a.text());
  if (!v.ok()) return Err{std::string(what) + ": " + v.error()};
  if (v.value().is_null()) return Value::object();
  return std::move(v.value());
}

// A whole number option within [lo, hi], or the default.
Result<uint64_t> number(const Value& o, std::string_view key, uint64_t fallback, uint64_t lo, uint64_t hi) {
  const Value* v = fg::json::get(o, key);
  // The fallback is returned without a range check, which lets callers pass one with a meaning of
  // its own.
  if (!v || v->is_null()) return fallback;
  auto n = fg::json::safeInteger(*v);
  // The lower bound is tested on the signed value first, so -1 is refused before the cast could
  // turn it into a huge number.
  if (!n || *n < int64_t(lo) || uint64_t(*n) > hi)
    return Err{"`" + std::string(key) + "` must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi)};
  return uint64_t(*n);
}

// Names are matched exactly, in lower case. GIF is refused here, before any decoding, because
// encode cannot write it.
Result<Format> outputFormat(const Value& o, Format fallback) {
  const Value* v = fg::json::get(o, "format");
  if (!v || v->is_null()) return fallback;
  if (v->is_string()) {
    const std::string& s = v->as_string();
    if (s == "jpeg" || s == "jpg") return Format::Jpeg;
    if (s == "png") return Format::Png;
    if (s == "webp") return Format::Webp;
  }
  return Err{"`format` must be \"jpeg\", \"png\" or \"webp\""};
}

Ref bytesOut(Result<Bytes>&& r) {
  return fg::wasm::answer(std::move(r), [](Bytes& b) { return fg::wasm::bytesRef(b); });
}

Value describe(const Info& i) {
  Value v = Value::object();
  v.set("mimeType", Value(mimeOf(i.format)));
  v.set("width", Value(i.width));
  v.set("height", Value(i.height));
  v.set("hasAlpha", Value(i.alpha));
  v.set("frameCount", Value(i.frames));
  v.set("orientation", Value(i.orientation));
  // As shown: orientations 5 to 8 turn the picture a quarter.
  const bool turned = i.orientation >= 5;
  // A 4000 × 3000 picture with orientation 6 is reported with a display size of 3000 × 4000, while
  // width and height keep the stored values.
  v.set("displayWidth", Value(turned ? i.height : i.width));
  v.set("displayHeight", Value(turned ? i.width : i.height));
  return v;
}

// The box `max` fits the picture in, never larger than it is.
std::pair<uint32_t, uint32_t> fitInside(uint32_t w, uint32_t h, uint64_t maxW, uint64_t maxH) {
  // The tighter side decides, and 1.0 prevents enlarging: 4000 × 3000 in a 256 box gives min(1,
  // 0.064, 0.085), so 256 × 192. Both sides must be above zero, which probe has checked.
  const double s = std::min({1.0, double(maxW) / w, double(maxH) / h});
  // A very long picture could round to nothing: 10000 × 10 in a 256 box gives a height of 0.256,
  // raised to 1.
  return {std::max(1u, uint32_t(std::lround(w * s))), std::max(1u, uint32_t(std::lround(h * s)))};
}

// Runs one step of process's list and returns the new picture. The orientation is passed in
// because Pixels does not hold it.
Result<Pixels> apply(Pixels p, const Value& op, int orientation) {
  if (!op.is_object() || !fg::json::getString(op, "type")) return Err{"an operation is an object with a `type`"};
  const std::string& type = op.find("type")->as_string();
  if (type == "autoOrient") return orient(p, orientation);
  if (type == "rotate") {
    FG_WASM_TRY(deg, number(op, "degrees", 90, 0, 360));
    // 360 passes as well and becomes four quarter turns.
    if (deg % 90) return Err{"`degrees` must be 0, 90, 180, 270 or 360"};
    return rotate(p, int(deg / 90));
  }
  if (type == "flip") {
    const Value* axis = fg::json::getString(op, "axis");
    const bool horizontal = !axis || axis->as_string() == "horizontal";
    if (axis && !horizontal && axis->as_string() != "vertical") return Err{"`axis` must be \"horizontal\" or \"vertical\""};
    return flip(p, horizontal);
  }
  if (type == "crop") {
    FG_WASM_TRY(x, number(op, "x", 0, 0, kMaxSide));
    FG_WASM_TRY(y, number(op, "y", 0, 0, kMaxSide));
    // A missing size falls back to the picture's current one, which earlier operations may have
    // changed.
    FG_WASM_TRY(w, number(op, "width", p.width, 1, kMaxSide));
    FG_WASM_TRY(h, number(op, "height", p.height, 1, kMaxSide));
    // The corner must be on a real pixel: in a picture 100 wide, 99 is accepted and 100 is not.
    if (x >= p.width || y >= p.height) return Err{"the crop lies outside the image"};
    return crop(p, uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h));
  }
  if (type == "resize") {
    // Zero stands for a side that was not given.
    FG_WASM_TRY(w, number(op, "width", 0, 0, kMaxSide));
    FG_WASM_TRY(h, number(op, "height", 0, 0, kMaxSide));
    if (!w && !h) return Err{"a resize needs `width` or `height`"};
    const Value* fit = fg::json::getString(op, "fit");
    const std::string mode = fit ? fit->as_string() : "inside";
    if (mode != "inside" && mode != "fill") return Err{"`fit` must be \"inside\" or \"fill\""};
    uint32_t tw, th;
    // Filling needs both sides; with only one, `fill` scales in proportion just as `inside` does.
    if (mode == "fill" && w && h) {
      tw = uint32_t(w), th = uint32_t(h);
    } else {
      // One side given: the other follows the picture's proportions.
      const double s = std::min(w ? double(w) / p.width : 1e18, h ? double(h) / p.height : 1e18);
      // 1e18 stands for a missing side and always loses to a real ratio. 4000 × 3000 with width
      // 800 gives 0.2 and 800 × 600; adding height 300 gives 0.1 and 400 × 300. Unlike fitInside,
      // this may enlarge.
      tw = std::max(1u, uint32_t(std::lround(p.width * s)));
      th = std::max(1u, uint32_t(std::lround(p.height * s)));
    }
    // Each side may be within kMaxSide while the product is far over the limit, so it is tested
    // before resize allocates the result.
    if (uint64_t(tw) * th > kMaxPixels) return Err{"the resized image would be too large"};
    return resize(p, tw, th);
  }
  return Err{"unknown operation `" + type + "`"};
}

}  // namespace

// Returns only the description: probe reads the headers and no pixels are decoded.
FG_EXPORT("decode") Ref decodeOp(IN(bytes)) {
  auto info = probe(ARG(bytes).bytes());
  if (!info.ok()) return fg::wasm::errorRef(info.error());
  return fg::wasm::jsonRef(fg::json::stringify(describe(info.value())));
}

// Options: maxSize (256), or maxWidth/maxHeight; format ("jpeg"), quality (80).
// The picture is turned as its EXIF orientation says.
FG_EXPORT("generateThumbnail") Ref generateThumbnail(IN(bytes), IN(opts)) {
  auto o = options(ARG(opts), "generateThumbnail options");
  if (!o.ok()) return fg::wasm::errorRef(o.error());
  auto run = [&]() -> Result<Bytes> {
    // maxSize is the default for both sides of the box, so a given maxWidth or maxHeight overrides
    // it for that side alone.
    FG_WASM_TRY(size, number(o.value(), "maxSize", 256, 1, 4096));
    FG_WASM_TRY(mw, number(o.value(), "maxWidth", size, 1, 4096));
    FG_WASM_TRY(mh, number(o.value(), "maxHeight", size, 1, 4096));
    FG_WASM_TRY(q, number(o.value(), "quality", 80, 1, 100));
    FG_WASM_TRY(f, outputFormat(o.value(), Format::Jpeg));
    // Needed beside decode for the orientation, which the decoded pixels do not carry.
    FG_WASM_TRY(info, probe(ARG(bytes).bytes()));
    FG_WASM_TRY(p, decode(ARG(bytes).bytes()));
    // Reduced before it is turned: the turn then moves few pixels.
    const bool turned = info.orientation >= 5;
    // The box applies to the picture as shown, so it is swapped for a quarter turn. For 4000 ×
    // 3000, orientation 6 and a box of 300 × 200, the stored picture is fitted into 200 × 300,
    // giving 200 × 150, and then turned to 150 × 200.
    auto [w, h] = fitInside(p.width, p.height, turned ? mh : mw, turned ? mw : mh);
    return encode(orient(resize(p, w, h), info.orientation), f, int(q));
  };
  return bytesOut(run());
}

// Operations in order: {type "resize", width?, height?, fit "inside"|"fill"},
// {type "crop", x, y, width, height}, {type "rotate", degrees},
// {type "flip", axis "horizontal"|"vertical"}, {type "autoOrient"}.
// Output: {format "jpeg"|"png"|"webp", quality}, default {format "jpeg", quality 85}.
FG_EXPORT("process") Ref process(IN(bytes), IN(operations), IN(output)) {
  auto ops = options(ARG(operations), "process operations");
  auto out = options(ARG(output), "process output");
  if (!ops.ok()) return fg::wasm::errorRef(ops.error());
  if (!out.ok()) return fg::wasm::errorRef(out.error());
  auto run = [&]() -> Result<Bytes> {
    const Value& list = ops.value();
    // The empty object is what options returns for absent operations; it means no steps, and the
    // picture is just encoded again.
    if (!list.is_array() && !(list.is_object() && list.as_object().empty())) return Err{"the operations must be an array"};
    // Output options are read before the image, so a bad one fails without the cost of decoding.
    FG_WASM_TRY(f, outputFormat(out.value(), Format::Jpeg));
    FG_WASM_TRY(q, number(out.value(), "quality", 85, 1, 100));
    FG_WASM_TRY(info, probe(ARG(bytes).bytes()));
    FG_WASM_TRY(p, decode(ARG(bytes).bytes()));
    if (list.is_array())
      for (const Value& op : list.as_array()) {
        // Each step takes over the previous result, leaving `p` moved from until it is set again
        // below; on an error nothing uses it any more.
        auto next = apply(std::move(p), op, info.orientation);
        if (!next.ok()) return Err{next.error()};
        p = std::move(next.value());
      }
    return encode(p, f, int(q));
  };
  return bytesOut(run());
}

// Options: maxBytes, maxPixels, maxWidth, maxHeight. The verdict:
// {valid, mimeType, width, height} or {valid false, mimeType, error}; a
// declared type other than what the bytes are is refused.
FG_EXPORT("validateImage") Ref validateImage(IN(bytes), IN(mime), IN(opts)) {
  auto o = options(ARG(opts), "validateImage options");
  if (!o.ok()) return fg::wasm::errorRef(o.error());
  const auto b = ARG(bytes).bytes();
  // Carries the size out of the lambda below, whose Status can only hold success or an error.
  Value v = Value::object();
  // Sniffed outside the checks so that a refused file still gets its type in the answer.
  auto sniffed = sniffMime(b);
  // An error here becomes part of the verdict rather than a failed call, and that includes a limit
  // out of range. Only options that cannot be parsed fail the call itself.
  auto verdict = [&]() -> Status {
    // The engine's own limits are both default and maximum, so a caller can tighten them but not
    // raise them.
    FG_WASM_TRY(maxBytes, number(o.value(), "maxBytes", kMaxInput, 1, kMaxInput));
    FG_WASM_TRY(maxPixels, number(o.value(), "maxPixels", kMaxPixels, 1, kMaxPixels));
    FG_WASM_TRY(maxW, number(o.value(), "maxWidth", kMaxSide, 1, kMaxSide));
    FG_WASM_TRY(maxH, number(o.value(), "maxHeight", kMaxSide, 1, kMaxSide));
    if (b.empty()) return Err{"The file is empty"};
    if (b.size() > maxBytes) return Err{"The image is too large: " + std::to_string(b.size()) + " bytes (at most " + std::to_string(maxBytes) + ")"};
    const std::string_view declared = ARG(mime).text();
    // An absent or empty type counts as no declaration and skips both this test and the comparison
    // after probe.
    if (ARG(mime).present() && !declared.empty() && formatOfMime(declared) == std::nullopt)
      return Err{"Not an image type this app reads: " + std::string(declared)};
    FG_WASM_TRY(info, probe(b, maxPixels));
    if (ARG(mime).present() && !declared.empty() && formatOfMime(declared) != info.format)
      return Err{"The file is " + std::string(mimeOf(info.format)) + ", not " + std::string(declared)};
    // Compares the stored sides, without regard to the EXIF orientation.
    if (info.width > maxW || info.height > maxH)
      return Err{"The image is too large: " + std::to_string(info.width) + " × " + std::to_string(info.height) + " pixels"};
    v.set("width", Value(info.width));
    v.set("height", Value(info.height));
    return fg::wasm::okStatus();
  };
  auto s = verdict();
  Value answer = Value::object();
  answer.set("valid", Value(s.ok()));
  answer.set("mimeType", sniffed ? Value(*sniffed) : Value());
  if (s.ok()) {
    // Both keys exist here, because the only successful path through the checks sets them.
    answer.set("width", *v.find("width"));
    answer.set("height", *v.find("height"));
  } else {
    answer.set("error", Value(s.error()));
  }
  return fg::wasm::jsonRef(fg::json::stringify(answer));
}

// Looks at the first bytes only, so a recognised type does not mean the image can be decoded.
// Unrecognised bytes give null rather than an error.
FG_EXPORT("guessMimeType") Ref guessMimeType(IN(bytes)) {
  auto m = sniffMime(ARG(bytes).bytes());
  return m ? fg::wasm::textRef(*m) : fg::wasm::kNull;
}

FG_EXPORT("version") Ref version() {
  // A fixed text, so replacing one of the libraries means changing its number here by hand.
  return fg::wasm::textRef("ferngrove-image 1 (stb_image 2.27, stb_image_write 1.16, stb_image_resize 0.97, libspng 0.7.3, zlib 1.2.13, libwebp 1.2.4, giflib 5.2.1)");
}
