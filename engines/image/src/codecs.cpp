// Decoding and encoding through the kept libraries, each given memory and
// answering through callbacks; sizes are read from the header and checked
// before the decoder allocates anything.
#include <algorithm>
#include <cstring>
#include <memory>

#include "gif_lib.h"
#include "image.hpp"
#include "spng.h"
#include "stb_image.h"
#include "stb_image_write.h"
#include "webp/decode.h"
#include "webp/demux.h"
#include "webp/encode.h"

namespace fg::image {
namespace {

Err tooLarge(uint64_t w, uint64_t h, uint64_t maxPixels) {
  return Err{"The image is too large: " + std::to_string(w) + " × " + std::to_string(h) + " pixels (at most " +
             std::to_string(maxPixels) + " pixels)"};
}
Err broken(std::string_view format) { return Err{"The image could not be read: a damaged or incomplete " + std::string(format) + " file"}; }

// The frame size a JPEG's SOF segment gives, walking the segments before it;
// {0, 0} when there is none.
std::pair<uint32_t, uint32_t> jpegFrameSize(View b) {
  // Skips the two-byte start marker. Each segment after it is 0xFF, a marker byte, then a
  // big-endian length that counts its own two bytes but not the marker.
  size_t i = 2;
  // Nine bytes must remain because the frame header's width ends at i + 8.
  while (i + 9 <= b.size() && b[i] == 0xFF) {
    const uint8_t m = b[i + 1];
    const size_t len = size_t(b[i + 2]) << 8 | b[i + 3];
    // C4, C8 and CC lie in the same range but do not start a frame, so their bytes must not be
    // read as a size.
    const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    // The segment stores height before width; the pair is returned width first.
    if (sof) return {uint32_t(b[i + 7]) << 8 | b[i + 8], uint32_t(b[i + 5]) << 8 | b[i + 6]};
    // After a scan start (DA) comes compressed data with no segment lengths to walk by. A length
    // under 2 could not cover its own field.
    if (m == 0xD9 || m == 0xDA || len < 2) break;
    // A segment at 2 with length 16 puts the next one at 20.
    i += 2 + len;
  }
  return {0, 0};
}

Result<Info> checked(Info i, uint64_t maxPixels) {
  if (i.width == 0 || i.height == 0) return Err{"The image has no pixels"};
  // The sides are tested first, so the product is at most 32768 × 32768. With the default limit
  // 8000 × 5000 just passes and 8001 × 5000 does not.
  if (i.width > kMaxSide || i.height > kMaxSide || uint64_t(i.width) * i.height > maxPixels) return tooLarge(i.width, i.height, maxPixels);
  return i;
}

// ---- GIF ------------------------------------------------------------------

struct GifInput {
  View bytes;
  // Stays at or below bytes.size(), which keeps the subtraction in gifRead from wrapping.
  size_t at = 0;
};
// giflib's read callback. UserData is the GifInput handed to DGifOpen; at the end of the buffer it
// returns fewer bytes than asked, which giflib takes as a read failure.
int gifRead(GifFileType* gif, GifByteType* out, int n) {
  auto* in = static_cast<GifInput*>(gif->UserData);
  const size_t take = std::min(size_t(n < 0 ? 0 : n), in->bytes.size() - in->at);
  std::memcpy(out, in->bytes.data() + in->at, take);
  in->at += take;
  return int(take);
}
// Closes the handle on each early return of readGif.
struct GifClose {
  void operator()(GifFileType* g) const {
    int e = 0;
    DGifCloseFile(g, &e);
  }
};
using Gif = std::unique_ptr<GifFileType, GifClose>;

// Walks the GIF's records: counts its frames and, when `first` is given,
// draws the first onto a transparent canvas of the screen's size.
Status readGif(View b, Info& info, Pixels* first, uint64_t maxPixels) {
  // Declared before the handle so that it outlives it: giflib keeps a pointer to it for its reads.
  GifInput in{b};
  int error = 0;
  Gif gif(DGifOpen(&in, gifRead, &error));
  if (!gif) return broken("GIF");
  info.width = uint32_t(gif->SWidth);
  info.height = uint32_t(gif->SHeight);
  // Must come before the canvas is allocated below, since the screen size is whatever the file
  // claims.
  auto ok = checked(info, maxPixels);
  if (!ok.ok()) return Err{ok.error()};
  // Info starts with one frame, for still formats; here they are counted from zero.
  info.frames = 0;
  int transparent = -1;
  if (first) {
    first->width = info.width;
    first->height = info.height;
    first->rgba.assign(size_t(info.width) * info.height * 4, 0);
  }
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return broken("GIF");
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return broken("GIF");
      // ext[0] is the block's length, bit 0 of ext[1] says whether a transparent index is set, and
      // ext[4] is that index. Only blocks ahead of the first frame count, as no other frame is
      // drawn.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && info.frames == 0) transparent = (ext[1] & 1) ? ext[4] : -1;
      // The remaining sub-blocks must be read through before the next record can be asked for.
      while (ext) {
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return broken("GIF");
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return broken("GIF");
    const GifImageDesc& d = gif->Image;
    // A frame may be larger than the screen, so its own sides are limited too before a row buffer
    // is sized from them.
    if (d.Width <= 0 || d.Height <= 0 || uint32_t(d.Width) > kMaxSide || uint32_t(d.Height) > kMaxSide) return broken("GIF");
    ++info.frames;
    if (info.frames == 1)
      info.alpha = transparent >= 0 || d.Left > 0 || d.Top > 0 || uint32_t(d.Width) < info.width || uint32_t(d.Height) < info.height;
    // Frames that are not drawn have their compressed blocks read and dropped without decoding.
    // Bad pixel data in the first frame therefore passes probe and only shows up in decode.
    if (info.frames > 1 || !first) {
      int size = 0;
      GifByteType* block = nullptr;
      if (DGifGetCode(gif.get(), &size, &block) == GIF_ERROR) return broken("GIF");
      while (block) {
        if (DGifGetCodeNext(gif.get(), &block) == GIF_ERROR) return broken("GIF");
      }
      continue;
    }
    // A frame's own palette takes precedence over the file's shared one.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map) return broken("GIF");
    std::vector<GifPixelType> line(size_t(d.Width));
    // Interlaced rows come in four passes.
    std::vector<int> rows;
    // Rows are listed in the order the file stores them. For a height of 10 that is 0, 8, then 4,
    // then 2, 6, then 1, 3, 5, 7, 9.
    if (d.Interlace) {
      for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (int y = start; y < d.Height; y += step) rows.push_back(y);
    } else {
      for (int y = 0; y < d.Height; ++y) rows.push_back(y);
    }
    for (int y : rows) {
      // The line is read even when it falls outside the canvas, because giflib hands lines out
      // strictly in sequence.
      if (DGifGetLine(gif.get(), line.data(), d.Width) == GIF_ERROR) return broken("GIF");
      const int64_t cy = int64_t(d.Top) + y;
      if (cy < 0 || cy >= int64_t(info.height)) continue;
      for (int x = 0; x < d.Width; ++x) {
        const int64_t cx = int64_t(d.Left) + x;
        const int index = line[size_t(x)];
        // Skipped pixels keep the canvas's zeros, so they stay transparent. The last test keeps an
        // index past the palette's end from reading beyond it.
        if (cx < 0 || cx >= int64_t(info.width) || index == transparent || index >= map->ColorCount) continue;
        uint8_t* px = &first->rgba[(size_t(cy) * info.width + size_t(cx)) * 4];
        px[0] = map->Colors[index].Red;
        px[1] = map->Colors[index].Green;
        px[2] = map->Colors[index].Blue;
        px[3] = 255;
      }
    }
  }
  if (info.frames == 0) return broken("GIF");
  return wasm::okStatus();
}

// ---- PNG ------------------------------------------------------------------

struct SpngFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using Spng = std::unique_ptr<spng_ctx, SpngFree>;

// Reads the header and checks the size, then hands back the open context so that decode can go on
// with it. The context refers to the caller's bytes, which must outlive it.
Result<Spng> openPng(View b, Info& info, uint64_t maxPixels) {
  Spng ctx(spng_ctx_new(0));
  if (!ctx) return Err{"The image could not be read: out of memory"};
  // Set before the header is read, so that an oversized side comes back as its own error code
  // rather than as plain damage.
  spng_set_image_limits(ctx.get(), kMaxSide, kMaxSide);
  // Text and other ancillary chunks are skipped past these sizes.
  spng_set_chunk_limits(ctx.get(), 16u << 20, 64u << 20);
  spng_set_png_buffer(ctx.get(), b.data(), b.size());
  spng_ihdr ihdr{};
  const int e = spng_get_ihdr(ctx.get(), &ihdr);
  if (e == SPNG_EWIDTH || e == SPNG_EHEIGHT || e == SPNG_EUSER_WIDTH || e == SPNG_EUSER_HEIGHT) {
    // The header's own numbers, for the message.
    uint32_t w = b.size() >= 24 ? (uint32_t(b[16]) << 24 | uint32_t(b[17]) << 16 | uint32_t(b[18]) << 8 | b[19]) : 0;
    // The signature, chunk length and chunk type take 16 bytes, so the width starts at 16 and the
    // height at 20, both big-endian.
    uint32_t h = b.size() >= 24 ? (uint32_t(b[20]) << 24 | uint32_t(b[21]) << 16 | uint32_t(b[22]) << 8 | b[23]) : 0;
    return tooLarge(w, h, maxPixels);
  }
  if (e) return broken("PNG");
  info.width = ihdr.width;
  info.height = ihdr.height;
  spng_trns trns{};
  // Palette, grey and RGB images can also be transparent, through a tRNS chunk; spng_get_trns
  // returns 0 when there is one.
  info.alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA || ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
               spng_get_trns(ctx.get(), &trns) == 0;
  // The limits given to spng cover each side alone: 32768 × 32768 passes them and is stopped here
  // by the pixel count.
  auto ok = checked(info, maxPixels);
  if (!ok.ok()) return Err{ok.error()};
  return ctx;
}

// ---- WebP -----------------------------------------------------------------

Status probeWebp(View b, Info& info) {
  WebPBitstreamFeatures f{};
  if (WebPGetFeatures(b.data(), b.size(), &f) != VP8_STATUS_OK) return broken("WebP");
  info.width = uint32_t(f.width);
  info.height = uint32_t(f.height);
  info.alpha = f.has_alpha != 0;
  // An animation's size is its canvas, and its frame count needs the demuxer. The limits are not
  // applied here; probe does that at its end.
  if (f.has_animation) {
    WebPData data{b.data(), b.size()};
    WebPDemuxer* demux = WebPDemux(&data);
    if (!demux) return broken("WebP");
    info.frames = WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT);
    info.width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
    info.height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
    WebPDemuxDelete(demux);
  }
  return wasm::okStatus();
}

// `info` must come from probe on the same bytes, since the output buffer is sized from it.
Result<Pixels> decodeWebp(View b, const Info& info) {
  Pixels p{info.width, info.height, {}};
  p.rgba.resize(size_t(p.width) * p.height * 4);
  if (info.frames <= 1) {
    if (!WebPDecodeRGBAInto(b.data(), b.size(), p.rgba.data(), p.rgba.size(), int(p.width * 4))) return broken("WebP");
    return p;
  }
  WebPAnimDecoderOptions o;
  WebPAnimDecoderOptionsInit(&o);
  // Plain RGBA rather than a premultiplied mode, as Pixels requires.
  o.color_mode = MODE_RGBA;
  o.use_threads = 0;
  WebPData data{b.data(), b.size()};
  WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &o);
  if (!dec) return broken("WebP");
  uint8_t* frame = nullptr;
  int timestamp = 0;
  const bool got = WebPAnimDecoderGetNext(dec, &frame, &timestamp);
  // The frame belongs to the decoder, so it is copied before the decoder is deleted. It covers the
  // whole canvas, the size probeWebp reported.
  if (got) std::memcpy(p.rgba.data(), frame, p.rgba.size());
  WebPAnimDecoderDelete(dec);
  if (!got) return broken("WebP");
  return p;
}

