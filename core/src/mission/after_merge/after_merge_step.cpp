/*
 * Runs the queued scripts and reports how they went. run_after_merge_step leaves a marker file
 * with its process id, runs the step, puts its words on the ticket, raises an alert on failure,
 * runs the check script and removes the marker last. recover_interrupted_after_merge reads markers
 * whose process is gone and reports those runs. run_heavy_after_merge asks its script whether
 * there is work, may wait for the machine to calm down, and writes its result to the log only. All
 * scripts go through run_after_merge_script.
 */
#include "mission/after_merge/after_merge_step.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <string>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "hub/app_events.h"
#include "hub/cached_reads.h"
#include "hub/channel_post.h"
#include "hub/hub_paths.h"
#include "hub/mission_record.h"
#include "hub/save_json.h"
#include "reliability/pid_probe.h"
#include "reliability/thread_activity.h"
#include "system/host_load.h"
#include "system/log.h"
#include "system/shared_value.h"
#include "system/text.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStepScript = ".brindlemor/after-merge.sh";
constexpr const char* kCheckScript = ".brindlemor/after-merge-check.sh";


// Hooks for the quiet wait, shared between the thread that sets them and the queue threads that
// read them.
system::SharedValue<QuietWait> g_quiet;

QuietWait quiet_wait() {
  // Works on a copy and fills each empty hook by itself, so a test can replace just the clock or
  // the sleep and keep the real load reading.
  QuietWait w = g_quiet.get();
  if (!w.load) w.load = [] { return system::load_average_1m(); };
  if (!w.processors) w.processors = [] { return system::usable_processors(); };
  if (!w.sleep) w.sleep = [](std::chrono::seconds s) { std::this_thread::sleep_for(s); };
  if (!w.now) w.now = [] { return std::chrono::steady_clock::now(); };
  return w;
}

void log_mission(const std::string& message) { system::log_line("mission", message); }

void log_each(std::string_view text, std::size_t count, const std::string& head) {
  std::vector<std::string> lines;
  // Each line carries the head, so the output of different missions can be told apart in the log.
  for (const auto& line : last_lines(text, count)) lines.push_back(fmt::format("{}{}", head, line));
  if (!lines.empty()) system::log_lines("mission", lines);
}

double unix_seconds_now() {
  double s = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A system clock set before 1970 gives 0, not a negative time.
  return s > 0 ? s : 0;
}

