/*
 * Copies the start budget's waiting sets, walks the hub's mission listing and brings the mark on
 * unmerged missions into line with them. A full record is read only when the mission is held back
 * or the listing shows a mark, and it is saved only when the mark would say something different.
 * The same_variant overloads decide that per kind of wait, reached through same_wait, which picks
 * the overload from the stored detail's type.
 */
#include "mission/waits/memory_waits.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <variant>

#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "hub/wait_reason.h"
#include "mission/waits/run_state.h"
#include "system/log.h"

namespace bm::mission {
namespace {

using D = system::WaitDetail;

constexpr std::uint64_t kAvailableDrift = 536'870'911;  // just under 512 MiB
constexpr double kLoadDrift = 0.5;

bool same_variant(const D::CpuHigh& a, const D::CpuHigh& b) {
  // The bound itself counts as a change: 2.0 stored against 2.4 is the same wait, against 2.5 a
  // new one.
  return std::fabs(a.load_per_cpu - b.load_per_cpu) < kLoadDrift;
}
bool same_variant(const D::CoreLimit& a, const D::CoreLimit& b) { return a == b; }
bool same_variant(const D::MemoryCap& a, const D::MemoryCap& b) { return a == b; }
bool same_variant(const D::MemoryPressure& a, const D::MemoryPressure& b) { return a.pressure == b.pressure; }
bool same_variant(const D::MemoryLow& a, const D::MemoryLow& b) {
  // Both numbers are unsigned, so the smaller is taken from the larger; a plain a - b would wrap
  // to a huge drift whenever memory had grown.
  std::uint64_t drift = a.available > b.available ? a.available - b.available : b.available - a.available;
  return drift <= kAvailableDrift && a.needed == b.needed && a.settling == b.settling;
}
bool same_variant(const D::QueueAhead& a, const D::QueueAhead& b) { return a.ahead == b.ahead; }
bool same_variant(const D::After& a, const D::After& b) { return a.tickets == b.tickets; }

bool same_details(const std::optional<D>& stored, const std::optional<D>& fresh) {
  if (!stored || !fresh) return !stored && !fresh;
  return same_wait(*stored, *fresh);
}

}  // namespace

bool same_wait(const D& stored, const D& fresh) {
  return std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        // A fresh detail of another kind gives a null pointer here, so a change of kind counts as
        // new whatever its numbers.
        const T* b = std::get_if<T>(&fresh.value);
        return b && same_variant(a, *b);
      },
      stored.value);
}

[[nodiscard]] std::expected<std::size_t, std::string> mark_memory_waits(const std::filesystem::path& hub_folder,
                                                          const std::string& hub_key, const system::AdmissionState& budget) {
  system::ProjectWaits waits = budget.project_waits(hub_key);  // copied under the budget's lock
  std::size_t changed = 0;
  for (const auto& summary : hub::read_missions(hub_folder)) {
    if (summary->status() == "merged") continue;
    std::string key = std::to_string(summary->id);
    std::optional<std::string> reason;
    std::optional<D> detail;
    // Memory is looked up first, so a mission in both sets is marked "memory". The detail belongs
    // to the set, and its missions share it.
    if (waits.memory_waiting.contains(key)) {
      reason = "memory";
      detail = waits.memory_wait_detail;
    } else if (waits.place_waiting.contains(key)) {
      reason = "place";
      detail = waits.place_wait_detail;
    }
    // The listing already tells whether a mission in neither set carries a mark to clear.
    if (!reason && !summary->memory_wait()) continue;

    auto record = hub::read_mission_file(hub_folder, summary->id);
    if (!record) continue;
    std::optional<std::string> stored_reason;
    if (const Json* stored = record->extra.find("memoryWait"); stored && stored->is_string())
      stored_reason = stored->get<std::string>();
    // Drift is measured from the saved detail, not from the last pass, so slow changes add up:
    // with 4.0 GiB saved, 3.8 and 3.6 are skipped and 3.4 is written.
    if (reason ? stored_reason == reason && same_details(hub::read_memory_wait_detail(*record), detail)
               : !stored_reason)
      continue;

    if (reason)
      hub::set_memory_wait(*record, *reason, detail);
    else
      mission::clear_memory_wait(*record);
    // Missions saved earlier in the pass keep their new marks when this one fails.
    if (auto saved = hub::save_mission(hub_folder, std::move(*record)); !saved)
      return std::unexpected(saved.error());
    system::log_line("memory", fmt::format("mission {} memory wait is {}{}", summary->id, reason.value_or("cleared"),
                                   detail ? fmt::format(" ({})", hub::wait_detail_text(*detail)) : ""));
    ++changed;
  }
  return changed;
}

}  // namespace bm::mission
