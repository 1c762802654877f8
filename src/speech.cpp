#include "speech.hpp"

namespace ferngrove_lib {
namespace {

Reply transcribe(Invocation& inv) {
  FG_TRY(auto request, inv.value_arg("request"));
  return not_available(inv);
}

Reply download_model(Invocation& inv) {
  FG_TRY(auto spec, inv.value_arg("spec"));
  return not_available(inv);
}

Reply delete_model(Invocation& inv) {
  FG_TRY(auto id, inv.string_arg("id"));
  FG_TRY(auto filename, inv.string_arg("filename"));
  return not_available(inv);
}

Reply cancel_download(Invocation& inv) {
  FG_TRY(auto id, inv.string_arg("id"));
  return not_available(inv);
}

Reply model_present(Invocation& inv) {
  FG_TRY(auto filename, inv.string_arg("filename"));
  return not_available(inv);
}

constexpr Command kCommands[] = {
    {"speech_transcribe", Runs::Task, transcribe},
    {"speech_download_model", Runs::Task, download_model},
    {"speech_delete_model", Runs::EventLoop, delete_model},
    {"speech_cancel_download", Runs::EventLoop, cancel_download},
    {"speech_engine_info", Runs::EventLoop, not_available},
    {"speech_list_downloaded", Runs::EventLoop, not_available},
    {"speech_model_present", Runs::EventLoop, model_present},
    {"speech_unload", Runs::EventLoop, not_available},
};

}  // namespace

std::span<const Command> speech_commands() { return kCommands; }

}  // namespace ferngrove_lib
