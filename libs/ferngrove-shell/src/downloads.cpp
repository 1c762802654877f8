/*
 * Follows a download through WebKit's signals, with one Tracked record carrying its state between
 * the handlers. The start handler refuses or adopts the download, the destination handler reserves
 * an empty file for it, and a failure removes that file again. The finish handler runs last in
 * both cases: it reads the record's error to tell the page which way it went, then lets go of the
 * download.
 */
#include "downloads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "ferngrove/glib/ownership.hpp"
#include "ferngrove/shell/paths.hpp"
#include "ferngrove/support/json.hpp"
#include "ferngrove/support/utf8.hpp"
#include "gtk_host.hpp"

namespace ferngrove::shell::downloads {
namespace fs = std::filesystem;

namespace {

// An empty or relative value counts as unset, so the caller moves on to its next source.
std::optional<fs::path> absolute(const std::optional<std::string>& v) {
  if (v && !v->empty() && (*v)[0] == '/') return fs::path(*v);
  return std::nullopt;
}

// The value of XDG_DOWNLOAD_DIR in a user-dirs.dirs file: a shell
// assignment of a double-quoted "$HOME/..." or absolute path.
std::optional<fs::path> from_user_dirs(const fs::path& file, const fs::path& home) {
  // A missing file needs no check of its own: the first getline fails and the caller falls back to
  // its default.
  std::ifstream in(file);
  std::string line;
  constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
  while (std::getline(in, line)) {
    std::string_view l(line);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    // Commented-out lines start with '#' and so do not match either.
    if (!l.starts_with(key)) continue;
    l.remove_prefix(key.size());
    if (l.size() < 2 || l.front() != '"') return std::nullopt;
    size_t close = l.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view value = l.substr(1, close - 1);
    if (value == "$HOME") return home;
    // For "$HOME/Save" in quotes, the closing quote is at 11 and the value is the 10 characters
    // between. Six are cut, the slash included, because joining a path that starts with '/' would
    // replace `home` instead of extending it.
    if (value.starts_with("$HOME/")) return home / std::string(value.substr(6));
    if (value.starts_with("/")) return fs::path(std::string(value));
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

support::Result<fs::path> download_folder(const Env& env) {
  if (auto direct = absolute(env("XDG_DOWNLOAD_DIR"))) return *direct;
  auto h = absolute(env("HOME"));
  if (!h) {
    FG_TRY(fs::path fallback, home_dir());
    h = fallback;
  }
  fs::path config = absolute(env("XDG_CONFIG_HOME")).value_or(*h / ".config");
  if (auto listed = from_user_dirs(config / "user-dirs.dirs", *h)) return *listed;
  return *h / "Downloads";
}

support::Result<fs::path> download_folder() {
  return download_folder([](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  });
}

std::string safe_file_name(std::string_view suggested) {
  // Both kinds of slash end a folder part, so a suggested name cannot lead out of the download
  // folder.
  size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name = support::utf8::lossy(suggested);
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '-';
  // "../.report.csv " has become ".report.csv " by now; this leaves "report.csv " and the next
  // loop "report.csv". A name of dots and spaces alone ends up empty and gets the default.
  size_t start = name.find_first_not_of(". ");
  name = start == std::string::npos ? "" : name.substr(start);
  while (!name.empty() && (name.back() == ' ')) name.pop_back();
  name = std::string(support::utf8::truncate(name, 200));
  return name.empty() ? "download" : name;
}

support::Result<fs::path> reserve(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return support::err("cannot create the download folder " + folder.string() + ": " + ec.message());
  std::string n(name);
  // Only the last dot counts: "a.tar.gz" taken gives "a.tar (2).gz". A dot in first place starts
  // no extension.
  size_t dot = n.rfind('.');
  bool has_ext = dot != std::string::npos && dot > 0;
  std::string stem = has_ext ? n.substr(0, dot) : n;
  std::string ext = has_ext ? n.substr(dot) : "";
  for (int i = 1; i < 10000; ++i) {
    fs::path candidate = folder / (i == 1 ? n : stem + " (" + std::to_string(i) + ")" + ext);
    // Testing for the name and taking it are one step, which leaves no gap for another process to
    // create the same file.
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    // Only a taken name is worth another number; a folder without write permission would refuse
    // them all.
    if (errno != EEXIST) return support::err("cannot create " + candidate.string() + ": " + std::strerror(errno));
  }
  return support::err("no free name for " + n + " in " + folder.string());
}

namespace {

// One download from its start to its end, kept on the download object.
struct Tracked {
  GtkHost* host;
  std::string label;
  std::string url;
  // Empty until a file is reserved, which tells on_failed whether there is one to remove.
  fs::path path;
  std::string error;  // set once it failed
};

Tracked* tracked(WebKitDownload* d) { return static_cast<Tracked*>(g_object_get_data(G_OBJECT(d), "fg-download")); }

gboolean on_decide_destination(WebKitDownload* d, gchar* suggested, gpointer) {
  Tracked* t = tracked(d);
  auto folder = download_folder();
  auto path = folder.ok() ? reserve(*folder, safe_file_name(suggested ? suggested : ""))
                          : support::Result<fs::path>(support::err(folder.error()));
  if (!path.ok()) {
    // Set before the cancel, which itself reports a failure: on_failed keeps a reason already
    // there, so the page learns this one and not WebKit's cancellation message.
    t->error = path.error();
    webkit_download_cancel(d);
    return TRUE;
  }
  t->path = *path;
  // The name is ours from reserve(): the empty file there is what WebKit
  // writes over.
  webkit_download_set_allow_overwrite(d, TRUE);
  glib::Text uri(g_filename_to_uri(t->path.c_str(), nullptr, nullptr));
  webkit_download_set_destination(d, uri.get());
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* t = static_cast<Tracked*>(data);
  if (t->error.empty()) t->error = error && error->message ? error->message : "download failed";
  // A file that did not land whole is no export.
  if (!t->path.empty()) {
    // With an error code, remove() does not throw; an exception must not pass through the C code
    // that emits the signal.
    std::error_code ec;
    fs::remove(t->path, ec);
  }
}

// WebKit emits "finished" after "failed" too: the end of every download.
void on_finished(WebKitDownload* d, gpointer data) {
  auto* t = static_cast<Tracked*>(data);
  Json payload = Json::object();
  payload.set("url", Json(t->url));
  if (t->error.empty()) {
    payload.set("state", Json("finished"));
    payload.set("path", Json(t->path.string()));
    payload.set("fileName", Json(t->path.filename().string()));
  } else {
    payload.set("state", Json("failed"));
    payload.set("error", Json(t->error));
  }
  (void)t->host->emit_to(t->label, kEvent, payload);
  // Must come before the unref, which may free the download and `t` with it; neither is used
  // afterwards.
  g_signal_handlers_disconnect_by_data(d, t);
  g_object_unref(d);  // the reference taken when it started
}

void on_started(WebKitWebContext*, WebKitDownload* d, gpointer data) {
  auto* host = static_cast<GtkHost*>(data);
  // A download that belongs to no view gives null here and is cancelled below. No handler is
  // connected yet, so no page hears of it.
  GtkHost::View* v = host->find_view(webkit_download_get_web_view(d));
  // Only the application's own documents save files.
  if (!v || !v->app_document) {
    webkit_download_cancel(d);
    return;
  }
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(d));
  // Keeps the window's label, not its View, which may be gone before the download ends; emit_to()
  // then finds no such window and returns an error, which on_finished ignores.
  auto* t = new Tracked{host, v->label, uri ? uri : "", {}, {}};
  // The record lives exactly as long as the download object, which deletes it when finalized.
  g_object_set_data_full(G_OBJECT(d), "fg-download", t, [](gpointer p) { delete static_cast<Tracked*>(p); });
  g_object_ref(d);
  g_signal_connect(d, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(d, "failed", G_CALLBACK(on_failed), t);
  g_signal_connect(d, "finished", G_CALLBACK(on_finished), t);
}

}  // namespace

void attach(WebKitWebContext* context, GtkHost* host) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_started), host);
}

}  // namespace ferngrove::shell::downloads
