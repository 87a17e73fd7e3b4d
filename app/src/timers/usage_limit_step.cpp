#include "timers/usage_limit_step.h"

#include <fmt/format.h>

#include <signal.h>

#include <chrono>
#include <span>
#include <thread>

#include "agent/limit_detect.h"
#include "agent/session_host.h"
#include "agent/session_record.h"
#include "agent/session_screens.h"
#include "agent/session_start.h"
#include "agent/terminal_client.h"
#include "agent/session_helpers.h"
#include "hub/hub_folders.h"
#include "hub/mission_listing.h"
#include "mission/hub_context.h"
#include "mission/launch/engine_fallback_choice.h"
#include "mission/waits/limit_resume.h"
#include "sessions/mission_session.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTag = "usage-limit-resume";

double unix_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string lower(std::string_view text) { return system::to_lower_ascii(system::trim(text)); }

// The status marks a tool puts before a row it reports in.
constexpr std::string_view kMarks[] = {"⏺", "●", "⎿", "■", "⚠", "✕", "✖", "✗"};
constexpr std::string_view kOtherMarks[] = {"■", "⚠", "✕", "✖", "✗"};
constexpr std::string_view kClaudeOpenings[] = {
    "you've hit your", "you’ve hit your", "you have hit your", "you hit your", "claude ai usage limit reached",
    "claude usage limit reached", "usage limit reached", "out of extra usage", "api error"};

std::optional<std::string_view> after_mark(std::string_view line, std::span<const std::string_view> marks) {
  for (auto mark : marks)
    if (line.starts_with(mark)) return system::trim(line.substr(mark.size()));
  if (line.starts_with("error:")) return system::trim(line.substr(6));
  return std::nullopt;
}

bool block_start(std::string_view line, bool claude) {
  if (line.starts_with(">") || line.starts_with("─")) return true;
  return claude && (line.starts_with("│") || line.starts_with("╭") || line.starts_with("╰") || line.starts_with("❯"));
}

// The marked row with up to three lines below it that carry it on.
std::string joined_row(const std::vector<std::string>& lines, std::size_t at, std::string_view first, bool claude,
                       std::span<const std::string_view> marks) {
  std::string row(first);
  for (std::size_t i = at + 1; i < lines.size() && i <= at + 3; ++i) {
    std::string_view next = lines[i];
    if (next.empty() || after_mark(next, marks) || block_start(next, claude)) break;
    if (!row.empty() || claude) row += ' ';
    row += next;
  }
  return row;
}

// The notice a session's tool left as its failure record, or shows on its screen.
std::optional<agent::LimitNotice> limit_notice(const fs::path& data, const std::string& id, const Json& meta) {
  if (auto failure = agent::take_session_failure(data / "sessions" / id)) {
    if (agent::is_usage_limit_error(failure->error, failure->details))
      return agent::LimitNotice{failure->details.empty() ? failure->error : failure->details, std::nullopt};
  }
  auto lines = agent::session_screen_lines(data, id, 40);
  if (!lines) return std::nullopt;
  if (auto row = screen_limit_row(*lines, agent::meta_text(meta, "engine"))) return agent::LimitNotice{*row, *row};
  return std::nullopt;
}

struct MissionLimit {
  std::string id;
  Json meta;
  std::string text;
};

