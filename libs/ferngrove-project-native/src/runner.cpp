#include "ferngrove/project_native/runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "ferngrove/project/error.hpp"
#include "ferngrove/support/fd.hpp"
#include "ferngrove/support/utf8.hpp"

extern char** environ;

namespace ferngrove::project_native {
namespace {

using Clock = std::chrono::steady_clock;

std::error_code errno_code(int e) { return std::error_code(e, std::generic_category()); }

using support::UniqueFd;

bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

const std::string* find_env(const EnvPairs& env, std::string_view name) {
  const std::string* found = nullptr;
  for (const auto& [n, v] : env)
    if (n == name) found = &v;
  return found;
}

// The program on the child's own PATH (the platform's default search path
// when the child has none). A name with a slash is taken as it is.
std::optional<std::string> resolve_program(const std::string& program, const EnvPairs& env) {
  if (program.find('/') != std::string::npos) return program;
  std::string search;
  if (const std::string* p = find_env(env, "PATH")) {
    search = *p;
  } else {
    size_t n = confstr(_CS_PATH, nullptr, 0);
    search.resize(n);
    if (n > 0) confstr(_CS_PATH, search.data(), n);
    search.resize(n > 0 ? n - 1 : 0);
  }
  size_t start = 0;
  while (start <= search.size()) {
    size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    std::string dir = search.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

NativeError not_found(const std::string& program) {
  return NativeError::invalid("argv", "executable " + project::debug_quote(program) + " was not found on PATH");
}

void kill_group(RunControl& control) {
  int32_t pgid = control.pgid.load();
  if (!control.killed.load() && pgid != 0) ::kill(-pgid, SIGKILL);
}

// Waits for both readers, but only kReaderGrace once the group is dead.
struct ReaderSet {
  std::mutex mu;
  std::condition_variable cv;
  int done = 0;
  CapturedStream captures[2];

  void finished(int i, CapturedStream c) {
    std::lock_guard lock(mu);
    captures[i] = std::move(c);
    ++done;
    cv.notify_all();
  }
  bool wait_for_both(Clock::time_point until) {
    std::unique_lock lock(mu);
    return cv.wait_until(lock, until, [&] { return done == 2; });
  }
};

struct SpawnAttrs {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnAttrs() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnAttrs() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// One allocation of the cap: growing by doubling would hold the old and the
// new buffer at once. Pages not written stay untouched.
void keep(CapturedStream& out, size_t cap, const char* bytes, size_t n) {
  if (out.bytes.capacity() < cap && out.bytes.size() < cap) out.bytes.reserve(cap);
  if (out.bytes.size() < cap) out.bytes.append(bytes, std::min(n, cap - out.bytes.size()));
  out.total_bytes += n;
}

// At most `pending` bytes from a non-blocking fd: what it held when asked.
void take_pending(int fd, size_t pending, size_t cap, CapturedStream& out, char* buf, size_t size) {
  while (pending > 0) {
    ssize_t n = ::read(fd, buf, std::min(pending, size));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    keep(out, cap, buf, static_cast<size_t>(n));
    pending -= static_cast<size_t>(n);
  }
}

}  // namespace

EnvPairs scrubbed_env() {
  EnvPairs env;
  for (const char* name : {"PATH", "HOME", "TMPDIR"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && support::utf8::valid(v)) env.emplace_back(name, v);
  }
  env.emplace_back("LANG", "C.UTF-8");
  env.emplace_back("LC_ALL", "C.UTF-8");
  env.emplace_back("GIT_TERMINAL_PROMPT", "0");
  env.emplace_back("GIT_OPTIONAL_LOCKS", "0");
  return env;
}

CapturedStream drain(int fd, size_t cap, int stop_fd) {
  CapturedStream out;
  char buf[8192];
  for (;;) {
    if (stop_fd >= 0) {
      // Blocks until there is data or the run gives up on this stream.
      pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      int r = ::poll(p, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) break;
      if (p[1].revents != 0) {
        // Given up on: a writer that outlived the group could keep the
        // stream busy for ever, so nothing more is waited for. What the
        // stream already holds is still taken: on a busy machine this
        // thread may first run only after the child has written everything
        // and exited.
        int pending = 0;
        if (ioctl(fd, FIONREAD, &pending) == 0 && pending > 0 && fcntl(fd, F_SETFL, O_NONBLOCK) == 0)
          take_pending(fd, static_cast<size_t>(pending), cap, out, buf, sizeof buf);
        break;
      }
    }
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    keep(out, cap, buf, static_cast<size_t>(n));
  }
  close(fd);
  out.truncated = out.total_bytes > out.bytes.size();
  return out;
}

NativeResult<RunOutcome> run(const CommandSpec& spec, const std::shared_ptr<RunControl>& control) {
  EnvPairs env = scrubbed_env();
  for (const auto& [name, value] : spec.env) {
    bool replaced = false;
    for (auto& [n, v] : env)
      if (n == name) {
        v = value;
        replaced = true;
      }
    if (!replaced) env.emplace_back(name, value);
  }
  const std::string& program = spec.argv.at(0);
  std::optional<std::string> path = resolve_program(program, env);
  if (!path) return support::Err{not_found(program)};

  std::vector<std::string> env_text;
  env_text.reserve(env.size());
  for (const auto& [n, v] : env) env_text.push_back(n + "=" + v);
  std::vector<char*> envp, argv;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = spec.argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  UniqueFd out_r, out_w, err_r, err_w, stop_r, stop_w;
  if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w) || !make_pipe(stop_r, stop_w))
    return support::Err{NativeError::io_errno("spawn process")};

  SpawnAttrs sa;
  // A session of its own, so the whole group can be killed; the signal
  // state of this process (an ignored SIGPIPE, a blocked mask) is not
  // inherited.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&sa.attr, &none);
  posix_spawnattr_setsigdefault(&sa.attr, &all);
  posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_addopen(&sa.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&sa.actions, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&sa.actions, err_w.get(), 2);
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&sa.actions, spec.cwd.c_str());

