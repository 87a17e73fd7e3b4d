/*
 * Turns a failed command into usage events, leaving out outcomes that belong to normal use and
 * repeats of the same failure. report_event runs the path: the test for expected outcomes, the
 * choice of a class, the repeat table, then one event for the class and one for a name that also
 * carries the command. The repeat table is shared by the whole process under one mutex. Its key
 * holds the class but not the wording, so two different messages of one class from one command
 * count as repeats.
 */
#include "reliability/failure_reporting.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include "reliability/supervision_texts.h"
#include "reliability/reporting.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::reliability {

namespace {

constexpr std::size_t kRepeatCapacity = 256;
constexpr auto kRepeatWindow = std::chrono::seconds(600);

using RepeatKey = std::tuple<std::string, std::string, std::string>;  // data folder, command, class

// The time is that of the failure last let through, not of the latest repeat, so steady repeats do
// not extend the window. The count is the number held back since then.
struct RepeatEntry {
  MonotonicTime at;
  std::uint32_t count = 0;
};

// Protects g_repeats. let_through and clear_repeat_table take it; evict_for_new_key relies on its
// caller holding it and must not lock it again, as a std::mutex is not recursive.
std::mutex g_repeat_mutex;
std::map<RepeatKey, RepeatEntry> g_repeats;

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view part) { return text.find(part) != text.npos; });
}

bool one_of(std::string_view text, std::initializer_list<std::string_view> options) {
  return std::find(options.begin(), options.end(), text) != options.end();
}

// Whole seconds from `from` to `to`; a time before `from` counts as inside the window.
bool within_window(MonotonicTime from, MonotonicTime to) {
  // The cast cuts to whole seconds, so 599.9 s is still inside the window and 600 s is outside.
  return to < from || std::chrono::duration_cast<std::chrono::seconds>(to - from) < kRepeatWindow;
}

void log_suppressed(const RepeatKey& key, std::uint32_t count) {
  system::log_line("reporting", fmt::format("suppressed {} repeat(s) of {} from command {} within the 10-minute window",
                                            count, std::get<2>(key), std::get<1>(key)));
}