std::int64_t unix_millis_now() {
  double ms = std::floor(unix_seconds_now() * 1000);
  // The bound is 2^63, the first double too big for the type; casting it would be undefined. No
  // lower bound is needed, as the seconds are never below 0.
  if (ms >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(ms);
}

std::string status_word(const ScriptRun& run, bool question_mark) {
  // Asked first, because a script stopped at its limit has no exit code. When the code is missing
  // for another reason, the step shows "exit ?" and the check and heavy work show "exit -1".
  if (run.timed_out) return "timed out";
  if (run.exit_code) return fmt::format("exit {}", *run.exit_code);
  return question_mark ? "exit ?" : "exit -1";
}

void raise_failure_alert(const AfterMergeJob& job, const AfterMergeOutcome& outcome) {
  std::string label = mission_ticket_label(job.hub, job.mission);
  // The pattern depends on the interface language, so it is known only at run time; fmt::runtime
  // turns off the compile-time check of the format string.
  std::string title = outcome.timed_out
                          ? fmt::format(fmt::runtime(pick_ui_text("{} 병합 뒤 단계가 시간 초과로 멈췄습니다",
                                                                  "{}: the after-merge step timed out")),
                                        label)
                          : fmt::format(fmt::runtime(pick_ui_text("{} 병합 뒤 단계가 실패했습니다",
                                                                  "{}: the after-merge step failed")),
                                        label);
  // The failure text ends with standard error when there was any, so its last six lines tend to
  // show the cause. The cut to 600 characters comes after that.
  std::string text(system::utf8_first_chars(fmt::format("{}", fmt::join(last_lines(outcome.text, 6), "\n")), 600));
  // Serves as the alert's id and as its file name. The time in milliseconds keeps repeated
  // failures of one mission apart, as in "1700000000000-after-merge-12".
  std::string id = fmt::format("{}-after-merge-{}", unix_millis_now(), job.mission);
  Json alert = Json::object();
  alert["id"] = id;
  alert["bot"] = "Brindlemor";
  alert["title"] = title;
  alert["text"] = text;
  alert["mission"] = job.mission;
  alert["level"] = "problem";
  alert["created"] = hub::mission_time_now();
  auto written = hub::save_json_file(job.hub, alert, job.hub / hub::kAlertsFolder / (id + ".json"));
  // The event goes out only once the file is written, so whoever reacts to it can already read the
  // alert.
  if (written) {
    log_mission(fmt::format("[after-merge] mission {} {}: failure alert {} raised", job.mission, ticket_text(job), id));
    hub::raise_alert_event(job.hub, id, "Brindlemor", title);
  } else {
    log_mission(fmt::format("[after-merge] mission {} {}: failure alert not raised: {}", job.mission,
                            ticket_text(job), written.error()));
  }
}

// Runs the check script after the step and tells it how the step ended. Its own result goes to the
// log and, on failure, to a channel; the step's outcome is not changed by it.
void run_check(const AfterMergeJob& job, const AfterMergeOptions& options, const std::vector<std::string>& prefix,
               const AfterMergeOutcome& step) {
  // Built again because the step's list was moved into its own run.
  EnvList env = after_merge_env(job, options);
  env.emplace_back("BRINDLEMOR_AFTER_MERGE_OK", step.passed ? "1" : "0");
  env.emplace_back("BRINDLEMOR_AFTER_MERGE_SAID", step.text);
  fs::path logs = system::log_dir();
  // Two paths in one variable with a space between them, so a script that expands it unquoted gets
  // two words.
  env.emplace_back("BRINDLEMOR_LOG", fmt::format("{} {}", (logs / "brindlemor.1.log").string(),
                                                 (logs / "brindlemor.log").string()));
  env.emplace_back("BRINDLEMOR_HUB", job.hub.string());
  // The check gets the full step limit for itself, whatever time the step has used.
  ScriptRun run = run_after_merge_script(job.repository, prefix, fmt::format("sh {}", kCheckScript), std::move(env),
                                         options.step_limit);
  log_each(run.stdout_text, 40, fmt::format("#{} after-merge check: ", job.mission));
  if (run.passed) {
    log_mission(fmt::format("[after-merge] mission {} check passed in {:.1f} s", job.mission, run.seconds));
    return;
  }
  log_mission(fmt::format("[after-merge] mission {} check failed: {} in {:.1f} s", job.mission,
                          status_word(run, false), run.seconds));
  // Standard output is taken as the message. Only when it is blank do the last five lines of
  // standard error stand in, and if both are empty the headline goes out alone.
  std::string detail(system::trim(run.stdout_text));
  if (detail.empty()) detail = fmt::format("{}", fmt::join(last_lines(run.stderr_text, 5), "\n"));
  std::string message = fmt::format(
      fmt::runtime(pick_ui_text("{} 병합 뒤 확인이 실패했습니다.", "{}: the after-merge check failed.")),
      mission_ticket_label(job.hub, job.mission));
  if (!detail.empty()) message += "\n" + detail;
  if (auto posted = hub::post_channel_message(job.hub, "general", "Brindlemor", message); !posted)
    log_mission(fmt::format("[after-merge] mission {} check failure not posted: {}", job.mission, posted.error()));
}

}  // namespace

const std::string& current_activity_label() { return reliability::thread_activity_label(); }

void set_quiet_wait_for_testing(QuietWait wait) {
  g_quiet.set(std::move(wait));
}

