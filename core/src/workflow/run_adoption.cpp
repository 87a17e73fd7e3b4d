/*
 * Closes the records of runs whose runner is gone and keeps a shell step that outlived it
 * available to a later run. The `adopt` file names the step, its process group and its output
 * files; adoptable_step checks it against the run record, and settle_orphaned_run writes the
 * matching "interrupted" marker into that record. cleanup_abandoned_run ties these together: it
 * acts only when no lock holder is alive, settles the runs first and removes the lock last.
 * replace_taken_over_step is the other way out, killing the step and discarding its files.
 */
#include "workflow/run_adoption.h"

#include <fmt/format.h>
#include <optional>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <system_error>

#include "system/atomic_file.h"
#include "system/language.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"
#include "workflow/record_fields.h"
#include "workflow/run_lock.h"

namespace bm::workflow {
namespace {

namespace fs = std::filesystem;

std::string workflows_folder_label(const fs::path& workflows_dir) { return workflows_dir.filename().string(); }

// There is one such file per workflow, so it can describe only one step at a time.
fs::path adopt_path(const fs::path& workflows_dir, std::int64_t workflow) {
  return runs_dir(workflows_dir, workflow) / "adopt";
}

// Reads the index as unsigned and refuses values above the int64 maximum, so the cast below can't
// turn a huge number into a negative step.
Status read_index(JsonReader& reader, Adoptable& record) {
  auto n = reader.read_u64();
  if (!n) return std::unexpected(std::move(n.error()));
  if (*n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected(reader.error("step out of range"));
  record.step = static_cast<std::int64_t>(*n);
  return {};
}

// The order matters as well as the keys: read_adoptable also accepts an array, whose values are
// matched to these entries by position. Moving an entry would change what such an array means.
constexpr Field<Adoptable> kAdoptableFields[] = {
    {"run", read_member<&Adoptable::run>, true},     {"step", read_index, true},
    {"group", read_member<&Adoptable::group>, true}, {"out", read_member<&Adoptable::out>, true},
    {"exit", read_member<&Adoptable::exit>, true},
};

std::string restart_note(bool taken_over) {
  if (system::ui_is_korean())
    return taken_over ? "\n[Brindlemor가 다시 시작되는 동안에도 이 단계는 계속 돌았습니다. 새 앱이 이 단계를 이어받아 끝을 기다립니다.]\n"
                      : "\n[Brindlemor가 다시 시작되어 이 단계가 끊겼습니다. 이 단계부터 이어서 실행합니다.]\n";
  return taken_over ? "\n[Brindlemor restarted while this step ran. The step goes on, and the new app takes it over.]\n"
                    : "\n[Brindlemor restarted while this step ran. The run goes on from this step.]\n";
}

// Signal 0 delivers nothing and only tests whether the group exists; EPERM means it does but may
// not be signalled by this process. The number is checked before it is negated because kill gives
// 0 and -1 special meanings: the caller's own group and every process it may signal.
bool group_has_members(std::int64_t group) {
  return signallable_group(group) && (::kill(-static_cast<pid_t>(group), 0) == 0 || errno == EPERM);
}

void remove_if_there(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

StepFiles shell_step_output_paths(const fs::path& workflows_dir, std::int64_t workflow, std::int64_t run,
                                  std::size_t step_index) {
  fs::path folder = runs_dir(workflows_dir, workflow);
  return {folder / fmt::format("{}.step{}.out", run, step_index + 1),
          folder / fmt::format("{}.step{}.exit", run, step_index + 1)};
}

// Failures to make the folder or write the file are not reported to the caller. When there is no
// `adopt` file, read_adoptable gives none and no step is offered for taking over.
void write_adoptable(const fs::path& workflows_dir, std::int64_t workflow, const Adoptable& record) {
  std::error_code ec;
  fs::create_directories(runs_dir(workflows_dir, workflow), ec);
  system::JsonWriter out;
  out.begin_object();
  out.key("run");
  out.integer(record.run);
  out.key("step");
  out.integer(record.step);
  out.key("group");
  out.integer(record.group);
  out.key("out");
  out.string(record.out);
  out.key("exit");
  out.string(record.exit);
  out.end_object();
  (void)system::write_file_atomic(adopt_path(workflows_dir, workflow), out.text(),
                                  {.mode = 0666, .private_folder = false, .durable = false});
}

std::optional<Adoptable> read_adoptable(const fs::path& workflows_dir, std::int64_t workflow) {
  auto bytes = system::posix::read_file(adopt_path(workflows_dir, workflow));
  if (!bytes) return std::nullopt;
  JsonReader reader(*bytes);
  Adoptable record;
  // Foreign keys are skipped, as no place for them is given, but a missing or repeated own key
  // rejects the record. A sixth array element does too.
  if (!read_record<Adoptable>(reader, kAdoptableFields, record, {.positional = true})) return std::nullopt;
  if (!reader.expect_end()) return std::nullopt;
  return record;
}

[[nodiscard]] std::expected<void, std::string> discard_adoptable(const fs::path& workflows_dir, std::int64_t workflow) {
  // The two files go first because only the record knows their paths. If the record can't be read
  // they stay, but `adopt` itself is still removed; an `adopt` that is already absent counts as
  // success.
  if (auto record = read_adoptable(workflows_dir, workflow)) {
    remove_if_there(record->out);
    remove_if_there(record->exit);
  }
  std::error_code ec;
  fs::remove(adopt_path(workflows_dir, workflow), ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

std::optional<std::int32_t> read_step_exit_code(const Adoptable& record) {
  auto bytes = system::posix::read_file(record.exit);
  if (!bytes) return std::nullopt;
  std::string_view text = system::trim(*bytes);
  bool negative = text.starts_with('-');
  auto magnitude = system::parse_plus_unsigned<std::uint32_t>(negative ? text.substr(1) : text);
  // The sign was cut off before parsing, so "-+5" has to be refused here by itself.
  if (!magnitude || (negative && text.size() > 1 && text[1] == '+')) return std::nullopt;
  // Widened before the sign is applied, so -2147483648 can be formed. A magnitude such as
  // 3000000000 fits 32 unsigned bits but fails the range test below and gives none.
  std::int64_t value = negative ? -static_cast<std::int64_t>(*magnitude) : static_cast<std::int64_t>(*magnitude);
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

bool adoptable_step_alive(const Adoptable& record) {
  std::error_code ec;
  if (record.out.empty() || !fs::is_regular_file(record.out, ec)) return false;
  // A step that ended after its runner died is still worth taking over, as its result is on disk,
  // so the exit code is enough even when no process is left.
  if (read_step_exit_code(record)) return true;
  return group_has_members(record.group);
}

// Accepts a step in two situations: its run is still open with that step "running", or
// settle_orphaned_run has already closed the run and marked it with `adopt`. The second keeps the
// step available between the cleanup and the run that takes it over.
std::optional<Adoptable> adoptable_step(const fs::path& workflows_dir, std::int64_t workflow) {
  auto record = read_adoptable(workflows_dir, workflow);
  if (!record || !adoptable_step_alive(*record)) return std::nullopt;
  auto run = read_workflow_run(workflows_dir, workflow, record->run);
  if (!run) return std::nullopt;
  const bool running = !run->ended && record->step >= 0 && static_cast<std::size_t>(record->step) < run->steps.size() &&
                       run->steps[static_cast<std::size_t>(record->step)].state == "running";
  const Json* interrupted = run->extra.find("interrupted");
  bool adopted = false;
  if (interrupted && interrupted->is_object()) {
    auto flag = interrupted->find("adopt");
    adopted = flag != interrupted->end() && flag->is_boolean() && flag->get<bool>();
  }
  auto at = run_was_interrupted(*run);
  if (adopted && at && static_cast<std::int64_t>(*at) == record->step) {
    const Json* resumed = run->extra.find("resumedBy");
    // An integer "resumedBy" means another run has already continued this one, so the step isn't
    // handed out a second time.
    if (running || !(resumed && resumed->is_number_integer())) return record;
    return std::nullopt;
  }
  if (running) return record;
  return std::nullopt;
}

[[nodiscard]] std::expected<std::size_t, std::string> settle_orphaned_run(const fs::path& workflows_dir,
                                                                          std::int64_t workflow, bool force) {
  std::optional<Adoptable> candidate;
  // Looked up before any record is changed, since the answer decides which run gets the `adopt`
  // flag. A forced stop never looks for one, so it leaves nothing to take over.
  if (!force) candidate = adoptable_step(workflows_dir, workflow);
  std::size_t closed = 0;
  for (auto& run : list_workflow_runs(workflows_dir, workflow, 20)) {
    if (run.ended) continue;
    const double now = run_clock_now();
    if (force) run.stopped = true;
    // The first running step wins, and a waiting one counts only when none runs. This must happen
    // before the states are rewritten below. For done, running, waiting it gives index 1.
    std::optional<std::size_t> current;
    for (std::size_t i = 0; i < run.steps.size() && !current; ++i)
      if (run.steps[i].state == "running") current = i;
    for (std::size_t i = 0; i < run.steps.size() && !current; ++i)
      if (run.steps[i].state == "waiting") current = i;
    // Both the run and the step have to match the candidate, so another open run in the list is
    // closed as plainly interrupted.
    const bool taken_over = !force && candidate && current && candidate->run == run.id &&
                            candidate->step == static_cast<std::int64_t>(*current);
    if (current && !force) {
      Json marker = Json::object();
      // The marker counts steps from 1, while Adoptable::step counts from 0: index 1 is stored as
      // 2.
      marker["step"] = *current + 1;
      // JSON has no NaN or infinity, so a clock value that isn't finite is stored as null.
      marker["at"] = std::isfinite(now) ? Json(now) : Json(nullptr);
      if (taken_over) marker["adopt"] = true;
      run.extra.set("interrupted", std::move(marker));
    }
    for (auto& step : run.steps) {
      if (step.state == "running") {
        step.state = "failed";
        step.ended = now;
        step.output = force ? append_force_stopped_note(step.output) : step.output + restart_note(taken_over);
      } else if (step.state == "waiting") {
        step.state = "skipped";
      }
    }
    run.ended = now;
    // A failed save ends the whole pass. Runs saved before it stay closed, and a repeated call
    // passes over them because `ended` is set.
    if (auto saved = save_run(workflows_dir, run); !saved) return std::unexpected(std::move(saved.error()));
    ++closed;
    std::string reason;
    if (force)
      reason = "force stopped";
    else if (taken_over)
      reason = fmt::format("its runner is gone, interrupted at shell step {} that still runs; the next run takes it over",
                           *current + 1);
    else if (current)
      reason = fmt::format("its runner is gone, interrupted at step {}; the app's timer goes on with it", *current + 1);
    else
      reason = "its runner is gone";
    system::log_line("workflow", fmt::format("run {} of {} in {} closed: {}", run.id, workflow,
                                             workflows_folder_label(workflows_dir), reason));
  }
  return closed;
}

// Acts on whatever record is there, without asking whether the step could be taken over; with no
// readable record there is nothing to do. The kill comes before the discard because the group
// number is kept in the record, and the negative number reaches every process of the group.
[[nodiscard]] std::expected<void, std::string> replace_taken_over_step(const fs::path& workflows_dir,
                                                                       std::int64_t workflow) {
  auto record = read_adoptable(workflows_dir, workflow);
  if (!record) return {};
  if (group_has_members(record->group)) {
    ::kill(-static_cast<pid_t>(record->group), SIGKILL);
    system::log_line("workflow",
                     fmt::format("shell step {} of run {} of {} in {} left to be taken over: killed process group {}, a "
                                 "new run replaces it",
                                 record->step + 1, record->run, workflow, workflows_folder_label(workflows_dir), record->group));
  }
  return discard_adoptable(workflows_dir, workflow);
}

// Follows "resumes" from run to run. If run 9 resumes 8 and 8 resumes 5, two plain interruptions
// give 2; if 8 was marked `adopt`, its step wasn't lost and the result is 1. An earlier run that
// can't be read counts as one interruption and ends the chain.
std::size_t resume_chain_depth(const fs::path& workflows_dir, std::int64_t workflow, const Run& run) {
  auto integer = [](const Run& r, std::string_view key) -> std::optional<std::int64_t> {
    const Json* value = r.extra.find(key);
    if (!value || !value->is_number_integer()) return std::nullopt;
    // An unsigned value above the int64 maximum would wrap to a negative run number, so it counts
    // as no link.
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return value->get<std::int64_t>();
  };
  auto n = integer(run, "resumes");
  if (!n) return 0;
  std::size_t count = 0;
  std::size_t links = 0;
  for (;;) {
    auto earlier = read_workflow_run(workflows_dir, workflow, *n);
    if (!earlier) return count + 1;
    bool adopted = false;
    if (const Json* marker = earlier->extra.find("interrupted"); marker && marker->is_object()) {
      auto flag = marker->find("adopt");
      adopted = flag != marker->end() && flag->is_boolean() && flag->get<bool>();
    }
    std::size_t next = adopted ? count : count + 1;
    // Counting stops at 4, so a result of 4 means four or more.
    if (!adopted && count >= 3) return next;
    // Adopted runs don't raise the count, so the limit above can't end a long chain or a loop of
    // them. This one stops after 21 records.
    if (links >= 20) return next;
    auto further = integer(*earlier, "resumes");
    if (!further) return next;
    n = further;
    ++links;
    count = next;
  }
}

std::string append_force_stopped_note(std::string_view output) {
  const std::string note = std::string(system::ui_is_korean() ? "강제로 멈췄습니다." : "Force stopped.") + "\n";
  // Makes repeated calls harmless: output already ending in the note comes back unchanged.
  // Otherwise "abc" becomes "abc\nForce stopped.\n", and empty output becomes the note alone.
  if (output.ends_with(note)) return std::string(output);
  std::string result(output);
  if (!result.empty() && !result.ends_with('\n')) result += '\n';
  return result + note;
}

[[nodiscard]] std::expected<std::size_t, std::string> cleanup_abandoned_run(const fs::path& workflows_dir,
                                                                            std::int64_t workflow) {
  // While the lock holder lives the run isn't abandoned, and nothing on disk is touched.
  if (run_lock_holder_alive(workflows_dir, workflow)) return 0;
  (void)remove_dead_lock_temps(workflows_dir, workflow);
  const std::string folder = workflows_folder_label(workflows_dir);
  if (auto candidate = adoptable_step(workflows_dir, workflow)) {
    auto closed = settle_orphaned_run(workflows_dir, workflow, false);
    // On failure the lock file is left in place, since it is removed only after the open runs have
    // been closed.
    if (!closed) return closed;
    remove_if_there(run_lock_path(workflows_dir, workflow));
    // A later call finds the same step still waiting but closes no run, so the message isn't
    // logged again each time.
    if (*closed > 0) {
      auto code = read_step_exit_code(*candidate);
      system::log_line("workflow",
                       fmt::format("abandoned run cleanup of {} in {}: shell step {} of run {} still runs as process "
                                   "group {}{}: left running to be taken over",
                                   workflow, folder, candidate->step + 1, candidate->run, candidate->group,
                                   code ? fmt::format(" (it has ended with exit code {})", *code) : std::string()));
    }
    return closed;
  }
  // A record that got this far can't be taken over. It is removed with its files, so that a later
  // run doesn't meet its old output or exit code.
  if (auto stale = read_adoptable(workflows_dir, workflow)) {
    system::log_line("workflow",
                     fmt::format("shell step {} of run {} of {} in {} cannot be taken over: its process group {} ended "
                                 "without an exit code; the step runs again",
                                 stale->step + 1, stale->run, workflow, folder, stale->group));
    (void)discard_adoptable(workflows_dir, workflow);
  }
  // The step's processes are killed before the records are closed, so a step isn't recorded as
  // failed ahead of the attempt to end it. The branch above skips this, because its step has to go
  // on running.
  const std::string killed = kill_step_process_group(workflows_dir, workflow);
  auto closed = settle_orphaned_run(workflows_dir, workflow, false);
  if (!closed) return closed;
  remove_if_there(run_lock_path(workflows_dir, workflow));
  (void)remove_step_file(workflows_dir, workflow);
  // Compares with the exact text kill_step_process_group returns, so the wording has to stay the
  // same in both places.
  if (killed != "no step process")
    system::log_line("workflow",
                     fmt::format("abandoned run cleanup of {} in {}: {}, {} open run(s) closed", workflow, folder, killed,
                                 *closed));
  return closed;
}

}  // namespace bm::workflow
