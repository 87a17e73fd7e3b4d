#include "shell/window.h"

#include <fmt/format.h>
#include <functional>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <string>
#include <utility>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "deep_links.h"
#include "run_modes.h"
#include "shell/app_config.h"
#include "shell/assets.h"
#include "shell/events.h"
#include "shell/framework_commands.h"
#include "shell/gl_renderer.h"
#include "shell/gobject_ref.h"
#include "system/app_settings.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::app::shell {
namespace {

struct WindowState {
  const Invoker* invoke = nullptr;
  const AppContext* context = nullptr;
  const EventBus* events = nullptr;
  std::string label;
  std::string policy;             // sent with every HTML document
  WebKitWebView* view = nullptr;  // main thread only
  std::function<void()> after_first_paint;  // main thread only; emptied when it runs
};

GtkWindow* g_main_window = nullptr;    // main thread only
WebKitWebView* g_main_view = nullptr;  // main thread only
std::atomic<bool> g_loop_running{false};
std::atomic<bool> g_window_active{false};  // the main window has the input focus
std::function<void(GtkWindow*, bool)> g_on_forward;  // main thread only

void run_script(WindowState* state, const std::string& script) {
  if (!state->view) return;
  webkit_web_view_evaluate_javascript(state->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// Moves a piece of work onto the GUI thread; the web view is touched only there.
void on_main_thread(std::function<void()> work) {
  auto* box = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      box, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string event_script(std::string_view name, const Json& payload) {
  return "window.__bmEvent&&window.__bmEvent(" + system::json_text(Json(std::string(name))) + "," +
         system::json_text(payload) + ")";
}

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  ServedAsset served = serve_asset(*state->context->assets, webkit_uri_scheme_request_get_path(request));
  if (!served.asset) {
    GErrorRef error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "The page is missing."));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // The bytes are constant for the life of the process: the stream borrows them.
  auto stream = adopt_ref(g_memory_input_stream_new_from_data(
      served.asset->bytes.data(), static_cast<gssize>(served.asset->bytes.size()), nullptr));
  auto response =
      adopt_ref(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(served.asset->bytes.size())));
  std::string type(served.content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  if (served.asset->key.ends_with(".html")) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", state->policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean run_after_first_paint(gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  if (auto job = std::exchange(state->after_first_paint, nullptr)) job();
  return G_SOURCE_REMOVE;
}

// Below GTK's drawing priority, so the frame showing the loaded page comes first.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) g_idle_add_full(G_PRIORITY_LOW, run_after_first_paint, data, nullptr);
}

// Only the program's own pages count as local content.
bool shows_local_content(WindowState* state) {
  const char* uri = state->view ? webkit_web_view_get_uri(state->view) : nullptr;
  return uri && std::string_view(uri).starts_with(fmt::format("{}://", kAssetScheme));
}

// Every navigation passes the main window's check; a new window is never made.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view url = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    handle_new_window(url);
    webkit_policy_decision_ignore(decision);
  } else if (check_navigation(url)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// Page → desktop: {"id", "name", "args"} for a command.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  GText text(jsc_value_to_string(value));
  Json message = Json::parse(text_of(text), nullptr, false);
  if (!message.is_object()) return;
  if (message.contains("listen")) return;  // the page's event listeners need nothing here
  auto id = message.value("id", Json());
  auto name = message.value("name", Json());
  if (!id.is_number_integer() || !name.is_string()) return;
  Json args = message.value("args", Json::object());
  Reply reply = [state, id](CommandResult answer) {
    std::string script =
        "window.__bmReply&&window.__bmReply(" + system::json_text(id) + "," +
        (answer ? "true," + system::json_text(*answer) : "false," + system::json_text(Json(answer.error()))) + ")";
    on_main_thread([state, script = std::move(script)] { run_script(state, script); });
  };
  std::string command = name.get<std::string>();
  bool local = shows_local_content(state);
  if (is_framework_command(command)) {
    reply(run_framework_command(g_main_window, state->label, local, command, args, *state->context, *state->events));
    return;
  }
  // The program's commands answer its own pages only, never a page from elsewhere.
  if (!local) {
    reply(std::unexpected(fmt::format("{} not allowed from this page.", command)));
    return;
  }
  if (!(*state->invoke)(command, std::move(args), reply)) reply(std::unexpected(command_not_found(command)));
}

