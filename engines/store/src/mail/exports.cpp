// The mail records family as the glue calls it: records as JSON text, the
// key as bytes.
#include "export_helpers.hpp"
#include "mail/mail.hpp"

using namespace fg::store;
using namespace fg::store::exports;
namespace ml = fg::store::mail;

// The key arrives as raw bytes, and ml::recordId refuses one of the wrong length before it hashes
// anything.
FG_EXPORT("v2MailRecordId") Ref v2MailRecordId(IN(collection), IN(accountId), IN(subject), IN(key)) {
  return textOut(ml::recordId(ARG(collection).text(), ARG(accountId).text(), ARG(subject).text(), ARG(key).bytes()));
}

FG_EXPORT("v2MailList") Ref v2MailList(IN(collection), IN(records), IN(accountId), IN(key)) {
  JSON_ARG(list, records, "V2MailRecord list");
  return jsonOut(ml::list(ARG(collection).text(), list, ARG(accountId).text(), ARG(key).bytes()));
}

// A JSON null for existing means nothing is stored yet; ml::write then skips the check that the
// stored record and the input share an id.
FG_EXPORT("v2MailWrite") Ref v2MailWrite(IN(collection), IN(existing), IN(input), IN(now), IN(key)) {
  JSON_ARG(old, existing, "V2MailRecord");
  JSON_ARG(in, input, "V2MailInput");
  auto r = ml::write(ARG(collection).text(), old, in, ARG(now).text(), ARG(key).bytes());
  if (!r.ok()) return fg::wasm::errorRef(r.error());
  // An empty optional is a success with nothing to store, so it goes out as undefined and not as
  // an error.
  if (!r.value()) return fg::wasm::kUndefined;
  return fg::wasm::textRef(fg::json::stringify(*r.value()));
}

// Takes no key, so a record can be checked without being opened.
FG_EXPORT("v2MailValidateRecord") Ref v2MailValidateRecord(IN(collection), IN(record)) {
  JSON_ARG(r, record, "V2MailRecord");
  return nothingOut(ml::validateRecord(ARG(collection).text(), r));
}
