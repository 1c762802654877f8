// The device records family as the glue calls it: records and envelopes as
// JSON text in and out.
#include "devices/devices.hpp"
#include "export_helpers.hpp"

using namespace fg::store;
using namespace fg::store::exports;
namespace sd = fg::store::devices;

FG_EXPORT("v2DeviceRecordBuild") Ref v2DeviceRecordBuild(IN(deviceId), IN(input)) {
  JSON_ARG(i, input, "V2DeviceRecord");
  return jsonOut(sd::build(ARG(deviceId).text(), i));
}

FG_EXPORT("v2DeviceRecordRead") Ref v2DeviceRecordRead(IN(record)) {
  JSON_ARG(r, record, "V2DeviceRecord");
  return jsonOut(sd::read(r));
}

FG_EXPORT("v2DeviceEnvelopeEncode") Ref v2DeviceEnvelopeEncode(IN(envelope)) {
  JSON_ARG(e, envelope, "V2DeviceEnvelope");
  return textOut(sd::encodeEnvelope(e));
}

FG_EXPORT("v2DeviceEnvelopeDecode") Ref v2DeviceEnvelopeDecode(IN(text)) { return jsonOut(sd::decodeEnvelope(ARG(text).text())); }
