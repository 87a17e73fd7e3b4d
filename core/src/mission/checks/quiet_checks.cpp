/*
 * Runs the quiet criteria one after another on the calling thread, each after a bounded wait for
 * the load to fall to its limit. Load and memory pressure are read before a check starts, and
 * those same readings later decide whether its failure may become a note. For that, every failure
 * line in the output has to speak of time. A finished outcome passes through timing_note,
 * keep_pass_after_check and progress, in that order, before it joins the results.
 */
#include "mission/checks/quiet_checks.h"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "system/log.h"
#include "system/text.h"

namespace bm::mission {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kCancelled = "Cancelled prerun check after worktree state changed.";

void log(std::string_view text) { system::log_line("mission", text); }

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The cast matters because isalpha is undefined for negative values, which the bytes of a
// non-ASCII character can be where char is signed.
bool is_ascii_letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// Looks for a unit after the last digit of each number, with blanks or tabs allowed between. In
// "12.5 ms" the 1 and the 2 are passed over, and the 5 is followed by "ms", so the line counts. In
// "3 msgs" the "ms" runs on into a letter, so it does not.
bool number_with_unit(std::string_view line) {
  static constexpr std::string_view kUnits[] = {"milliseconds", "ms",  "us", "µs",      "ns",     "seconds", "second",
                                                "secs",         "sec", "s",  "minutes", "minute", "min"};
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) continue;
    if (i + 1 < line.size() && (std::isdigit(static_cast<unsigned char>(line[i + 1])) || line[i + 1] == '.')) continue;
    std::string_view after = line.substr(i + 1);
    while (!after.empty() && (after.front() == ' ' || after.front() == '\t')) after.remove_prefix(1);
    for (std::string_view unit : kUnits) {
      if (!after.starts_with(unit)) continue;
      // A unit that fails this boundary test does not end the search: "5 seconds" fails on
      // "second" or "s" but matches "seconds", so the order of the table does not matter.
      if (after.size() == unit.size() || !is_ascii_letter(after[unit.size()])) return true;
    }
  }
  return false;
}

// The returned lines are lowercased for matching, while originals receives the same lines in their
// own case, so equal indexes in both lists mean the same line.
std::vector<std::string> failure_lines(std::string_view output, std::vector<std::string>* originals) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The bound includes size() so that a last line without a newline and an empty text both end
  // cleanly: start then becomes size() + 1.
  while (start <= output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    start = end + 1;
    std::string lowered = system::to_lower(system::trim(line));
    if (!is_failure_line(lowered)) continue;
    lines.push_back(lowered);
    if (originals) originals->emplace_back(system::trim(line));
  }
  return lines;
}

}  // namespace

std::optional<double> quiet_limit(const hub::Criterion& criterion) {
  const Json* value = criterion.extra.find("quiet");
  if (!value) return std::nullopt;
  double limit = 0;
  if (value->is_boolean())
    limit = value->get<bool>() ? 1.0 : 0.0;
  else if (value->is_number())
    limit = value->get<double>();
  else
    return std::nullopt;
  // A quiet value of false arrives here as 0 and so means no limit, the same as an absent one. NaN
  // needs the isfinite test, since it would pass the comparison with 0.
  if (!std::isfinite(limit) || limit <= 0) return std::nullopt;
  return limit;
}

std::string_view memory_level_word(int level) {
  if (level >= 2) return "critical";
  if (level == 1) return "warning";
  return "normal";
}

// Words match anywhere in the line, so "fast" also accepts "faster"; the table is lowercase, which
// is why the line has to be lowercased beforehand.
bool is_timing_line(std::string_view line) {
  static constexpr std::string_view kWords[] = {"slow", "fast",   "speed",      "elapsed", "latency",    "duration",
                                                "took", "budget", "throughput", "timing",  "per second", "fps"};
  for (std::string_view word : kWords)
    if (line.find(word) != std::string_view::npos) return true;
  return number_with_unit(line);
}