// The stb writers call this repeatedly with pieces of the output; `ctx` is the Bytes they are
// appended to.
void collect(void* ctx, void* data, int size) {
  auto* out = static_cast<Bytes*>(ctx);
  const auto* d = static_cast<const uint8_t*>(data);
  out->insert(out->end(), d, d + size);
}

}  // namespace

Result<Info> probe(View b, uint64_t maxPixels) {
  // This cap also keeps the later casts of the size to int in range.
  if (b.size() > kMaxInput) return Err{"The image is too large: " + std::to_string(b.size()) + " bytes (at most 128 MiB)"};
  auto format = sniffFormat(b);
  if (!format) return Err{"Not a JPEG, PNG, GIF or WebP image"};
  Info info;
  info.format = *format;
  switch (*format) {
    case Format::Jpeg: {
      int w = 0, h = 0, comp = 0;
      if (!stbi_info_from_memory(b.data(), int(b.size()), &w, &h, &comp)) {
        // stb refuses sides past its limit as it refuses damage; the frame
        // header says which.
        const auto [fw, fh] = jpegFrameSize(b);
        if (fw > kMaxSide || fh > kMaxSide || uint64_t(fw) * fh > maxPixels) return tooLarge(fw, fh, maxPixels);
        return broken("JPEG");
      }
      info.width = uint32_t(w);
      info.height = uint32_t(h);
      break;
    }
    case Format::Png: {
      auto ctx = openPng(b, info, maxPixels);
      if (!ctx.ok()) return Err{ctx.error()};
      break;
    }
    case Format::Gif: {
      auto s = readGif(b, info, nullptr, maxPixels);
      if (!s.ok()) return Err{s.error()};
      break;
    }
    case Format::Webp: {
      auto s = probeWebp(b, info);
      if (!s.ok()) return Err{s.error()};
      break;
    }
  }
  info.orientation = exifOrientation(b, info.format);
  // For JPEG and WebP this is the first check of the limits; PNG and GIF were already checked
  // while being opened.
  return checked(info, maxPixels);
}

