#include "browser/display_keeper.h"

#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "browser/display_gate.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::browser {
namespace {

constexpr std::chrono::seconds kDefaultIdle{300};

void remove_and_log(std::unique_ptr<AgentDisplay> display, std::string_view reason) {
  std::uint32_t id = display->id();
  display->remove();
  system::log_line("browser", fmt::format("virtual display removed id={} reason={}", id, reason));
}

void idle_timer(std::shared_ptr<SharedDisplaySlot> shared, std::uint64_t generation, std::chrono::seconds after) {
  // sleep_until on the monotonic clock continues after an interruption.
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + after);
  std::unique_ptr<AgentDisplay> taken;
  {
    std::lock_guard lock(shared->mutex);
    auto& slot = shared->slot;
    if (slot.active == 0 && slot.generation == generation && slot.display) {
      ++slot.removals;
      slot.idle_since.reset();
      taken = std::move(slot.display);
    }
  }
  if (taken) remove_and_log(std::move(taken), "idle_timeout");
}

}  // namespace

IdlePolicy idle_policy_from_env() {
  const char* raw = std::getenv("BRINDLEMOR_VIRTUAL_DISPLAY_IDLE_SECS");
  if (raw == nullptr || !system::is_valid_utf8(raw)) return {kDefaultIdle};
  std::string value(system::trim(raw));
  std::string lower = system::to_lower_ascii(value);
  if (lower == "never" || lower == "persistent") return {std::nullopt};
  auto secs = system::parse_plus_unsigned<std::uint64_t>(value);
  if (!secs || *secs > static_cast<std::uint64_t>(std::chrono::seconds::max().count())) return {kDefaultIdle};
  return {std::chrono::seconds(static_cast<std::int64_t>(*secs))};
}

VirtualDisplayKeeper new_display_keeper() {
  return {[] { return open_agent_display(); }, std::make_shared<SharedDisplaySlot>(), idle_policy_from_env()};
}

std::expected<AcquiredDisplay, std::string> acquire_virtual_output(VirtualDisplayKeeper& keeper) {
  std::lock_guard lock(keeper.slot->mutex);
  auto& slot = keeper.slot->slot;
  ++slot.generation;
  slot.idle_since.reset();
  if (!slot.display) {
    auto made = keeper.factory();
    if (!made) return std::unexpected(made.error());
    slot.display = std::move(*made);
  }
  ++slot.active;
  return AcquiredDisplay{slot.display->id(), slot.display->bounds()};
}

void release_display(VirtualDisplayKeeper& keeper) {
  std::unique_lock lock(keeper.slot->mutex);
  auto& slot = keeper.slot->slot;
  std::uint64_t old = slot.active;
  slot.active = old == 0 ? 0 : old - 1;
  if (old > 1 || !slot.display) return;
  if (!keeper.idle.after) {
    lock.unlock();
    if (old == 1) system::log_line("browser", "virtual display kept alive for reuse (no active windows)");
    return;
  }
  ++slot.generation;
  if (keeper.idle.after->count() == 0) {
    slot.idle_since.reset();
    ++slot.removals;
    auto taken = std::move(slot.display);
    lock.unlock();
    remove_and_log(std::move(taken), "no_active_windows");
    return;
  }
  slot.idle_since = std::chrono::steady_clock::now();
  std::uint64_t generation = slot.generation;
  auto after = *keeper.idle.after;
  lock.unlock();
  system::log_line("browser", fmt::format("virtual display idle timer started ({}s until removal)", after.count()));
  std::thread(idle_timer, keeper.slot, generation, after).detach();
}

void remove_display_now(VirtualDisplayKeeper& keeper, std::string_view reason) {
  std::unique_ptr<AgentDisplay> taken;
  {
    std::lock_guard lock(keeper.slot->mutex);
    auto& slot = keeper.slot->slot;
    ++slot.generation;
    slot.idle_since.reset();
    slot.active = 0;
    if (slot.display) ++slot.removals;
    taken = std::move(slot.display);
  }
  if (taken) remove_and_log(std::move(taken), reason);
}

}  // namespace bm::browser
