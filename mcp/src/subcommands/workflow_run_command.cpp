/*
 * Runs one workflow to its end from a command line and turns the outcome into log lines, a
 * sentence for the caller and an exit code. The arguments pick one of four ways in: a routine call
 * that must be due, a retry that must be wanted, a run at once against a given hub folder, or the
 * driving of a run that is already recorded. workflow_run_command finds the workflows folder and
 * the definition first, then applies the checks of that way, and only then builds the RunContext
 * that both starting and adopting use. A run that reaches its end either way is reported by
 * report_ended.
 */
#include "subcommands/workflow_run_command.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent/program_folders.h"
#include "bot/workflow_bot_step.h"
#include "hub/hub_folders.h"
#include "mission/launch/approval.h"
#include "mission/workflow_steps/runners.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "system/time.h"
#include "workflow/previous_work.h"
#include "workflow/routine_due.h"
#include "workflow/run_adoption.h"
#include "workflow/run_driver.h"
#include "workflow/run_lock.h"
#include "workflow/run_record.h"
#include "workflow/scheduled.h"
#include "workflow/step_process.h"
#include "workflow/workflow_store.h"

namespace bm::mcp {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUsage = "Usage: brindlemor-zor workflow run <project path> <workflow id> [--retry]";
// Seconds from a daily routine time to its retry: 21600 is 6 hours, so a 09:00 routine is retried
// around 15:00. retry_reason sets the tolerance around that moment.
constexpr std::int64_t kRetryDelay = 21600;
// Run records count seconds from an epoch that lies 978307200 seconds after the Unix one, while
// unix_now and the routine times are Unix seconds. Add this to run.started before comparing the
// two.
constexpr double kEpoch2001 = 978307200.0;

std::int64_t unix_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

int usage(const Io& io) {
  io.err << kUsage << '\n' << std::flush;
  return 2;
}

// Accepts a whole decimal number or nothing: "12x", an empty text and a value beyond 64 bits all
// give nullopt. One leading "+" is taken off first because from_chars does not accept it, so "+7"
// is 7 while "++7" is refused.
std::optional<std::int64_t> parse_id(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.starts_with('+')) return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A path without a Windows verbatim prefix; on this system such a prefix never occurs
// in a real path, but a caller may pass one through.
std::string without_verbatim(std::string path) {
  // The longer prefix has to be tested first, since the shorter one matches it too and would leave
  // "UNC\" at the front. Its 8 characters are replaced by the two backslashes of a network path:
  // "\\?\UNC\srv\x" becomes "\\srv\x".
  if (path.starts_with(R"(\\?\UNC\)")) return R"(\\)" + path.substr(8);
  if (path.starts_with(R"(\\?\)")) return path.substr(4);
  return path;
}

// The name serves log lines only, so an unusable one becomes empty instead of failing the run. A
// path with a trailing slash has an empty filename and gives an empty name too.
std::string project_name(const fs::path& project) {
  std::string name = project.filename().string();
  if (name.empty() || name == "." || name == ".." || !system::is_valid_utf8(name)) return {};
  return name;
}

// A false counts in either place, the parsed field or the definition's extra keys. An extra value
// that is not a boolean is ignored and does not turn retries off.
bool retries_off(const workflow::Workflow& definition) {
  if (definition.retries == false) return true;
  const Json* extra = definition.extra.find("retries");
  return extra && extra->is_boolean() && !extra->get<bool>();
}

// The search path of the run's steps: the inherited one, the user's tool folders that
// exist, the system folders, then the programs' own folders in front.
std::string run_search_path() {
  std::vector<std::string> entries;
  std::set<std::string> taken;
  // The first occurrence of a folder keeps its place and later ones are dropped, so the inherited
  // order wins over the folders added below: "/a:/b:/a" gives /a, /b. Empty entries are skipped as
  // well, because in a search path they would stand for the current folder.
  auto add = [&](const std::string& entry) {
    if (!entry.empty() && taken.insert(entry).second) entries.push_back(entry);
  };
  const char* inherited = std::getenv("PATH");
  std::string_view rest = inherited ? inherited : "";
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    add(std::string(rest.substr(0, colon)));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  const std::string home = system::home_dir().string();
  for (const char* folder : {".local/bin", ".gemini/antigravity-cli/bin", ".claude/local", ".local/node/bin",
                             ".npm-global/bin", ".bun/bin", ".volta/bin", ".cargo/bin", ".grok/bin"}) {
    std::string path = fmt::format("{}/{}", home, folder);
    // The error_code form keeps an unreadable folder from throwing; it then counts as absent and
    // is left out.
    std::error_code ec;
    if (fs::exists(path, ec)) add(path);
  }
  for (const char* folder : {"/opt/homebrew/bin", "/usr/local/bin"}) {
    std::error_code ec;
    if (fs::exists(folder, ec)) add(folder);
  }
  // These are added without a look at the disk, so the steps find the basic tools even when the
  // inherited PATH is unset or empty.
  for (const char* folder : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) add(folder);
  std::string joined;
  for (const auto& entry : entries) joined += (joined.empty() ? "" : ":") + entry;
  return agent::path_with_program_folders(joined);
}

// None when a retry is wanted now, else why not.
std::optional<std::string> retry_reason(const workflow::Workflow& definition, const fs::path& workflows,
                                        std::int64_t id, const std::string& project) {
  // The tests run from the definition to the clock to the run records, and the first that fails
  // gives the reason. Only the newest 20 runs asked for here are looked at, so the run of the last
  // routine time has to be among them.
  auto runs = workflow::list_workflow_runs(workflows, id, 20);
  const std::int64_t now = unix_now();
  const std::int32_t offset = system::local_utc_offset(now);
  const std::string described = workflow::describe_schedule(definition.routine);
  if (definition.routine.kind != "daily" || !workflow::schedule_is_valid(definition.routine))
    return fmt::format("its routine is not daily ({})", described);
  if (retries_off(definition)) return std::string("running again after a failure is turned off");
  auto routine_time = workflow::latest_routine_time(definition, now, offset);
  if (!routine_time) return fmt::format("no valid daily time for {}", described);
  // The call may come up to 90 seconds early or an hour late. With a routine time of 09:00 the
  // retry moment is 15:00, and calls from 14:58:30 to 16:00:00 pass; at 14:58 late is -120 and the
  // retry is turned down.
  std::int64_t late = now - (*routine_time + kRetryDelay);
  if (late < -90 || late > 3600) return fmt::format("it is not the retry time of {}", described);
  // Picks the last started run since the routine time, with one second of slack. Older runs are
  // left out so that yesterday's failure cannot cause a retry today, and on equal start times the
  // later entry of the list wins. The pointer refers into runs, which must stay unchanged while it
  // is used.
  const workflow::Run* latest = nullptr;
  for (const auto& run : runs)
    if (run.started + kEpoch2001 >= static_cast<double>(*routine_time - 1) &&
        (!latest || run.started >= latest->started))
      latest = &run;
  if (!latest) return fmt::format("no run since its time {} minutes ago", (now - *routine_time) / 60);
  // Whether the run has ended is asked before its result, as a run still going has none yet. A run
  // the user stopped is not repeated, although it did not succeed either.
  if (!latest->ended) return fmt::format("run {} is still going", latest->id);
  if (workflow::run_succeeded(*latest)) return fmt::format("run {} succeeded", latest->id);
  if (latest->stopped) return fmt::format("the user stopped run {}", latest->id);
  system::log_line("routine",
                   fmt::format("retry of {} in {}: run {} failed, running once more", id, project, latest->id));
  return std::nullopt;
}

// Gives the exit code for a run that reached its end: 0 when it succeeded, else 3, which keeps a
// run that failed apart from one that never started (1).
int report_ended(const workflow::Run& run, std::int64_t id, const Io& io) {
  system::log_line("workflow", fmt::format("run {} of {} ended: {}", run.id, id, workflow::run_status_word(run)));
  if (workflow::run_succeeded(run)) {
    io.err << fmt::format("workflow {} run {}: succeeded, {} steps\n", id, run.id, run.steps.size()) << std::flush;
    return 0;
  }
  // Names the first failed step, counted from 1 for the reader: index 2 is "at step 3". When no
  // step is marked failed the text stays empty and the message just says failed.
  std::string at;
  for (std::size_t i = 0; i < run.steps.size(); ++i)
    if (run.steps[i].state == "failed") {
      at = fmt::format(" at step {}", i + 1);
      break;
    }
  io.err << fmt::format("workflow {} run {}: failed{}\n", id, run.id, at) << std::flush;
  return 3;
}

// Drives a run that a trigger request recorded as waiting; when another run holds the
// workflow, the waiting record ends as stopped so that it does not look started forever.
int drive_adopted_run(const workflow::RunContext& context, const workflow::Workflow& definition, std::int64_t number,
                      const Io& io) {
  // The record must exist and still be open; driving an ended one would overwrite its result. The
  // number, not the record, is used in later messages because the record is moved into the driver
  // below.
  auto run = workflow::read_workflow_run(context.workflows_dir, definition.id, number);
  if (!run || run->ended) {
    system::log_line("workflow", fmt::format("run {} of {} not driven: it is gone or has ended", number, definition.id));
    io.err << fmt::format("There is no waiting run {} of workflow {}.\n", number, definition.id) << std::flush;
    return 1;
  }
  // Two layers can fail here: no outer value is an error with its own text, an empty inner one
  // means another run has the lock. The result stays in this local until the function returns, so
  // it outlives the whole drive.
  auto taken = workflow::take_run_lock(context.workflows_dir, definition.id);
  if (!taken || !*taken) {
    std::string why = taken ? std::string("another run holds the workflow") : taken.error();
    run->ended = workflow::run_clock_now();
    run->stopped = true;
    (void)workflow::save_run(context.workflows_dir, *run);
    system::log_line("workflow", fmt::format("run {} of {} not driven: {}", number, definition.id, why));
    io.err << why << '\n' << std::flush;
    return 1;
  }
  // Done only once the lock is taken, so that stop requests meant for another run that holds the
  // workflow are left in place.
  workflow::clear_stop_requests(context.workflows_dir, definition.id);
  auto ended = workflow::run_workflow_to_end(context, definition, std::move(*run));
  if (!ended) {
    system::log_line("workflow", fmt::format("run {} of {} did not complete: {}", number, definition.id, ended.error()));
    io.err << ended.error() << '\n' << std::flush;
    return 1;
  }
  return report_ended(*ended, definition.id, io);
}

}  // namespace