// The mission goes on with another account, model or engine, or waits for a reset.
void hand_over_mission(const fs::path& data, const MissionLimit& limited) {
  const Json& meta = limited.meta;
  mission::HeadlessLimitReport report;
  report.kind = mission::HeadlessReportKind::UsageLimit;
  report.mission = meta["mission"].get<std::int64_t>();
  report.engine = agent::meta_text(meta, "engine");
  report.session = agent::meta_text(meta, "author");
  report.project_folder = agent::meta_text(meta, "project");
  report.limit_message = limited.text;
  report.plan.mission = report.mission;
  report.plan.engine = report.engine;
  report.plan.effort = agent::meta_text(meta, "effort");
  report.plan.folder = agent::meta_text(meta, "directory");
  report.plan.agent_label = report.session;
  report.plan.hub_folder = agent::meta_text(meta, "hub");
  report.plan.project_folder = report.project_folder.string();
  if (meta.contains("issue") && meta["issue"].is_number_integer()) report.plan.issue = meta["issue"].get<std::int64_t>();
  auto next = mission::continue_headless_after_limit(data, report, unix_now());
  if (!next) {
    system::log_line(kTag, fmt::format("mission {} in session {} could not be handed on after its usage limit: {}",
                                       report.mission, limited.id, next.error()));
    return;
  }
  // The limited tool's session ends either way, and is gone before another takes the
  // mission, or the new start would find it and be refused as a duplicate.
  const fs::path socket = data / "sessions" / limited.id / "sock";
  if (auto pid = agent::live_host_pid(socket)) ::kill(*pid, SIGTERM);
  for (int wait = 0; wait < 100 && agent::live_host_pid(socket); ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  (void)agent::retire_inactive_sessions(data, report.plan.hub_folder, report.mission);
  if (next->kind != mission::HandOverKind::Start) {
    system::log_line(kTag, fmt::format("mission {} waits for a usage limit to reset: no other agent can take it",
                                       report.mission));
    return;
  }
  auto started = sessions::start_mission_session(sessions::mission_session_start(next->plan));
  system::log_line(kTag, fmt::format("mission {} resumed in session {} on {}", report.mission,
                                     started.value_or("(without a window)"), next->plan.engine));
}

// Missions parked at a limit go on once it has reset, on the first engine with usage
// left or on their own again, as their retry record says.
void resume_waiting_missions(const fs::path& data, double now) {
  const std::string requester = system::ui_is_korean() ? "나" : "Me";
  for (const auto& project : hub::list_project_hubs(data)) {
    const fs::path hub_folder = data / "hub" / project.folder;
    std::optional<mission::Hub> opened;
    for (const auto& waiting : hub::read_mission_records(hub_folder)) {
      if (!mission::on_limited_engine(waiting)) continue;
      if (!opened) {
        auto hub = mission::open_hub(hub_folder);
        if (!hub) break;
        opened = std::move(*hub);
      }
      auto lock = agent::mission_resume_lock(hub_folder, waiting.id);
      if (!lock) continue;
      auto next = mission::resume_after_limit(*opened, waiting.id, mission::current_engine(waiting), data,
                                              agent::agent_path(), requester, now);
      if (!next) {
        system::log_line(kTag, fmt::format("mission {} resume failed: {}", waiting.id, next.error()));
        continue;
      }
      if (next->kind != mission::HandOverKind::Start) continue;
      auto started = sessions::start_mission_session(sessions::mission_session_start(next->plan));
      system::log_line(kTag, fmt::format("mission {} resumed in session {} on {}", waiting.id,
                                         started.value_or("(without a window)"), next->plan.engine));
      if (auto finished = mission::finish_resume_attempt(*opened, waiting.id, true); !finished)
        system::log_line(kTag, fmt::format("mission {} resume failed: {}", waiting.id, finished.error()));
    }
  }
}

}  // namespace

std::optional<std::string> screen_limit_row(const std::vector<std::string>& screen, const std::string& engine) {
  std::vector<std::string> lines;
  for (const auto& line : screen) lines.push_back(lower(line));
  if (engine == "claude") {
    // Only the bottom-most marked row counts: what is above it is history.
    for (std::size_t i = lines.size(); i-- > 0;) {
      auto rest = after_mark(lines[i], kMarks);
      if (!rest) continue;
      std::string row = joined_row(lines, i, *rest, true, kMarks);
      std::string_view first = row;
      if (auto end = first.find_first_of(".|"); end != std::string_view::npos) first = system::trim(first.substr(0, end));
      bool opens = false;
      for (auto opening : kClaudeOpenings) opens = opens || row.starts_with(opening);
      bool short_reached = first.size() >= 13 && first.size() <= 40 && first.ends_with("limit reached");
      if ((opens || short_reached) && agent::mentions_usage_limit(row, agent::LimitPhrases::definite)) return row;
      return std::nullopt;
    }
    return std::nullopt;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto rest = after_mark(lines[i], kOtherMarks);
    if (!rest) continue;
    std::string row = joined_row(lines, i, *rest, false, kOtherMarks);
    if (agent::mentions_usage_limit(row, agent::LimitPhrases::definite)) return row;
  }
  return std::nullopt;
}

void usage_limit_step(const fs::path& data) {
  std::vector<MissionLimit> missions;
  const double now = unix_now();
  agent::resume_sessions_pass(data, now, [&](const std::string& id, const Json& meta) {
    agent::SessionProbe probe;
    fs::path folder = data / "sessions" / id;
    probe.host_alive = agent::live_host_pid(folder / "sock").has_value();
    if (probe.host_alive) probe.notice = limit_notice(data, id, meta);
    if (probe.notice && meta.contains("mission") && meta["mission"].is_number_integer() && meta.contains("hub") &&
        meta["hub"].is_string()) {
      system::log_line(kTag, fmt::format("session {} of mission {} stopped at its usage limit: {}", id,
                                         meta["mission"].get<std::int64_t>(), probe.notice->limit_text));
      missions.push_back({id, meta, probe.notice->limit_text});
    }
    probe.action = [data, id]() -> std::expected<void, std::string> {
      std::string text = system::ui_is_korean() ? "사용량 한도로 중단된 요청을 멈춘 곳부터 이어서 해 주세요."
                                                : "Continue the request interrupted by the usage limit from where you "
                                                  "stopped.";
      return agent::type_request_into_session(data, id, text);
    };
    return probe;
  });
  // The hand-over takes the resume lock itself, which the pass held.
  for (const auto& limited : missions) hand_over_mission(data, limited);
  resume_waiting_missions(data, unix_now());
}

}  // namespace bm::app
