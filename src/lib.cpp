/*
 * Starts the application and carries out the commands its pages invoke. run() settles the command
 * line and the single-instance claim first, then fills a builder with plug-ins, managed states and
 * handlers, builds the context on a thread of its own and enters the event loop. An invocation is
 * looked up by name in one static table and its body runs on the event loop or on a worker. Links
 * from a later start are raised as an event whose listener parses and routes them. The handlers
 * reach shared state through the app handle, by type.
 */
#include "lib.hpp"

#include <pthread.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <optional>

#include "app_icon.hpp"
#include "biometric.hpp"
#include "command_line.hpp"
#include "ferngrove/context/settings.hpp"
#include "ferngrove/keychain/keychain.hpp"
#include "ferngrove/shell/api_scripts.hpp"
#include "ferngrove/shell/plugin_deep_link.hpp"
#include "ferngrove/shell/plugin_http.hpp"
#include "ferngrove/shell/plugins.hpp"
#include "ferngrove/shell/single_instance.hpp"
#include "ferngrove/support/url.hpp"
#include "ferngrove/support/utf8.hpp"
#include "mail.hpp"
#include "media_range.hpp"
#include "printing.hpp"
#include "projects.hpp"
#include "scaffold.hpp"
#include "session_secret.hpp"
#include "speaker.hpp"
#include "speech.hpp"
#include "voice.hpp"
#include "windows.hpp"
#include "app_context.hpp"

namespace ferngrove_lib {
namespace {

Reply get_data_dir(Invocation& inv) {
  auto dir = inv.app().app_data_dir();
  if (!dir.ok()) return Err{Json(dir.error())};
  // A native path is bytes that need not be UTF-8, so it is made readable as text first; for such
  // a path the answer is not the exact name on disk.
  return Json(ferngrove::support::utf8::lossy(dir->native()));
}

constexpr Command kOwnCommands[] = {
    {"get_data_dir", Runs::EventLoop, Caller::Tools, get_data_dir},
};

// Joins the families' rows in the order listed here, which is also the order page_commands()
// keeps.
std::vector<Command> build_table() {
  std::vector<Command> rows;
  for (auto family : {std::span<const Command>(kOwnCommands), windows_commands(), media_range_commands(),
                      printing_commands(), session_secret_commands(), biometric_commands(), scaffold_commands(),
                      projects_commands(), mail_commands(), speech_commands(), speaker_commands(),
                      voice_commands()})
    rows.insert(rows.end(), family.begin(), family.end());
  return rows;
}

// Exact, case-sensitive lookup of the whole name.
const std::map<std::string_view, const Command*, std::less<>>& name_index() {
  // The keys and pointers refer into the static command table, which is not changed once built, so
  // they stay valid until the process ends.
  static const auto index = [] {
    std::map<std::string_view, const Command*, std::less<>> m;
    // emplace keeps the entry already there, so of two rows with the same name the earlier one in
    // the table answers.
    for (const Command& c : command_table()) m.emplace(c.name, &c);
    return m;
  }();
  return index;
}

// Runs one body and settles its resolver. The invocation takes over the request, which lives until
// the body has been answered.
void run_body(shell::AppHandle& app, const Command& command, shell::InvokeRequest&& request,
              const shell::ResolverPtr& resolver) {
  Invocation inv(app, std::move(request));
  try {
    // Delivery is inside the try as well, so an exception thrown while handing over the reply also
    // becomes a rejection.
    command.body(inv).deliver(*resolver);
  } catch (const std::exception& e) {
    // A failing body affects no other call: it answers with what it knows.
    resolver->reject(Json(std::string(command.name) + ": " + e.what()));
  }
}

}  // namespace

const std::vector<Command>& command_table() {
  // Built on first use, so no code depends on the order in which static objects of different files
  // are initialised.
  static const std::vector<Command> table = build_table();
  return table;
}

const std::vector<std::string_view>& page_commands() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const Command& c : command_table())
      if (c.caller == Caller::Page) out.push_back(c.name);
    return out;
  }();
  return names;
}