// A note needs a busy machine, an ordinary failure and failure lines that are all about time. One
// line such as "error: file not found" beside a timing line is enough to keep the failure.
std::optional<TimingNote> timing_note(const CheckOutcome& outcome, std::optional<double> load, double limit,
                                      int memory_level) {
  // A load exactly at the limit is not over it, in step with the wait in run_quiet_checks, which
  // ends at that value.
  bool over = load && *load > limit;
  if (!(over || memory_level != 0)) return std::nullopt;
  if (outcome.passed || outcome.detail || outcome.output.find("Stopped as hung:") != std::string::npos ||
      outcome.output.find("Stopped after") != std::string::npos)
    return std::nullopt;
  std::vector<std::string> originals;
  auto lines = failure_lines(outcome.output, &originals);
  // With no failure line the cause is unknown, and the loop below would otherwise accept the empty
  // list.
  if (lines.empty()) return std::nullopt;
  for (const auto& line : lines)
    if (!is_timing_line(line)) return std::nullopt;
  std::string conditions;
  if (over && memory_level == 0)
    conditions = fmt::format("load/CPU {:.2f}, above its quiet {}", *load, limit);
  else if (over)
    conditions = fmt::format("load/CPU {:.2f}, above its quiet {}, and memory pressure {}", *load, limit,
                             memory_level_word(memory_level));
  else
    conditions = fmt::format("memory pressure {}", memory_level_word(memory_level));
  std::string first(system::utf8_first_chars(system::trim(originals.front()), 200));
  std::string note(
      system::trim(fmt::format("Missed a time limit at {}: a note, not a failure. {}", conditions, first)));
  return TimingNote{std::move(note), std::move(conditions)};
}

std::vector<std::pair<std::size_t, CheckOutcome>> run_quiet_checks(const std::vector<QuietCriterion>& quiet,
                                                                   const QuietRun& run, const CheckLoadProbes& probes,
                                                                   const std::atomic<bool>& cancelled,
                                                                   const ProgressSink& progress,
                                                                   const PassRunContext& passes) {
  std::vector<std::pair<std::size_t, CheckOutcome>> results;
  for (const auto& [index, criterion] : quiet) {
    // A cancelled criterion still gets an entry, which keeps one result per criterion, but it is
    // neither run nor reported to progress.
    if (cancelled.load()) {
      CheckOutcome outcome;
      outcome.output = std::string(kCancelled);
      outcome.criterion = criterion.id;
      results.emplace_back(index, std::move(outcome));
      continue;
    }
    double limit = quiet_limit(criterion).value_or(1.0);
    auto start = Clock::now();
    // Without a load reading there is nothing to wait for, so the check starts at once.
    std::optional<double> load = probes.load ? probes.load() : std::nullopt;
    if (load && *load > limit) {
      bool announced = false;
      while (true) {
        auto waited = Clock::now() - start;
        if (waited >= probes.longest_wait) {
          log(fmt::format("{} check of criterion {}: load/CPU stayed above {} for {:.0f}s, running anyway at {:.2f}",
                          run.mission, criterion.id, limit, seconds_between(start, Clock::now()), *load));
          break;
        }
        if (!announced) {
          log(fmt::format("{} check of criterion {} waits up to {:.0f}s for load/CPU {} (now {:.2f})", run.mission,
                          criterion.id, std::chrono::duration<double>(probes.longest_wait).count(), limit, *load));
          announced = true;
        }
        // The cap keeps the last sleep inside the longest wait: with 25 s allowed and probes every
        // 10 s, the sleeps are about 10, 10 and 5 s. The test above ensures that the remainder is
        // positive.
        std::this_thread::sleep_for(std::min(probes.probe_interval, probes.longest_wait - waited));
        load = probes.load ? probes.load() : std::nullopt;
        // A probe that stops answering ends the wait. The load is then empty, so only memory
        // pressure can still turn a failure into a note.
        if (!load) break;
        if (*load <= limit) {
          log(fmt::format("{} check of criterion {}: load/CPU fell to {:.2f} after {:.0f}s", run.mission, criterion.id,
                          *load, seconds_between(start, Clock::now())));
          break;
        }
      }
    }
    // Read after the wait, so that it describes the machine as the check starts.
    int memory = probes.memory ? probes.memory() : 0;

    CheckRun check;
    check.folder = run.worktree;
    check.mission_base = run.base;
    check.time_limit = run.time_limit;
    check.stall_limit = check_stall_limit();
    check.mission = run.mission;
    CheckOutcome outcome = run_criterion_check(criterion, check);
    outcome.load_at_start = load;

    if (load)
      log(fmt::format("{} quiet check of criterion {} ran at load/CPU {:.2f} (limit {}), memory pressure {}",
                      run.mission, criterion.id, *load, limit, memory_level_word(memory)));
    else if (memory != 0)
      log(fmt::format("{} quiet check of criterion {} ran under memory pressure {}", run.mission, criterion.id,
                      memory_level_word(memory)));

    // This has to come before keep_pass_after_check, which is then given the outcome with its note
    // and its changed passed flag.
    if (auto timing = timing_note(outcome, load, limit, memory)) {
      outcome.note = std::move(timing->note);
      outcome.passed = true;
      log(fmt::format("{} quiet check of criterion {} failed only on timing at {}: recorded as a note", run.mission,
                      criterion.id, timing->conditions));
    }
    outcome = keep_pass_after_check(passes, index, std::move(outcome));
    if (progress) progress(criterion.id);
    results.emplace_back(index, std::move(outcome));
  }
  return results;
}

}  // namespace bm::mission