Result<Pixels> decode(View b, uint64_t maxPixels) {
  FG_WASM_TRY(info, probe(b, maxPixels));
  switch (info.format) {
    case Format::Jpeg: {
      int w = 0, h = 0, comp = 0;
      // The final 4 asks for RGBA whatever the file holds; `comp` still reports the file's own
      // channel count.
      stbi_uc* px = stbi_load_from_memory(b.data(), int(b.size()), &w, &h, &comp, 4);
      if (!px) return broken("JPEG");
      // The pixels are copied so that stb's buffer can be freed; for a moment both exist, 160 MB
      // each at 40 million pixels.
      Pixels p{uint32_t(w), uint32_t(h), Bytes(px, px + size_t(w) * size_t(h) * 4)};
      stbi_image_free(px);
      return p;
    }
    case Format::Png: {
      Info again;
      auto ctx = openPng(b, again, maxPixels);
      if (!ctx.ok()) return Err{ctx.error()};
      size_t size = 0;
      if (spng_decoded_image_size(ctx.value().get(), SPNG_FMT_RGBA8, &size) || size != size_t(info.width) * info.height * 4)
        return broken("PNG");
      Pixels p{info.width, info.height, Bytes(size)};
      // Without SPNG_DECODE_TRNS, transparency given by a tRNS chunk would come out opaque.
      if (spng_decode_image(ctx.value().get(), p.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS)) return broken("PNG");
      return p;
    }
    case Format::Gif: {
      Pixels p;
      Info again;
      // Only the first frame is drawn, but the walk goes on to the end, so a broken later record
      // fails the whole decode.
      auto s = readGif(b, again, &p, maxPixels);
      if (!s.ok()) return Err{s.error()};
      return p;
    }
    case Format::Webp:
      return decodeWebp(b, info);
  }
  return broken("image");
}

