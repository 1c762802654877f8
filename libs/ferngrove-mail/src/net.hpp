// Resolving, connecting and securing the connection to the mail server.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "ferngrove/mail/imap.hpp"
#include "ferngrove/mail/trust.hpp"
#include "ferngrove/support/result.hpp"

namespace ferngrove::mail::detail {

// A connected TCP socket with its read and write time-outs set, or the
// user's text for why there is none.
support::Result<int> connect_tcp(const std::string& host, uint16_t port,
                                 std::chrono::milliseconds connect_timeout,
                                 std::chrono::milliseconds io_timeout);

bool valid_server_name(const std::string& host);

// TLS 1.2/1.3 over the socket, verifying chain and name against `roots`.
// The handshake runs on the first read or write. Takes the socket.
// `io_timeout` is the socket's own per-read limit, which a deadline closer
// than it shortens.
support::Result<std::unique_ptr<Stream>> tls_stream(int fd, const std::string& server_name,
                                                    const TrustRoots& roots, std::chrono::milliseconds io_timeout);

}  // namespace ferngrove::mail::detail
