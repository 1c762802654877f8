#include "ferngrove/context/config.hpp"

#include <charconv>
#include <string_view>

#include "ferngrove/context/settings.hpp"

namespace ferngrove::context {
namespace {

using support::err;
using support::Result;

struct Directive {
  std::string_view name;
  std::vector<std::string_view> sources;
};

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string content_security_policy() {
  using namespace settings;
  const std::vector<Directive> directives = {
      {"default-src", {"'self'"}},
      {"script-src",
       {"'self'", "'wasm-unsafe-eval'", "blob:", kGoogleSignInOrigin, kAppleSignInScriptOrigin,
        kChallengeOrigin}},
      {"style-src", {"'self'", "'unsafe-inline'", kWebFontStyleOrigin, kGoogleSignInOrigin}},
      {"font-src", {"'self'", "data:", kWebFontFileOrigin}},
      {"img-src", {"'self'", "data:", "blob:", "https:"}},
      {"connect-src", {"'self'", "ipc://localhost", "https:", "http:", "wss:", "ws:"}},
      {"media-src", {"'self'", "blob:", "https:", "fgmedia:", "http://fgmedia.localhost"}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'self'"}},
      {"form-action", {"'self'"}},
      {"frame-src",
       {"'self'", kGoogleSignInOrigin, kAppleSignInScriptOrigin, kChallengeOrigin}},
      {"worker-src", {"'self'", "blob:"}},
      {"manifest-src", {"'self'"}},
  };
  std::string out;
  for (const Directive& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (std::string_view s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

Result<DevUrl> parse_dev_url(std::string_view text) {
  const std::string bad = "invalid development URL: " + std::string(text);
  const size_t colon = text.find("://");
  if (colon == std::string_view::npos) return err(bad);
  DevUrl url;
  url.scheme = lower(text.substr(0, colon));
  if (url.scheme != "http" && url.scheme != "https") return err(bad);
  std::string_view rest = text.substr(colon + 3);
  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (url.path.find_first_of(" \t\r\n\\") != std::string::npos) return err(bad);

  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return err(bad);
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return err(bad);
      port = after.substr(1);
    }
    for (char c : host.substr(1, host.size() - 2))
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
            c == ':' || c == '.'))
        return err(bad);
  } else {
    const size_t pc = authority.rfind(':');
    if (pc != std::string_view::npos) {
      host = authority.substr(0, pc);
      port = authority.substr(pc + 1);
    }
    if (host.empty()) return err(bad);
    for (char c : host)
      if (!is_host_char(c)) return err(bad);
  }
  if (host.size() <= 2 && host.front() == '[') return err(bad);
  url.host = lower(host);
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535) return err(bad);
    const unsigned def = url.scheme == "http" ? 80 : 443;
    if (value != def) url.port = static_cast<uint16_t>(value);
  }
  url.href = url.scheme + "://" + url.host;
  if (url.port) url.href += ":" + std::to_string(*url.port);
  url.href += url.path;
  return url;
}

const WindowSettings* ApplicationConfig::window(std::string_view label) const {
  for (const WindowSettings& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

}  // namespace ferngrove::context