  pid_t pid = 0;
  int rc = posix_spawn(&pid, path->c_str(), &sa.actions, &sa.attr, argv.data(), envp.data());
  if (rc == ENOENT) return support::Err{not_found(program)};
  if (rc != 0) return support::Err{NativeError::io("spawn process", errno_code(rc))};
  control->pgid.exchange(pid);
  out_w.reset();
  err_w.reset();
  const Clock::time_point deadline = Clock::now() + spec.timeout;

  auto readers = std::make_shared<ReaderSet>();
  std::thread threads[2];
  UniqueFd* ends[2] = {&out_r, &err_r};
  try {
    for (int i = 0; i < 2; ++i) {
      int fd = ends[i]->get(), stop = stop_r.get();
      size_t cap = spec.output_cap;
      threads[i] = std::thread([readers, i, fd, stop, cap] { readers->finished(i, drain(fd, cap, stop)); });
      ends[i]->release();
    }
  } catch (const std::system_error& e) {
    kill_group(*control);
    control->killed.exchange(true);
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    (void)!write(stop_w.get(), "x", 1);
    for (auto& t : threads)
      if (t.joinable()) t.join();
    return support::Err{NativeError::io("start an output reader", e.code())};
  }

  // Poll for the end without reaping it (WNOWAIT): while the child is an
  // unreaped zombie its process id, and so its group id, cannot be reused,
  // so the group kills below can never reach a stranger.
  std::optional<NativeError> wait_error;
  siginfo_t info{};
  // The pidfd lets the loop wake the moment the child ends instead of at the
  // next tick; without one (an old kernel) the loop just sleeps.
  UniqueFd exit_fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    info = siginfo_t{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      wait_error = NativeError::io_errno("wait for process");
      break;
    }
    if (info.si_pid == pid) break;
    Clock::time_point now = Clock::now();
    Clock::time_point next = now + kPollInterval;
    if (now >= deadline) {
      control->timed_out.exchange(true);
      kill_group(*control);
    } else if (next > deadline) {
      next = deadline;  // wake for the deadline itself, not the poll after it
    }
    if (exit_fd.get() >= 0) {
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
      pollfd p{exit_fd.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, wait.count())));
    } else {
      std::this_thread::sleep_until(next);
    }
  }
  // Whatever is left in the group still holds the pipes: end it, then reap.
  kill_group(*control);
  control->killed.exchange(true);
  if (!wait_error) {
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }
  if (!readers->wait_for_both(Clock::now() + kReaderGrace)) (void)!write(stop_w.get(), "x", 1);
  threads[0].join();
  threads[1].join();

  if (wait_error) return support::Err{std::move(*wait_error)};
  RunOutcome outcome;
  outcome.stdout_ = std::move(readers->captures[0]);
  outcome.stderr_ = std::move(readers->captures[1]);
  if (control->timed_out.load()) {
    outcome.status.kind = RunStatus::Kind::TimedOut;
  } else {
    outcome.status.kind = RunStatus::Kind::Exited;
    outcome.status.code = info.si_code == CLD_EXITED ? (info.si_status & 0xff) : -1;
  }
  return outcome;
}

}  // namespace ferngrove::project_native