// Makes room for one more key in a full table: first the entries past their window,
// then the oldest ones.
void evict_for_new_key(MonotonicTime at) {
  // Expired entries are swept only when the table is full; below that they stay until their own
  // key comes up again.
  if (g_repeats.size() < kRepeatCapacity) return;
  for (auto it = g_repeats.begin(); it != g_repeats.end();) {
    if (!within_window(it->second.at, at)) {
      if (it->second.count > 0) log_suppressed(it->first, it->second.count);
      // The erased iterator is no longer valid, so the loop goes on from the one erase returns.
      it = g_repeats.erase(it);
    } else {
      ++it;
    }
  }
  // Reached with a full table only when the sweep found nothing expired. The key removed here
  // loses its window, so its next failure is counted again.
  while (g_repeats.size() >= kRepeatCapacity) {
    auto oldest = std::min_element(g_repeats.begin(), g_repeats.end(),
                                   [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
    if (oldest->second.count > 0) log_suppressed(oldest->first, oldest->second.count);
    g_repeats.erase(oldest);
  }
}

// True when the failure may go on to be counted.
bool let_through(const RepeatKey& key, MonotonicTime at) {
  std::lock_guard lock(g_repeat_mutex);
  auto it = g_repeats.find(key);
  if (it != g_repeats.end()) {
    auto& entry = it->second;
    if (within_window(entry.at, at)) {
      // Stops at the largest value: wrapping to 0 would lose the total and log the first-repeat
      // line a second time.
      if (entry.count < std::numeric_limits<std::uint32_t>::max()) ++entry.count;
      // Only the first repeat is logged as it happens. Four failures inside one window are counted
      // once, log this line at the second, and later yield a line saying 3 were suppressed, when
      // the key returns after the window or is evicted.
      if (entry.count == 1)
        system::log_line("reporting", fmt::format("repeat of {} from command {} not counted again for 10 minutes",
                                                  std::get<2>(key), std::get<1>(key)));
      return false;
    }
    if (entry.count > 0) log_suppressed(key, entry.count);
    // A new window starts with this failure, which is itself counted and so not part of the
    // repeats.
    entry = {at, 0};
    return true;
  }
  evict_for_new_key(at);
  g_repeats.emplace(key, RepeatEntry{at, 0});
  return true;
}

std::string loggable(std::string_view failure) {
  std::string text(failure);
  // Line breaks become spaces so that one failure stays on one log line.
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  std::string trimmed(system::trim(text));
  if (system::utf8_char_count(trimmed) > 160) return std::string(system::utf8_first_chars(trimmed, 160)) + "...";
  return trimmed;
}

// Takes the trimmed failure twice, lowered and as written: a comparison with the lowered text
// ignores case, one with the original does not. A command without a rule gets false, so its
// failure is reported.
bool command_expects(std::string_view command, std::string_view lower, std::string_view text) {
  if (one_of(command, {"bots", "prds", "workflows", "bot_guests", "file_search", "folder_name", "bot_activity",
                       "changes_list", "workflow_runs", "channel_thread", "message_targets", "sidebar_folders",
                       "past_conversations", "project_menu_state"}))
    return is_missing_project_message(lower, text);
  if (one_of(command, {"read_prd", "delete_prd"}))
    return lower == "prd document not found." || text == "PRD 문서를 찾을 수 없습니다.";
  if (one_of(command, {"file_open", "file_save", "file_image", "video_clip", "file_trash", "file_create", "file_rename",
                       "file_copy_in", "paused_agent", "folder_create", "file_write_in", "file_duplicate"}))
    return one_of(lower, {"large", "exists", "binary", "missing", "changed"});
  if (one_of(command, {"vault_form", "vault_save", "vault_items", "vault_delete", "vault_reveal", "vault_password_set",
                       "info_open_document"}))
    return lower == "locked" || lower == "the 'info' tab is locked.";
  if (command == "reveal_path") return lower == "path not found.";
  // Only the start is compared, so the name that follows may be anything.
  if (command == "data_rows") return lower.starts_with("no table or view named");
  if (command == "blank_screen") return looks_not_found(lower);
  if (one_of(command, {"end_session", "wake_session", "sleep_session", "memory_sleep_session"}))
    return looks_not_found(lower) ||
           contains_any(lower, {"already ended", "not asleep", "can be put to sleep", "conversation is not known",
                                "already has an active session", "old mac app put this session to sleep"}) ||
           contains_any(text, {"이미 끝난 세션", "잠든 세션이 아닙니다", "재울 수 있습니다", "대화를 알 수 없어",
                               "이미 실행 중인 세션이 있습니다", "이전 Mac 앱이 재운 세션"});
  if (command == "rename_channel")
    return text == "Invalid channel name." || text == "A channel with this name already exists.";
  if (command == "rename_project")
    return one_of(text, {"Enter a project name.", "A project name must be 100 characters or fewer.",
                         "A project name cannot contain line breaks or control characters.", "프로젝트 이름을 입력하세요.",
                         "프로젝트 이름은 100자 이하로 입력하세요.",
                         "프로젝트 이름에 줄바꿈이나 제어 문자를 넣을 수 없습니다."});
  if (command == "sidebar_folder_create" || command == "sidebar_folder_rename")
    return text == "Enter a folder name." || text == "폴더 이름을 적어 주세요.";
  return false;
}

}  // namespace

bool is_expected_outcome(std::string_view command, std::string_view failure) {
  std::string_view cmd = system::trim(command);
  std::string_view text = system::trim(failure);
  std::string lower = system::to_lower(text);
  // Final dots are dropped, so "Canceled." and "cancelled..." both match. The single word must be
  // the whole message, while the longer phrases below may stand anywhere in it.
  std::string_view bare = lower;
  while (bare.ends_with('.')) bare.remove_suffix(1);
  if (bare == "canceled" || bare == "cancelled") return true;
  if (contains_any(lower, {"user cancelled", "user canceled", "cancelled by user", "canceled by user",
                           "authentication was cancelled", "authentication was canceled", "operation cancelled",
                           "operation canceled"}))
    return true;
  return command_expects(cmd, lower, text);
}

// The first match wins, so the order decides: "connection denied" is error.permission although it
// also names a connection. A text that matches nothing is error.operation.
std::string classify_failure(std::string_view failure) {
  std::string lower = system::to_lower(failure);
  if (contains_any(lower, {"permission", "denied"})) return "error.permission";
  if (contains_any(lower, {"network", "connection", "timed out"})) return "error.network";
  if (looks_not_found(lower)) return "error.not_found";
  return "error.operation";
}

// Joins class, infix and a cleaned source: "error.network", ".cmd." and "File Open" give
// "error.network.cmd.file_open". A class outside the four known ones gives no name.
std::optional<std::string> breakdown_name(std::string_view failure_class, std::string_view infix,
                                          std::string_view source) {
  if (!one_of(failure_class, {"error.permission", "error.network", "error.not_found", "error.operation"}))
    return std::nullopt;
  std::string name = fmt::format("{}{}", failure_class, infix);
  // Marks where the source's part begins. The limit of 64 is for the whole name:
  // "error.permission.cmd." takes 21 characters and leaves 43.
  std::size_t start = name.size();
  std::string_view rest = system::trim(source);
  // Walk whole characters so that a non-ASCII one becomes a single "_".
  for (std::size_t at = 0; at < rest.size() && name.size() < 64;) {
    unsigned char c = static_cast<unsigned char>(rest[at]);
    // The lead byte tells the length: 0xED opens a three-byte character, so the walk moves on by
    // 3. A stray continuation byte counts as 1, and a character cut off at the end just ends the
    // loop.
    std::size_t width = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    char out = '_';
    if (c < 0x80) {
      char lowered = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
      if ((lowered >= 'a' && lowered <= 'z') || (lowered >= '0' && lowered <= '9') || lowered == '_') out = lowered;
    }
    name.push_back(out);
    at += width;
  }
  std::string_view appended = std::string_view(name).substr(start);
  // Also true when the source was empty. A source of two Korean characters gives "__", which says
  // nothing, so "unknown" takes its place.
  if (appended.find_first_not_of('_') == std::string_view::npos) name = name.substr(0, start) + "unknown";
  return name;
}

std::optional<std::string> report_event(const std::filesystem::path& data, std::string_view command,
                                        std::string_view failure, MonotonicTime at) {
  // Comes before the repeat table, so an expected outcome neither takes up an entry nor opens a
  // window.
  if (is_expected_outcome(command, failure)) return std::nullopt;
  std::string failure_class = classify_failure(failure);
  std::string cmd(system::trim(command));
  if (cmd.empty()) cmd = "unknown";
  // Commands that agree in their first 64 characters share one entry.
  RepeatKey key{data.string(), std::string(system::utf8_first_chars(cmd, 64)), failure_class};
  if (!let_through(key, at)) return std::nullopt;
  if (!record_usage_event(data, failure_class, 1)) return std::nullopt;
  system::log_line("reporting", fmt::format("recorded {} from command {}: {}", failure_class, cmd, loggable(failure)));
  // The breakdown is an extra: the class is returned even when this second event is not recorded.
  if (auto name = breakdown_name(failure_class, ".cmd.", cmd); name && record_usage_event(data, *name, 1))
    system::log_line("reporting", fmt::format("recorded breakdown {}", *name));
  return failure_class;
}

std::optional<std::string> report_event_now(const std::filesystem::path& data, std::string_view command,
                                            std::string_view failure) {
  // The steady clock keeps a change of the wall clock from stretching or ending a window.
  return report_event(data, command, failure, std::chrono::steady_clock::now());
}

void clear_repeat_table() {
  // Suppressed totals not yet logged are dropped without a line.
  std::lock_guard lock(g_repeat_mutex);
  g_repeats.clear();
}

}  // namespace bm::reliability