// "/data/hub/app" gives "/data/workflows/app". With too few parents to find the folder above, as
// for "app" or "hub/app", the data folder takes its place. A last part that is empty, "." or ".."
// is never appended, so such a path yields a bare workflows folder.
fs::path hub_workflows_dir(const fs::path& hub) {
  fs::path name = hub.filename();
  bool plain = !name.empty() && name != "." && name != "..";
  fs::path parent = hub.parent_path();
  fs::path root = (!parent.empty() && !parent.parent_path().empty() && hub.has_parent_path() &&
                   parent.has_parent_path())
                      ? parent.parent_path()
                      : system::data_dir();
  fs::path folder = root / "workflows";
  return plain ? folder / name : folder;
}

int workflow_run_command(const Invocation& call) {
  const Io& io = call.io;
  bool retry = false;
  std::optional<std::int64_t> adopted;
  std::vector<std::string> positional;
  // "--run" without a value falls through to the next branch and ends as a usage error, like any
  // unknown "--" option. A single dash does not make an option, so "-5" is kept as a positional.
  for (std::size_t i = 0; i < call.args.size(); ++i) {
    const std::string& arg = call.args[i];
    if (arg == "--retry") {
      retry = true;
    } else if (arg == "--run" && i + 1 < call.args.size()) {
      adopted = parse_id(call.args[++i]);
      if (!adopted) return usage(io);
    } else if (arg.size() >= 2 && arg.starts_with("--")) {
      return usage(io);
    } else {
      positional.push_back(arg);
    }
  }
  // The third positional, the hub folder, is what makes a run immediate. It excludes --retry,
  // which belongs to routines, and --run requires it, so an adopted run skips the due, retry and
  // previous work checks below.
  if ((positional.size() != 2 && positional.size() != 3) || (positional.size() == 3 && retry)) return usage(io);
  if (adopted && positional.size() != 3) return usage(io);
  auto id = parse_id(positional[1]);
  if (!id) return usage(io);
  const bool immediate = positional.size() == 3;
  const fs::path data = system::data_dir();

  fs::path project, workflows;
  if (immediate) {
    project = without_verbatim(positional[0]);
    workflows = hub_workflows_dir(positional[2]);
  } else {
    // The hub folder is worked out from the project path, so a linked path and its real one may
    // lead to different hubs. The spellings are tried in order, resolved path first, and the first
    // whose folder holds the workflow wins. With no hit the first one's folder stays and the
    // lookup below reports the miss. project keeps the first spelling whichever folder wins.
    std::vector<fs::path> candidates;
    std::error_code ec;
    fs::path real = fs::canonical(without_verbatim(positional[0]), ec);
    candidates.push_back(ec ? fs::path(without_verbatim(positional[0])) : real);
    for (const fs::path& other : {fs::path(positional[0]), fs::path(without_verbatim(positional[0]))})
      if (std::ranges::find(candidates, other) == candidates.end()) candidates.push_back(other);
    project = candidates.front();
    workflows = hub_workflows_dir(hub::hub_dir_for_project(project, data));
    for (const auto& candidate : candidates) {
      fs::path folder = hub_workflows_dir(hub::hub_dir_for_project(candidate, data));
      if (workflow::read_workflow_file(folder, *id)) {
        workflows = folder;
        break;
      }
    }
  }

  auto definition = workflow::read_workflow_file(workflows, *id);
  if (!definition) {
    system::log_line("workflow",
                     fmt::format("run of {} not started: no such workflow in {}", *id, workflows.string()));
    io.err << fmt::format("There is no workflow {} for {}.\n", *id, project.string()) << std::flush;
    return 1;
  }
  // An adopted run was recorded after its starter cleaned up; cleaning again would close it.
  if (!adopted && !workflow::run_lock_holder_alive(workflows, *id))
    (void)workflow::cleanup_abandoned_run(workflows, *id);

  const std::string name = project_name(project);
  if (!immediate && !retry) {
    // All runs are asked for, with no limit, since the due check judges the routine against its
    // history. Not being due is a normal answer for a scheduler: it goes to the output stream with
    // exit code 0.
    auto runs = workflow::list_workflow_runs(workflows, *id, std::numeric_limits<std::size_t>::max());
    const std::int64_t now = unix_now();
    if (auto due = workflow::routine_due_check(*definition, runs, now, system::local_utc_offset(now)); !due) {
      system::log_line("routine", fmt::format("scheduler call of {} in {} not run: {}", *id, name, due.error()));
      io.out << fmt::format("workflow {} not run: {}\n", *id, due.error()) << std::flush;
      return 0;
    }
  } else if (retry) {
    if (auto reason = retry_reason(*definition, workflows, *id, name)) {
      system::log_line("routine", fmt::format("retry of {} in {} not needed: {}", *id, name, *reason));
      io.err << fmt::format("workflow {} not run again: {}\n", *id, *reason) << std::flush;
      return 0;
    }
  }

  if (!immediate) {
    // A routine occurrence waits for the earlier run and the missions it left open.
    const fs::path key = workflows.filename();
    const std::string hub_name = key.has_filename() && system::is_valid_utf8(key.string()) ? key.string() : "";
    auto previous = workflow::open_workflow_missions(data, hub_name, workflows, *id);
    // A skip ends with 0 and is recorded with the work that caused it. Failing to record it is
    // only logged, since the run must not start in either case.
    if (workflow::previous_work_unfinished(previous)) {
      if (auto skipped = workflow::record_skipped_run(data, hub_name, workflows, workflow::workflow_time_now(),
                                                      *definition, "routine", previous, true);
          !skipped)
        system::log_line("workflow", fmt::format("skip of {} not recorded: {}", *id, skipped.error()));
      io.err << fmt::format("workflow {} skipped: previous work still unfinished ({})\n", *id,
                            workflow::describe_previous_work(previous))
             << std::flush;
      return 0;
    }
  }

  workflow::RunContext context;
  context.workflows_dir = workflows;
  context.project_folder = project;
  context.data = data;
  context.search_path = run_search_path();
  context.approval = mission::approval_mode(data);
  context.step_tools = true;
  // The runners have to be registered before the branch below, as adopted and newly started runs
  // are driven with this same context.
  mission::register_workflow_step_runners(context);
  bot::register_bot_step_runner(context);
  if (adopted) return drive_adopted_run(context, *definition, *adopted, io);
  auto ended = workflow::start_workflow_run(context, *definition, immediate ? "button" : "routine");
  // An outer error brings its own message; an empty inner value has none, so a general sentence
  // stands in. A retry is started under the word "routine" like a scheduled run.
  if (!ended || !*ended) {
    std::string error = ended ? std::string("The run could not be started. Try again.") : ended.error();
    system::log_line("workflow", fmt::format("run of {} did not start: {}", definition->id, error));
    io.err << error << '\n' << std::flush;
    return 1;
  }
  return report_ended(**ended, definition->id, io);
}

}  // namespace bm::mcp
