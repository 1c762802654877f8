/*
 * Works out the application's data and cache directories from the environment, with the home
 * directory as fallback, and reads the process's own arguments from /proc. The directory functions
 * only build paths; nothing is created on disk.
 */
#include "ferngrove/shell/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace ferngrove::shell {
namespace fs = std::filesystem;

support::Result<fs::path> home_dir() {
  // An empty HOME counts as unset, and the password database is asked next.
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return support::err("unknown path: no home directory");
}

namespace {

support::Result<fs::path> xdg_dir(const char* var, const char* fallback, std::string_view identifier) {
  // A relative value is ignored. With XDG_DATA_HOME=/data and identifier "app" the result is
  // /data/app; unset, with HOME=/home/u, it is /home/u/.local/share/app.
  if (const char* v = std::getenv(var); v && v[0] == '/') return fs::path(v) / identifier;
  FG_TRY(fs::path home, home_dir());
  return home / fallback / identifier;
}

}  // namespace

support::Result<fs::path> app_data_dir(std::string_view identifier) {
  return xdg_dir("XDG_DATA_HOME", ".local/share", identifier);
}

support::Result<fs::path> app_cache_dir(std::string_view identifier) {
  return xdg_dir("XDG_CACHE_HOME", ".cache", identifier);
}

std::vector<std::string> process_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  // Arguments are separated by NUL bytes. Empty ones are kept, while the closing NUL adds no extra
  // entry.
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace ferngrove::shell
