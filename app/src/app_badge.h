// The count on the application's icon: the count last asked for and the count last
// shown (each behind its own lock, for the command's worker threads and the GUI thread),
// the window title that carries a count when the dock reads none, and whether the
// desktop's dock reads launcher counts at all.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace bm::app {

// What the shown count was before a new one was remembered.
struct BadgeBefore {
  enum class Kind : std::uint8_t { unchanged, was_empty, was };
  Kind kind = Kind::unchanged;
  std::uint64_t count = 0;  // with `was`
  bool operator==(const BadgeBefore&) const = default;
};

BadgeBefore remember_badge_count(std::uint64_t count);
// Takes back a count whose showing failed, only while the cache still holds it.
void revert_badge_cache(std::uint64_t count, BadgeBefore previous);
void forget_badge_cache();
std::optional<std::uint64_t> wanted_badge_count();
// A count was asked for that the icon does not show (yet).
bool badge_needs_resend();

// `title` without an earlier "(N) " or "(99+) " prefix, with the count's prefix when above 0.
std::string badge_window_title(std::string_view title, std::uint64_t count);

std::vector<std::string> desktop_name_tokens(std::string_view desktop_names);
// From XDG_CURRENT_DESKTOP and GNOME Shell's extension lists.
bool launcher_reads_counts(std::string_view desktop_names, const std::vector<std::string>& enabled,
                           const std::vector<std::string>& disabled);

// The Unity launcher entry "Update" signal for the application, from our launcher path,
// on the bus at the address (the session bus when empty).
[[nodiscard]] std::expected<void, std::string> send_launcher_count(std::string_view bus_address,
                                                                   std::string_view app_id, std::uint64_t count);

// The whole routine behind the window command: remembers the count and, when it is new,
// shows it on the dock or in the main window's title; failures are logged, never answered.
// Any thread but the GUI thread.
void set_app_badge_count(std::uint64_t count);

// Shows the count again, as at set-up, when the window comes forward or gains focus; on
// the GUI thread. `fresh` forgets what was shown first (a rebuilt or raised window).
void show_wanted_badge(GtkWindow* window, bool fresh);

}  // namespace bm::app
