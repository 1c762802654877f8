// Whether the assistant may send a web request, checked for the first
// address and again for every address a redirect names: a page that
// answers with a redirect must not lead the request to this machine or the
// local network (a request forgery a prompt in a fetched page could ask for).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json.hpp"

namespace fg::oru::web {

using json::Value;

inline constexpr size_t kMaxUrlLength = 2048;
// Redirects followed before the fetch gives up.
inline constexpr int kMaxRedirects = 5;

// The normalised address, or why it is refused ("web fetch refused: ...").
struct Checked {
  std::optional<std::string> url;
  std::string refusal;
};
Checked checkUrl(std::string_view raw);

// True for hosts a fetch must never reach: loopback, private, link-local,
// shared, unspecified, multicast and reserved addresses (IPv4, IPv6 and
// IPv4 inside IPv6), and localhost names.
bool isLocalHost(std::string_view serialisedHost, bool ipv4, bool ipv6);

// {allowed, url} or {allowed: false, reason}; `policy` may forbid the web
// altogether ({"web": false}).
Value authorize(const Value& request, const Value& policy);

}  // namespace fg::oru::web
