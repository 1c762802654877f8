// Which capture requests the shell grants, asks about or refuses.
#include <gtest/gtest.h>

#include "permissions.hpp"

namespace {

using namespace ferngrove::shell::permissions;
using A = Remembered::Answer;

TEST(CapturePermissions, OnlyTheAppsOwnDocumentsMayAskAndTheAnswerIsKept) {
  // The first flag is the microphone and the second the camera, as the questions at the end
  // confirm.
  const Devices mic{true, false}, cam{false, true}, both{true, true}, none{};
  struct Case {
    const char* document;
    Devices devices;
    bool display;
    Remembered remembered;
    Decision want;
  } cases[] = {
      {"fgapp://localhost/settings", mic, false, {}, Decision::Ask},
      {"fgapp://localhost/", both, false, {A::Allowed, A::None}, Decision::Ask},
      {"fgapp://localhost/", mic, false, {A::Allowed, A::None}, Decision::Allow},
      {"fgapp://localhost/", both, false, {A::Allowed, A::Allowed}, Decision::Allow},
      {"fgapp://localhost/", cam, false, {A::Allowed, A::Refused}, Decision::Deny},
      {"fgapp://localhost/", mic, false, {A::Refused, A::None}, Decision::Deny},
      // Other origins never reach the dialog, whatever was answered before.
      {"https://example.test/", mic, false, {A::Allowed, A::Allowed}, Decision::Deny},
      {"fgapp://localhost.example/", mic, false, {}, Decision::Deny},
      {"fgapp://localhost", mic, false, {}, Decision::Deny},
      {"about:blank", mic, false, {}, Decision::Deny},
      {"", mic, false, {}, Decision::Deny},
      // Screen sharing and empty requests are not the app's to ask for.
      {"fgapp://localhost/", mic, true, {A::Allowed, A::None}, Decision::Deny},
      {"fgapp://localhost/", none, false, {}, Decision::Deny},
  };
  // The rows share documents, so a failure message that names only the document may fit several of
  // them.
  for (const Case& c : cases)
    EXPECT_EQ(decide(c.document, c.devices, c.display, c.remembered), c.want) << c.document;
  EXPECT_EQ(question(mic), "Allow Ferngrove to use your microphone?");
  EXPECT_EQ(question(both), "Allow Ferngrove to use your microphone and camera?");
}

}  // namespace
