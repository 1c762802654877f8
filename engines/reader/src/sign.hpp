// Signed copies of PDFs. The signature marks (PNG images the page drew) are
// flattened onto their pages as an incremental update, so the original file
// stays byte for byte the prefix of the copy and its digest is what the
// signer's attestation names. The attestation travels inside the update and
// is read back with the length of the prefix it covers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base.hpp"

namespace fg::reader {

inline constexpr size_t kMaxMarks = 64;
// A mark's image, decoded, may hold at most this many pixels (and sides up
// to kMaxMarkSide); a drawn signature at three device pixels a point is far
// smaller.
inline constexpr uint32_t kMaxMarkSide = 4096;
inline constexpr uint64_t kMaxMarkPixels = uint64_t(16) << 20;

// Refusals begin with their code word, which the worker passes on as the
// failure's code: "sign_page_rotated: ...".
namespace sign_code {
inline constexpr std::string_view kEncrypted = "sign_encrypted_pdf";
inline constexpr std::string_view kRotated = "sign_page_rotated";
inline constexpr std::string_view kOutOfBounds = "sign_mark_out_of_bounds";
inline constexpr std::string_view kPageOutOfRange = "sign_page_out_of_range";
inline constexpr std::string_view kInvalidPdf = "sign_invalid_pdf";
inline constexpr std::string_view kTooManyMarks = "sign_too_many_marks";
inline constexpr std::string_view kInvalidPng = "sign_invalid_png";
inline constexpr std::string_view kUnsupportedPng = "sign_unsupported_png";
}  // namespace sign_code

// request: {marks: [{page, x, y, width, height, image}], images: [base64 PNG],
//           attestation?: the attestation's JSON text}
// A mark's place is in PDF points from the top left of the page's visible
// box; `image` indexes `images`. When an attestation is given, its statement
// must name the original's SHA-256 and exactly these marks.
Result<std::vector<uint8_t>> flattenSignedPdf(Bytes original, const Value& request);

// {attestationJson, originalLength, contentSha256 (of that prefix)} of the
// newest attestation in the file, or nothing when it carries none.
Result<std::optional<Value>> readSignedPdfAttestation(Bytes pdf);

}  // namespace fg::reader
