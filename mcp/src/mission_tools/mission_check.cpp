/*
 * Runs the criteria checks of a mission for an agent and turns their outcomes into one text
 * report. Two entries lead to the same runner: mission_check looks up the stored mission and
 * converts its criteria, while mission_check_run_command takes a complete request as JSON from its
 * input. The runner waits for a run already going on in the worktree, runs the checks, applies the
 * verdicts from the base, records the results and then words the report. A stop of the mission
 * ends this early with a text that counts as an answer, not as an error.
 */
#include "mission_tools/mission_check.h"

#include <algorithm>
#include <fmt/format.h>
#include <optional>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ostream>
#include <thread>

#include "git/output.h"
#include "git/runner.h"
#include "mission/checks/gate_repeat.h"
#include "mission/checks/grade_setting.h"
#include "mission_tools/agent_checks.h"
#include "mission_tools/mission_criteria.h"
#include "store/store_mission_facts.h"
#include "store/store_missions.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/json_reader.h"
#include "system/posix.h"

namespace bm::mcp {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a long run cannot stretch or shrink
// the budget.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string short_head(const fs::path& worktree) {
  return git::first_line(git::run_git({"rev-parse", "--short=12", "HEAD"}, worktree));
}

// mission_id, directory and list are required by read_request; base and hub may stay empty.
struct MissionCheckRequest {
  std::int64_t mission_id = 0;
  std::string directory;
  std::optional<std::string> base;
  std::vector<hub::Criterion> list;
  std::optional<std::string> hub;
};

// The criteria are read strictly, with the place of the first fault; the other members
// are read as plain values.
[[nodiscard]] std::expected<MissionCheckRequest, std::string> read_request(std::string_view text) {
  system::JsonReader reader(text);
  if (reader.peek() != '{') return std::unexpected(std::string("the request is not a JSON object"));
  Json json = Json::object();
  std::optional<std::vector<hub::Criterion>> list;
  if (auto begin = reader.begin_object(); !begin) return std::unexpected(begin.error());
  for (;;) {
    auto key = reader.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    std::string name(**key);
    // The list is taken straight from the reader instead of going through Json, which keeps the
    // place of a fault in its error. If the key comes twice, the later list replaces the earlier
    // one.
    if (name == "list") {
      auto criteria = hub::read_criterion_list(reader);
      if (!criteria) return std::unexpected(criteria.error());
      list = std::move(*criteria);
      continue;
    }
    auto value = reader.read_value();
    if (!value) return std::unexpected(value.error());
    json[name] = std::move(*value);
  }
  // The whole text has to parse before any member is judged, so a syntax error is reported ahead
  // of a missing member.
  if (auto end = reader.expect_end(); !end) return std::unexpected(end.error());
  MissionCheckRequest request;
  auto id = json.find("mission_id");
  // Only a JSON integer counts: the string "12" is refused with the same message as an absent key.
  if (id == json.end() || !id->is_number_integer()) return std::unexpected(std::string("mission_id is missing"));
  request.mission_id = id->get<std::int64_t>();
  auto directory = string_arg(json, "directory");
  if (!directory || directory->empty()) return std::unexpected(std::string("directory is missing"));
  request.directory = *directory;
  if (!list) return std::unexpected(std::string("list is missing"));
  request.list = std::move(*list);
  request.base = string_arg(json, "base");
  request.hub = string_arg(json, "hub");
  return request;
}

}  // namespace

std::string stopped_check_text(std::int64_t mission, const std::string& reason, double seconds) {
  system::log_line(
      "mission", fmt::format("{} mission_check cancelled after {:.1f}s: {}; the agent is told to end its turn", mission,
                             seconds, reason));
  return fmt::format(
      "Mission {}'s checks stopped after {:.1f}s: {}. The merge gate grades it on its own, so nothing is "
      "left to check here: end your turn now.",
      mission, seconds, reason);
}