Result<Bytes> encode(const Pixels& p, Format f, int quality) {
  quality = std::clamp(quality, 1, 100);
  Bytes out;
  switch (f) {
    case Format::Jpeg: {
      Bytes rgb(size_t(p.width) * p.height * 3);
      for (size_t i = 0, j = 0; i < p.rgba.size(); i += 4, j += 3) {
        const unsigned a = p.rgba[i + 3];
        // Blends over white, with 127 added to round to nearest. Black at alpha 128 gives (0 +
        // 32385 + 127) / 255 = 127; alpha 0 gives 255, and alpha 255 keeps the colour.
        for (int c = 0; c < 3; ++c) rgb[j + size_t(c)] = uint8_t((p.rgba[i + size_t(c)] * a + 255 * (255 - a) + 127) / 255);
      }
      if (!stbi_write_jpg_to_func(collect, &out, int(p.width), int(p.height), 3, rgb.data(), quality))
        return Err{"The image could not be written as JPEG"};
      return out;
    }
    case Format::Png:
      // PNG is lossless, so the quality is not used.
      if (!stbi_write_png_to_func(collect, &out, int(p.width), int(p.height), 4, p.rgba.data(), int(p.width * 4)))
        return Err{"The image could not be written as PNG"};
      return out;
    case Format::Webp: {
      uint8_t* data = nullptr;
      const size_t n = WebPEncodeRGBA(p.rgba.data(), int(p.width), int(p.height), int(p.width * 4), float(quality), &data);
      if (!n) return Err{"The image could not be written as WebP"};
      // The encoder allocated `data`, so it is copied out and then released with WebPFree.
      out.assign(data, data + n);
      WebPFree(data);
      return out;
    }
    case Format::Gif:
      break;
  }
  return Err{"Images are written as JPEG, PNG or WebP"};
}

}  // namespace fg::image
