// Temporary trees and child commands for the repository read tests.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace reads_test {

namespace fs = std::filesystem;

// A unique folder under the temp dir, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "fg-reads-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    if (made) path_ = fs::canonical(made);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// Runs a shell command line; its standard output, or none when it failed.
inline std::optional<std::string> capture(const std::string& command) {
  FILE* f = ::popen(command.c_str(), "r");
  if (!f) return std::nullopt;
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  int rc = ::pclose(f);
  if (rc != 0) return std::nullopt;
  return out;
}

inline std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// git with no system or user configuration (an empty HOME).
inline std::string git_env(const fs::path& home) {
  return "env -i PATH=/usr/bin:/bin HOME=" + quote(home.string()) +
         " GIT_CONFIG_NOSYSTEM=1 LANG=C.UTF-8 LC_ALL=C.UTF-8 GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@e "
         "GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@e ";
}

inline std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t e = s.find(sep, pos);
    if (e == std::string::npos) e = s.size();
    out.push_back(s.substr(pos, e - pos));
    pos = e + 1;
  }
  return out;
}

}  // namespace reads_test
