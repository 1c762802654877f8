// WHATWG URLs: the parser browsers and Node use, so that what we accept and
// how we normalise it (scheme and host case, IDNA, IPv4 shorthand, dot
// segments, default ports) matches the front end's `new URL()`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferngrove/support/result.hpp"

namespace ferngrove::support::url {

enum class HostKind {
  None,    // no host at all (mailto:x, sc:/p)
  Empty,   // an empty host (file:///p, sc:///p)
  Domain,  // special schemes: a lower-case ASCII domain (after IDNA)
  IPv4,    // special schemes: dotted decimal
  IPv6,    // serialised in brackets, compressed
  Opaque,  // non-special schemes: percent-encoded as written
};

class Url {
 public:
  // Without the trailing ':' ("https"); lower case.
  const std::string& scheme() const { return scheme_; }
  // Node's `protocol`: scheme plus ':'.
  std::string protocol() const { return scheme_ + ":"; }
  bool is_special() const;
  const std::string& username() const { return username_; }  // percent-encoded
  const std::string& password() const { return password_; }
  bool has_credentials() const { return !username_.empty() || !password_.empty(); }

  HostKind host_kind() const { return host_kind_; }
  bool has_host() const { return host_kind_ != HostKind::None; }
  // The serialised host without the port ("example.com", "127.0.0.1",
  // "[::1]"); empty when there is none (Node's `hostname`).
  const std::string& host() const { return host_; }
  // The host followed by ":" and the port when one is kept (Node's `host`).
  std::string host_with_port() const;
  // A port the URL names that is not its scheme's default.
  std::optional<uint16_t> port() const { return port_; }
  static std::optional<uint16_t> default_port(std::string_view scheme);

  // True for URLs like mailto:x whose path is one opaque text.
  bool has_opaque_path() const { return opaque_path_; }
  // Path segments (percent-encoded as serialised); empty for opaque paths.
  const std::vector<std::string>& path_segments() const { return path_; }
  // Node's `pathname`: "/a/b", or the opaque path.
  std::string pathname() const;
  // Query and fragment without their '?' / '#'; nullopt when absent,
  // "" when the URL ends in a bare '?' / '#'.
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  // Node's `search` and `hash`: "" when absent or empty, else with '?'/'#'.
  std::string search() const;
  std::string hash() const;

  // The serialisation (Node's `href`).
  std::string href() const;
  // The ASCII serialisation of the origin: "https://host[:port]" for the
  // special schemes other than file, the inner URL's origin for blob: URLs
  // of http(s), "null" otherwise.
  std::string origin() const;

 private:
  friend class Parser;
  std::string scheme_;
  std::string username_;
  std::string password_;
  HostKind host_kind_ = HostKind::None;
  std::string host_;
  std::optional<uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> path_;
  std::string opaque_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses an absolute URL, or a relative one against base. Failures are
// one-line descriptions: "relative URL without a base", "empty host",
// "invalid port number", "invalid IPv4 address", "invalid IPv6 address",
// "invalid domain character", "invalid international domain name".
Result<Url> parse(std::string_view input);
Result<Url> parse(std::string_view input, const Url& base);

// The host parser alone: a domain (after IDNA) or an IP address, as a special
// URL's host; the serialised form and its kind.
struct Host {
  HostKind kind;
  std::string serialized;
};
Result<Host> parse_host(std::string_view input, bool special = true);

}  // namespace ferngrove::support::url
