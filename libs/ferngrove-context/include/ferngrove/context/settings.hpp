// Values of this build that the application's design leaves to us: who we
// are, where releases come from and which outside services the pages may
// reach. Kept in one place so a rebrand or a new release key is one edit.
#pragma once

#include <string_view>

namespace ferngrove::context::settings {

inline constexpr std::string_view kIdentifier = "app.ferngrove.desktop";
inline constexpr std::string_view kProductName = "ferngrove";
// The name people read: menus, the desktop's "Open with", dialogs.
inline constexpr std::string_view kDisplayName = "Ferngrove";
inline constexpr std::string_view kVersion = "2.11.0";
inline constexpr std::string_view kAuthors = "The Ferngrove developers";
inline constexpr std::string_view kTagline = "write, plan and keep your days in one place";

// Development server of the front end (vite's port in web/vite.config.ts).
inline constexpr std::string_view kDevUrl = "http://localhost:4001/";

inline constexpr std::string_view kReleaseHost = "releases.ferngrove.app";
// Base64 of the minisign public-key file whose secret key signs releases.
inline constexpr std::string_view kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgN0FBOTA5NTQzRkQ5OTRDMQpSV1RCbE5rL1ZBbXBl"
    "aWQvOWQzSUlIdHFpYVhiRFk0blJaRXV6c2kyQkMzcmFtUm1pUEp5WmU4ego=";

// Origins of the outside services named in the content-security policy.
inline constexpr std::string_view kGoogleSignInOrigin = "https://accounts.google.com";
inline constexpr std::string_view kAppleSignInScriptOrigin = "https://appleid.cdn-apple.com";
inline constexpr std::string_view kChallengeOrigin = "https://challenges.cloudflare.com";
inline constexpr std::string_view kWebFontStyleOrigin = "https://fonts.googleapis.com";
inline constexpr std::string_view kWebFontFileOrigin = "https://fonts.gstatic.com";

}  // namespace ferngrove::context::settings