const Command* find_command(std::string_view name) {
  const auto& index = name_index();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

bool handle_invoke(shell::AppHandle& app, shell::InvokeRequest&& request, shell::ResolverPtr resolver) {
  const Command* command = find_command(request.command);
  // The request has not been moved from yet, so on false the caller still holds it whole.
  if (command == nullptr) return false;
  if (command->runs == Runs::EventLoop) {
    // This body finishes before handle_invoke returns, so a slow one holds up the event loop.
    run_body(app, *command, std::move(request), resolver);
  } else {
    // The job outlives this call: it owns the request and a share of the resolver, and the command
    // pointer leads into the static table. The app is captured by reference and so has to outlive
    // the queued jobs. Without mutable the request could not be moved on into the body.
    app.workers().submit([&app, command, request = std::move(request), resolver]() mutable {
      run_body(app, *command, std::move(request), resolver);
    });
  }
  return true;
}

// Where Ollama answers on this computer; the automation copy may send its
// requests to a test peer instead.
constexpr std::string_view kOllamaOrigin = "http://127.0.0.1:11434";

void register_plugins(shell::Builder& builder, const TestSeams& seams) {
  shell::HttpOptions http;
  if (!seams.ollama_origin.empty()) http.origin_rewrites.emplace_back(std::string(kOllamaOrigin), seams.ollama_origin);
  if (!seams.search_origin.empty()) {
    http.origin_rewrites.emplace_back("https://api.search.brave.com/", seams.search_origin + "/brave/");
    http.origin_rewrites.emplace_back("https://api.tavily.com/", seams.search_origin + "/tavily/");
  }
  builder.plugin(shell::shell_plugin())
      .plugin(shell::updater_plugin())
      .plugin(shell::process_plugin())
      .plugin(shell::deep_link_plugin())
      .plugin(shell::http_plugin(std::move(http)))
      .plugin(shell::notification_plugin());
}

std::shared_ptr<SpeechState> speech_state(const TestSeams& seams) {
  if (seams.speech_trust_file.empty()) return SpeechState::create();
  GError* error = nullptr;
  GTlsDatabase* trust = g_tls_file_database_new(seams.speech_trust_file.c_str(), &error);
  if (!trust) {
    std::fprintf(stderr, "test trust %s: %s\n", seams.speech_trust_file.c_str(), error ? error->message : "unreadable");
    g_clear_error(&error);
    // A trust file that was asked for but cannot be read ends the program, so a test run does not
    // go on with other roots than it named.
    std::exit(1);
  }
  auto state = SpeechState::create_with_trust(trust);
  // Gives up the reference that g_tls_file_database_new returned; the state has to hold one of its
  // own to go on using the database.
  g_object_unref(trust);
  return state;
}

// The window and link handlers fetch WindowRouting and ScaffoldSqlState by type, so both have to
// be managed before the event loop delivers anything.
void manage_states(shell::Builder& builder, const TestSeams& seams) {
  builder.manage(speech_state(seams))
      .manage(ScaffoldSqlState::create())
      .manage(WindowRouting::create())
      .manage(MailState::create(seams.mail_roots))
      .manage(MediaRangeState::create());
}

void on_window_event(shell::AppHandle& app, const std::string& label, const shell::WindowEvent& event) {
  switch (event.kind) {
    case shell::WindowEvent::Kind::Destroyed:
      // Routing first, then the databases; the two locks are never held together.
      app.state<WindowRouting>().window_destroyed(label);
      close_window(app.state<ScaffoldSqlState>(), label);
      break;
    case shell::WindowEvent::Kind::Focused:
      // Losing the focus is not recorded, so the focus order still names the window used last
      // while another application is in front.
      if (event.focused) app.state<WindowRouting>().window_focused(label);
      break;
    case shell::WindowEvent::Kind::PageReplaced:
      // The new document cannot reach the old one's connections (they are
      // leased to it), yet one left inside a transaction would keep the
      // database's write lock until the window closes.
      close_window(app.state<ScaffoldSqlState>(), label);
      break;
  }
}

void on_menu_event(shell::AppHandle& app, const std::string& id) {
  // Other menu ids are ignored here. A window that cannot be opened is reported on standard error
  // and the application runs on.
  if (id != "new-window") return;
  auto opened = open_window(app, "/");
  if (!opened.ok()) std::fprintf(stderr, "%s\n", opened.error().c_str());
}

bool is_dev_namespace(std::string_view identifier) {
  // The length is checked first because size() - 4 would wrap round for a shorter string and
  // substr would throw. "app.dev" and ".dev" match, "dev" does not.
  return identifier.size() >= 4 && identifier.substr(identifier.size() - 4) == ".dev";
}

ferngrove::support::Status<> setup(shell::AppHandle& app) {
  ferngrove::keychain::init_dev_namespace(is_dev_namespace(app.identifier()));
  ferngrove::keychain::init_store(app.identifier());
  auto& links = app.state<shell::DeepLinkState>();
  // The listener is in place before the command line's links are raised below, so that it is there
  // to receive them. It keeps a reference to the app, not a copy.
  links.listen(shell::DeepLinkState::kNewUrlEvent,
               [&app](const std::string& payload) { deep_link_listener(app, payload); });
  shell::raise_command_line_links(app);
  return ferngrove::support::ok_unit;
}

// Expects a JSON array of strings, the form second_instance() writes, and ignores any other
// payload. The links are routed in one call after all of them have parsed, in the parser's
// normalised form and not as they were typed.
void deep_link_listener(shell::AppHandle& app, const std::string& payload) {
  auto parsed = json::parse(payload);
  if (!parsed.ok() || !parsed->is_array()) return;
  std::vector<std::string> urls;
  for (const Json& e : parsed->as_array()) {
    if (!e.is_string()) return;
    auto u = ferngrove::support::url::parse(e.as_string());
    if (!u.ok()) return;  // one bad element drops the whole batch
    urls.push_back(u->href());
  }
  route_deep_links(app, urls);
}

void second_instance(shell::AppHandle& app, std::vector<std::string> links) {
  if (!links.empty()) {
    // All links travel in a single event, for example ["ferngrove:a","ferngrove:b"], so the
    // listener takes or drops them as one batch.
    Json payload = Json::array();
    for (auto& l : links) payload.push(Json(std::move(l)));
    app.state<shell::DeepLinkState>().raise(shell::DeepLinkState::kNewUrlEvent, json::write(payload));
    return;
  }
  // Started again without links: the window used last comes forward.
  auto focus = app.state<WindowRouting>().snapshot().focus_order;
  std::string target;
  // The window focused last stands at the back, and names whose window is gone are skipped: with
  // the order main, w2, w3 and w3 closed, w2 is chosen.
  for (auto it = focus.rbegin(); it != focus.rend() && target.empty(); ++it)
    if (app.has_window(*it)) target = *it;
  // Covers the case where no window in the focus order is left. Without a main window either, the
  // second start changes nothing.
  if (target.empty() && app.has_window("main")) target = "main";
  if (target.empty()) return;
  (void)app.unminimize(target);
  (void)app.set_focus(target);
}

namespace {

// Carries the result from the start-up thread to the one waiting for it. It needs no lock, because
// thread creation and the join order the accesses. Without a context, failure holds the reason.
struct ContextJob {
  std::optional<AppContext> context;
  std::string failure;
};

// No exception may leave a thread's start routine, as that would terminate the process without the
// message; each one is turned into text for the waiting thread.
void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    auto built = build_app_context();
    if (built.ok()) job->context.emplace(std::move(built).value());
    else job->failure = built.error();
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

AppContext build_context_on_startup_thread() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The size is asked for outright because the default stack of a thread can depend on the limits
  // the process was started with.
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error code and does not set errno, hence strerror(rc). The call to
  // fatal is relied on not to return, since the join below needs a thread that was started.
  if (rc != 0) shell::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  // The job lives on this function's stack, so the thread must have ended before the function
  // returns.
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "the generated application context panicked during creation: %s\n", job.failure.c_str());
    std::fflush(stderr);
    // _Exit runs no exit handlers or static destructors and need not flush streams, which is why
    // standard error is flushed just before.
    std::_Exit(101);
  }
  return std::move(*job.context);
}

}  // namespace

