// How a request of the application scheme becomes a response. Pure apart
// from the nonce source, so the shell only moves bytes.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ferngrove/context/context.hpp"

namespace ferngrove::context {

// Pages mark inline elements with these as their nonce; each occurrence is
// replaced by a fresh nonce that the served policy then allows.
inline constexpr std::string_view kScriptNoncePlaceholder = "__FERNGROVE_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__FERNGROVE_STYLE_NONCE__";

struct ServedResponse {
  int status = 200;
  std::string mime;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<uint8_t> body;  // decompressed
  std::string resolved_path;  // table path that answered ("" when none)

  const std::string* header(std::string_view name) const;
};

// A fresh nonce value (base64 characters only); an empty one means none
// could be made, and the page's element then stays blocked.
using NonceSource = std::function<std::string()>;
std::string random_nonce();  // 16 bytes from the OS random source

// request_path is the URI's path (a query or fragment, if passed, is cut).
ServedResponse serve(const ApplicationContext& context, std::string_view request_path,
                     const NonceSource& nonce = random_nonce);

// Pieces of serve, for the shell and tests.
std::string normalize_request_path(std::string_view request_path);  // "" -> "index.html"
std::string mime_for(std::string_view path, std::span<const uint8_t> bytes);
std::string widen_policy(std::string_view policy, const std::vector<HashItem>& items,
                         const std::vector<std::string>& script_nonces,
                         const std::vector<std::string>& style_nonces,
                         const std::vector<std::string>& exempt_directives);

}  // namespace ferngrove::context