// Loops until one round yields results, a stop or a timeout. What follows the loop depends on its
// order, because the verdicts from the base change the results that are then recorded, counted and
// printed.
[[nodiscard]] std::expected<std::string, std::string> run_mission_check(std::int64_t mission, const fs::path& worktree,
                                                          const std::optional<std::string>& base,
                                                          const std::vector<hub::Criterion>& criteria,
                                                          const std::optional<fs::path>& hub) {
  // One start time serves all rounds of the loop, so time spent on waiting in one round is missing
  // from the budget of the next.
  auto start = Clock::now();
  std::string before = short_head(worktree);
  mission::StopProbe stop;
  // The probe holds its own copies of the hub path and the number. Without a hub it stays
  // default-constructed, as there is no place to ask whether the mission was stopped.
  if (hub) stop = [hub = *hub, mission] { return mission_stop_reason(hub, mission); };

  std::vector<mission::CheckOutcome> results;
  for (;;) {
    // With 1790 seconds gone the wait may take 10 more; past 1800 the maximum keeps the budget at
    // 0 instead of a negative number.
    double budget = std::max(0.0, kMissionCheckBudgetSeconds - seconds_since(start));
    auto wait = wait_for_pregrade_run(worktree, budget, mission, stop);
    if (wait.stop) return stopped_check_text(mission, *wait.stop, seconds_since(start));
    auto run = run_agent_checks(criteria, worktree, base, std::chrono::seconds(1800), mission, std::nullopt, stop);
    // Waiting and starting are two steps, so another run can begin between them. The round is then
    // repeated after a second.
    if (std::holds_alternative<AgentChecksBusy>(run)) {
      // The cast cuts fractions: 1799.9 seconds count as 1799 and allow another round, while
      // 1800.0 ends the loop with the error.
      if (std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count() > 1799)
        return std::unexpected(
            fmt::format("Another run of mission {}'s checks still goes on in {}: wait for it, then "
                        "call mission_check again.",
                        mission, worktree.string()));
      std::this_thread::sleep_for(std::chrono::seconds(1));
      continue;
    }
    if (std::holds_alternative<AgentChecksCancelled>(run)) {
      // The cancelled result is not asked for a reason here; the hub is read again for it. If it
      // gives none, or there is no hub, the general wording below is used.
      std::optional<std::string> reason = hub ? mission_stop_reason(*hub, mission) : std::nullopt;
      return stopped_check_text(mission, reason.value_or("mission finished"), seconds_since(start));
    }
    results = std::move(std::get<std::vector<mission::CheckOutcome>>(run));
    break;
  }
  if (double waited = seconds_since(start); waited > 1.5)
    system::log_line(
        "mission",
        fmt::format("{} mission_check waited {:.1f}s for the run of its checks already going on", mission, waited));

  // With base trust turned off this stays default-constructed, and the steps below still run with
  // it.
  BaseJudgement judged;
  if (mission::base_trust_on(system::data_dir())) judged = mission::run_base_checks(criteria, results, worktree, base, mission);
  // The free passes are handed over before apply_base_verdicts changes the results, so this call
  // still sees the outcomes as the checks gave them.
  adopt_gate_free_passes(criteria, results, judged.base_commit, judged.free_passes, mission);
  mission::apply_base_verdicts(results, judged);
  mission::record_gate_repeat(worktree, mission, criteria, results);

  // Counted after the base verdicts, so a pass they turned into a failure counts as failed. Five
  // results with two failures read "3 of 5", and the text then asks for another call instead of
  // mission_finish.
  std::size_t failed = 0;
  for (const auto& r : results)
    if (!r.passed) ++failed;
  std::string report = fmt::format(
      "{} of {} check(s) passed on the code now in {}{}", results.size() - failed, results.size(), worktree.string(),
      failed == 0 ? ": the merge gate reuses these passes while the code stays as it is, so call mission_finish now."
                  : "; the passes are kept for the merge gate. Fix the failed ones and call mission_check again.");
  // HEAD was read before the wait and is read again here; a different commit means the branch
  // moved in between, and the report then names both. If the first read gave nothing, there is
  // nothing to compare and the note is left out.
  std::string after = short_head(worktree);
  if (!before.empty() && after != before)
    report += fmt::format(
        "\nThe branch was behind '{}', which merged in without a conflict before the checks ran ({} -> {}), so they "
        "ran on what the gate will merge.",
        base.value_or("its base"), before, after);
  // A reused pass is shown without a time, since its check did not run now. Output is added for
  // failures alone, and just its tail, to keep the report short.
  for (const auto& r : results) {
    if (r.passed)
      report += fmt::format("\ncriterion {}: passed {}", r.criterion,
                            r.reused ? std::string("before on this code") : fmt::format("in {:.1f}s", r.seconds));
    else
      report +=
          fmt::format("\ncriterion {}: FAILED in {:.1f}s\n{}", r.criterion, r.seconds, check_output_tail(r.output));
  }
  // Goes over the criteria, not the results, so a check that passed can get a note about weak
  // grading too.
  for (const auto& c : criteria) {
    if (!c.check) continue;
    if (auto note = weak_grading_note(*c.check)) report += fmt::format("\ncriterion {}: {}", c.id, *note);
  }
  return report;
}

