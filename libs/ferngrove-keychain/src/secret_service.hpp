// The Secret Service store: every item this library keeps, reached through
// libsecret's asynchronous calls on a GLib context of the library's own.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "ferngrove/keychain/keychain.hpp"

namespace ferngrove::keychain::detail {

// The attributes that name one item. Items of another application or build
// never match.
struct ItemName {
  std::string application;
  bool dev = false;
  std::string kind;     // "device-key" or "session-secret"
  std::string account;  // the account or session key
};

// The content type tells a binary key from text for other keyring tools.
enum class Content { Bytes, Text };

// Opens the connection to the keyring and its session ahead of the first
// call, without waiting for it and without touching any item.
void prepare();

// The secret stored under the name: one item at most is ever written, and
// a second one (written by another tool) is ignored.
LoadResult lookup(const ItemName& name);
// Keeps the secret under the name. With `replace` false an existing item is
// left alone and the save fails.
KeychainStatus store(const ItemName& name, std::span<const uint8_t> secret, Content content, bool replace);
// Whether any item was removed.
support::Result<bool, BiometricError> clear(const ItemName& name);

}  // namespace ferngrove::keychain::detail
