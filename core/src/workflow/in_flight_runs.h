#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bm::workflow {

// The run number in a mission's "workflowRun" text ("<run>-<n>", both signed decimals).
std::optional<std::int64_t> workflow_run_number(std::string_view text);

// The runs this process has in flight, by "<workflow>#<run>" key.
void add_in_flight_run(const std::string& key);
bool run_in_flight(const std::string& key);

// Held while a run started here goes on. However the run ends, the guard releases the
// run's lock (unless the runner already did) and takes the run off the in-flight set.
class InFlightRun {
 public:
  InFlightRun(std::string key, std::filesystem::path workflow_dir, std::int64_t run);
  InFlightRun(const InFlightRun&) = delete;
  InFlightRun& operator=(const InFlightRun&) = delete;
  ~InFlightRun();
  // The runner released the lock itself.
  void mark_released() { m_released = true; }

 private:
  std::string m_key;
  std::filesystem::path m_workflow_dir;
  std::int64_t m_run;
  bool m_released = false;
};

}  // namespace bm::workflow
