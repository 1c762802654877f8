// first-screen-bench [rounds] [--also PROGRAM] [--frames DIR]   (display: run under xvfb-run)
//
// The first screen after exec, seen from outside the way a person sees it:
// the program is started as a desktop starts it (the launcher, no options,
// a session bus of the kind a desktop session has, with its services
// started on demand, and a keyring on it), and the bench watches the
// window's pixels on the X server. A start's first screen is the moment
// its window's picture last changed by more than a caret's blink before it
// held still for two seconds; its first paint is the first picture that is
// not one flat colour. Nothing is injected into the program: the product
// runs as shipped.
//
// Anchor: bare-window, one WebKitGTK view of the same size showing a
// trivial page, painting as the product paints here, started the same way
// with the same bus in the same minutes. Starts alternate (product first in
// even rounds, the anchor first in odd ones) after one unmeasured start of
// each, and each keeps its own profile between its starts, as a person's
// does. Targets: the product's first screen within 1.0 s of exec and
// within 1.15x the bare window's.
//
// --also PROGRAM measures another build of the product (its launcher) in the
// same rounds, on a profile of its own, and prints it beside this one.
//
// --frames DIR prints every change of each start's picture and writes each
// picture into DIR as a PPM file (<program>-<start>-<ms>.ppm), to see what
// the bench took for the first screen.
// Ours first: Xlib's macros (Status, None, Bool) would rename what they declare.
#include "../../tests/support/secret_service.hpp"
#include "ferngrove/shell/app.hpp"
#include "process_tree.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>


namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A picture changed by at most this many pixels is the same screen (a
// blinking caret is about 20).
constexpr long kSamePixels = 64;
constexpr auto kStill = std::chrono::seconds(2);
constexpr auto kDeadline = std::chrono::seconds(30);

double ms_since(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

using fg_bench::tree_of;

bool alive(pid_t pid) { return kill(pid, 0) == 0; }

// Ends a start: its whole tree (the web and network processes are its
// children), and waits until every one of them is gone so that the next
// start has the machine to itself.
void stop_tree(pid_t pid) {
  std::vector<pid_t> tree = tree_of(pid);
  for (pid_t p : tree) kill(p, SIGTERM);
  auto until = Clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > until) {
      for (pid_t p : tree_of(pid)) kill(p, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (pid_t p : tree) {
    for (int i = 0; i < 500 && alive(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (alive(p)) kill(p, SIGKILL);
  }
}

struct Sample {
  double mapped = 0, first_paint = 0, first_screen = 0;  // ms after exec
  int width = 0, height = 0;
  std::vector<std::pair<double, long>> changes;  // (ms after exec, pixels changed)
};

// The X server's side: new top-level windows and their pictures.
class Screen {
 public:
  Screen() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) throw std::runtime_error("no display (run under xvfb-run)");
    int error = 0, major = 0, minor = 0;
    Bool pixmaps = False;
    if (!XDamageQueryExtension(display_, &damage_event_, &error))
      throw std::runtime_error("the X server has no DAMAGE extension");
    if (!XShmQueryVersion(display_, &major, &minor, &pixmaps))
      throw std::runtime_error("the X server has no MIT-SHM extension");
    root_ = DefaultRootWindow(display_);
    pid_atom_ = XInternAtom(display_, "_NET_WM_PID", False);
    XSelectInput(display_, root_, SubstructureNotifyMask);
    XSync(display_, False);
  }
  ~Screen() {
    drop_image();
    XCloseDisplay(display_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // Starts argv with env and watches its first window until its picture
  // holds still. Fails loudly when nothing settles within the deadline.
  Sample watch(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log,
               const std::string& frames_prefix = {}) {
    drain();
    std::vector<std::string> a = argv, e = env;
    std::vector<char*> args, envp;
    for (auto& s : a) args.push_back(s.data());
    for (auto& s : e) envp.push_back(s.data());
    args.push_back(nullptr);
    envp.push_back(nullptr);
    const auto exec_at = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    Sample s;
    Window window = None;
    Damage damage = None;
    std::vector<uint32_t> previous;
    auto last_change = Clock::now();
    bool painted = false;
    std::string failure;
    while (failure.empty()) {
      if (Clock::now() - exec_at > kDeadline) {
        failure = "no still first screen within 30 s of exec";
        break;
      }
      // A window still one flat colour has not drawn its page yet: under load
      // the web view's first picture can come more than the still time after
      // the toplevel's background, and that start would end as never painted.
      if (window != None && painted && Clock::now() - last_change >= kStill) break;
      if (!XPending(display_)) {
        pollfd p{ConnectionNumber(display_), POLLIN, 0};
        poll(&p, 1, 20);
        if (waitpid(pid, nullptr, WNOHANG) == pid) failure = "the program ended before its first screen";
        continue;
      }
      XEvent ev;
      XNextEvent(display_, &ev);
      if (ev.type == MapNotify && window == None && !ev.xmap.override_redirect && owned_by(ev.xmap.window, pid)) {
        window = ev.xmap.window;
        s.mapped = ms_since(exec_at);
        XWindowAttributes wa;
        XGetWindowAttributes(display_, window, &wa);
        s.width = wa.width;
        s.height = wa.height;
        damage = XDamageCreate(display_, window, XDamageReportNonEmpty);
        XSync(display_, False);
        continue;
      }
      if (ev.type != damage_event_ + XDamageNotify || window == None) continue;
      XDamageSubtract(display_, damage, None, None);
      std::vector<uint32_t> now;
      if (!grab(window, now)) continue;
      const double at = ms_since(exec_at);
      if (!painted && std::any_of(now.begin(), now.end(), [&](uint32_t px) { return (px ^ now[0]) & 0xFFFFFF; })) {
        painted = true;
        s.first_paint = at;
      }
      const long changed = differing(previous, now);
      if (changed > kSamePixels) {
        s.changes.emplace_back(at, changed);
        if (!frames_prefix.empty()) write_ppm(frames_prefix + "-" + std::to_string(static_cast<int>(at)) + ".ppm", now);
        s.first_screen = at;
        last_change = Clock::now();
      }
      previous = std::move(now);
    }
    if (damage != None) XDamageDestroy(display_, damage);
    XSync(display_, False);
    stop_tree(pid);
    if (!failure.empty()) throw std::runtime_error(failure + " (" + args[0] + "; its output is in " + log.string() + ")");
    if (!painted) throw std::runtime_error(std::string("the window of ") + args[0] + " was never painted");
    return s;
  }

 private:
  bool owned_by(Window w, pid_t pid) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    bool mine = false;
    if (XGetWindowProperty(display_, w, pid_atom_, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
            Success &&
        data && format == 32 && items == 1)
      mine = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
    if (data) XFree(data);
    return mine;
  }

  // The window's picture now, one 32-bit word a pixel.
  bool grab(Window w, std::vector<uint32_t>& out) {
    XWindowAttributes wa;
    if (!XGetWindowAttributes(display_, w, &wa) || wa.map_state != IsViewable) return false;
    if (!image_ || image_->width != wa.width || image_->height != wa.height) {
      drop_image();
      image_ = XShmCreateImage(display_, wa.visual, static_cast<unsigned>(wa.depth), ZPixmap, nullptr, &shm_,
                               static_cast<unsigned>(wa.width), static_cast<unsigned>(wa.height));
      if (!image_ || image_->bits_per_pixel != 32) throw std::runtime_error("cannot read a 32-bit picture");
      shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
      shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
      shm_.readOnly = False;
      XShmAttach(display_, &shm_);
      XSync(display_, False);
      shmctl(shm_.shmid, IPC_RMID, nullptr);
    }
    if (!XShmGetImage(display_, w, image_, 0, 0, AllPlanes)) return false;
    out.resize(static_cast<size_t>(image_->width) * image_->height);
    for (int y = 0; y < image_->height; ++y)
      std::memcpy(out.data() + static_cast<size_t>(y) * image_->width, image_->data + y * image_->bytes_per_line,
                  static_cast<size_t>(image_->width) * 4);
    return true;
  }

  void write_ppm(const std::string& path, const std::vector<uint32_t>& px) const {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << image_->width << " " << image_->height << "\n255\n";
    for (uint32_t p : px) {
      const char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)};
      out.write(rgb, 3);
    }
  }

  static long differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    if (a.size() != b.size()) return static_cast<long>(b.size());
    long n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += ((a[i] ^ b[i]) & 0xFFFFFF) != 0;
    return n;
  }

  void drop_image() {
    if (!image_) return;
    XShmDetach(display_, &shm_);
    XDestroyImage(image_);
    shmdt(shm_.shmaddr);
    image_ = nullptr;
  }

  void drain() {
    XSync(display_, False);
    while (XPending(display_)) {
      XEvent ev;
      XNextEvent(display_, &ev);
    }
  }

  Display* display_ = nullptr;
  Window root_ = None;
  Atom pid_atom_ = None;
  int damage_event_ = 0;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
};

// A person's folders for one program, kept between its starts.
struct Profile {
  explicit Profile(const fs::path& dir) : dir(dir) {
    for (const char* sub : {"home", "data", "cache", "config", "run"}) fs::create_directories(dir / sub);
    fs::permissions(dir / "run", fs::perms::owner_all);
  }
  std::vector<std::string> env(const std::string& bus) const {
    return fg_test::environment_with({{"DBUS_SESSION_BUS_ADDRESS", bus},
                                      {"HOME", (dir / "home").string()},
                                      {"XDG_DATA_HOME", (dir / "data").string()},
                                      {"XDG_CACHE_HOME", (dir / "cache").string()},
                                      {"XDG_CONFIG_HOME", (dir / "config").string()},
                                      {"XDG_RUNTIME_DIR", (dir / "run").string()}},
                                     {"WEBKIT_DISABLE_DMABUF_RENDERER"});
  }
  fs::path dir;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string spread(std::vector<double> v, const char* unit) {
  std::sort(v.begin(), v.end());
  char buf[96];
  std::snprintf(buf, sizeof buf, "median %.0f%s (%.0f-%.0f)", median(v), unit, v.front(), v.back());
  return buf;
}

void print_start(const char* who, int round, const Sample& s, bool frames) {
  std::printf("  round %2d %-8s mapped %5.0f  first paint %5.0f  first screen %5.0f ms\n", round, who, s.mapped,
              s.first_paint, s.first_screen);
  if (frames)
    for (const auto& [at, n] : s.changes) std::printf("      %7.1f ms  %ld pixels changed\n", at, n);
  std::fflush(stdout);
}

int bench(int rounds, const std::string& also, const std::string& frames) {
  Screen screen;
  const fs::path dir = fg_test::make_temp_dir("fg-first-screen");
  fg_test::PrivateBus bus(fg_test::PrivateBus::Activation::Desktop);
  fg_test::Keyring keyring(bus);
  keyring.start();
  // The bench's folders go, however it ends. What the bus started on demand
  // (the accessibility bus, dconf) is detached from it and ends by itself
  // once the bus has gone; what is still below the bus is stopped.
  struct Started {
    pid_t bus;
    fs::path dir;
    ~Started() {
      std::vector<pid_t> tree = tree_of(bus);
      for (size_t i = 1; i < tree.size(); ++i) kill(tree[i], SIGTERM);
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } started{bus.pid(), dir};
  Profile product_profile(dir / "product"), bare_profile(dir / "bare"), other_profile(dir / "other");
  const bool gpu = ferngrove::shell::gpu_usable();
  const std::vector<std::string> product = {FG_PRODUCT_LAUNCHER};
  std::printf("first screen after exec, %d rounds; a session bus with desktop activation and a keyring; "
              "the product %s here\n",
              rounds, gpu ? "composites on the GPU" : "paints on the CPU");
  std::printf("load at start: %s\n", load_average().c_str());
  std::fflush(stdout);

  Sample warm = screen.watch(product, product_profile.env(bus.address()), dir / "product.log");
  const std::vector<std::string> bare = {FG_BARE_WINDOW, std::to_string(warm.width), std::to_string(warm.height),
                                         gpu ? "default" : "cpu"};
  screen.watch(bare, bare_profile.env(bus.address()), dir / "bare.log");
  const std::vector<std::string> other = {also};
  if (!also.empty()) screen.watch(other, other_profile.env(bus.address()), dir / "other.log");
  std::printf("  (one unmeasured start of each; window %dx%d)\n", warm.width, warm.height);

  std::vector<double> ours, anchor, ratios, ours_paint, anchor_paint, ours_mapped, anchor_mapped, theirs, their_ratios;
  auto other_start = [&](int round) {
    Sample s = screen.watch(other, other_profile.env(bus.address()), dir / "other.log");
    print_start("other", round, s, false);
    theirs.push_back(s.first_screen);
  };
  for (int r = 0; r < rounds; ++r) {
    if (!also.empty() && r % 2 == 1) other_start(r + 1);
    auto run = [&](bool is_product) {
      const char* who = is_product ? "product" : "bare";
      const std::string prefix = frames.empty() ? "" : frames + "/" + who + "-" + std::to_string(r + 1);
      Sample s = is_product ? screen.watch(product, product_profile.env(bus.address()), dir / "product.log", prefix)
                            : screen.watch(bare, bare_profile.env(bus.address()), dir / "bare.log", prefix);
      print_start(who, r + 1, s, !frames.empty());
      (is_product ? ours : anchor).push_back(s.first_screen);
      (is_product ? ours_paint : anchor_paint).push_back(s.first_paint);
      (is_product ? ours_mapped : anchor_mapped).push_back(s.mapped);
    };
    run(r % 2 == 0);
    run(r % 2 != 0);
    ratios.push_back(ours.back() / anchor.back());
    if (!also.empty() && r % 2 == 0) other_start(r + 1);
    if (!also.empty()) their_ratios.push_back(theirs.back() / anchor.back());
  }
  std::printf("load at end: %s\n", load_average().c_str());
  std::printf("window mapped:  product %s, bare window %s\n", spread(ours_mapped, " ms").c_str(),
              spread(anchor_mapped, " ms").c_str());
  std::printf("first paint:    product %s, bare window %s\n", spread(ours_paint, " ms").c_str(),
              spread(anchor_paint, " ms").c_str());
  std::printf("first screen:   product %s, bare window %s\n", spread(ours, " ms").c_str(),
              spread(anchor, " ms").c_str());
  std::vector<double> pct;
  for (double x : ratios) pct.push_back(x * 100);
  std::printf("product / bare window per round: %s; ratio of the medians %.2fx\n", spread(pct, "%").c_str(),
              median(ours) / median(anchor));
  if (!also.empty()) {
    std::vector<double> their_pct;
    for (double x : their_ratios) their_pct.push_back(x * 100);
    std::printf("the other build (%s): first screen %s; / bare window per round %s\n", also.c_str(),
                spread(theirs, " ms").c_str(), spread(their_pct, "%").c_str());
  }
  std::printf("targets: first screen within 1000 ms of exec (%s), within 1.15x the bare window (%s)\n",
              median(ours) <= 1000 ? "median met" : "median not met",
              median(ratios) <= 1.15 ? "median met" : "median not met");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 8;
  std::string frames, also;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
      frames = argv[++i];
      fs::create_directories(frames);
    } else if (std::strcmp(argv[i], "--also") == 0 && i + 1 < argc) {
      also = argv[++i];
    } else if (std::atoi(argv[i]) > 0) {
      rounds = std::atoi(argv[i]);
    } else {
      std::fprintf(stderr, "usage: first-screen-bench [rounds] [--also PROGRAM] [--frames DIR]\n");
      return 2;
    }
  }
  try {
    return bench(rounds, also, frames);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "first-screen-bench: %s\n", e.what());
    return 1;
  }
}
