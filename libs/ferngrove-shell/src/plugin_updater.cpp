// The updater plug-in: signed release manifests, installed only after the
// signature checks.
//
// check: GET the endpoint's release manifest and its detached minisign
// signature (the same URL with ".minisig" added to the path), verify it with
// the trusted key, read it, and offer the update when its version is newer
// than the running one. download: stream the update into an unnamed file
// while hashing it, then verify the update's own signature (carried in the
// signed manifest). install: only a download whose signature verified is
// copied beside the program and renamed over it.
#include "ferngrove/shell/plugin_updater.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "ferngrove/context/context.hpp"
#include "ferngrove/context/package.hpp"
#include "ferngrove/shell/host.hpp"
#include "ferngrove/shell/minisign.hpp"
#include "ferngrove/support/base64.hpp"
#include "ferngrove/support/url.hpp"
#include "updater_http.hpp"
#include "updater_install.hpp"

namespace ferngrove::shell {
namespace {

namespace fs = std::filesystem;
using support::err;
using support::json::Value;

// Limits passed to the HTTP client with each request: 1 << 20 is 1,048,576 for the manifest, 8 <<
// 10 is 8,192 for its signature, and 1 << 30 is 1,073,741,824 for the update itself.
constexpr uint64_t kManifestLimit = 1 << 20;
constexpr uint64_t kSignatureLimit = 8 << 10;
constexpr uint64_t kUpdateLimit = uint64_t(1) << 30;
constexpr std::string_view kSettingsVariable = "FERNGROVE_UPDATER_SETTINGS";

// ---------------------------------------------------------------------------
// Versions: Semantic Versioning 2.0.0 precedence (build metadata ignored).

int compare_identifiers(std::string_view a, std::string_view b) {
  // An empty identifier does not count as numeric, so it falls through to the text comparison.
  auto numeric = [](std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == s.npos; };
  const bool na = numeric(a), nb = numeric(b);
  // Numbers are compared by length and then digit by digit, never converted, so a long identifier
  // cannot overflow. "9" against "10" has sizes 1 and 2 and gives -1, where a plain text
  // comparison would put "9" last.
  if (na && nb) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros in valid versions
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0;
  }
  // A numeric identifier ranks below one with letters: "1" comes before "alpha".
  if (na != nb) return na ? -1 : 1;
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0;
}

// Gives -1, 0 or 1 as a is older than, equal to or newer than b. The three core numbers decide
// first; the pre-release parts matter only when all of those are equal.
int compare_versions(const context::SemVer& a, const context::SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // A pre-release ranks below its final version: for 1.0.0 against 1.0.0-rc.1, a.pre is empty and
  // b.pre is not, so the result is 1.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  std::string_view pa = a.pre, pb = b.pre;
  for (;;) {
    // When no dot is left, find gives npos and substr(0, npos) below takes the whole remainder, so
    // the last identifier needs no case of its own.
    size_t da = pa.find('.'), db = pb.find('.');
    int c = compare_identifiers(pa.substr(0, da), pb.substr(0, db));
    if (c != 0) return c;
    // At least one side has run out here, so da == db means both have. Otherwise the shorter list
    // is the older one: "alpha" against "alpha.1" has da at npos and db at 5, and gives -1.
    if (da == pa.npos || db == pb.npos) return da == db ? 0 : (da == pa.npos ? -1 : 1);
    pa.remove_prefix(da + 1);
    pb.remove_prefix(db + 1);
  }
}

// The argument `what` names the source of the text in the error, so that a bad running version can
// be told from a bad manifest version.
support::Result<context::SemVer> version_of(std::string_view text, std::string_view what) {
  auto v = context::parse_semver(text);
  if (!v.ok()) return err("updater: " + std::string(what) + " '" + std::string(text) + "' is not a semantic version");
  return std::move(v).value();
}

// ---------------------------------------------------------------------------
// The release manifest.

struct Release {
  // Kept as text for messages and for the page. read_manifest has already parsed it once, which is
  // what lets check dereference version_of without testing the result.
  std::string version;
  std::optional<std::string> date, notes;
  std::string url;
  // A copy of the key that verified the manifest; the download is later verified with this same
  // key.
  minisign::PublicKey key;
  minisign::Signature signature;  // the update's own
};

// The suffix belongs to the path, so it goes in before any query or fragment: "latest.json?c=1"
// becomes "latest.json.minisig?c=1". Appending it to the whole URL would change the query instead.
std::string signature_url(const std::string& url) {
  size_t scheme_end = url.find("://");
  size_t end = url.find_first_of("?#", scheme_end == url.npos ? 0 : scheme_end + 3);
  if (end == url.npos) return url + ".minisig";
  return url.substr(0, end) + ".minisig" + url.substr(end);
}

std::string as_text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Has three outcomes: a missing or null member is an empty optional, a string is its value, and
// any other type is an error rather than being treated as missing.
support::Result<std::optional<std::string>> optional_text(const Value& manifest, std::string_view key) {
  const Value* v = manifest.find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return err("updater: the release manifest's `" + std::string(key) + "` is not a string");
  return std::optional<std::string>(v->as_string());
}

// Null counts as missing here too, because optional_text treats both alike. An empty string
// passes; the caller has to check the content.
support::Result<std::string> required_text(const Value& manifest, std::string_view key) {
  FG_TRY(auto v, optional_text(manifest, key));
  if (!v) return err("updater: the release manifest has no `" + std::string(key) + "`");
  return std::move(*v);
}

// Fetches a manifest and turns it into a Release, or gives the first error met. The order matters:
// signature first, then JSON, then the single members, so no member of an unverified manifest is
// used.
support::Result<Release> read_manifest(updater::Client& client, const minisign::PublicKey& key,
                                       const std::string& url) {
  FG_TRY(auto bytes, client.get(url, kManifestLimit));
  FG_TRY(auto sig_bytes, client.get(signature_url(url), kSignatureLimit));
  auto sig = minisign::parse_signature(as_text(sig_bytes));
  if (!sig.ok()) return err("updater: the release manifest's signature is unreadable: " + sig.error());
  // The signature covers the bytes exactly as received, so verification runs on them and not on a
  // parsed or rewritten form.
  auto verified = minisign::verify(key, *sig, bytes);
  if (!verified.ok()) return err("updater: the release manifest is not signed by the trusted key: " + verified.error());

  auto parsed = support::json::parse(as_text(bytes));
  if (!parsed.ok()) return err("updater: the release manifest is not valid JSON: " + parsed.error());
  if (!parsed->is_object()) return err("updater: the release manifest is not a JSON object");
  const Value& m = *parsed;
  Release r;
  r.key = key;
  FG_TRY(r.version, required_text(m, "version"));
  // Parsed just to reject a malformed version now; the text in r.version is what is kept.
  FG_TRY(auto parsed_version, version_of(r.version, "the release manifest's version"));
  (void)parsed_version;
  FG_TRY(r.url, required_text(m, "url"));
  // A URL that does not parse is refused with the same message as one with another scheme.
  auto u = support::url::parse(r.url);
  if (!u.ok() || u->scheme() != "https")
    return err("updater: refusing an update URL that is not https: " + r.url);
  FG_TRY(r.notes, optional_text(m, "notes"));
  FG_TRY(r.date, optional_text(m, "pub_date"));
  // This member holds a complete minisign signature text wrapped in base64, so it is decoded first
  // and then goes through the same parser as the manifest's signature.
  FG_TRY(auto sig_setting, required_text(m, "signature"));
  auto sig_file = support::base64::decode(sig_setting);
  if (!sig_file.ok()) return err("updater: the update's signature is not base64: " + sig_file.error());
  auto update_sig = minisign::parse_signature(as_text(*sig_file));
  if (!update_sig.ok()) return err("updater: the update's signature is unreadable: " + update_sig.error());
  // Comparing key ids here reports a wrong signing key at check time, before a large download. It
  // does not replace the verification in download_locked, which needs the update's bytes.
  if (update_sig->key_id != key.key_id)
    return err("updater: the update was signed with key " + minisign::key_id_text(update_sig->key_id) +
               ", but the trusted key is " + minisign::key_id_text(key.key_id));
  r.signature = std::move(update_sig).value();
  return r;
}

// ---------------------------------------------------------------------------
// The plug-in's state: updates offered by a check, by resource id.

struct Pending {
  Release release;
  std::string window;  // whose check offered it
  std::mutex busy;  // one download or install of an update at a time
  std::optional<updater::FileHandle> file;  // a download whose signature verified
  // Set together with file at the end of a verified download; it has no meaning while file is
  // empty.
  uint64_t size = 0;
};

// Holds the offers between commands. Two kinds of lock are in use: mu_ guards the map and the id
// counter, and each Pending's busy is held for a whole run. A run takes mu_ while holding busy,
// and check does the reverse, which cannot deadlock because check only tries busy and never waits
// for it. Keep it that way.
class Updater {
 public:
  explicit Updater(support::Result<UpdaterSettings> settings) : settings_(std::move(settings)) {}

