// The identity and messaging plans and the messaging canon at the module's
// edge: JSON text in, JSON text out.
#include "export_helpers.hpp"
#include "messaging/canon.hpp"
#include "messaging/identity.hpp"

namespace fg::store::exports {
namespace m = fg::store::messaging;

// The parsed request goes to the messaging code and its Result, a plan or an error, goes whole to
// jsonOut. Which fields a request may have is decided there, not at this edge.
FG_EXPORT("v2IdentityMessagingWrite") Ref v2IdentityMessagingWrite(IN(request)) {
  JSON_ARG(request, request, "V2MessagingWriteRequest");
  return jsonOut(m::messagingWrite(request));
}
FG_EXPORT("v2IdentityReceiveMessage") Ref v2IdentityReceiveMessage(IN(request)) {
  JSON_ARG(request, request, "V2MessageReceiveRequest");
  return jsonOut(m::receiveMessage(request));
}
// Takes two JSON documents: the profile to write, and apart from it the context, from which the
// device id for updatedBy is read.
FG_EXPORT("v2IdentityProfileWrite") Ref v2IdentityProfileWrite(IN(request), IN(context)) {
  JSON_ARG(request, request, "ProfileWriteRequest");
  JSON_ARG(context, context, "ProfileWriteContext");
  return jsonOut(m::profileWrite(request, context));
}
FG_EXPORT("v2IdentityQueryPlan") Ref v2IdentityQueryPlan(IN(request)) {
  JSON_ARG(request, request, "V2IdentityQuery");
  return jsonOut(m::queryPlan(request));
}
FG_EXPORT("v2IdentityImportMessage") Ref v2IdentityImportMessage(IN(request)) {
  JSON_ARG(request, request, "V2MessageImportRequest");
  return jsonOut(m::importMessage(request));
}
// Only the contact is JSON; the key and the time are handed on as plain text.
FG_EXPORT("v2IdentityRepairContactKey") Ref v2IdentityRepairContactKey(IN(contact), IN(publicKey), IN(now)) {
  JSON_ARG(contact, contact, "V2Contact");
  return jsonOut(m::repairContactKey(contact, ARG(publicKey).text(), ARG(now).text()));
}
FG_EXPORT("canonicalizeMessaging") Ref canonicalizeMessaging(IN(value)) {
  JSON_ARG(value, value, "V2MessagingCanonicalInput");
  return jsonOut(m::canonicalize(value));
}
FG_EXPORT("canonicalMessagingCollectionContracts") Ref canonicalMessagingCollectionContracts() {
  // The contracts cannot fail and come as a bare Value, so they are wrapped in a Result to fit
  // jsonOut like the other answers.
  return jsonOut(Result<Value>(m::collectionContracts()));
}

}  // namespace fg::store::exports
