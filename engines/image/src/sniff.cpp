/*
 * Tells an image's type from its leading bytes and maps the Format values to MIME names and back.
 * sniffMime asks sniffFormat first, then tries the types known by name alone: fixed signatures,
 * the ISO brand and last the SVG text scan. The signature tests check the length before they read,
 * so input too short for one falls through to the next and at last to nullopt.
 */
#include <cstring>

#include "image.hpp"

namespace fg::image {
namespace {

bool at(View b, size_t off, std::string_view sig) {
  // A signature that holds zero bytes must come with an explicit length, since a plain literal
  // would end at its first zero.
  return b.size() >= off + sig.size() && std::memcmp(b.data() + off, sig.data(), sig.size()) == 0;
}

// An ISO base media file's brand ("ftyp" box): AVIF and HEIC.
std::optional<std::string_view> isoBrand(View b) {
  // The box has its size in bytes 0 to 3, "ftyp" in 4 to 7 and the major brand in 8 to 11, hence
  // the 12 bytes.
  if (!at(b, 4, "ftyp") || b.size() < 12) return std::nullopt;
  const std::string_view brand(reinterpret_cast<const char*>(b.data() + 8), 4);
  if (brand == "avif" || brand == "avis") return "image/avif";
  if (brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis") return "image/heic";
  if (brand == "mif1" || brand == "msf1") return "image/heif";
  return std::nullopt;
}

// SVG: XML text whose first element is <svg (after a declaration,
// comments and a doctype), within the first 1 KiB.
bool isSvg(View b) {
  const std::string_view s(reinterpret_cast<const char*>(b.data()), std::min<size_t>(b.size(), 1024));
  size_t i = s.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  for (;;) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    // The character after the name must end it, so "<svgx" does not pass.
    if (s.compare(i, 4, "<svg") == 0) return i + 4 < s.size() && (s[i + 4] == ' ' || s[i + 4] == '>' || s[i + 4] == '\n' || s[i + 4] == '\t' || s[i + 4] == '\r');
    // "<!--" is tested before "<!", because a comment may hold a ">" before its end.
    std::string_view close = s.compare(i, 4, "<!--") == 0 ? "-->" : (s.compare(i, 2, "<?") == 0 || s.compare(i, 2, "<!") == 0) ? ">" : "";
    if (close.empty()) return false;
    size_t e = s.find(close, i + 2);
    if (e == std::string_view::npos) return false;
    i = e + close.size();
  }
}

}  // namespace

std::string_view mimeOf(Format f) {
  switch (f) {
    case Format::Jpeg: return "image/jpeg";
    case Format::Png: return "image/png";
    case Format::Gif: return "image/gif";
    case Format::Webp: return "image/webp";
  }
  return "";
}

std::optional<Format> formatOfMime(std::string_view m) {
  if (m == "image/jpeg" || m == "image/jpg") return Format::Jpeg;
  if (m == "image/png") return Format::Png;
  if (m == "image/gif") return Format::Gif;
  if (m == "image/webp") return Format::Webp;
  return std::nullopt;
}

std::optional<Format> sniffFormat(View b) {
  if (at(b, 0, "\xFF\xD8\xFF")) return Format::Jpeg;
  if (at(b, 0, "\x89PNG\r\n\x1A\n")) return Format::Png;
  if (at(b, 0, "GIF87a") || at(b, 0, "GIF89a")) return Format::Gif;
  if (at(b, 0, "RIFF") && at(b, 8, "WEBP")) return Format::Webp;
  return std::nullopt;
}

std::optional<std::string_view> sniffMime(View b) {
  if (auto f = sniffFormat(b)) return mimeOf(*f);
  if (at(b, 0, "BM") && b.size() >= 26) return "image/bmp";
  if (at(b, 0, std::string_view("II*\0", 4)) || at(b, 0, std::string_view("MM\0*", 4))) return "image/tiff";
  // Bytes 4 and 5 hold the number of images, which must not be zero.
  if (at(b, 0, std::string_view("\0\0\1\0", 4)) && b.size() >= 6 && (b[4] | b[5]) != 0) return "image/x-icon";
  if (at(b, 0, "\xFF\x0A") || at(b, 0, std::string_view("\0\0\0\x0CJXL \r\n\x87\n", 12))) return "image/jxl";
  if (auto brand = isoBrand(b)) return brand;
  if (isSvg(b)) return "image/svg+xml";
  return std::nullopt;
}

}  // namespace fg::image
