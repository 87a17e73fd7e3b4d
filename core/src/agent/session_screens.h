// Watches of sessions' terminal screens, one per session and shared process-wide: a
// connection to the session's terminal host, a reader thread feeding a local screen
// model, and what the asking flow reads off it. The window's terminal views put their
// own entries here, marked with their attach token, so one connection serves both.
#pragma once
#include <chrono>
#include <expected>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/screen_model.h"
#include "agent/screen_question.h"
#include "agent/terminal_client.h"

namespace bm::agent {

// The screen a reader thread keeps up to date; every member behind `mutex`.
struct ScreenWatch {
  ScreenWatch(std::uint16_t cols, std::uint16_t rows) : screen(cols, rows) {}
  mutable std::mutex mutex;
  Screen screen;
  std::optional<std::chrono::steady_clock::time_point> last_output;
  bool ended = false;
  // The reader's part: output goes into the screen; an exit or a lost connection ends it.
  void take(const TerminalEvent& event);
};

struct SessionWatch {
  std::shared_ptr<ScreenWatch> watch;
  std::shared_ptr<SessionTerminal> connection;
};

// The session's live watch, started (and its first quiet screen awaited, at most 1.5 s)
// when it has none; none for a refused id, a host that is gone or a failed connection.
std::optional<SessionWatch> watch_session_screen(const std::filesystem::path& data, std::string_view id);
// The question the screen of an asking session shows, once the screen has settled.
std::optional<ScreenQuestion> current_question(const std::filesystem::path& data, std::string_view id);
// The same whatever the session's activity says (a folder-trust menu comes before any hook).
std::optional<ScreenQuestion> screen_question(const std::filesystem::path& data, std::string_view id);
// The question in the watch's screen as its prompt reader sees it.
std::optional<ScreenPrompt> watched_prompt(const ScreenWatch& watch);
// The screen's last n lines, from the watch, a cached copy still good, or the host.
std::optional<std::vector<std::string>> session_screen_lines(const std::filesystem::path& data, std::string_view id,
                                                             std::size_t n);
// The connection of the session's watch while it has not ended.
std::shared_ptr<SessionTerminal> session_connection(std::string_view id);
// The session ended or went to sleep: its watch and cached lines go.
void forget_session_screen(std::string_view id);
void resize_session_screen(std::string_view id, std::uint16_t cols, std::uint16_t rows);
// Removes the entry only while it carries this attach token.
void release_session_screen(std::string_view id, std::string_view token);
// A window view's own watch, replacing any entry the session had.
void adopt_session_screen(std::string_view id, std::string token, SessionWatch watch);
// The same for a watch `connect` makes, connected and entered under one hold of the
// registry: a question reader connecting in between would take the host's one viewer
// place from the view's new connection.
std::expected<void, std::string> adopt_session_screen(std::string_view id, std::string token,
                                                      const std::function<std::expected<SessionWatch, std::string>()>& connect);
// Whether a window view holds the session's entry.
bool session_screen_attached(std::string_view id);
// Drops cached lines and token-less watches of hosts that are gone; the count removed.
std::size_t evict_screen_watches(const std::filesystem::path& data);

// Token-less watches of sessions not among the ids go (all of them for no ids).
void forget_unlisted_screens(const std::vector<std::string>& listed);
// Token-less watches of these sessions go, so their next question is read afresh.
void forget_question_watches(const std::vector<std::string>& ids);

// Typing into a session is exclusive: false when an answer is being typed already.
bool begin_typing(std::string_view id);
void end_typing(std::string_view id);

// How long a new watch waits for its first quiet screen: the screen counts as quiet
// `quiet` after the last output, and the wait ends at `limit` whatever comes.
void set_screen_wait_for_testing(std::chrono::milliseconds quiet, std::chrono::milliseconds limit);

}  // namespace bm::agent