AfterMergeOutcome run_after_merge_step(const AfterMergeJob& job, const AfterMergeOptions& options) {
  std::string label = fmt::format("mission {} {}", job.mission, ticket_text(job));
  AfterMergeOutcome outcome;
  // Having nothing to run counts as passed. `ran` is set only after the script was run, so a
  // caller can tell the two apart.
  outcome.passed = true;
  if (!names_regular_file(job.repository / kStepScript) || !after_merge_tests_on(job, "the after-merge step"))
    return outcome;
  std::vector<std::string> prefix = options.command_prefix.value_or(shell_command_prefix());

  // One file per mission, such as 12.json. A failed save does not stop the step, but an
  // interruption would then go unreported.
  fs::path marker = job.hub / hub::kAfterMergeRunningFolder / fmt::format("{}.json", job.mission);
  Json mark = Json::object();
  mark["mission"] = job.mission;
  mark["ticket"] = job.ticket ? Json(*job.ticket) : Json(nullptr);
  mark["branch"] = job.branch;
  mark["folder"] = system::utf8_lossy(job.repository.native());
  // Lets recover_interrupted_after_merge tell a run that is still going on from one whose process
  // has ended.
  mark["pid"] = ::getpid();
  mark["started"] = unix_seconds_now();
  (void)hub::save_json_file(job.hub, mark, marker);

  EnvList env = after_merge_env(job, options);
  log_mission(fmt::format("[after-merge] {}: started in {} on '{}'", label, job.repository.string(), job.branch));
  ScriptRun run = run_after_merge_script(job.repository, prefix, fmt::format("sh {}", kStepScript), std::move(env),
                                         options.step_limit);
  log_each(run.stdout_text, 40, fmt::format("#{} after-merge: ", job.mission));
  log_mission(fmt::format("[after-merge] {}: {} in {:.1f} s{}", label, status_word(run, true), run.seconds,
                          run.error ? fmt::format(" ({})", *run.error) : ""));

  outcome.ran = true;
  outcome.seconds = run.seconds;
  if (run.passed) {
    outcome.exit_code = 0;
    // On success only standard output is kept, so a script that prints nothing leaves no comment
    // on the ticket.
    outcome.text = std::string(system::trim(run.stdout_text));
    log_mission(fmt::format("#{} after-merge step passed in {} s{}", job.mission, static_cast<std::int64_t>(run.seconds),
                            outcome.text.empty() ? " and said nothing" : ": " + std::string(system::utf8_first_chars(outcome.text, 300))));
  } else {
    std::string reason;
    // Three cases: stopped at the limit, where 1,800 s is shown as 30 min; ended with a status,
    // which wins even if an error came with it; and an error without a status, told as a failed
    // start. Neither error nor status shows as -1.
    if (run.timed_out)
      reason = fmt::format(fmt::runtime(pick_ui_text("{}분 안에 끝나지 않아 멈췄습니다.",
                                                     "Stopped: it did not end within {} min.")),
                           options.step_limit.count() / 60);
    else if (!run.error || run.exit_code)
      reason = fmt::format(fmt::runtime(pick_ui_text("종료 코드 {}로 끝났습니다.", "It exited with status {}.")),
                           run.exit_code.value_or(-1));
    else
      reason = fmt::format(fmt::runtime(pick_ui_text("시작하지 못했습니다: {}", "It could not start: {}")), *run.error);
    std::string text = fmt::format(
        fmt::runtime(pick_ui_text("병합 뒤 단계({})가 실패했습니다. {}", "The after-merge step ({}) failed. {}")),
        kStepScript, reason);
    // At most 20 lines from the end of each stream, standard error last, since raise_failure_alert
    // takes its text from the end.
    if (!run.stdout_text.empty()) text += "\n\nstdout:\n" + fmt::format("{}", fmt::join(last_lines(run.stdout_text, 20), "\n"));
    if (!run.stderr_text.empty()) text += "\n\nstderr:\n" + fmt::format("{}", fmt::join(last_lines(run.stderr_text, 20), "\n"));
    outcome.passed = false;
    outcome.timed_out = run.timed_out;
    outcome.exit_code = run.exit_code;
    outcome.text = std::move(text);
  }
  // A failure's text always has its first sentence, so only a silent success skips the comment.
  if (!outcome.text.empty()) post_after_merge_comment(job.hub, job.mission, outcome.text);
  if (!outcome.passed) raise_failure_alert(job, outcome);
  // Runs after a failed step as well, with its OK variable at 0. The file is looked for only now,
  // so a check script that the step itself brought in counts.
  if (names_regular_file(job.repository / kCheckScript)) run_check(job, options, prefix, outcome);
  std::error_code ec;
  // Goes last, so quitting during the comment, the alert or the check still counts as an
  // interrupted run.
  fs::remove(marker, ec);
  return outcome;
}

