// The shell's answers to WebKit's permission requests. Only the
// application's own documents may use the microphone or the camera, and
// only after the user has agreed in the shell's dialog; the answer holds for
// the rest of the run. Every other request, and any request from a document
// of another origin, is refused without asking.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace ferngrove::shell::permissions {

enum class Decision { Allow, Deny, Ask };

// What a capture request is for.
struct Devices {
  bool audio = false;
  bool video = false;
};

// The answers given so far in this run, per device kind.
struct Remembered {
  enum class Answer { None, Allowed, Refused };
  Answer audio = Answer::None;
  Answer video = Answer::None;
};

// `document` is the address of the document that asks (the view's
// committed address). Display capture and empty requests are refused.
Decision decide(std::string_view document, Devices devices, bool display, const Remembered& remembered);

// The question of the dialog for these devices.
std::string_view question(Devices devices);

// Answers the view's permission requests and turns media capture on for it;
// `mock_devices` gives the view WebKit's generated capture devices instead
// of the machine's (the automation copy's test setting).
void attach(WebKitWebView* view, bool mock_devices);

}  // namespace ferngrove::shell::permissions