// Sized to the monitor it is on (or the primary one) less a margin, centred.
void place_and_show(GtkWindow* window) {
  std::optional<MonitorArea> area;
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  GdkMonitor* monitor = display && gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
  if (!monitor && display) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor) {
    GdkRectangle logical{};
    gdk_monitor_get_geometry(monitor, &logical);
    int scale = gdk_monitor_get_scale_factor(monitor);
    area = MonitorArea{logical.width * scale, logical.height * scale, static_cast<double>(scale)};
  }
  WindowSize size = main_window_size(area);
  gtk_window_resize(window, size.width, size.height);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_widget_show(GTK_WIDGET(window));
}

// The configured options that mean something to a GTK window.
void apply_window_config(GtkWindow* window, const WindowConfig& config, const AppContext& context) {
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry hints{};
  int mask = GDK_HINT_MIN_SIZE;
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  if (config.max_width && config.max_height) {
    hints.max_width = *config.max_width;
    hints.max_height = *config.max_height;
    mask |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_keep_below(window, config.always_on_bottom);
  gtk_window_set_accept_focus(window, config.focusable);
  if (config.x && config.y) gtk_window_move(window, *config.x, *config.y);
  if (config.maximized) gtk_window_maximize(window);
  if (config.fullscreen) gtk_window_fullscreen(window);
  auto icon = adopt_ref(gdk_pixbuf_new_from_data(context.default_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32,
                                                 32 * 4, nullptr, nullptr));
  gtk_window_set_icon(window, icon.get());
}

// The window is shown, but outside every screen, for runs that nobody watches.
void park_window_off_screen(GtkWindow* window) {
  gtk_window_set_accept_focus(window, FALSE);
  gtk_window_set_focus_on_map(window, FALSE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_move(window, -20000, -20000);
  gtk_widget_show(GTK_WIDGET(window));
}

gboolean quit_on_signal(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

bool theme_is_dark(ThemeChoice choice, bool desktop_dark) {
  return choice == ThemeChoice::dark || (choice == ThemeChoice::system && desktop_dark);
}

// The web view draws without GPU acceleration when the display's GL is software: there it
// only loads a GL driver into the web process and gains no speed.
void apply_acceleration_policy(WebKitSettings* settings) {
  auto renderer = probed_renderer(std::chrono::seconds(3));
  if (renderer && is_software_renderer(*renderer)) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    bm::system::log_line(
        "ui", fmt::format("web view draws without GPU acceleration: the display's GL renderer is {}", *renderer));
  } else {
    bm::system::log_line(
        "ui", fmt::format("web view keeps WebKit's acceleration policy: GL renderer {}", renderer.value_or("unknown")));
  }
}

// Whether the desktop gives the window a dark theme: its own dark preference or a dark
// theme, as GTK had them before the window set anything. Read from GTK's settings only:
// asking the desktop's settings store can start a message bus. Main thread only.
std::optional<bool> g_desktop_dark;
bool desktop_prefers_dark(GtkSettings* settings) {
  if (!g_desktop_dark) {
    gboolean prefer = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer, "gtk-theme-name", &name, nullptr);
    std::string theme = bm::system::to_lower_ascii(text_of(GText(name)));
    g_desktop_dark = prefer || theme.ends_with("-dark") || theme.ends_with(":dark");
  }
  return *g_desktop_dark;
}

// Main thread only: gives the window the saved theme and its background; gives the saved
// value as stored, or "system".
void show_theme(ThemeChoice choice) {
  GtkSettings* settings = gtk_settings_get_default();
  // Read before the first change, so it stays the desktop's own answer.
  bool desktop_dark = settings && desktop_prefers_dark(settings);
  if (settings)
    g_object_set(settings, "gtk-application-prefer-dark-theme", theme_is_dark(choice, desktop_dark) ? TRUE : FALSE,
                 nullptr);
  if (g_main_view) {
    auto rgba = theme_background(choice, desktop_dark);
    GdkRGBA colour{rgba[0] / 255.0, rgba[1] / 255.0, rgba[2] / 255.0, rgba[3] / 255.0};
    webkit_web_view_set_background_color(g_main_view, &colour);
  }
}

std::string show_saved_theme() {
  std::optional<std::string> saved = bm::system::load_settings(bm::system::data_dir()).appearance;
  show_theme(theme_choice(saved));
  return saved.value_or("system");
}

}  // namespace