void run_heavy_after_merge(const AfterMergeJob& job, const AfterMergeOptions& options) {
  std::string label = fmt::format("mission {} heavy after-merge work", job.mission);
  if (!after_merge_tests_on(job, "the heavy after-merge work")) return;
  std::vector<std::string> prefix = options.command_prefix.value_or(shell_command_prefix());
  EnvList env = after_merge_env(job, options);
  // Exit status 0 from `needed` means there is work. Any other end, a stop after 120 s included,
  // means there is none. The variables are passed as a copy because the real run needs them again.
  ScriptRun probe = run_after_merge_script(job.repository, prefix, "sh .brindlemor/after-merge-heavy.sh needed", env,
                                           std::chrono::seconds(120));
  if (!probe.passed) {
    // The script's own words serve as the reason in the log, with the exit code where it said
    // nothing.
    std::string said(system::trim(probe.stdout_text));
    if (said.empty()) said = fmt::format("exit {}", probe.exit_code.value_or(-1));
    log_mission(fmt::format("[after-merge] {} not needed: {}", label, said));
    return;
  }
  if (options.wait_quiet) {
    QuietWait wait = quiet_wait();
    bool gave_up = false;
    {
      // Lives in this block only, so the label covers the wait and is gone before the heavy script
      // starts.
      reliability::ActivityLabel activity("after-merge");
      auto began = wait.now();
      bool busy_logged = false;
      while (true) {
        auto load = wait.load();
        // When the load cannot be read there is nothing to wait for, and the work starts at once.
        if (!load) break;
        // At least 1, so the division below never has a zero under it.
        int cpus = std::max(1, wait.processors());
        double ratio = *load / cpus;
        // Up to one unit of load per processor counts as quiet: a load of 8 on 8 processors goes
        // ahead, 12 on 8 gives 1.5 and waits.
        if (ratio <= 1.0) break;
        // The first busy reading is logged and the later ones stay quiet. They test the time
        // instead, and the first one past 7,200 s gives up, which the log shows as 120 min.
        if (!busy_logged) {
          log_mission(
              fmt::format("[after-merge] {} waits for a quiet machine (load/CPU {:.2f} > {})", label, ratio, 1));
          busy_logged = true;
        } else if (wait.now() - began > std::chrono::seconds(7200)) {
          log_mission(fmt::format("[after-merge] {} not run: the machine stayed busy for {} min", label, 120));
          gave_up = true;
          break;
        }
        // Sleeping here holds back only this repository's heavy queue; its steps have a thread of
        // their own.
        wait.sleep(std::chrono::seconds(30));
      }
    }
    if (gave_up) return;
  }
  // The result ends in the log: unlike a failed step, failed heavy work brings no ticket comment
  // and no alert.
  ScriptRun run = run_after_merge_script(job.repository, prefix, "sh .brindlemor/after-merge-heavy.sh run",
                                         std::move(env), options.heavy_limit);
  log_each(run.stdout_text, 20, fmt::format("#{} heavy after-merge work: ", job.mission));
  std::string status = run.passed ? "passed" : status_word(run, false);
  log_mission(fmt::format("[after-merge] {} {} in {:.1f} s: {}", label, status, run.seconds,
                          system::utf8_first_chars(system::trim(run.stdout_text), 300)));
}

