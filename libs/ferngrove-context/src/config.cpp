/*
 * Assembles the pages' content-security policy from a table of directives and looks up configured
 * windows by label. The policy is built anew on each call, with outside origins taken from the
 * settings constants.
 */
#include "ferngrove/context/config.hpp"

#include <string_view>

#include "ferngrove/context/settings.hpp"

namespace ferngrove::context {
namespace {

struct Directive {
  std::string_view name;
  std::vector<std::string_view> sources;
};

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
      {"media-src", {"'self'", "blob:", "https:", "fgmedia:", "http://fgmedia.localhost", "http://127.0.0.1:*"}},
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
    // The separator goes only between directives, giving "default-src 'self'; script-src 'self'
    // ..." with none at the end.
    if (!out.empty()) out += "; ";
    out += d.name;
    for (std::string_view s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

// Returns the first window with this exact label, or null. The pointer refers into the windows
// vector, so adding or removing windows can invalidate it.
const WindowSettings* ApplicationConfig::window(std::string_view label) const {
  for (const WindowSettings& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

}  // namespace ferngrove::context
