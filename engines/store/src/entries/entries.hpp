// Named secrets in a text container: the account keychain (the body of the
// file record "account-keychain", every entry sealed under the account key)
// and the entries of an encrypted store (a Store file's content, sealed once
// a key is set, in the clear before).
//
// Container: {"v":1,"keyCheck":…,"entries":{name:{…}}} as canonical JSON,
// so an unchanged container is the same text. A sealed entry is
// {"nonce","ciphertext","metadata","updatedAt"} (XChaCha20-Poly1305, the
// container kind and the entry's name as associated data, so an entry
// cannot be moved to another name); a clear one holds "value" instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "boundary.hpp"
#include "record.hpp"

namespace fg::store::entries {

using wasm::View;

inline constexpr std::string_view kKeychainFileId = "account-keychain";

// Account keychain. An absent body is an empty keychain.
Result<std::optional<std::string>> keychainRead(std::optional<std::string_view> body, std::string_view name, View key);
Result<Value> keychainReadPrefix(std::optional<std::string_view> body, std::string_view prefix, View key);
// The new body, or none when the stored value and metadata are the same.
Result<std::optional<std::string>> keychainWrite(std::optional<std::string_view> body, std::string_view name,
                                                 std::string_view value, const Value& metadata, View key,
                                                 std::string_view now);
Result<std::optional<std::string>> keychainRemove(std::optional<std::string_view> body, std::string_view name,
                                                  std::string_view now);
Result<Value> keychainFileCatalog(const Value* existing, const Value& bodyRef, std::string_view now);

// Encrypted store entries. An empty key means "no key" and is refused for a
// store whose entries are sealed.
Result<Value> storeInspect(std::string_view content);
Result<std::string> storeInitializeKey(std::string_view content, View key);
Status storeVerifyKey(std::string_view content, View key);
Result<std::optional<std::string>> storeRead(std::string_view content, std::string_view name, View key);
Result<std::optional<std::string>> storeWrite(std::string_view content, std::string_view name, std::string_view value,
                                              const Value& metadata, View key, std::string_view now);
Result<std::optional<std::string>> storeRemove(std::string_view content, std::string_view name, std::string_view now);

}  // namespace fg::store::entries