// Goes through the markers left behind and returns the missions reported, including those whose
// comment could not be kept. Markers that cannot be used are deleted so they do not come up again.
std::vector<std::int64_t> recover_interrupted_after_merge(const fs::path& hub) {
  std::vector<std::int64_t> reported;
  std::error_code ec;
  // A missing folder sets the error, so the loop body never runs and the result is empty. An error
  // while moving on ends the loop with what was found so far.
  for (fs::directory_iterator it(hub / hub::kAfterMergeRunningFolder, ec), end; !ec && it != end; it.increment(ec)) {
    fs::path file = it->path();
    // Kept apart from the loop's own error code; otherwise one file that could not be removed
    // would end the whole search.
    std::error_code rm;
    auto bytes = hub::read_file_bytes(file);
    Json mark;
    try {
      // Sends an unreadable file down the same path as broken JSON.
      if (!bytes) throw std::runtime_error("unreadable");
      mark = Json::parse(*bytes);
    } catch (const std::exception&) {
      fs::remove(file, rm);
      continue;
    }
    // Stays 0 for a missing, negative or non-integer id. That counts as a process that is gone, so
    // the run can still be reported.
    std::int64_t pid = 0;
    if (mark.is_object() && mark.contains("pid") && mark["pid"].is_number_integer() && mark["pid"].get<std::int64_t>() >= 0)
      pid = mark["pid"].get<std::int64_t>();
    // This process may be in the middle of that very step, so its marker stays.
    if (pid == ::getpid()) continue;
    // Another living process still owns the run and removes the marker itself when it is done.
    if (pid > 0 && reliability::process_exists(pid)) continue;
    // Tested after the process, so an odd marker of a living process is left alone.
    if (!mark.is_object() || !mark.contains("mission") || !mark["mission"].is_number_integer() ||
        mark["mission"].get<std::int64_t>() < 0) {
      fs::remove(file, rm);
      continue;
    }
    std::int64_t mission = mark["mission"].get<std::int64_t>();
    std::string ticket = mark.contains("ticket") && mark["ticket"].is_string() ? mark["ticket"].get<std::string>()
                                                                                : "(no ticket)";
    double started = mark.contains("started") && mark["started"].is_number() ? mark["started"].get<double>() : 0;
    // NaN has to go first, because std::clamp would let it through.
    if (std::isnan(started)) started = 0;
    // The limits lie just inside a signed 64-bit range of about 9.22e18, since casting a double
    // beyond it is undefined.
    started = std::clamp(started, -9.2e18, 9.2e18);
    std::time_t t = static_cast<std::time_t>(started);
    std::tm local{};
    char shown[32];
    std::string start = "?";
    // A time too far off for a calendar year makes localtime_r fail, and the text then stays "?".
    if (::localtime_r(&t, &local) && std::strftime(shown, sizeof shown, "%Y-%m-%d %H:%M", &local) > 0) start = shown;
    log_mission(fmt::format(
        "[after-merge] mission {} {}: run started {} was interrupted (the app quit); the next merge's step catches up",
        mission, ticket, start));
    post_after_merge_comment(
        hub, mission,
        fmt::format(fmt::runtime(pick_ui_text(
                        "병합 뒤 단계({})가 {}에 시작했지만 앱이 종료되어 끝나지 못했습니다. 다음 병합의 단계가 밀린 "
                        "배포를 따라잡습니다.",
                        "The after-merge step ({}) started at {} was interrupted when the app quit. The next merge's "
                        "step catches up what it missed.")),
                    kStepScript, start));
    // Removed after the comment. If the process ends between the two, the run is reported twice
    // rather than not at all.
    fs::remove(file, rm);
    reported.push_back(mission);
  }
  return reported;
}

}  // namespace bm::mission
