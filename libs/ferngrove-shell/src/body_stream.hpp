// The input stream that answers of the custom schemes are read from.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <vector>

namespace ferngrove::shell {

// WebKitGTK passes each read of a scheme answer to the web process as one
// IPC message. Up to a little over 4000 bytes such a message goes inline
// over the socket; a larger one goes through a shared-memory file that both
// sides map and unmap, and the unmapping's TLB shootdowns made an 8 KiB
// read cost several times more than two inline ones (measured: 2 MiB answers
// at 7-17 MiB/s with 8 KiB reads, 40-100 MiB/s with reads of at most 4000
// bytes; the limit lay between 4016 and 4032). Reads are kept below it with
// some room for the message's own fields.
inline constexpr size_t kSchemeReadLimit = 3840;

// A stream over the answer's own bytes (moved in, not copied) that hands
// out at most kSchemeReadLimit bytes per read. Transfer full.
GInputStream* body_stream_new(std::vector<uint8_t>&& body);

}  // namespace ferngrove::shell
