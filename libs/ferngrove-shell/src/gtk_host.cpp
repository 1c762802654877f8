// The host's life: start (GTK, the web context, the setup hook, the first
// windows), the event loop, teardown; and what AppHandle asks of windows
// from any thread, answered on the event loop.
#include "gtk_host.hpp"

#include "automation.hpp"
#include "ferngrove/shell/single_instance.hpp"
#include "session_bus.hpp"

namespace ferngrove::shell {

namespace json = support::json;

GtkHost::GtkHost(Builder& builder, RunConfig config)
    : AppHandle(config.identifier, builder.states_),
      builder_(builder),
      config_(std::move(config)),
      automated_(automation::requested()) {}

// Windows still open when the loop ends go without window events: the
// application is ending, not closing them one by one.
GtkHost::~GtkHost() {
  *alive_ = false;
  tearing_down_ = true;
  for (guint id : signal_sources_) g_source_remove(id);
  while (!views_.empty()) gtk_widget_destroy(views_.back()->window);
  if (context_) g_object_unref(context_);
  if (loop_) g_main_loop_unref(loop_);
}

support::Status<> GtkHost::run() {
  if (!gtk_init_check(nullptr, nullptr)) return support::err("failed to initialise gtk: cannot open display");
  FG_CHECK(make_context());
  if (!config_.icon_name.empty()) gtk_window_set_default_icon_name(config_.icon_name.c_str());
  loop_ = g_main_loop_new(nullptr, FALSE);
  end_on_signals();
  if (builder_.setup_) FG_CHECK(builder_.setup_(*this));
  // Links handed over by later starts go to the deep-link subscription
  // that setup made.
  if (config_.instance) config_.instance->serve(*this);
  for (const WindowOptions& w : config_.windows) {
    if (automated_) {  // made when the driver asks for a window
      awaiting_driver_.push_back(w);
      continue;
    }
    auto st = create_on_main(w);
    if (!st.ok()) return st;
  }
  if (!views_.empty() || automated_) g_main_loop_run(loop_);
  return support::ok_unit;
}

GtkHost::View* GtkHost::find_view(std::string_view label) {
  for (auto& v : views_)
    if (v->label == label) return v.get();
  return nullptr;
}

GtkHost::View* GtkHost::find_view(WebKitWebView* view) {
  if (!view) return nullptr;
  for (auto& v : views_)
    if (v->view == view) return v.get();
  return nullptr;
}

support::Status<> GtkHost::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  if (!has_window(label)) return support::err("window '" + std::string(label) + "' not found");
  std::string text = json::write(payload);
  run_on_main([this, alive = std::weak_ptr<bool>(alive_), label = std::string(label), event = std::string(event),
               text = std::move(text)]() mutable {
    if (alive.expired() || !*alive.lock()) return;
    if (View* v = find_view(label)) deliver(*v, event, std::move(text));
  });
  return support::ok_unit;
}

void GtkHost::emit_all(std::string_view event, const Json& payload) {
  std::string text = json::write(payload);
  run_on_main([this, alive = std::weak_ptr<bool>(alive_), event = std::string(event), text = std::move(text)] {
    if (alive.expired() || !*alive.lock()) return;
    for (auto& v : views_) deliver(*v, event, text);
  });
}

std::vector<std::string> GtkHost::window_labels() {
  std::lock_guard lock(labels_mu_);
  return labels_;
}

bool GtkHost::has_window(std::string_view label) {
  std::lock_guard lock(labels_mu_);
  for (const auto& l : labels_)
    if (l == label) return true;
  return false;
}

support::Status<> GtkHost::create_window(const WindowOptions& options) {
  return on_main_sync([&] { return create_on_main(options); });
}

support::Result<bool> GtkHost::is_focused(std::string_view label) {
  return with_window<bool>(label, [](View& v) -> support::Result<bool> {
    return static_cast<bool>(gtk_window_is_active(GTK_WINDOW(v.window)));
  });
}

support::Result<PhysicalPosition> GtkHost::outer_position(std::string_view label) {
  return with_window<PhysicalPosition>(label, [](View& v) -> support::Result<PhysicalPosition> {
    gint x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(v.window), &x, &y);
    int scale = gtk_widget_get_scale_factor(v.window);
    return PhysicalPosition{x * scale, y * scale};
  });
}

support::Result<double> GtkHost::scale_factor(std::string_view label) {
  return with_window<double>(label, [](View& v) -> support::Result<double> {
    return static_cast<double>(gtk_widget_get_scale_factor(v.window));
  });
}

support::Status<> GtkHost::unminimize(std::string_view label) {
  return with_window<support::Unit>(label, [](View& v) -> support::Status<> {
    gtk_window_deiconify(GTK_WINDOW(v.window));
    return support::ok_unit;
  });
}

support::Status<> GtkHost::set_focus(std::string_view label) {
  return with_window<support::Unit>(label, [](View& v) -> support::Status<> {
    gtk_window_present(GTK_WINDOW(v.window));
    return support::ok_unit;
  });
}

support::Status<> Builder::run(RunConfig config) {
  // Before the host starts its threads, and GTK and WebKit theirs: what
  // follows writes the environment.
  session_bus::share_address();
  if (config.acceleration == Acceleration::FromGpu)
    config.acceleration = gpu_usable() ? Acceleration::Gpu : Acceleration::Cpu;
  // Painting on the CPU, WebKit shares no buffers with the GPU; without its
  // DMA-BUF renderer the UI process opens its EGL display (Mesa's software
  // driver and LLVM) only once the first web process has been started,
  // while that process loads, instead of before it in the web context. A
  // value the user set stays.
  if (config.acceleration == Acceleration::Cpu) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  GtkHost host(*this, std::move(config));
  return host.run();
}

namespace testing {

WebKitWebView* web_view(AppHandle& app, std::string_view label) {
  auto* host = dynamic_cast<GtkHost*>(&app);
  if (!host) return nullptr;
  auto* v = host->find_view(label);
  return v ? v->view : nullptr;
}

WebKitUserContentManager* content_manager(AppHandle& app, std::string_view label) {
  auto* host = dynamic_cast<GtkHost*>(&app);
  if (!host) return nullptr;
  auto* v = host->find_view(label);
  return v ? v->ucm : nullptr;
}

}  // namespace testing
}  // namespace ferngrove::shell
