// What the window shows of sleeping sessions: the list of them and the screen each kept
// when it went to sleep, as styled lines.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"

namespace bm::agent {

// One run of text in one look; colours are palette indices ("0" to "15") or "#rrggbb".
struct ScreenSpan {
  std::string text;
  std::optional<std::string> fg, bg;
  bool bold = false, dim = false, italic = false, underline = false;
  bool operator==(const ScreenSpan&) const = default;
};
using ScreenLine = std::vector<ScreenSpan>;

// Screen text with SGR colour codes as lines of spans; other escape sequences are dropped.
std::vector<ScreenLine> parse_screen_text(std::string_view text);
// Lines as the window takes them: spans with `text` and only the looks that are set.
Json screen_lines_json(const std::vector<ScreenLine>& lines);

// The kept `screen.ansi` of the session; empty for a refused id or a missing file.
std::vector<ScreenLine> read_kept_screen(const std::filesystem::path& data, std::string_view id);

struct SleepingSession {
  std::string id, project, directory, kind, conversation, author;
  bool kept = false;
  bool desktop = false;
};
// The sleeping sessions of `sessions`, in listing order; with a project, only its own.
std::vector<SleepingSession> list_sleeping_sessions(const std::filesystem::path& data,
                                                    const std::optional<std::string>& project);
// The window's form, with an empty screen.
Json sleeping_session_json(const SleepingSession& session);

}  // namespace bm::agent
