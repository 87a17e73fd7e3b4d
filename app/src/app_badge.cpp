/*
 * Remembers the number to show on the application's icon and puts it on the dock or, when the dock
 * does not take it, in front of the window title. A new number goes through remember_badge_count,
 * which stores it as both wanted and shown, and then through show_on. When showing fails,
 * revert_badge_cache puts the shown value back, so that asking for the same number again is not
 * taken for a repeat. show_wanted_badge shows the wanted value again later, since a failure leaves
 * that one alone. The two values have separate locks, which are not held together.
 */
#include "app_badge.h"

#include <fmt/format.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "shell/window.h"
#include "system/log.h"

namespace bm::app {
namespace {

std::mutex g_wanted_lock;
// Stays set when showing fails, which is what lets show_wanted_badge try again. Empty until a
// count is first asked for.
std::optional<std::uint64_t> g_wanted;
std::mutex g_cache_lock;
// Set before the showing is tried, so for a moment it runs ahead of the icon. While it is empty
// any count is new, 0 included.
std::optional<std::uint64_t> g_cache;

constexpr std::string_view kUbuntuDock = "ubuntu-dock@ubuntu.com";
constexpr std::string_view kDockExtensions[] = {kUbuntuDock, "dash-to-dock@micxgx.gmail.com",
                                                "dash-to-panel@jderose9.github.com"};
constexpr const char* kLauncherPath = "/com/brindlemor/desktop/launcher";
constexpr const char* kAppId = "com.brindlemor.desktop";

void log(std::string_view line) { system::log_line("badge", line); }

bool holds(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

std::string trim_unicode_space(std::string_view text) {
  // ASCII blanks and the common multi-byte spaces (no-break, ideographic, line separators).
  auto strip = [](std::string_view& t, bool front) {
    static constexpr std::string_view kWide[] = {"\u00a0", "\u2028", "\u2029", "\u3000", "\u2003", "\u2002",
                                                 "\u2009", "\u200a", "\u202f", "\u205f", "\u1680", "\u0085"};
    for (bool again = true; again && !t.empty();) {
      again = false;
      unsigned char c = static_cast<unsigned char>(front ? t.front() : t.back());
      if (c == ' ' || (c >= '\t' && c <= '\r')) {
        front ? t.remove_prefix(1) : t.remove_suffix(1);
        again = true;
        continue;
      }
      // A wide space is several bytes long, so it is matched and removed as a whole sequence.
      // Cutting single bytes could leave half a character behind.
      for (std::string_view w : kWide) {
        if (front ? t.starts_with(w) : t.ends_with(w)) {
          front ? t.remove_prefix(w.size()) : t.remove_suffix(w.size());
          again = true;
          break;
        }
      }
    }
  };
  strip(text, true);
  strip(text, false);
  return std::string(text);
}

// The schema and the key are looked up first because GSettings ends the process when asked for
// either one that is not installed. A desktop without GNOME Shell gives an empty list instead.
std::vector<std::string> gnome_shell_list(const char* key) {
  std::vector<std::string> out;
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.shell", TRUE) : nullptr;
  if (!schema) return out;
  bool has = g_settings_schema_has_key(schema, key);
  g_settings_schema_unref(schema);
  if (!has) return out;
  GSettings* settings = g_settings_new("org.gnome.shell");
  gchar** values = g_settings_get_strv(settings, key);
  for (gchar** v = values; v && *v; ++v) out.emplace_back(*v);
  g_strfreev(values);
  g_object_unref(settings);
  return out;
}

// Decided the first time a count is shown; the desktop does not change under a process.
bool dock_reads_counts() {
  static const bool reads = [] {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return launcher_reads_counts(desktop ? desktop : "", gnome_shell_list("enabled-extensions"),
                                 gnome_shell_list("disabled-extensions"));
  }();
  return reads;
}

// Text for the log lines: 0 gives "off", 99 gives "99" and 100 gives "99+".
std::string badge_text(std::uint64_t count) {
  if (count == 0) return "off";
  return count > 99 ? "99+" : std::to_string(count);
}

// Shows the count on the dock or in the title; on the GUI thread.
std::expected<void, std::string> show_on(GtkWindow* window, std::uint64_t count) {
  // Stays false when the dock reads no counts or the signal fails; either way the title then
  // carries the count.
  bool sent = false;
  if (dock_reads_counts()) {
    auto signal = send_launcher_count("", kAppId, count);
    if (signal) sent = true;
    else log(fmt::format("app icon badge {} could not reach the launcher: {}", count, signal.error()));
  }
  const char* now = gtk_window_get_title(window);
  // After a successful signal the title is built with 0, which takes off a prefix left by an
  // earlier count, so the number is not shown twice.
  std::string title = badge_window_title(now ? now : "", sent ? 0 : count);
  gtk_window_set_title(window, title.c_str());
  // The title is read back because setting it reports no result; a difference is the one failure
  // this function returns.
  const char* set = gtk_window_get_title(window);
  if (!set || title != set) return std::unexpected(std::string("the window kept its title"));
  return {};
}

}  // namespace

// Returns what the caller must hand to revert_badge_cache if the showing fails. The inner block
// releases the first lock before the second is taken, so the order of the two locks cannot cause a
// deadlock.
BadgeBefore remember_badge_count(std::uint64_t count) {
  {
    std::lock_guard lock(g_wanted_lock);
    g_wanted = count;
  }
  std::lock_guard lock(g_cache_lock);
  // An empty optional equals no number, so a first count of 0 still passes as a change. The
  // default result has kind unchanged, which tells set_app_badge_count to stop.
  if (g_cache == count) return {};
  BadgeBefore before;
  if (g_cache) {
    before = {BadgeBefore::Kind::was, *g_cache};
    log(fmt::format("app icon badge {} -> {}", *g_cache, count));
  } else {
    before = {BadgeBefore::Kind::was_empty, 0};
    log(fmt::format("app icon badge set to {}", count));
  }
  g_cache = count;
  return before;
}

void revert_badge_cache(std::uint64_t count, BadgeBefore previous) {
  std::lock_guard lock(g_cache_lock);
  // Another thread may have remembered a newer count meanwhile. If 3 became 5, then 7, and the
  // showing of 5 fails, the cache holds 7 and stays so.
  if (g_cache != count || previous.kind == BadgeBefore::Kind::unchanged) return;
  bool empty = previous.kind == BadgeBefore::Kind::was_empty;
  g_cache = empty ? std::nullopt : std::optional<std::uint64_t>(previous.count);
  log(fmt::format("app icon badge cache reverted from {} to {}", count,
                  empty ? std::string("none") : std::to_string(previous.count)));
}

// Leaves the wanted count alone, so the next comparison finds a difference and the count is shown
// again.
void forget_badge_cache() {
  std::lock_guard lock(g_cache_lock);
  g_cache.reset();
}

std::optional<std::uint64_t> wanted_badge_count() {
  std::lock_guard lock(g_wanted_lock);
  return g_wanted;
}

bool badge_needs_resend() {
  // Copied out under its own lock before the cache lock is taken, which keeps the two from
  // nesting.
  std::optional<std::uint64_t> wanted = wanted_badge_count();
  if (!wanted) return false;
  std::lock_guard lock(g_cache_lock);
  // An empty cache differs from any wanted count, so a first showing that failed is reported here
  // as well.
  return g_cache != wanted;
}

// With 5, "(3) Inbox" becomes "(5) Inbox"; with 0, "(99+) Inbox" becomes "Inbox". A title such as
// "(draft) Inbox" keeps its start, because what stands between the parentheses must be digits,
// with plus signs allowed at the end.
std::string badge_window_title(std::string_view title, std::uint64_t count) {
  if (title.starts_with("(")) {
    std::string_view rest = title.substr(1);
    if (auto close = rest.find(") "); close != std::string_view::npos) {
      std::string_view inside = rest.substr(0, close);
      while (inside.ends_with('+')) inside.remove_suffix(1);
      if (std::all_of(inside.begin(), inside.end(), [](char c) { return c >= '0' && c <= '9'; }))
        title = rest.substr(close + 2);
    }
  }
  if (count == 0) return std::string(title);
  return fmt::format("({}) {}", count > 99 ? std::string("99+") : std::to_string(count), title);
}

// "ubuntu:GNOME" gives "ubuntu" and "gnome". A word is stored before the end is tested, so the
// result has at least one entry, and empty parts stay in as empty words.
std::vector<std::string> desktop_name_tokens(std::string_view names) {
  std::vector<std::string> out;
  for (;;) {
    std::size_t colon = names.find(':');
    std::string word = trim_unicode_space(names.substr(0, colon));
    // Changes ASCII letters alone; the bytes of longer UTF-8 characters lie outside A to Z and
    // pass through.
    for (char& c : word)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out.push_back(std::move(word));
    if (colon == std::string_view::npos) break;
    names.remove_prefix(colon + 1);
  }
  return out;
}

// The order of the tests matters for names that hold several desktops. "ubuntu:GNOME" is true
// while the Ubuntu dock is not disabled, whatever the enabled list says; once it is disabled, the
// GNOME test can still find another enabled dock extension.
bool launcher_reads_counts(std::string_view names, const std::vector<std::string>& enabled,
                           const std::vector<std::string>& disabled) {
  std::vector<std::string> words = desktop_name_tokens(names);
  auto any = [&](std::initializer_list<std::string_view> of) {
    return std::any_of(words.begin(), words.end(),
                       [&](const std::string& w) { return std::find(of.begin(), of.end(), w) != of.end(); });
  };
  if (any({"kde", "unity", "pantheon", "budgie", "budgie-desktop", "deepin", "dde"})) return true;
  if (any({"ubuntu"}) && !holds(disabled, kUbuntuDock)) return true;
  if (any({"gnome"})) {
    if (enabled.empty()) return false;
    return std::any_of(std::begin(kDockExtensions), std::end(kDockExtensions),
                       [&](std::string_view id) { return holds(enabled, id) && !holds(disabled, id); });
  }
  return false;
}

std::expected<void, std::string> send_launcher_count(std::string_view bus_address, std::string_view app_id,
                                                     std::uint64_t count) {
  GError* error = nullptr;
  // Both calls give a reference that this function owns and releases after the flush. The address
  // is copied into a string because GLib needs a terminating null, which a string_view does not
  // promise.
  GDBusConnection* bus =
      bus_address.empty()
          ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)
          : g_dbus_connection_new_for_address_sync(
                std::string(bus_address).c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
  if (!bus) {
    // The message belongs to the error, so it is copied before the error is freed.
    std::string why = error ? error->message : "no session bus";
    if (error) g_error_free(error);
    return std::unexpected(why);
  }
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(static_cast<std::int64_t>(count)));
  // A count of 0 is sent too, with visibility off, so that the launcher takes down the number it
  // showed before.
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
  std::string uri = fmt::format("application://{}.desktop", app_id);
  // Building the tuple uses up the builder, and the emit call takes over the floating variant, so
  // neither is freed here. The null destination makes it a broadcast.
  gboolean ok = g_dbus_connection_emit_signal(bus, nullptr, kLauncherPath, "com.canonical.Unity.LauncherEntry",
                                              "Update", g_variant_new("(sa{sv})", uri.c_str(), &props), &error);
  // Emitting only queues the message. The flush waits until it is written out, so a lost
  // connection is noticed here and the signal is not dropped with the last reference.
  if (ok) ok = g_dbus_connection_flush_sync(bus, nullptr, &error);
  g_object_unref(bus);
  if (!ok) {
    std::string why = error ? error->message : "the bus refused the signal";
    if (error) g_error_free(error);
    return std::unexpected(why);
  }
  return {};
}

void set_app_badge_count(std::uint64_t count) {
  BadgeBefore before = remember_badge_count(count);
  if (before.kind == BadgeBefore::Kind::unchanged) return;
  // The result has three cases: no value when there is no main window, a JSON null when the count
  // was shown, and a string with the reason when it was not.
  auto shown = shell::with_main_window([count](GtkWindow* window) -> Json {
    auto done = show_on(window, count);
    return done ? Json(nullptr) : Json(done.error());
  });
  if (!shown) {
    // Without this the same count asked for again would be unchanged and return early, and would
    // not reach the icon.
    revert_badge_cache(count, before);
    log("app icon badge skipped: no main window; cache reverted");
  } else if (shown->is_string()) {
    log(fmt::format("app icon badge {} could not be shown on {}: {}; cache reverted", count, "linux",
                    shown->get<std::string>()));
    revert_badge_cache(count, before);
  } else {
    log(fmt::format("app icon badge now {}", badge_text(count)));
  }
}

void show_wanted_badge(GtkWindow* window, bool fresh) {
  std::optional<std::uint64_t> wanted = wanted_badge_count();
  if (!wanted) return;
  // Emptying the cache skips the comparison, as a rebuilt window may have lost its title prefix
  // even though the count is the same.
  if (fresh) forget_badge_cache();
  else if (!badge_needs_resend()) return;
  BadgeBefore before = remember_badge_count(*wanted);
  if (auto shown = show_on(window, *wanted); !shown) {
    log(fmt::format("app icon badge {} could not be shown on {}: {}; cache reverted", *wanted, "linux", shown.error()));
    // After a fresh start the earlier state was empty, so the cache is emptied again and the next
    // call finds the count still to be sent.
    revert_badge_cache(*wanted, before);
  } else {
    log(fmt::format("app icon badge now {}", badge_text(*wanted)));
  }
}

}  // namespace bm::app
