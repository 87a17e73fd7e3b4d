/*
 * Turns text typed by the user into a board issue and a queued mission that waits instead of
 * starting. queue_request_mission runs the steps: it takes out the goal marker, settles engine and
 * effort, creates the issue, creates the mission from it, and saves the mission with its hold.
 * Empty text is refused before the issue or mission is created, and later failures come back as
 * the error text of the step that failed. The engine passes through the usage-limit fallback
 * whether it was asked for or routed.
 */
#include "mission/board/typed_request.h"

#include <fmt/format.h>

#include <optional>
#include <sstream>

#include "agent/engine.h"
#include "agent/engine_fallback.h"
#include "hub/issue_store.h"
#include "hub/mission_save.h"
#include "hub/wait_reason.h"
#include "mission/board/task_routing.h"
#include "mission/launch/create_mission.h"
#include "reliability/fallback_event.h"
#include "reliability/reporting.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;

// Bytes of multi-byte UTF-8 characters are all 0x80 or above, so testing byte by byte can't split
// a Korean word. Callers cast to unsigned char first.
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  for (char c : text) {
    if (is_space(static_cast<unsigned char>(c))) {
      if (!current.empty()) words.push_back(std::move(current));
      // A moved-from string has unspecified content, so it is cleared before the next word is
      // collected.
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// The emptiness test stands in for "not the first word", which works because words_of never yields
// an empty word.
std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// The result is a view into the caller's text, so that text must outlive it.
std::string_view trim_end(std::string_view text) {
  while (!text.empty() && is_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}
std::string_view trim_start(std::string_view text) {
  while (!text.empty() && is_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  return text;
}

// Strips blanks and the separators , - : ; · from the end, again and again.
std::string_view strip_title_end(std::string_view text) {
  // Blanks and separators can alternate, so passes repeat until one removes nothing: "Fix login -
  // ·" loses the dot, then the blank and hyphen, then the last blank, and ends as "Fix login".
  for (;;) {
    std::size_t before = text.size();
    text = trim_end(text);
    // The middle dot takes more than one byte in UTF-8, so it is removed as a whole here and can't
    // join the single-byte set below.
    if (text.ends_with("·")) text.remove_suffix(std::string_view("·").size());
    while (!text.empty() && std::string_view(",-:;").find(text.back()) != std::string_view::npos) text.remove_suffix(1);
    if (text.size() == before) return text;
  }
}

}  // namespace

void report_fallback_event(const fs::path& data, std::string_view from, std::string_view to) {
  std::optional<std::string> name = reliability::fallback_event_name(from, to);
  if (!name) {
    system::log_line("reporting", "dropped a fallback event: engines unknown or the same");
    return;
  }
  if (reliability::record_usage_event(data, *name, 1))
    system::log_line("reporting", fmt::format("recorded {}", *name));
  else
    system::log_line("reporting", fmt::format("{} not recorded: no diagnostics consent", *name));
}

// In the result, `replaced` names the engine that was given up and is empty when the given engine
// stays.
EngineFallback apply_engine_fallback(const fs::path& hub_folder, std::string_view engine) {
  fs::path data = hub_data_folder(hub_folder);
  agent::FallbackResult result = agent::fallback_engine(engine, data, agent::agent_search_path());
  if (result.replaced) report_fallback_event(data, *result.replaced, result.engine);
  return {result.engine, result.replaced};
}

// A marker at either end is cut off with the line breaks of the rest kept; one in the middle is
// removed by splitting into words, which turns line breaks into single blanks. "Fix /goal login"
// gives "Fix login" and true. Only a whole word counts, so "/goals" is left alone.
GoalMarker parse_goal_marker(std::string_view text_in) {
  std::string_view text = system::trim_ascii_space(text_in);
  constexpr std::string_view kMarker = "/goal";
  // The size test guarantees that a character stands before the marker, which the index below
  // relies on.
  if (text.size() > kMarker.size() && text.ends_with(kMarker) &&
      is_space(static_cast<unsigned char>(text[text.size() - kMarker.size() - 1])))
    return {std::string(trim_end(text.substr(0, text.size() - kMarker.size()))), true};
  if (text.size() > kMarker.size() && text.starts_with(kMarker) &&
      is_space(static_cast<unsigned char>(text[kMarker.size()]))) {
    std::string_view rest = text.substr(kMarker.size());
    if (!system::trim_ascii_space(rest).empty()) return {std::string(trim_start(rest)), true};
  }
  std::vector<std::string> words = words_of(text);
  std::vector<std::string> kept;
  for (auto& w : words)
    if (w != kMarker) kept.push_back(w);
  // Text without the marker comes back trimmed but otherwise unchanged. "/goal" alone also comes
  // back as it is with false, since removing it would leave no request.
  if (kept.size() == words.size() || kept.empty()) return {std::string(text), false};
  return {join_words(kept), true};
}

std::string request_title(std::string_view text) {
  std::string joined = join_words(words_of(text));
  std::size_t chars = char_count(joined);
  if (chars <= 160) return joined;
  // 159 characters leave room for the ellipsis within the limit of 160. The head is a view into
  // `joined`, measured in bytes so that no character is cut in two.
  std::string_view head(joined.data(), utf8_prefix_bytes(joined, 159));
  std::size_t blank = head.rfind(' ');
  // A blank in the first half is ignored, as cutting there would lose too much. For 159 ASCII
  // characters, a last blank at 150 cuts there, while one at 40 leaves the head at full length.
  if (blank != std::string_view::npos && blank >= head.size() / 2) head = head.substr(0, blank);
  std::string title = std::string(strip_title_end(head)) + "…";
  system::log_line("mission", fmt::format("title shortened from {} to {} chars at a word", chars, char_count(title)));
  return title;
}

// The comparison is exact, so "High" becomes "default".
std::string request_effort(std::string_view effort) {
  for (std::string_view known : {"low", "medium", "high", "xhigh", "max"})
    if (effort == known) return std::string(effort);
  return "default";
}

EngineFallback request_engine(const fs::path& hub_folder, std::string_view asked, std::string_view text) {
  std::string engine;
  if (agent::is_engine_id(asked)) {
    engine = std::string(asked);
  } else {
    std::string_view trimmed = system::trim(text);
    std::size_t lf = trimmed.find('\n');
    std::string_view title = system::trim(trimmed.substr(0, lf));
    // Without a line break the body must be set empty by hand: npos + 1 wraps to 0, and substr
    // would repeat the title as the body.
    std::string_view body = lf == std::string_view::npos ? std::string_view() : system::trim(trimmed.substr(lf + 1));
    engine = route_engine_for_task(hub_data_folder(hub_folder), hub_folder, std::nullopt, title, body);
  }
  // The fallback also applies to an engine the user asked for by name, so the result can differ
  // from the request.
  return apply_engine_fallback(hub_folder, engine);
}

[[nodiscard]] std::expected<hub::Mission, std::string> queue_request_mission(const Hub& hub, const TypedRequest& request,
                                                          std::string_view wait_kind,
                                                          const std::optional<system::WaitDetail>& detail) {
  GoalMarker marker = parse_goal_marker(request.text);
  bool goal_loop = request.goal_loop || marker.found;
  // A goal loop implies automatic mode, even when the user left that choice off.
  bool auto_flag = request.auto_flag || goal_loop;
  if (marker.text.empty())
    return std::unexpected(
        std::string(system::ui_is_korean() ? "하려는 일을 입력해 주세요." : "Enter what you want done."));
  EngineFallback engine = request_engine(hub.hub_folder, request.engine, marker.text);
  std::string effort = request_effort(request.effort);
  std::size_t lf = marker.text.find('\n');
  // The first line becomes the issue's title and the rest its body, while the mission gets the
  // whole text. Both views point into marker.text, which must stay unchanged while they are in
  // use.
  std::string_view first = system::trim(std::string_view(marker.text).substr(0, lf));
  std::string_view rest =
      lf == std::string::npos ? std::string_view() : system::trim(std::string_view(marker.text).substr(lf + 1));
  auto issue = hub::create_issue(hub.hub_folder, request_title(first), rest, request.requester);
  if (!issue) return std::unexpected(issue.error());
  if (goal_loop) {
    issue->extra.set("goalLoop", true);
    // A failed write does not stop the request: the issue in memory keeps the flag and is still
    // handed to create_mission.
    if (auto saved = hub::write_issue(hub.hub_folder, *issue)) issue = std::move(*saved);
  }
  auto created = create_mission(hub, marker.text, *issue);
  if (!created) return std::unexpected(created.error());
  hub::Mission m = std::move(*created);
  Json attachments = Json::array();
  for (const std::string& path : request.attachments) {
    std::error_code ec;
    // Blank paths and files that no longer exist are left out without an error. The error_code
    // form of exists keeps a file system failure from throwing.
    if (!system::trim(path).empty() && fs::exists(path, ec)) attachments.push_back(path);
  }
  if (!attachments.empty()) m.extra.set("attachments", std::move(attachments));
  std::optional<Json> goal_started_at;
  // The goal clock starts at the mission's creation time, or now if it has none.
  if (goal_loop) goal_started_at = Json(m.created.value_or(hub::mission_time_now()));
  // The hold is set on the mission in memory before the save below, so attachments, engine and
  // wait are written together.
  hub::hold_queued_by_user(m, {.engine = engine.engine,
                          .auto_mode = auto_flag,
                          .goal_started_at = std::move(goal_started_at),
                          .wait_kind = wait_kind,
                          .detail = detail,
                          .effort = effort,
                          .replaced = engine.replaced});
  auto saved = hub::save_mission(hub.hub_folder, std::move(m));
  if (!saved) return std::unexpected(saved.error());
  system::log_line("memory",
                   fmt::format("#{} queued for {}, not started: {} ({}, auto {}, goal {})", saved->id, wait_kind,
                               detail ? hub::wait_detail_text(*detail) : "this computer has no room yet", engine.engine,
                               auto_flag, goal_loop));
  return saved;
}

}  // namespace bm::mission
