// Stream filters: Flate (zlib, with the PNG and TIFF predictors), LZW,
// ASCIIHex, ASCII85 and RunLength. Image codecs (DCT, JPX, JBIG2, CCITT)
// are not decoded: the reader never needs their pixels.
#pragma once

#include <string>

#include "base.hpp"
#include "pdf/object.hpp"

namespace fg::reader::pdf {

// Decoded data larger than this is refused, so a small zlib bomb cannot
// take the module's memory.
inline constexpr size_t kMaxDecoded = size_t(256) << 20;

// Applies the stream's /Filter chain with its /DecodeParms. `params` may
// be null or an array parallel to the filters; both are already resolved.
Result<std::string> decodeFilters(std::string data, const Object& filter, const Object& params);

Result<std::string> inflateZlib(Bytes data);

}  // namespace fg::reader::pdf
