/*
 * Answers the page's "plugin:" commands from one fixed table of handlers. run_framework_command
 * checks the permission, finds the handler, packs its inputs into a Call and runs it on the spot,
 * so a handler can rely on a non-null window and on args being an object. Window handlers read or
 * change the GTK window directly, while emitting goes through the EventBus. Refusals come back as
 * an error sentence instead of a value.
 */
#include "shell/framework_commands.h"

#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <map>

#include "shell/app_config.h"
#include "shell/events.h"
#include "shell/permissions.h"

namespace bm::app::shell {
namespace {

// Holds a pointer and references only, so it is good for one handler call; work put off until
// later would need its own copies.
struct Call {
  GtkWindow* window;
  const Json& args;
  const AppContext& context;
  const EventBus& events;
};
using Body = std::function<CommandResult(const Call&)>;

// A window not yet realized has no GdkWindow. It reports no flags, so minimized and fullscreen
// both read as false.
GdkWindowState window_state(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
}

// Sizes go to the page in physical pixels, as the page's window layer expects.
Json physical_size(GtkWindow* window, int width, int height) {
  // GTK measures in logical pixels: 800 by 600 at scale factor 2 goes out as 1600 by 1200.
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  return Json{{"width", width * scale}, {"height", height * scale}};
}

// A missing or non-string name becomes an empty one, which emit_event refuses.
std::string event_name(const Json& args) {
  auto event = args.find("event");
  return event != args.end() && event->is_string() ? event->get<std::string>() : std::string();
}

CommandResult emit_event(const Call& c) {
  auto name = event_name(c.args);
  if (name.empty()) return std::unexpected(std::string("The event needs a name."));
  // A missing payload is sent as null. The sinks are called on this thread before the command
  // returns.
  c.events.emit(name, c.args.value("payload", Json()));
  return Json();
}

// The table is built on the first call and only read afterwards. std::less<> allows a lookup by
// string_view without building a string.
const std::map<std::string, Body, std::less<>>& bodies() {
  static const std::map<std::string, Body, std::less<>> table{
      {"plugin:app|name", [](const Call& c) -> CommandResult { return Json(c.context.package.name); }},
      {"plugin:app|version", [](const Call& c) -> CommandResult { return Json(c.context.config.version); }},
      {"plugin:app|identifier", [](const Call& c) -> CommandResult { return Json(c.context.config.identifier); }},
      // Every event reaches the page already; listening only hands out an id.
      {"plugin:event|listen",
       [](const Call&) -> CommandResult {
         // Shared by all calls, so ids run 1, 2, 3 and so on. Nothing is stored under them, which
         // is why unlisten has nothing to undo.
         static std::atomic<long long> next{1};
         return Json(next++);
       }},
      {"plugin:event|unlisten", [](const Call&) -> CommandResult { return Json(); }},
      // With one window, an event sent to a target reaches the same page as any other.
      {"plugin:event|emit", emit_event},
      {"plugin:event|emit_to", emit_event},
      {"plugin:window|close",
       [](const Call& c) -> CommandResult {
         // Acts like the window's close button, so a delete-event handler can still keep the
         // window open.
         gtk_window_close(c.window);
         return Json();
       }},
      {"plugin:window|minimize",
       [](const Call& c) -> CommandResult {
         gtk_window_iconify(c.window);
         return Json();
       }},
      {"plugin:window|toggle_maximize",
       [](const Call& c) -> CommandResult {
         gtk_window_is_maximized(c.window) ? gtk_window_unmaximize(c.window) : gtk_window_maximize(c.window);
         return Json();
       }},
      {"plugin:window|internal_toggle_maximize",
       [](const Call& c) -> CommandResult {
         // Unlike toggle_maximize, this leaves a window of fixed size as it is and still reports
         // success.
         if (!gtk_window_get_resizable(c.window)) return Json();
         gtk_window_is_maximized(c.window) ? gtk_window_unmaximize(c.window) : gtk_window_maximize(c.window);
         return Json();
       }},
      // A drag region was pressed: the window follows the pointer from where it is.
      {"plugin:window|start_dragging",
       [](const Call& c) -> CommandResult {
         GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(c.window));
         // Each step can come out null, and the null is carried down to the one check below.
         GdkSeat* seat = gdk ? gdk_display_get_default_seat(gdk_window_get_display(gdk)) : nullptr;
         GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
         if (!pointer) return std::unexpected(std::string("There is no pointer to drag the window with."));
         int x = 0, y = 0;
         gdk_device_get_position(pointer, nullptr, &x, &y);
         // GTK wants the button and root coordinates of the press. No GTK event is at hand here,
         // so button 1 and the pointer's present position are used.
         gtk_window_begin_move_drag(c.window, 1, x, y, GDK_CURRENT_TIME);
         return Json();
       }},
      {"plugin:window|title", [](const Call& c) -> CommandResult {
         const char* title = gtk_window_get_title(c.window);
         // An untitled window has a null title, which is sent as an empty string.
         return Json(title ? title : "");
       }},
      {"plugin:window|is_visible",
       [](const Call& c) -> CommandResult { return Json(bool(gtk_widget_get_visible(GTK_WIDGET(c.window)))); }},
      {"plugin:window|is_maximized",
       [](const Call& c) -> CommandResult { return Json(bool(gtk_window_is_maximized(c.window))); }},
      {"plugin:window|is_minimized",
       [](const Call& c) -> CommandResult { return Json((window_state(c.window) & GDK_WINDOW_STATE_ICONIFIED) != 0); }},
      {"plugin:window|is_fullscreen",
       [](const Call& c) -> CommandResult {
         return Json((window_state(c.window) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
       }},
      {"plugin:window|is_focused",
       [](const Call& c) -> CommandResult { return Json(bool(gtk_window_is_active(c.window))); }},
      {"plugin:window|is_resizable",
       [](const Call& c) -> CommandResult { return Json(bool(gtk_window_get_resizable(c.window))); }},
      {"plugin:window|is_decorated",
       [](const Call& c) -> CommandResult { return Json(bool(gtk_window_get_decorated(c.window))); }},
      {"plugin:window|is_closable",
       [](const Call& c) -> CommandResult { return Json(bool(gtk_window_get_deletable(c.window))); }},
      {"plugin:window|scale_factor",
       [](const Call& c) -> CommandResult { return Json(gtk_widget_get_scale_factor(GTK_WIDGET(c.window))); }},
      {"plugin:window|inner_size",
       [](const Call& c) -> CommandResult {
         int width = 0, height = 0;
         gtk_window_get_size(c.window, &width, &height);
         return physical_size(c.window, width, height);
       }},
      {"plugin:window|outer_size",
       [](const Call& c) -> CommandResult {
         GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(c.window));
         int width = 0, height = 0;
         gtk_window_get_size(c.window, &width, &height);
         // Before the window is realized there is no frame to measure, and the outer size equals
         // the inner one.
         if (gdk) {
           GdkRectangle frame{};
           gdk_window_get_frame_extents(gdk, &frame);
           // The larger value wins: content of 800 by 600 in a frame of 810 by 640 gives 810 by
           // 640.
           width = std::max(width, frame.width);
           height = std::max(height, frame.height);
         }
         return physical_size(c.window, width, height);
       }},
  };
  return table;
}

}  // namespace

CommandResult run_framework_command(GtkWindow* window, std::string_view label, bool local, std::string_view key,
                                    const Json& args, const AppContext& context, const EventBus& events) {
  // Without a permission table nothing is granted.
  if (!context.permissions) return std::unexpected(fmt::format("{} not allowed.", key));
  if (auto allowed = context.permissions->check(key, label, local); !allowed) return std::unexpected(allowed.error());
  auto body = bodies().find(key);
  // A null window is refused here because the handlers use it unchecked.
  if (body == bodies().end() || !window)
    return std::unexpected(fmt::format("{} is not served by this program's window.", key));
  // Anything but an object is replaced by an empty one, since value() in emit_event throws on
  // other types.
  return body->second(Call{window, args.is_object() ? args : Json::object(), context, events});
}

}  // namespace bm::app::shell