  support::Result<Value> check(const std::string& window);
  // Download (and verify), install, or both, holding the update for the
  // whole run so that a check meanwhile cannot take it away.
  support::Status<> run(AppHandle& app, uint64_t rid, const std::string& window, const std::string& event,
                        bool fetch, bool install);

 private:
  support::Result<std::shared_ptr<Pending>> pending(uint64_t rid);
  // The suffix _locked means that the caller holds p.busy; both such methods also rely on run
  // having tested settings_.
  support::Status<> download_locked(AppHandle& app, Pending& p, const std::string& window, const std::string& event);
  support::Status<> install_locked(Pending& p);
  support::Status<> newer_than_running(const std::string& version);

  // May hold an error instead of settings. check and run test it first and answer with that error,
  // so the other methods dereference it directly.
  support::Result<UpdaterSettings> settings_;
  std::mutex mu_;
  // Incremented before use, so the first id is 1 and ids are not reused; an old id held by a page
  // cannot come to mean a newer offer.
  uint64_t next_rid_ = 0;
  std::map<uint64_t, std::shared_ptr<Pending>> pending_;
};

support::Status<> Updater::newer_than_running(const std::string& version) {
  FG_TRY(auto current, version_of(settings_->current_version, "the running version"));
  FG_TRY(auto offered, version_of(version, "the release manifest's version"));
  // An equal version is refused as well as an older one. Versions that differ only in build
  // metadata compare as 0 and so count as equal.
  if (compare_versions(offered, current) <= 0)
    return err("updater: the update's version " + version + " is not newer than the running version " +
               settings_->current_version);
  return support::ok_unit;
}

// Tries the endpoints in order. The first whose manifest passes every test settles the answer,
// even if that answer is "no update"; later endpoints are asked only after a failure.
support::Result<Value> Updater::check(const std::string& window) {
  if (!settings_.ok()) return err(settings_.error());
  const UpdaterSettings& s = *settings_;
  auto key = minisign::parse_public_key_setting(s.pubkey);
  if (!key.ok()) return err("updater: the public key setting is unusable: " + key.error());
  if (s.endpoints.empty()) return err("updater: no release endpoint is configured");
  // Parsed before any request, so an unusable running version fails without network traffic.
  FG_TRY(auto running, version_of(s.current_version, "the running version"));
  FG_TRY(auto client, updater::Client::create(s.trust_anchors));
  // Each failure overwrites the one before, so the page sees the last endpoint's error. The list
  // is known not to be empty, so the loop has run at least once when this is returned.
  std::string last_error;
  for (const std::string& endpoint : s.endpoints) {
    auto release = read_manifest(*client, *key, expand_endpoint(endpoint));
    if (!release.ok()) {
      last_error = release.error();
      continue;
    }
    // A release that is not newer is "no update", the usual answer of a
    // check on an up-to-date program.
    if (compare_versions(*version_of(release->version, "the release manifest's version"), running) <= 0)
      return Value();
    auto p = std::make_shared<Pending>();
    p->release = std::move(release).value();
    p->window = window;
    Value answer = Value::object();
    uint64_t rid;
    {
      // A page keeps only its latest check's update; its earlier offers (and
      // their downloads) go, except one that a download is working on.
      // Other windows' pages keep theirs.
      std::lock_guard lock(mu_);
      std::erase_if(pending_, [&window](auto& entry) {
        if (entry.second->window != window) return false;
        // Getting the lock shows that no run is using the entry, so it may go. The lock is
        // released when the predicate returns, before the erase drops the map's share.
        std::unique_lock busy(entry.second->busy, std::try_to_lock);
        return busy.owns_lock();
      });
      rid = ++next_rid_;
      pending_[rid] = p;
    }
    answer.set("rid", rid);
    answer.set("version", p->release.version);
    answer.set("currentVersion", s.current_version);
    // Date and notes are left out of the answer, not set to null, when the manifest has none.
    if (p->release.date) answer.set("date", *p->release.date);
    if (p->release.notes) answer.set("body", *p->release.notes);
    return answer;
  }
  return err(last_error);
}

// Hands out a share of the entry, so an update stays alive for its run even if a check removes it
// from the map right after mu_ is released.
support::Result<std::shared_ptr<Pending>> Updater::pending(uint64_t rid) {
  std::lock_guard lock(mu_);
  auto it = pending_.find(rid);
  if (it == pending_.end()) return err("updater: no update with rid " + std::to_string(rid) + "; check first");
  return it->second;
}

support::Status<> Updater::run(AppHandle& app, uint64_t rid, const std::string& window, const std::string& event,
                               bool fetch, bool install) {
  if (!settings_.ok()) return err(settings_.error());
  FG_TRY(auto p, pending(rid));
  // A second command for the same update is refused at once instead of holding a worker until the
  // first ends. The lock is declared after p, so it is released before p gives up its share.
  std::unique_lock lock(p->busy, std::try_to_lock);
  if (!lock.owns_lock()) return err("updater: the update is already being downloaded or installed");
  if (fetch) FG_CHECK(download_locked(app, *p, window, event));
  // After a download alone the entry stays in the map with its verified file, where a later
  // install with the same rid finds it.
  if (!install) return support::ok_unit;
  FG_CHECK(install_locked(*p));
  // Reached only after a successful install. A failed one leaves the entry in place, so the page
  // can try again with the same rid.
  std::lock_guard state_lock(mu_);
  auto it = pending_.find(rid);
  // A check may have dropped the entry between the lookup and the lock, so its absence is no
  // error.
  if (it != pending_.end() && it->second == p) pending_.erase(it);
  return support::ok_unit;
}

support::Status<> Updater::download_locked(AppHandle& app, Pending& p, const std::string& window,
                                           const std::string& event) {
  // An earlier download is dropped first. If anything below fails, p.file stays empty and
  // install_locked refuses.
  p.file.reset();
  FG_TRY(auto client, updater::Client::create(settings_->trust_anchors));
  FG_TRY(fs::path cache, app.app_cache_dir());
  // The file stays local until its signature verifies; on an early return it never reaches p.
  FG_TRY(auto file, updater::anonymous_file(cache / "updater"));
  // An empty event name means the page wants no progress. A failed emit is ignored, since progress
  // is no reason to stop a download.
  auto send = [&](Value payload) {
    if (!event.empty()) (void)app.emit_to(window, event, payload);
  };
  minisign::Prehash hash;
  FG_TRY(uint64_t size,
         client->stream(
             p.release.url, kUpdateLimit,
             [&](std::optional<uint64_t> length) {
               Value data = Value::object();
               if (length) data.set("contentLength", *length);
               send(Value(support::json::Object{{"event", Value("Started")}, {"data", data}}));
             },
             [&](std::span<const uint8_t> chunk) -> support::Status<> {
               // Written before it is hashed and reported: a failed write ends the callback, so no
               // progress is announced for bytes that were not stored.
               FG_CHECK(updater::append(file, chunk));
               hash.update(chunk);
               // The length is that of this chunk and not a running total: chunks of 4096 and 1000
               // send 4096 and then 1000, and the page adds them up.
               send(Value(support::json::Object{
                   {"event", Value("Progress")},
                   {"data", Value(support::json::Object{{"chunkLength", Value(chunk.size())}})}}));
               return support::ok_unit;
             }));
  // Tells the page that the transfer has ended, not that the update is good. The signature is
  // verified after this, and the verdict comes with the command's own answer.
  send(Value(support::json::Object{{"event", Value("Finished")}}));

  support::Status<> verified = support::ok_unit;
  if (p.release.signature.prehashed) {
    verified = minisign::verify_prehashed(p.release.key, p.release.signature, hash.finish());
  } else {
    // A signature that is not prehashed covers the message itself, so the running hash is of no
    // use and the whole update has to be read back into memory.
    std::vector<uint8_t> whole;
    whole.reserve(size);
    FG_CHECK(updater::read_back(file, size, [&](std::span<const uint8_t> piece) {
      whole.insert(whole.end(), piece.begin(), piece.end());
    }));
    verified = minisign::verify(p.release.key, p.release.signature, whole);
  }
  if (!verified.ok()) return err("updater: the downloaded update is not signed by the trusted key: " + verified.error());
  // The one place that sets p.file. install_locked takes its presence as proof of a verified
  // signature, so nothing unverified may be stored here.
  p.file = std::move(file);
  p.size = size;
  return support::ok_unit;
}

support::Status<> Updater::install_locked(Pending& p) {
  if (!p.file) return err("updater: the update has not been downloaded and verified");
  // The version rule is applied again at install time, so that installing does not depend on check
  // alone to keep out an older release.
  FG_CHECK(newer_than_running(p.release.version));
  return updater::install_file(*p.file, p.size, settings_->install_path);
}

// ---------------------------------------------------------------------------
// Commands.

struct Args {
  // No offer has the id 0, so the default matches nothing.
  uint64_t rid = 0;
  std::string event;
};

support::Result<Args> read_args(const InvokeRequest& request, bool with_event) {
  if (request.body.is_bytes()) return err("updater: the arguments must be a JSON object");
  const Value& body = request.body.json();
  Args a;
  const Value* rid = body.find("rid");
  // Only the unsigned integer kind passes, so as_uint needs no range test; a string holding digits
  // is refused.
  if (rid == nullptr || rid->kind() != support::json::Kind::UInt)
    return err("updater: the argument `rid` must be the update id that check answered");
  a.rid = rid->as_uint();
  // For install, `event` is not looked at, whatever its type, as there is no download to report
  // on.
  if (with_event) {
    const Value* event = body.find("event");
    if (event != nullptr && !event->is_null()) {
      if (!event->is_string()) return err("updater: the argument `event` must be a string");
      a.event = event->as_string();
    }
  }
  return a;
}

void answer(const std::shared_ptr<Resolver>& r, const support::Status<>& s) {
  if (s.ok())
    r->resolve(Value());
  else
    r->reject(Value(s.error()));
}

}  // namespace

