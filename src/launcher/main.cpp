// ferngrove-launch: what the desktop and the run command start. A start
// while the application runs hands its links to the running instance and
// ends, before anything of GTK or WebKit is loaded (most of a start of the
// full program is loading them); any other start becomes the full program
// beside this one, with the same arguments, which claims the instance
// itself. It speaks the full program's own single-instance protocol and
// checks the peer the same way (instance_client.hpp).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "command_line.hpp"
#include "ferngrove/context/settings.hpp"
#include "ferngrove/shell/instance_client.hpp"

namespace shell = ferngrove::shell;

namespace {

// Only a running instance that holds the lock is handed the links; when
// none runs (or there can be no single instance here) the full program
// starts and says why itself.
bool handed_over(const std::vector<std::string>& args, int* status) {
  auto lock = shell::open_instance_lock(std::string(ferngrove::context::settings::kIdentifier), {});
  if (!lock.ok()) return false;
  // The full program names links it leaves out itself when it starts.
  auto f = shell::forward_or_lock(*lock, shell::deep_link_arguments(args),
                                  std::chrono::steady_clock::now() + shell::kAnswerTimeout);
  if (f.outcome == shell::Forwarding::Outcome::Delivered || f.outcome == shell::Forwarding::Outcome::Failed)
    ferngrove_lib::name_unreadable_links(args);
  switch (f.outcome) {
    case shell::Forwarding::Outcome::Delivered:
      *status = 0;
      return true;
    case shell::Forwarding::Outcome::Failed:
      std::fprintf(stderr, "%s\n", f.why.c_str());
      *status = 1;
      return true;
    case shell::Forwarding::Outcome::Locked:
    case shell::Forwarding::Outcome::Alone:
      break;
  }
  return false;  // the lock goes with it, before the program claims it
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (auto answer = ferngrove_lib::answer_before_start(args)) return ferngrove_lib::print_answer(*answer);
  int status = 0;
  if (handed_over(args, &status)) return status;
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "%s: cannot read the program path: %s\n", shell::kLauncherName.data(), ec.message().c_str());
    return 1;
  }
  const std::string program = (self.parent_path() / shell::kProgramName).string();
  std::vector<char*> program_argv{const_cast<char*>(program.c_str())};
  for (int i = 1; i < argc; ++i) program_argv.push_back(argv[i]);
  program_argv.push_back(nullptr);
  execv(program.c_str(), program_argv.data());
  std::fprintf(stderr, "%s: cannot start %s: %s\n", shell::kLauncherName.data(), program.c_str(), std::strerror(errno));
  return 127;
}
