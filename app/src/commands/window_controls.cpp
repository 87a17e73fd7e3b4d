#include "commands/window_controls.h"

#include <gtk/gtk.h>
#include <string>

#include "app_badge.h"
#include "shell/args.h"
#include "shell/window.h"

namespace bm::app::commands {
namespace {

shell::CommandResult set_window_theme(const Json& args) {
  auto theme = args.find("theme");
  shell::ThemeChoice choice = shell::ThemeChoice::system;
  if (theme != args.end() && theme->is_string()) {
    // Anything but the two names follows the desktop, as the saved appearance does.
    choice = shell::theme_choice(theme->get<std::string>());
  } else if (theme != args.end() && !theme->is_null()) {
    return std::unexpected(std::string("The theme is \"light\", \"dark\" or none."));
  }
  shell::set_main_window_theme(choice);
  return Json(nullptr);
}

// The count is shown, or its failure logged, before the answer; the page ignores failures.
shell::CommandResult set_app_badge(const Json& args) {
  auto count = args.find("count");
  if (count == args.end() || !count->is_number_integer() || count->get<std::int64_t>() < 0)
    return std::unexpected(std::string("The badge count is a whole number of 0 or more."));
  set_app_badge_count(count->get<std::uint64_t>());
  return Json(nullptr);
}

const shell::CommandRow kRows[] = {
    {"set_app_badge", "count", set_app_badge},
    {"set_window_theme", "theme", set_window_theme},
    {"window_is_maximized", "",
     [](const Json&) { return shell::with_main_window([](GtkWindow* w) { return Json(bool(gtk_window_is_maximized(w))); }); }},
    {"window_minimize", "",
     [](const Json&) {
       return shell::with_main_window([](GtkWindow* w) {
         gtk_window_iconify(w);
         return Json(nullptr);
       });
     }},
    // Answers the state the window was asked to take: GTK changes it asynchronously.
    {"window_toggle_maximize", "",
     [](const Json&) {
       return shell::with_main_window([](GtkWindow* w) {
         bool maximize = !gtk_window_is_maximized(w);
         maximize ? gtk_window_maximize(w) : gtk_window_unmaximize(w);
         return Json(maximize);
       });
     }},
    {"window_close", "",
     [](const Json&) {
       return shell::with_main_window([](GtkWindow* w) {
         gtk_window_close(w);
         return Json(nullptr);
       });
     }},
};

}  // namespace

std::span<const shell::CommandRow> window_controls_commands() { return kRows; }

}  // namespace bm::app::commands