std::string expand_endpoint(std::string_view endpoint) {
#if defined(__x86_64__)
  // The architecture is fixed when the program is built and not asked of the machine, so a 32-bit
  // x86 build asks for i686 even on a 64-bit system.
  constexpr std::string_view arch = "x86_64";
#elif defined(__aarch64__)
  constexpr std::string_view arch = "aarch64";
#elif defined(__arm__)
  constexpr std::string_view arch = "armv7";
#elif defined(__i386__)
  constexpr std::string_view arch = "i686";
#elif defined(__riscv) && __riscv_xlen == 64
  constexpr std::string_view arch = "riscv64";
#else
  constexpr std::string_view arch = "unknown";
#endif
  std::string out(endpoint);
  // Replaces every occurrence and goes on searching behind the inserted text. On x86_64,
  // "{{target}}-{{arch}}" first becomes "linux-{{arch}}", with the search resuming at 5, and then
  // "linux-x86_64".
  for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"{{target}}", "linux"}, {"{{arch}}", arch}})
    for (size_t at = out.find(from); at != out.npos; at = out.find(from, at + to.size()))
      out.replace(at, from.size(), to);
  return out;
}

// Lays the members present in tree over base and leaves the rest as they were. That is why
// updater_settings can apply it twice, first for the manifest entry and then for the settings
// file.
support::Result<UpdaterSettings> read_updater_settings(const Value& tree, UpdaterSettings base) {
  if (!tree.is_object()) return err("updater settings: expected a JSON object");
  if (const Value* e = tree.find("endpoints")) {
    if (!e->is_array()) return err("updater settings: `endpoints` must be a list of URLs");
    // A given list replaces the earlier one instead of adding to it; an empty list therefore
    // leaves no endpoint, which check reports.
    base.endpoints.clear();
    for (const Value& u : e->as_array()) {
      if (!u.is_string()) return err("updater settings: `endpoints` must be a list of URLs");
      base.endpoints.push_back(u.as_string());
    }
  }
  if (const Value* k = tree.find("pubkey")) {
    if (!k->is_string()) return err("updater settings: `pubkey` must be a string");
    base.pubkey = k->as_string();
  }
  auto path_member = [&](std::string_view key) -> support::Result<std::optional<fs::path>> {
    const Value* v = tree.find(key);
    // Only a missing member keeps the base value. An explicit null is refused, unlike in the
    // release manifest.
    if (v == nullptr) return std::optional<fs::path>();
    if (!v->is_string() || v->as_string().empty() || v->as_string()[0] != '/')
      return err("updater settings: `" + std::string(key) + "` must be an absolute path");
    return std::optional<fs::path>(v->as_string());
  };
  FG_TRY(auto install, path_member("installPath"));
  if (install) base.install_path = *install;
  FG_TRY(auto anchors, path_member("trustAnchors"));
  if (anchors) base.trust_anchors = *anchors;
  return base;
}