void run(const TestSeams& seams) {
  // Comes before the claim, so asking for the version or the help never contacts a running
  // instance.
  if (auto answer = answer_before_start(shell::process_arguments(), seams.options)) std::exit(print_answer(*answer));
  // A second start hands its links to the running instance and ends here,
  // before any start-up work: the identifier is the manifest's compiled-in
  // one, so the context need not be built for it.
  name_unreadable_links(shell::process_arguments());
  auto claim = shell::claim_single_instance(std::string(ferngrove::context::settings::kIdentifier),
                                            shell::deep_link_arguments(shell::process_arguments()), second_instance);
  if (!claim.ok()) {
    std::fprintf(stderr, "%s\n", claim.error().c_str());
    std::fflush(stderr);
    std::exit(1);
  }
  // The links are with the other instance now; returning lets main() end with status 0.
  if (claim->role == shell::InstanceClaim::Role::HandedOver) return;
  // Being alone is no error: the reason is printed and the application starts without
  // single-instance handling.
  if (claim->role == shell::InstanceClaim::Role::Alone) std::fprintf(stderr, "%s\n", claim->why.c_str());
  shell::Builder builder;
  register_plugins(builder, seams);
  manage_states(builder, seams);
  builder.register_asynchronous_uri_scheme_protocol(std::string(kMediaScheme), handle_media_request)
      .on_window_event(on_window_event)
      .on_menu_event(on_menu_event)
      .invoke_handler(handle_invoke)
      .setup(setup);
  // Reached only by a start that will run itself, so one that handed its links over never pays for
  // building the context.
  AppContext context = build_context_on_startup_thread();
  // Registration is best effort: without it the desktop cannot hand us
  // links, the application itself still runs. Only the real program
  // registers itself (never fg-invoke or a test).
  std::string comment(ferngrove::context::settings::kTagline);
  // Turns the tagline's first letter into a capital, as in "a tool" to "A tool". The cast to
  // unsigned char is needed because toupper is undefined for negative values, which a plain char
  // can hold.
  if (!comment.empty()) comment[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(comment[0])));
  const shell::DesktopNames names{std::string(ferngrove::context::settings::kDisplayName), comment, context.identifier};
  auto registered = shell::register_deep_link_handler(context.identifier, names, kAppIconSvg);
  if (!registered.ok()) std::fprintf(stderr, "%s\n", registered.error().c_str());
  auto config = run_config(context);
  config.icon_name = names.icon;
  // Moves the claim's server into the run configuration; claim->server must not be used after this
  // line.
  config.instance = std::move(claim->server);
  auto ran = builder.run(std::move(config));
  if (!ran.ok()) shell::fatal("error while running ferngrove: " + ran.error());
  shell::finish_process();
}

}  // namespace ferngrove_lib