ThemeChoice theme_choice(const std::optional<std::string>& saved) {
  if (saved == "dark") return ThemeChoice::dark;
  if (saved == "light") return ThemeChoice::light;
  return ThemeChoice::system;
}

std::array<std::uint8_t, 4> theme_background(ThemeChoice choice, bool desktop_dark) {
  return theme_is_dark(choice, desktop_dark) ? std::array<std::uint8_t, 4>{21, 22, 25, 255}
                                             : std::array<std::uint8_t, 4>{255, 255, 255, 255};
}

void apply_saved_theme() {
  (void)run_on_main_thread([] {
    if (!g_main_window) return;
    bm::system::log_line("ui", fmt::format("applied saved window theme {}", show_saved_theme()));
  });
}

void set_main_window_theme(ThemeChoice choice) {
  (void)run_on_main_thread([choice] {
    if (g_main_window) show_theme(choice);
  });
}

std::expected<Json, std::string> with_main_window(std::function<Json(GtkWindow*)> work) {
  struct Answer {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::expected<Json, std::string>> value;
  };
  auto answer = std::make_shared<Answer>();
  auto queued = run_on_main_thread([answer, work = std::move(work)] {
    std::expected<Json, std::string> value =
        g_main_window ? std::expected<Json, std::string>(work(g_main_window))
                      : std::unexpected(std::string("There is no main window."));
    std::lock_guard lock(answer->mutex);
    answer->value = std::move(value);
    answer->done.notify_all();
  });
  if (!queued) return std::unexpected(std::string("The window is not running."));
  std::unique_lock lock(answer->mutex);
  if (!answer->done.wait_for(lock, std::chrono::seconds(2), [&] { return answer->value.has_value(); }))
    return std::unexpected(std::string("The window did not answer in time."));
  return *answer->value;
}

bool main_window_in_use() { return g_loop_running && g_window_active; }

[[nodiscard]] std::expected<void, std::string> run_on_main_thread(std::function<void()> work) {
  if (!g_loop_running) return std::unexpected(std::string("the event loop is not running"));
  on_main_thread(std::move(work));
  return {};
}

void bring_main_window_forward() {
  on_main_thread([] {
    if (!g_main_window) return;
    gtk_window_deiconify(g_main_window);
    gtk_widget_show(GTK_WIDGET(g_main_window));
    gtk_window_present(g_main_window);
    if (g_on_forward) g_on_forward(g_main_window, true);
  });
}