support::Result<UpdaterSettings> updater_settings() {
  static const context::EmbeddedFiles no_files{};
  FG_TRY(auto ctx, context::build_application_context(no_files, {}, {}));
  UpdaterSettings base;
  base.current_version = ctx.config.version.value_or("");
  std::error_code ec;
  // This overload does not throw: on failure the path is empty, and an `installPath` in the
  // settings can still supply one.
  base.install_path = fs::read_symlink("/proc/self/exe", ec);
  auto entry = ctx.config.plugins.find("updater");
  if (entry == ctx.config.plugins.end()) return err("updater settings: the manifest has no updater entry");
  FG_TRY(UpdaterSettings s, read_updater_settings(entry->second, std::move(base)));

  // The file's members win over the manifest's. The running version is not among the members read,
  // so it stays the one from the context. The std::string is there because getenv needs a
  // terminated string, which a string_view does not promise.
  const char* file = std::getenv(std::string(kSettingsVariable).c_str());
  if (file == nullptr || *file == '\0') return s;
  const std::string where = std::string(kSettingsVariable) + " (" + file + ")";
  std::ifstream in(file, std::ios::binary);
  if (!in) return err("updater settings: cannot read " + where);
  std::stringstream text;
  text << in.rdbuf();
  auto tree = support::json::parse(text.str());
  if (!tree.ok()) return err("updater settings: " + where + " is not valid JSON: " + tree.error());
  auto read = read_updater_settings(*tree, std::move(s));
  if (!read.ok()) return err(read.error() + " in " + where);
  return read;
}

