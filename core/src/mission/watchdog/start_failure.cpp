/*
 * Recognises an agent program that died right after its session began, records that on the mission
 * and its issue card, and takes the record away when the mission starts anew. The session search
 * only reads, and the code and output it finds fit the parameters of both the wording and the
 * saving function. The two clearing functions undo the marks: the mission's in memory, for the
 * caller to save, and the issue's straight on disk. Mission and issue are separate records, so a
 * mark added to one has to be removed from that same one.
 */
#include "mission/watchdog/start_failure.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "agent/engine.h"
#include "agent/session_record.h"
#include "agent/session_workflow.h"
#include "agent/stuck_mark.h"
#include "hub/hub_issue.h"
#include "hub/issue_files.h"
#include "hub/issue_record.h"
#include "hub/issue_status.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "system/language.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::mission {

namespace fs = std::filesystem;

namespace {

// File times count from 1970 while a session's `started` is compared as seconds from 2001, so this
// is taken off first: a file time of 978307260 becomes 60.
constexpr double kSince2001 = 978307200;
// The output kept on the mission: enough for an error message and a usage line.
constexpr std::size_t kOutputChars = 2000;

// The trimmed file must be one whole number. A missing or empty file, other words, or a number too
// big for an int give none, which the session search takes as no failure.
std::optional<int> exit_code_in(const fs::path& file) {
  auto bytes = system::posix::read_file(file);
  if (!bytes) return std::nullopt;
  std::string_view text = system::trim(*bytes);
  int code = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;  // "closed" by the window
  return code;
}

std::optional<double> modified_since_2001(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9 - kSince2001;
}

// A missing key or a value of another type reads as empty, which can't equal the non-empty agent
// label it is compared with.
std::string text_of(const Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The last characters of the text, cut at a whole line where one starts within them.
std::string tail_of(std::string_view text) {
  text = system::trim(text);
  if (text.size() <= kOutputChars) return std::string(text);
  // The limit counts bytes: a 2500-byte text loses its first 500 here, which may split a line or a
  // character.
  text = text.substr(text.size() - kOutputChars);
  // With one long line there is no newline to cut at, so the loop after this drops leading UTF-8
  // continuation bytes: a three-byte character cut after its first byte loses the other two as
  // well.
  if (auto line = text.find('\n'); line != std::string_view::npos && line + 1 < text.size()) text = text.substr(line + 1);
  while (!text.empty() && (static_cast<unsigned char>(text.front()) & 0xC0) == 0x80) text.remove_prefix(1);
  return std::string(text);
}

}  // namespace

std::optional<AgentExitAtStart> agent_exit_at_start(const fs::path& data, const fs::path& hub_folder,
                                                    const hub::Mission& mission) {
  // Sessions are matched by label, and fail_mission_start drops the label, so a mission already
  // marked as failed is not found again.
  if (!mission.agent || mission.agent->empty()) return std::nullopt;
  std::error_code error;
  std::optional<AgentExitAtStart> found;
  double found_started = 0;
  // With an error code instead of exceptions, a missing sessions folder gives none, and an error
  // midway keeps what was found so far.
  for (fs::directory_iterator it(data / "sessions", error), end; !error && it != end; it.increment(error)) {
    const fs::path folder = it->path();
    auto record = agent::read_session_meta(folder);
    if (!record || !agent::session_for_mission(*record, hub_folder, mission.id)) continue;
    if (text_of(*record, "author") != *mission.agent) continue;
    auto code = exit_code_in(folder / "exit");
    if (!code || *code == 0) continue;
    auto started = record->find("started");
    auto ended = modified_since_2001(folder / "exit");
    if (started == record->end() || !started->is_number() || !ended) continue;
    double began = started->get<double>();
    // A session begun at 1000 that ended at 1045 ran 45 seconds and counts as a failed start; one
    // that ended at 1061 does not. Exactly 60 still counts.
    if (*ended - began > kExitAtStartSeconds) continue;
    // Folders come in no set order, so start times are compared: of two failed sessions begun at
    // 100 and 400, the one from 400 is reported whichever is read first.
    if (found && began < found_started) continue;
    AgentExitAtStart exit;
    exit.session = folder.filename().string();
    exit.code = *code;
    // The screen is an extra: without it the failure is still reported, with empty output.
    if (auto shown = system::posix::read_file(folder / "exit-screen")) exit.output = tail_of(*shown);
    found = std::move(exit);
    found_started = began;
  }
  return found;
}

std::string start_failure_text(std::string_view engine, std::optional<int> code, std::string_view output) {
  std::string name = agent::engine_display_name(engine);
  bool korean = system::ui_is_korean();
  std::string text;
  if (code)
    text = korean ? fmt::format("{}이(가) 시작하자마자 종료 코드 {}로 끝났습니다.", name, *code)
                  : fmt::format("{} ended as soon as it started, with exit code {}.", name, *code);
  else
    text = korean ? fmt::format("{}을(를) 시작하지 못했습니다.", name) : fmt::format("{} could not be started.", name);
  std::string shown(system::trim(output));
  if (!shown.empty()) text += fmt::format("\n\n{}", shown);
  return text;
}

std::expected<hub::Mission, std::string> fail_mission_start(const fs::path& hub_folder, std::int64_t id,
                                                            std::string_view engine, const std::string& reason,
                                                            std::optional<int> code, const std::string& output) {
  auto mission = hub::read_mission_file(hub_folder, id);
  if (!mission) return std::unexpected(fmt::format("There is no mission {}.", id));
  // Kept for the log line, since the label is dropped before that is written.
  std::string label = mission->agent.value_or("none");
  agent::mark_mission_stuck(hub_folder, *mission, "start-failed", std::nullopt,
                            fmt::format("It could not be started: {}", reason));
  mission->extra.set("startError", reason);
  // Set or removed on each failure, so one without a code or output doesn't show those of an
  // earlier one.
  if (code) mission->extra.set("startExitCode", *code);
  else mission->extra.remove("startExitCode");
  if (!output.empty()) mission->extra.set("startOutput", tail_of(output));
  else mission->extra.remove("startOutput");
  // No agent works it: the watchdogs leave it alone, and its card shows the failed start
  // instead of an agent at work.
  mission->agent.reset();
  // The mission is saved before the issue is touched. If this fails, the issue stays as it was; a
  // failure to write the issue later is just logged, as the mission is on disk by then.
  auto saved = hub::save_mission(hub_folder, std::move(*mission));
  if (!saved) return std::unexpected(saved.error());
  system::log_line("mission", fmt::format("{}: {} ({}) failed at its start{}", id, label, engine,
                                          code ? fmt::format(" with exit code {}", *code) : std::string()));

  if (auto number = hub::find_issue_number(hub_folder, id))
    if (auto issue = hub::read_hub_issue(hub_folder, *number)) {
      issue->extra.set("starting", agent::engine_display_name(engine));
      issue->extra.set("startFailed", true);
      const Json* started = issue->extra.find("workStarted");
      // The work time is closed just when it was opened and has no end yet. The later time is
      // taken so the end can't lie before the start: a start of 500 with the clock at 480 ends at
      // 500.
      if (started && started->is_number() && !issue->extra.contains("workEnded"))
        issue->extra.set("workEnded", std::max(started->get<double>(), hub::issue_time_now()));
      if (auto written = hub::write_issue(hub_folder, *issue); !written)
        system::log_line("issue", fmt::format("#{} could not show the failed start of mission {}: {}", *number, id,
                                              written.error()));
    }
  return std::move(*saved);
}

bool clear_start_failure(hub::Mission& mission) {
  const Json* kind = mission.extra.find("stuckKind");
  // A mission stuck for another reason keeps its marks.
  if (!kind || *kind != "start-failed") return false;
  mission.stuck.reset();
  // Must cover the keys fail_mission_start sets; one added there and left out here would outlive
  // the new start.
  for (const char* key : {"stuckReason", "stuckKind", "stuckAt", "startError", "startExitCode", "startOutput"})
    mission.extra.remove(key);
  system::log_line("mission", fmt::format("{}: starts again after a failed start", mission.id));
  return true;
}

void clear_issue_start_failure(const fs::path& hub_folder, std::int64_t mission) {
  auto number = hub::find_issue_number(hub_folder, mission);
  if (!number) return;
  auto issue = hub::read_hub_issue(hub_folder, *number);
  if (!issue) return;
  bool had = issue->extra.remove("starting");
  // The removal stands left of the || so that it runs even when `had` is already true; the other
  // way round the mark would stay.
  had = issue->extra.remove("startFailed") || had;
  // The work goes on: the end the failure gave it is no end any more.
  if (issue->status == "doing") had = issue->extra.remove("workEnded") || had;
  // With no mark to take away the file is left alone, and its updated time doesn't move.
  if (!had) return;
  // Written as it stands: the plain writer would carry the old work end over.
  issue->updated = hub::issue_time_now();
  if (auto written = hub::serialize_issue(hub_folder, *issue, hub::active_issue_path(hub_folder, *number)); !written)
    system::log_line("issue", fmt::format("#{} kept the marks of a failed start: {}", *number, written.error()));
}

}  // namespace bm::mission