int run_window(const Invoker& invoke, EventBus& events, const AppContext& context, const WindowConfig& main,
               WindowOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    g_printerr("brindlemor: no display to open the window on\n");
    return 1;
  }
  // Caught from here on: a quit asked for while the window is being made is still an
  // orderly end once the loop runs.
  g_unix_signal_add(SIGTERM, quit_on_signal, nullptr);
  g_unix_signal_add(SIGINT, quit_on_signal, nullptr);
  // From here on the loop below will run: work handed to the main thread waits for it.
  // Threads started before it (the hub watcher among them) must not see their work dropped,
  // and owning the context now keeps GLib from running their work on their own thread.
  g_main_context_acquire(g_main_context_default());
  g_loop_running = true;
  auto state = std::make_unique<WindowState>();
  state->invoke = &invoke;
  state->context = &context;
  state->events = &events;
  state->label = main.label;
  state->policy = content_security_policy(context.config, *context.assets);

  WebKitWebContext* web_context = webkit_web_context_get_default();
  const std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve_scheme, state.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  auto content_ref = adopt_ref(webkit_user_content_manager_new());
  WebKitUserContentManager* content = content_ref.get();
  g_signal_connect(content, "script-message-received::bm", G_CALLBACK(on_script_message), state.get());
  webkit_user_content_manager_register_script_message_handler(content, "bm");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  apply_window_config(GTK_WINDOW(window), main, context);
  bm::system::log_line("app", fmt::format("main window created (accept_first_mouse={})", main.accept_first_mouse));
  // Our own reference keeps the pointer valid after the user has closed the window.
  GObjectRef<GtkWidget> window_ref(GTK_WIDGET(g_object_ref(window)));
  bool destroyed = false;
  g_signal_connect(window, "notify::is-active", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer) {
                     bool active = gtk_window_is_active(GTK_WINDOW(object));
                     g_window_active = active;
                     if (active && g_on_forward) g_on_forward(GTK_WINDOW(object), false);
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer flag) {
                     *static_cast<bool*>(flag) = true;
                     gtk_main_quit();
                   }),
                   &destroyed);

  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  state->view = WEBKIT_WEB_VIEW(view);
  apply_acceleration_policy(webkit_web_view_get_settings(state->view));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  state->after_first_paint = std::move(options.after_first_paint);
  if (state->after_first_paint) {
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state.get());
    g_timeout_add_seconds(static_cast<guint>(kFirstPaintLimit.count()), run_after_first_paint, state.get());
  }
  // Tests read the page's console on standard output.
  if (const char* console = std::getenv("BM_WEBVIEW_CONSOLE"); console && std::string_view(console) == "1")
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(state->view), TRUE);
  gtk_container_add(GTK_CONTAINER(window), view);

  WindowState* raw = state.get();
  events.attach([raw](std::string_view name, const Json& payload) {
    on_main_thread([raw, script = event_script(name, payload)] { run_script(raw, script); });
  });

  g_main_view = state->view;
  // Once the loop runs, like a change of the setting later.
  on_main_thread([] { bm::system::log_line("ui", fmt::format("applied saved window theme {}", show_saved_theme())); });

  const std::string start = fmt::format("{}://localhost/{}", kAssetScheme, main.url);
  webkit_web_view_load_uri(state->view, start.c_str());
  gtk_widget_show_all(view);
  if (options.stay_hidden) {
    bm::system::log_line("app", "measuring: the window stays hidden and the app takes no Dock icon");
  } else if (std::getenv("BRINDLEMOR_NO_WINDOW")) {
    bm::system::log_line("app", "BRINDLEMOR_NO_WINDOW: the window stays off screen");
    park_window_off_screen(GTK_WINDOW(window));
  } else if (smoke_mode_arg()) {
    bm::system::log_line("app", "smoke: the window stays off screen and the app takes no Dock icon");
    park_window_off_screen(GTK_WINDOW(window));
  } else {
    place_and_show(GTK_WINDOW(window));
  }
  g_main_window = GTK_WINDOW(window);
  g_on_forward = std::move(options.on_forward);
  if (g_on_forward) g_on_forward(g_main_window, true);
  if (options.on_setup) options.on_setup();
  gtk_main();
  g_loop_running = false;
  g_on_forward = nullptr;
  g_main_context_release(g_main_context_default());
  g_main_window = nullptr;

  // Events may still be queued for the GUI thread; they must find no view.
  state->view = nullptr;
  g_main_view = nullptr;
  if (!destroyed) {
    // The loop has ended: destroying the window must not ask it to quit again.
    g_signal_handlers_disconnect_by_data(window, &destroyed);
    gtk_widget_destroy(window);
  }
  window_ref.reset();
  // Queued callbacks and the asset scheme may still hold it, so it is never freed; kept
  // where the leak checker sees it held, since a process may open the window more than once.
  static auto* retired = new std::vector<WindowState*>;
  retired->push_back(state.release());
  return 0;
}

// Test tooling behind the test loopback: a script in the main page, as a function body
// whose value (a promise is awaited) comes back as JSON text.
void evaluate_in_main_page(std::string script, std::function<void(std::expected<std::string, std::string>)> done) {
  auto job = std::make_shared<std::function<void(std::expected<std::string, std::string>)>>(std::move(done));
  auto queued = run_on_main_thread([script = std::move(script), job] {
    if (!g_main_view) {
      (*job)(std::unexpected("no window is shown"));
      return;
    }
    auto* box = new std::shared_ptr<std::function<void(std::expected<std::string, std::string>)>>(job);
    std::string body = "return (async () => { " + script + " })().then((v) => JSON.stringify(v === undefined ? null : v));";
    webkit_web_view_call_async_javascript_function(
        g_main_view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<std::function<void(std::expected<std::string, std::string>)>>> held(
              static_cast<std::shared_ptr<std::function<void(std::expected<std::string, std::string>)>>*>(data));
          GError* raw = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &raw);
          GErrorRef error(raw);
          if (!value) {
            (**held)(std::unexpected(error ? std::string(error->message) : std::string("the script failed")));
            return;
          }
          GText text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
          g_object_unref(value);
          (**held)(text ? std::expected<std::string, std::string>(text_of(text)) : std::string("null"));
        },
        box);
  });
  if (!queued) (*job)(std::unexpected(queued.error()));
}

}  // namespace bm::app::shell
