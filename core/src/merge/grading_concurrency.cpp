/*
 * Picks how many gradings may run at once from the processor count, then lowers it for memory
 * pressure or load. The choice is a pure function of one reading; grading_concurrency feeds it
 * live values and logs a notice when one is due.
 */
#include "merge/grading_concurrency.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

#include "system/memory_info.h"
#include "system/host_load.h"
#include "system/log.h"
#include "merge/grading_notice.h"

namespace bm::merge {

GradingChoice choose_grading_concurrency(const GradingReading& reading) {
  std::int32_t processors = std::max(reading.processors, 1);
  // One grading per three processors, from 1 to 5: 2 processors give 1, 12 give 4, 20 give 5.
  std::uint32_t default_count = processors < 3 ? 1 : static_cast<std::uint32_t>(std::min(processors / 3, 5));
  std::optional<double> load;
  if (reading.load_average) load = *reading.load_average / processors;
  std::string pressure = reading.pressure == "critical" || reading.pressure == "warning" ? reading.pressure : "normal";
  bool warning = pressure == "warning";
  std::uint32_t reduced = std::min<std::uint32_t>(default_count, 2);

  // The strictest rule comes first. On 12 processors a load of 20 is 1.67 each, so 4 drops to 2; a
  // load of 30 is 2.5 and leaves 1. An unknown or non-finite load lowers nothing.
  std::uint32_t answer;
  if (pressure == "critical")
    answer = 1;
  else if (load && std::isfinite(*load) && *load >= 2.5)
    answer = 1;
  else if (warning || (load && std::isfinite(*load) && *load >= 1.5))
    answer = reduced;
  else
    answer = default_count;
  return {answer, default_count, load ? fmt::format("{:.2f}", *load) : std::string("unknown"), pressure};
}

std::uint32_t grading_concurrency() {
  // Read the machine before taking the note's mutex.
  GradingChoice choice =
      choose_grading_concurrency({system::usable_processors(), system::load_average_1m(), system::current_memory_info().pressure});
  static std::mutex mutex;
  static GradingNoticeState state;  // guarded by mutex
  std::optional<std::string> note;
  {
    std::lock_guard lock(mutex);
    note = grading_concurrency_notice(state, choice.answer, choice.default_count, choice.load_text,
                                                choice.pressure_text, std::chrono::steady_clock::now());
  }
  if (note) system::log_line("mission", *note);
  return choice.answer;
}

}  // namespace bm::merge
