#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "shell/dispatcher.h"

typedef struct _GtkWindow GtkWindow;

namespace bm::app::shell {

class EventBus;
struct AppContext;
struct WindowConfig;

// How long start-up work waits for the start page before it runs anyway.
inline constexpr std::chrono::seconds kFirstPaintLimit{3};

struct WindowOptions {
  bool stay_hidden = false;  // a measuring run never shows the window
  // Runs on the GUI thread once the main window exists.
  std::function<void()> on_setup;
  // Runs once on the GUI thread after the start page has loaded and the window has drawn
  // it, or kFirstPaintLimit after the loop started if it never loads: for start-up work
  // that can wait until the user sees the window.
  std::function<void()> after_first_paint;
  // Runs on the GUI thread when the main window was built and placed, brought forward
  // (raised) or gained the input focus (not raised).
  std::function<void(GtkWindow*, bool raised)> on_forward;
};

// Whether the main window exists and has the input focus; any thread.
bool main_window_in_use();

// Queues work on the GUI loop from any thread; fails once the loop no longer runs.
[[nodiscard]] std::expected<void, std::string> run_on_main_thread(std::function<void()> work);

// Unminimizes, shows and focuses the main window from any thread; nothing when there
// is no window.
void bring_main_window_forward();

// The window theme of the saved appearance: exactly "dark" or "light" (case matters);
// anything else, and no value, follows the desktop.
enum class ThemeChoice : std::uint8_t { light = 0, dark = 1, system = 2 };
ThemeChoice theme_choice(const std::optional<std::string>& saved);
// The colour behind the page, red, green, blue and alpha: dark for a dark theme (a
// followed desktop that is dark included), else white.
std::array<std::uint8_t, 4> theme_background(ThemeChoice choice, bool desktop_dark);

// Gives the main window the theme of the saved appearance and its background; any
// thread, nothing (and no log line) when no window loop runs.
void apply_saved_theme();

// Gives the main window a theme chosen by the page; any thread, nothing when no window
// loop runs.
void set_main_window_theme(ThemeChoice choice);

// Runs `work` with the main window on the GUI thread and gives its answer; fails with a
// sentence when no window loop runs, there is no main window, or the GUI thread does not
// get to it within two seconds. Never call it from the GUI thread.
std::expected<Json, std::string> with_main_window(std::function<Json(GtkWindow*)> work);

// Makes the main window from its configuration (hidden until it is placed: shown on
// screen, parked off screen, or left hidden in a measuring run), showing the embedded
// front end, and runs the GUI loop on the calling thread until the window closes or
// SIGTERM/SIGINT arrives. Gives the process exit status: 1 without a display.
int run_window(const Invoker& invoke, EventBus& events, const AppContext& context, const WindowConfig& main,
               WindowOptions options);

// Test tooling: runs `script` as a function body in the main window's page and gives its
// value as JSON text (a returned promise is awaited); any thread, `done` runs once.
void evaluate_in_main_page(std::string script, std::function<void(std::expected<std::string, std::string>)> done);

}  // namespace bm::app::shell
