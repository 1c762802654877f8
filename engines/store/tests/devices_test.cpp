// Device records: what a device publishes about itself (the models it lends
// trimmed and bounded), how a record reads, and the channel's envelopes.
#include <gtest/gtest.h>

#include "devices/devices.hpp"
#include "json.hpp"
#include "json_text.hpp"

namespace {

namespace sd = fg::store::devices;
using fg::json::Value;
using store_test::j;
using store_test::kNow;
using store_test::s;

// 44 base64 characters ending in one padding sign give 44 / 4 * 3 - 1 = 32 bytes, the length a
// channel key must have.
constexpr const char* kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

// A valid input apart from whatever list the caller passes. The refusal test overrides one field
// of it at a time, so each error has one cause.
Value input(const std::string& capabilities) {
  Value v = j(R"({"name":"  Study desktop ","platform":"linux","appVersion":"1"})");
  v.set("channelPublicKey", Value(kKey));
  v.set("capabilities", j(capabilities));
  v.set("now", Value(kNow));
  return v;
}

TEST(DeviceRecords, BuildsTheServedModelsAsLent) {
  // Builds 70 distinct names, m0 to m69, to run past the limit on models per provider.
  std::string many = "[";
  for (int i = 0; i < 70; ++i) many += (i ? ",\"m" : "\"m") + std::to_string(i) + "\"";
  many += "]";
  auto r = sd::build("dev-1", input(R"([{"kind":"oruInference","providers":[
      {"provider":"ollama","models":["  fern  ","","fern","llama3:8b",")" + std::string(121, 'x') + R"("]},
      {"provider":"openai","models":[]},
      {"provider":"ollama","models":["again"]},
      {"provider":"anthropic","models":)" + many + R"(}]},
      {"kind":"somethingNewer","extra":1}])"));
  ASSERT_TRUE(r.ok()) << r.error();
  const Value& rec = r.value();
  EXPECT_EQ(rec.find("id")->as_string(), "dev-1");
  EXPECT_EQ(rec.find("name")->as_string(), "Study desktop");
  const auto& caps = rec.find("capabilities")->as_array();
  // Both capabilities survive, including the kind this code does not know.
  ASSERT_EQ(caps.size(), 2u);
  const auto& providers = caps[0].find("providers")->as_array();
  // Four providers go in and two remain. The one without models is dropped, and so is the second
  // ollama entry, whose model is not merged into the first.
  ASSERT_EQ(providers.size(), 2u) << s(rec);
  // Five names become two: the blanks around "fern" are trimmed, the empty name goes, the second
  // "fern" is now a duplicate, and the name of 121 characters is left out rather than cut short.
  EXPECT_EQ(s(*providers[0].find("models")), R"(["fern","llama3:8b"])");
  // Too many models shorten the list to the limit and do not make the build fail.
  EXPECT_EQ(providers[1].find("models")->as_array().size(), sd::kMaxModels);
  // What a newer device lends, this one keeps as it is.
  EXPECT_EQ(s(caps[1]), R"({"kind":"somethingNewer","extra":1})");
  // What build produces must be readable by read. The input's "now" comes back as lastSeenAt.
  auto read = sd::read(rec);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value().find("channelPublicKey")->as_string(), kKey);
  EXPECT_EQ(read.value().find("lastSeenAt")->as_string(), kNow);
}

TEST(DeviceRecords, RefusesWhatCannotBeRead) {
  struct Case { const char* name; std::string field; Value value; const char* error; };
  const Case cases[] = {
      {"blank name", "name", Value("  "), "v2_device_record_invalid: a device name"},
      {"short key", "channelPublicKey", Value("AAAA"), "v2_device_record_invalid: a channel key of 32 bytes in base64"},
      {"capabilities not a list", "capabilities", Value("x"), "v2_device_record_invalid: capabilities as a list"},
      {"unknown field", "colour", Value("red"), nullptr},
  };
  for (const auto& c : cases) {
    Value v = input("[]");
    // Replaces the field if the input already has it and adds it otherwise, which is how "colour"
    // gets in.
    v.set(c.field, c.value);
    auto r = sd::build("dev-1", v);
    ASSERT_FALSE(r.ok()) << c.name;
    // A null error means that only part of the message is checked, here the name of the unknown
    // field.
    if (c.error) EXPECT_EQ(r.error(), c.error) << c.name;
    else EXPECT_NE(r.error().find("unknown field `colour`"), std::string::npos) << r.error();
  }
  // No record and a deleted record both read as null, which is an answer and not an error.
  EXPECT_TRUE(sd::read(Value()).value().is_null());
  EXPECT_TRUE(sd::read(j(R"({"id":"d","name":"x","deleted":true})")).value().is_null());
  // Reading is more lenient than building: the short key that build refuses above merely becomes
  // null here, and the rest of the record stays usable.
  EXPECT_TRUE(sd::read(j(R"({"id":"d","name":"x","channelPublicKey":"AAAA"})")).value().find("channelPublicKey")->is_null());
}

TEST(DeviceEnvelopes, RoundTripAndRefusals) {
  auto text = sd::encodeEnvelope(j(R"({"kind":"oru.turn.request","body":{"v":1,"text":"naïve 🌿"}})"));
  ASSERT_TRUE(text.ok()) << text.error();
  auto back = sd::decodeEnvelope(text.value());
  ASSERT_TRUE(back.ok()) << back.error();
  // The envelope's own version does not show up in the decoded value. The "v" seen here belongs to
  // the body and passes through unchanged, as does the non-ASCII text.
  EXPECT_EQ(s(back.value()), R"({"kind":"oru.turn.request","body":{"v":1,"text":"naïve 🌿"}})");
  // A kind may not contain a space, and on the next line a body must be an object, not a list.
  EXPECT_FALSE(sd::encodeEnvelope(j(R"({"kind":"a b","body":{}})")).ok());
  EXPECT_FALSE(sd::encodeEnvelope(j(R"({"kind":"k","body":[]})")).ok());
  // One fault each: a version other than 1, no body, text that is not JSON, and an empty kind.
  for (const char* bad : {R"({"v":2,"kind":"k","body":{}})", R"({"v":1,"kind":"k"})", "{", R"({"v":1,"kind":"","body":{}})"})
    EXPECT_FALSE(sd::decodeEnvelope(bad).ok()) << bad;
}

}  // namespace
