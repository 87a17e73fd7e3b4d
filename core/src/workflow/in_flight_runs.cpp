/*
 * Keeps the set of runs this process is carrying, shared by its threads behind one mutex, and
 * reads run numbers out of mission texts. The key is added by add_in_flight_run and not by the
 * InFlightRun constructor, so a caller needs both. The guard's destructor first releases the run
 * lock, unless that was done already, and then erases the key.
 */
#include "workflow/in_flight_runs.h"

#include <charconv>
#include <mutex>
#include <set>

#include "workflow/run_lock.h"

namespace bm::workflow {
namespace {

struct InFlight {
  std::mutex mutex;
  std::set<std::string> keys;  // guarded by mutex
};

InFlight& in_flight_runs() {
  static InFlight runs;
  return runs;
}

// An optional sign and one or more digits, fitting 64 bits.
std::optional<std::int64_t> signed_decimal(std::string_view text) {
  // std::from_chars takes a minus but no plus, so the plus is dropped beforehand.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters, as in "12x".
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::int64_t> workflow_run_number(std::string_view text) {
  // Splits at the first dash: "14-2" gives 14, while "14-" gives nothing because the second part
  // must be a number too.
  auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto run = signed_decimal(text.substr(0, dash));
  if (!run || !signed_decimal(text.substr(dash + 1))) return std::nullopt;
  return run;
}

void add_in_flight_run(const std::string& key) {
  std::lock_guard lock(in_flight_runs().mutex);
  in_flight_runs().keys.insert(key);
}

bool run_in_flight(const std::string& key) {
  std::lock_guard lock(in_flight_runs().mutex);
  return in_flight_runs().keys.contains(key);
}

InFlightRun::InFlightRun(std::string key, std::filesystem::path workflow_dir, std::int64_t run)
    : m_key(std::move(key)), m_workflow_dir(std::move(workflow_dir)), m_run(run) {}

InFlightRun::~InFlightRun() {
  // The lock file names this process or is left alone; no other lock is held meanwhile.
  if (!m_released) (void)release_run_lock(m_workflow_dir, m_run);
  std::lock_guard lock(in_flight_runs().mutex);
  in_flight_runs().keys.erase(m_key);
}

}  // namespace bm::workflow