// Bad settings do not stop the plug-in from being created; its commands reject with the stored
// error. The Updater is shared by the handler and its queued tasks, so it lives as long as any of
// them.
Plugin updater_plugin(support::Result<UpdaterSettings> settings) {
  auto updater = std::make_shared<Updater>(std::move(settings));
  PluginCommands commands = [updater](AppHandle& app, std::string_view command, InvokeRequest& request,
                                      std::shared_ptr<Resolver> r) {
    const bool is_download = command == "download" || command == "download_and_install";
    if (command == "check") {
      // Network and file work goes to the blocking pool, so the caller is not held up. The window
      // label is copied because the request is only borrowed for this call.
      app.blocking().submit([updater, r, window = request.window_label] {
        auto found = updater->check(window);
        if (found.ok())
          r->resolve(std::move(found).value());
        else
          r->reject(Value(found.error()));
      });
      return true;
    }
    // False means the command is unknown here; a known command with bad arguments is rejected and
    // still returns true.
    if (!is_download && command != "install") return false;
    auto args = read_args(request, is_download);
    if (!args.ok()) {
      r->reject(Value(args.error()));
      return true;
    }
    // The two flags select the steps: download only fetches, install only installs, and
    // download_and_install does both under one lock.
    const bool then_install = command != "download";
    const bool fetch = command != "install";
    // The app is captured by reference, so it must outlive the queued task.
    app.blocking().submit([updater, &app, r, a = std::move(args).value(), window = request.window_label, fetch,
                           then_install] { answer(r, updater->run(app, a.rid, window, a.event, fetch, then_install)); });
    return true;
  };
  return {"updater", {}, std::move(commands)};
}

Plugin updater_plugin() { return updater_plugin(updater_settings()); }

}  // namespace ferngrove::shell
