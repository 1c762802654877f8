// The layout of a sealed media frame: its header, its nonce, its additional
// data and how many leading bytes of each codec's frames stay in the clear.
#pragma once

#include <optional>

#include "room_common.hpp"

namespace fg::crypto::rooms {

struct FrameHeader {
  uint64_t senderIndex;
  uint64_t generation;
  uint64_t counter;
  size_t length;  // bytes the header took at the start of the input
};

Result<Bytes> encodeFrameHeader(double senderIndex, double generation, double counter);
// Reads a header at the start of `data`; what follows it is left alone.
Result<FrameHeader> decodeFrameHeader(View data);
Result<Bytes> frameNonce(View salt, double counter);

struct ClearPrefix {
  std::string_view codec;     // lower-case subtype of the media type
  std::string_view kind;      // "audio" or "video"
  uint32_t keyFrameBytes;
  uint32_t deltaFrameBytes;
};
const std::vector<ClearPrefix>& clearPrefixTable();
const ClearPrefix* findCodec(std::string_view codec);
// The codec of a media type such as "video/VP8", if the table knows it.
std::optional<std::string_view> codecForMimeType(std::string_view mimeType);

}  // namespace fg::crypto::rooms
