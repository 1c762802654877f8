// The process plug-in: "exit" with a code and "restart". Both let the event
// loop end first, so that windows close and their databases with them;
// finish_process() then exits or starts the program again.
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ferngrove/shell/host.hpp"
#include "ferngrove/shell/paths.hpp"
#include "ferngrove/shell/plugins.hpp"

namespace ferngrove::shell {
namespace {

enum class Ask { Nothing, Exit, Restart };
std::atomic<Ask> asked{Ask::Nothing};
std::atomic<int> exit_code{0};

// The program's path as it was when the process started. An update renames a
// new program over the old one, after which /proc/self/exe names the deleted
// file: a restart must start the file now at that path.
const std::string& program_path() {
  static const std::string path = [] {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }();
  return path;
}
// Read while the process starts, before anything can replace the program.
[[maybe_unused]] const std::string& program_path_at_start = program_path();

bool process_commands(AppHandle& app, std::string_view command, InvokeRequest& request, std::shared_ptr<Resolver> r) {
  if (command == "exit") {
    int code = 0;
    const Json* c = request.body.is_bytes() ? nullptr : request.body.json().find("code");
    if (c != nullptr && !c->is_null()) {
      if (!c->is_number() || c->kind() == support::json::Kind::Float || c->as_double() < INT_MIN ||
          c->as_double() > INT_MAX) {
        r->reject(Json("process exit: the argument `code` must be a 32-bit integer"));
        return true;
      }
      code = static_cast<int>(c->as_int());
    }
    exit_code = code;
    asked = Ask::Exit;
  } else if (command == "restart") {
    asked = Ask::Restart;
  } else {
    return false;
  }
  r->resolve(Json());
  app.exit();
  return true;
}

}  // namespace

Plugin process_plugin() { return {"process", {}, process_commands}; }

void finish_process() {
  switch (asked.load()) {
    case Ask::Nothing:
      return;
    case Ask::Exit:
      std::fflush(nullptr);
      std::exit(exit_code.load());
    case Ask::Restart: {
      std::vector<std::string> args = process_command_line();
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      std::fflush(nullptr);
      const std::string& exe = program_path();
      execv(exe.empty() ? "/proc/self/exe" : exe.c_str(), argv.data());
      std::perror("process restart");
      std::exit(1);
    }
  }
}

}  // namespace ferngrove::shell