std::vector<hub::Criterion> typed_criteria(const Json& mission) {
  std::vector<hub::Criterion> out;
  for (const auto& c : mission_criteria(mission)) {
    auto id = c.find("id");
    if (id == c.end() || !id->is_number_integer()) continue;
    hub::Criterion typed;
    typed.id = id->get<std::int64_t>();
    // A known key with a value of the wrong type is dropped: "seconds" given as a string sets no
    // field and does not go to extra either. Keys outside the five known ones are kept in extra
    // with their value unchanged.
    for (const auto& [key, value] : c.items()) {
      if (key == "id") continue;
      if (key == "text" && value.is_string())
        typed.text = value.get<std::string>();
      else if (key == "check" && value.is_string())
        typed.check = value.get<std::string>();
      else if (key == "passed" && value.is_boolean())
        typed.passed = value.get<bool>();
      else if (key == "output" && value.is_string())
        typed.output = value.get<std::string>();
      else if (key == "seconds" && value.is_number())
        typed.seconds = value.get<double>();
      else if (key != "text" && key != "check" && key != "passed" && key != "output" && key != "seconds")
        typed.extra.set(key, value);
    }
    out.push_back(std::move(typed));
  }
  return out;
}

int mission_check_run_command(const Invocation& call) {
  // Reads until the input ends, so the caller has to close its side before the checks can begin.
  auto request = read_request(system::posix::read_until_end(call.io.in_fd));
  if (!request) {
    call.io.err << "The check request cannot be read: " << request.error() << ".\n" << std::flush;
    return 1;
  }
  std::optional<fs::path> hub;
  // An empty hub string counts as no hub, which turns the stop probe off.
  if (request->hub && !request->hub->empty()) hub = fs::path(*request->hub);
  auto report = run_mission_check(request->mission_id, request->directory, request->base, request->list, hub);
  if (!report) {
    call.io.err << report.error() << '\n' << std::flush;
    return 1;
  }
  call.io.out << *report << '\n' << std::flush;
  // The flush comes first, so a report that could not be written shows in the stream state and
  // gives status 1.
  return call.io.out ? 0 : 1;
}

// Settles which mission is meant, brings its record up to date and passes its worktree, base and
// criteria to run_mission_check. Each refusal before that is an error that tells the agent what is
// missing.
ToolReply mission_check(const HubCall& call, const Json& arguments, const ToolCallContext& context) {
  if (!mission::grade_missions_on(system::data_dir())) {
    system::log_line("mission", "mission_check refused: grading is turned off");
    return std::unexpected(std::string("Grading is turned off, so mission_check cannot run shell checks."));
  }
  const HubContext& project = call.project;
  // An id given by the agent decides alone: if that mission does not exist, the session's own
  // mission is not tried instead.
  std::optional<Json> found;
  if (auto id = int_arg(arguments, "id")) {
    found = read_mission_json(project, *id);
    if (!found) return std::unexpected(fmt::format("There is no mission {}.", *id));
  } else {
    found = session_mission_json(project, context.caller, context.working_folder);
    if (!found)
      return std::unexpected(std::string("There is no open mission for this session. Pass id, the mission's number."));
  }
  Json record = std::move(*found);
  std::int64_t id = json_int_field(record, "id");
  const std::string* directory = json_string_field(record, "directory");
  if (!directory) return std::unexpected(fmt::format("Mission {} has no worktree yet.", id));
  // Copied because directory points into record, which may be changed and replaced below; the
  // pointer would then dangle.
  std::string worktree = *directory;
  // When the record was changed here, it is saved first and the saved form is used from then on,
  // so the criteria that run are those in the store.
  if (ensure_repo_merge_check_criterion(record)) {
    auto saved = save_mission_json(project, record);
    if (!saved) return std::unexpected(saved.error());
    record = std::move(*saved);
  }
  auto criteria = typed_criteria(record);
  // A mission whose criteria are text alone has nothing to run, so it is refused here instead of
  // getting a report of 0 checks.
  bool any_check = std::any_of(criteria.begin(), criteria.end(), [](const auto& c) { return c.check.has_value(); });
  if (!any_check)
    return std::unexpected(
        fmt::format("Mission {} has no criterion with a check yet: record them with mission_define.", id));
  const std::string* base = json_string_field(record, "baseBranch");
  return run_mission_check(id, worktree, base ? std::optional<std::string>(*base) : std::nullopt, criteria,
                           project.hub_dir);
}

}  // namespace bm::mcp
