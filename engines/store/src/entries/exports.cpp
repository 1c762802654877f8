// The account keychain and encrypted store entries as the glue calls them.
// Keys are byte arrays; bodies and contents are texts (absent: empty).
#include "entries.hpp"
#include "export_helpers.hpp"

using namespace fg::store;
using namespace fg::store::exports;
namespace en = fg::store::entries;

namespace {

// Keeps an absent body apart from an empty text: absent goes on as no value, while a present body
// of length zero stays a text. The view points into the caller's argument memory, so it must not
// be kept after the call.
std::optional<std::string_view> optBody(Arg a) {
  if (!a.present()) return std::nullopt;
  return a.text();
}

}  // namespace

FG_EXPORT("v2KeychainRead") Ref v2KeychainRead(IN(body), IN(name), IN(key)) {
  // A result without a text is answered as undefined, so a caller can tell it from an entry whose
  // stored text is empty.
  return optTextOut(en::keychainRead(optBody(ARG(body)), ARG(name).text(), ARG(key).bytes()));
}

FG_EXPORT("v2KeychainReadPrefix") Ref v2KeychainReadPrefix(IN(body), IN(prefix), IN(key)) {
  return jsonOut(en::keychainReadPrefix(optBody(ARG(body)), ARG(prefix).text(), ARG(key).bytes()));
}

FG_EXPORT("v2KeychainWrite") Ref v2KeychainWrite(IN(body), IN(name), IN(value), IN(metadata), IN(key), IN(now)) {
  // Metadata that is not valid JSON returns here, with the error prefixed "metadata: ", before
  // anything is sealed. Absent metadata goes on as a null value.
  JSON_ARG(meta, metadata, "metadata");
  // Undefined here means that nothing changed, so the caller can keep the body it has.
  return optTextOut(en::keychainWrite(optBody(ARG(body)), ARG(name).text(), ARG(value).text(), meta, ARG(key).bytes(),
                                      ARG(now).text()));
}

// Takes no key: the entry is found by its name and its secret is not opened.
FG_EXPORT("v2KeychainRemove") Ref v2KeychainRemove(IN(body), IN(name), IN(now)) {
  return optTextOut(en::keychainRemove(optBody(ARG(body)), ARG(name).text(), ARG(now).text()));
}

FG_EXPORT("v2KeychainFileCatalog") Ref v2KeychainFileCatalog(IN(existing), IN(bodyRef), IN(now)) {
  JSON_ARG(old, existing, "V2File");
  JSON_ARG(ref, bodyRef, "V2PayloadRef");
  // A null record becomes a null pointer, which is how keychainFileCatalog is told that there is
  // no earlier record to build on.
  return jsonOut(en::keychainFileCatalog(old.is_null() ? nullptr : &old, ref, ARG(now).text()));
}

FG_EXPORT("v2StoreContentInspect") Ref v2StoreContentInspect(IN(content)) {
  return jsonOut(en::storeInspect(ARG(content).text()));
}

FG_EXPORT("v2StoreInitializeKey") Ref v2StoreInitializeKey(IN(content), IN(key)) {
  return textOut(en::storeInitializeKey(ARG(content).text(), ARG(key).bytes()));
}

FG_EXPORT("v2StoreVerifyKey") Ref v2StoreVerifyKey(IN(content), IN(key)) {
  // Success is answered as undefined and a failure as an error, so there is no true or false to
  // test.
  return nothingOut(en::storeVerifyKey(ARG(content).text(), ARG(key).bytes()));
}

FG_EXPORT("v2StoreEntryRead") Ref v2StoreEntryRead(IN(content), IN(name), IN(key)) {
  return optTextOut(en::storeRead(ARG(content).text(), ARG(name).text(), ARG(key).bytes()));
}

FG_EXPORT("v2StoreEntryWrite")
Ref v2StoreEntryWrite(IN(content), IN(name), IN(value), IN(metadata), IN(key), IN(now)) {
  JSON_ARG(meta, metadata, "metadata");
  return optTextOut(en::storeWrite(ARG(content).text(), ARG(name).text(), ARG(value).text(), meta, ARG(key).bytes(),
                                   ARG(now).text()));
}

FG_EXPORT("v2StoreEntryRemove") Ref v2StoreEntryRemove(IN(content), IN(name), IN(now)) {
  return optTextOut(en::storeRemove(ARG(content).text(), ARG(name).text(), ARG(now).text()));
}
