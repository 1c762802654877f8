// Start-up and the command table of the application.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command.hpp"
#include "ferngrove/mail/trust.hpp"
#include "ferngrove/shell/app.hpp"

namespace ferngrove_lib {

// What only the automation copy's start-up sets (main.cpp under
// FG_AUTOMATION), so window tests reach loopback peers; the product passes
// nothing and keeps its compiled-in roots.
struct TestSeams {
  std::optional<ferngrove::mail::TrustRoots> mail_roots;
  // A PEM file of certificates that speech model downloads trust instead
  // of the system's (a loopback test server's CA).
  std::string speech_trust_file;
  // The origin of a test peer that answers as Ollama on this computer
  // would: the HTTP plug-in sends Ollama's requests there.
  std::string ollama_origin;
  // The origin of a test peer that answers as the web search providers do:
  // each provider's requests go there under its own path (/brave, /tavily).
  std::string search_origin;
  // Options of its own the command line may carry (the driver's
  // "--automation").
  std::vector<std::string_view> options;
};

// Performs start-up and runs the event loop until the application ends.
void run(const TestSeams& seams = {});

// The command table: the row of exactly this name, or nullptr.
const Command* find_command(std::string_view name);
// All rows, in the families' order.
const std::vector<Command>& command_table();
// The names of the rows a page may call (Caller::Page), in the same order:
// the application's part of the pages' allow-list.
const std::vector<std::string_view>& page_commands();

// The command handler registered with the shell.
bool handle_invoke(shell::AppHandle& app, shell::InvokeRequest&& request, shell::ResolverPtr resolver);

// The six plug-ins, then the five managed states, in start-up order.
void register_plugins(shell::Builder& builder, const TestSeams& seams = {});
void manage_states(shell::Builder& builder, const TestSeams& seams = {});

// Handlers tied to the shell.
void on_window_event(shell::AppHandle& app, const std::string& label, const shell::WindowEvent& event);
void on_menu_event(shell::AppHandle& app, const std::string& id);
ferngrove::support::Status<> setup(shell::AppHandle& app);
void deep_link_listener(shell::AppHandle& app, const std::string& payload);
// Links a later start of the application handed over: raised as this
// process's own command-line links are; none brings the last window forward.
void second_instance(shell::AppHandle& app, std::vector<std::string> links);

// True exactly when the identifier ends in ".dev" (byte comparison).
bool is_dev_namespace(std::string_view identifier);

}  // namespace ferngrove_lib
