/*
 * Registers the program with the desktop as the handler of the deep-link scheme, and raises links
 * from the command line as an event. Registration writes an icon and then a desktop entry under
 * the user's data directory. The entry's Exec line passes the clicked link as an argument, which
 * is where raise_command_line_links looks for it at start-up.
 */
#include "ferngrove/shell/plugin_deep_link.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "ferngrove/shell/plugins.hpp"
#include "ferngrove/shell/single_instance.hpp"
#include "ferngrove/support/json.hpp"

namespace ferngrove::shell {
namespace {

// Exec keys quote their arguments; inside quotes ", `, $ and \ are escaped.
std::string exec_quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::filesystem::path deep_link_handler_program(const std::filesystem::path& exe) {
  std::filesystem::path launcher = exe.parent_path() / kLauncherName;
  struct stat st {};
  // A directory can pass the X_OK test too, hence the check for a regular file. Without a usable
  // launcher the entry starts the program itself.
  if (stat(launcher.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(launcher.c_str(), X_OK) == 0) return launcher;
  return exe;
}

std::string deep_link_desktop_entry(const std::filesystem::path& exe, const DesktopNames& names) {
  // The desktop-entry escape of a backslash in a string value comes on top
  // of the Exec quoting.
  std::string exec;
  // A `$` in the path leaves exec_quoted as `\$` and this loop as `\\$`; a single backslash ends
  // up as four.
  for (char c : exec_quoted(exe.string())) {
    if (c == '\\') exec += '\\';
    exec += c;
  }
  // %u stays outside the quotes because field codes are not allowed in a quoted argument.
  return "[Desktop Entry]\nType=Application\nName=" + names.name + "\nComment=" + names.comment + "\nIcon=" + names.icon +
         "\nExec=" + exec + " %u\nNoDisplay=true\nTerminal=false\nMimeType=x-scheme-handler/" + std::string(kDeepLinkScheme) +
         ";\n";
}

namespace {

// Written beside the old file and renamed over it, so the desktop never
// reads half a file.
support::Status<> write_file(const std::filesystem::path& file, std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return support::err("deep link: cannot create " + file.parent_path().string() + ": " + ec.message());
  auto tmp = file;
  tmp += ".tmp";
  {
    // The block closes the stream, and so flushes it, before the rename puts the file in place.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return support::err("deep link: cannot write " + tmp.string());
  }
  std::filesystem::rename(tmp, file, ec);
  if (ec) return support::err("deep link: cannot write " + file.string() + ": " + ec.message());
  return support::ok_unit;
}

}  // namespace

support::Status<> register_deep_link_handler(const std::string& identifier, const DesktopNames& names,
                                             std::string_view icon_svg) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return support::err("deep link: cannot read the program path: " + ec.message());
  const std::filesystem::path data(g_get_user_data_dir());
  // The file's stem must equal the entry's Icon value, since the icon theme is searched by that
  // name.
  FG_CHECK(write_file(data / "icons" / "hicolor" / "scalable" / "apps" / (names.icon + ".svg"), icon_svg));
  return write_file(data / "applications" / (identifier + "-handler.desktop"),
                    deep_link_desktop_entry(deep_link_handler_program(exe), names));
}

void raise_command_line_links(AppHandle& app) {
  auto urls = deep_link_arguments(process_arguments());
  if (urls.empty()) return;
  support::json::Value payload = support::json::Value::array();
  // The payload is a list even for a single link.
  for (auto& u : urls) payload.push(support::json::Value(u));
  app.state<DeepLinkState>().raise(DeepLinkState::kNewUrlEvent, support::json::write(payload));
}

}  // namespace ferngrove::shell
