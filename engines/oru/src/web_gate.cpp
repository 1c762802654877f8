#include "web_gate.hpp"

#include <array>
#include <cstdint>

#include "ferngrove/support/url.hpp"

namespace fg::oru::web {
namespace {

namespace url = ferngrove::support::url;

std::optional<uint32_t> ipv4Of(std::string_view s) {
  uint32_t out = 0;
  int parts = 0;
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = s.find('.', i);
    if (j == std::string_view::npos) j = s.size();
    std::string_view p = s.substr(i, j - i);
    if (p.empty() || p.size() > 3) return std::nullopt;
    uint32_t n = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + uint32_t(c - '0');
    }
    if (n > 255) return std::nullopt;
    out = (out << 8) | n;
    ++parts;
    i = j + 1;
  }
  if (parts != 4) return std::nullopt;
  return out;
}

bool localV4(uint32_t a) {
  auto in = [a](uint32_t net, int bits) { return bits == 0 || (a >> (32 - bits)) == (net >> (32 - bits)); };
  return in(0x00000000, 8)      // "this network"
         || in(0x0a000000, 8)   // private
         || in(0x64400000, 10)  // shared (carrier NAT)
         || in(0x7f000000, 8)   // loopback
         || in(0xa9fe0000, 16)  // link-local
         || in(0xac100000, 12)  // private
         || in(0xc0000000, 24)  // protocol assignments
         || in(0xc0a80000, 16)  // private
         || in(0xc6120000, 15)  // benchmarking
         || in(0xe0000000, 4)   // multicast
         || in(0xf0000000, 4);  // reserved and broadcast
}

// The eight 16-bit groups of a serialised (bracketed, compressed) IPv6 host.
std::optional<std::array<uint16_t, 8>> ipv6Of(std::string_view s) {
  if (s.size() < 2 || s.front() != '[' || s.back() != ']') return std::nullopt;
  s = s.substr(1, s.size() - 2);
  std::array<uint16_t, 8> g{};
  auto groups = [](std::string_view part, std::array<uint16_t, 8>& out, size_t& n) {
    n = 0;
    if (part.empty()) return true;
    size_t i = 0;
    while (i <= part.size()) {
      size_t j = part.find(':', i);
      if (j == std::string_view::npos) j = part.size();
      std::string_view h = part.substr(i, j - i);
      if (h.empty() || h.size() > 4 || n >= 8) return false;
      uint16_t v = 0;
      for (char c : h) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) return false;
        v = uint16_t(v * 16 + d);
      }
      out[n++] = v;
      i = j + 1;
    }
    return true;
  };
  size_t gap = s.find("::");
  std::array<uint16_t, 8> head{}, tail{};
  size_t nh = 0, nt = 0;
  if (gap == std::string_view::npos) {
    if (!groups(s, head, nh) || nh != 8) return std::nullopt;
    return head;
  }
  if (!groups(s.substr(0, gap), head, nh) || !groups(s.substr(gap + 2), tail, nt) || nh + nt > 7) return std::nullopt;
  for (size_t i = 0; i < nh; ++i) g[i] = head[i];
  for (size_t i = 0; i < nt; ++i) g[8 - nt + i] = tail[i];
  return g;
}

bool localV6(const std::array<uint16_t, 8>& g) {
  bool zeroHead = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0;
  if (zeroHead && g[5] == 0 && g[6] == 0 && (g[7] == 0 || g[7] == 1)) return true;  // :: and ::1
  uint32_t v4 = (uint32_t(g[6]) << 16) | g[7];
  if (zeroHead && g[5] == 0xffff) return localV4(v4);                                // IPv4-mapped
  if (zeroHead && g[5] == 0) return localV4(v4);                                     // IPv4-compatible
  if (g[0] == 0x64 && g[1] == 0xff9b && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0) return localV4(v4);  // NAT64
  if ((g[0] & 0xfe00) == 0xfc00) return true;  // unique local
  if ((g[0] & 0xffc0) == 0xfe80) return true;  // link-local
  if ((g[0] & 0xffc0) == 0xfec0) return true;  // site-local (deprecated)
  if ((g[0] & 0xff00) == 0xff00) return true;  // multicast
  if (g[0] == 0x2002) return localV4((uint32_t(g[1]) << 16) | g[2]);  // 6to4 of a local address
  return false;
}

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

bool isLocalHost(std::string_view host, bool ipv4, bool ipv6) {
  if (ipv4) {
    auto a = ipv4Of(host);
    return !a || localV4(*a);
  }
  if (ipv6) {
    auto g = ipv6Of(host);
    return !g || localV6(*g);
  }
  std::string_view h = host;
  if (!h.empty() && h.back() == '.') h.remove_suffix(1);
  return h.empty() || h == "localhost" || endsWith(h, ".localhost") || endsWith(h, ".local") ||
         endsWith(h, ".internal") || endsWith(h, ".home.arpa") || h.find('.') == std::string_view::npos;
}

// The four refusals every front end of the assistant's web fetch shares
// are worded as the page's own check words them; the model reads them.
Checked checkUrl(std::string_view raw) {
  auto refuse = [](std::string why) { return Checked{std::nullopt, "web fetch refused: " + why}; };
  auto said = [](std::string text) { return Checked{std::nullopt, std::move(text)}; };
  const std::string tooLong = "oruWebFetch: URL exceeds " + std::to_string(kMaxUrlLength) + " characters";
  if (raw.size() > kMaxUrlLength) return said(tooLong);
  auto parsed = url::parse(raw);
  if (!parsed.ok()) {
    if (parsed.error().find("without a base") != std::string::npos) return said("oruWebFetch: URL must be absolute");
    return refuse("the address cannot be read (" + parsed.error() + ")");
  }
  const url::Url& u = parsed.value();
  if (u.scheme() != "https") return said("oruWebFetch: only HTTPS URLs are allowed");
  if (u.has_credentials()) return said("oruWebFetch: URL credentials are not allowed");
  bool v4 = u.host_kind() == url::HostKind::IPv4, v6 = u.host_kind() == url::HostKind::IPv6;
  if (u.host_kind() != url::HostKind::Domain && !v4 && !v6) return refuse("the address has no host");
  if (isLocalHost(u.host(), v4, v6)) return refuse("local and private addresses are not fetched");
  // A fragment names a place inside the answer and never goes on the wire:
  // it is dropped, not refused. In a serialised URL '#' only starts it.
  std::string href = u.href();
  if (auto hash = href.find('#'); hash != std::string::npos) href.resize(hash);
  if (href.size() > kMaxUrlLength) return said(tooLong);
  return Checked{std::move(href), {}};
}

Value authorize(const Value& request, const Value& policy) {
  Value out = Value::object();
  auto refuse = [&out](std::string why) {
    out.set("allowed", Value(false));
    out.set("reason", Value(std::move(why)));
    return out;
  };
  if (const Value* web = json::get(policy, "web"); web && web->is_bool() && !web->as_bool())
    return refuse("web fetch refused: the web is turned off for Oru");
  const Value* u = json::getString(request, "url");
  if (!u) return refuse("web fetch refused: no address");
  if (const Value* m = json::getString(request, "method"); m && m->as_string() != "GET")
    return refuse("web fetch refused: only GET requests are sent");
  Checked c = checkUrl(u->as_string());
  if (!c.url) return refuse(c.refusal);
  out.set("allowed", Value(true));
  out.set("url", Value(*c.url));
  return out;
}

}  // namespace fg::oru::web
