/*
 * Turns the reason a mission is held into a sentence in the UI language, and stores and reads that
 * hold in the mission's extra keys. set_memory_wait writes the code, the structured detail and the
 * finished sentence; mission_memory_wait reads them back and prefers to build the sentence again
 * from the detail. hold_queued_by_user resets a mission to its queued form and records its hold
 * through set_memory_wait. These functions change the Mission in memory and do not save it.
 */
#include "hub/wait_reason.h"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <variant>

#include "system/host_load.h"
#include "system/language.h"

namespace bm::hub {
namespace {

// Inherits from each lambda and merges their call operators into one overload set, so std::visit
// picks the branch by the type held. A WaitDetail alternative that no lambda accepts is a compile
// error, not a silent gap.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Deduces the base types from the lambdas passed in, whose types cannot be written out by name.
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

// Two tickets "A-1" and "A-2" give "A-1, A-2"; an empty list gives empty text.
std::string joined(const std::vector<std::string>& tickets) {
  std::string out;
  for (const auto& t : tickets) out += (out.empty() ? "" : ", ") + t;
  return out;
}

}  // namespace

std::string wait_size_text(std::uint64_t bytes) { return system::memory_size_text(bytes); }

// The language is read once per call, so a sentence that was stored keeps the language of that
// moment even if the UI switches later.
std::string wait_detail_text(const system::WaitDetail& detail) {
  bool ko = system::ui_is_korean();
  return std::visit(
      Overloaded{
          [&](const system::WaitCpuHigh& d) {
            // Both figures are rounded to one decimal: a load of 2.34 shows as 2.3.
            return ko ? fmt::format(
                            "CPU 부하가 높습니다 (코어당 {:.1f}, 기준 {:.1f} 미만). 부하가 내려가면 자동으로 "
                            "시작합니다.",
                            d.load_per_cpu, d.threshold)
                      : fmt::format(
                            "CPU load is high ({:.1f} per core, needs under {:.1f}). Starts automatically once "
                            "load drops.",
                            d.load_per_cpu, d.threshold);
          },
          [&](const system::WaitCoreLimit& d) {
            return ko ? fmt::format(
                            "동시 작업 {}/{}개 진행 중 ({}코어 한도). 진행 중인 작업이 끝나면 자동으로 시작합니다.",
                            d.active, d.limit, d.cores)
                      : fmt::format(
                            "Parallel mission limit reached ({}/{} running across {} cores). Starts "
                            "automatically when one finishes.",
                            d.active, d.limit, d.cores);
          },
          [&](const system::WaitMemoryCap& d) {
            return ko ? fmt::format(
                            "동시 작업 {}/{}개 진행 중 (메모리 {} 한도). 진행 중인 작업이 끝나면 자동으로 시작합니다.",
                            d.active, d.limit, wait_size_text(d.physical))
                      : fmt::format(
                            "Parallel mission limit reached ({}/{} running for {} RAM). Starts automatically "
                            "when one finishes.",
                            d.active, d.limit, wait_size_text(d.physical));
          },
          [&](const system::WaitMemoryPressure& d) {
            // The Korean text knows two levels: "critical" has its own word and every other value
            // reads as a warning. The English text prints the pressure word as it stands.
            return ko ? fmt::format("시스템 메모리 압박이 높습니다 ({}). 메모리가 확보되면 자동으로 시작합니다.",
                                    d.pressure == "critical" ? "위험" : "경고")
                      : fmt::format("System memory pressure is {}. Starts automatically once memory frees up.",
                                    d.pressure);
          },
          [&](const system::WaitMemoryLow& d) {
            std::string free = wait_size_text(d.available), needed = wait_size_text(d.needed);
            // Missions that have just started are mentioned only when there are some; with zero
            // the shorter sentence below is used.
            if (d.settling > 0) {
              return ko ? fmt::format(
                              "사용 가능한 메모리가 부족합니다 ({} 남음, 최소 {} 필요, 방금 시작한 작업 {}개 준비 중). "
                              "메모리가 확보되면 자동으로 시작합니다.",
                              free, needed, d.settling)
                        : fmt::format(
                              "Available memory is low ({} free, needs {}; {} just started). Starts "
                              "automatically once memory frees up.",
                              free, needed, d.settling);
            }
            return ko ? fmt::format(
                            "사용 가능한 메모리가 부족합니다 ({} 남음, 최소 {} 필요). 메모리가 확보되면 자동으로 "
                            "시작합니다.",
                            free, needed)
                      : fmt::format(
                            "Available memory is low ({} free, needs {}). Starts automatically once memory "
                            "frees up.",
                            free, needed);
          },
          [&](const system::WaitQueueAhead& d) {
            return ko ? fmt::format("먼저 요청된 작업 {}개가 앞순서로 대기 중입니다. 차례가 되면 자동으로 시작합니다.",
                                    d.ahead)
                      : fmt::format(
                            "{} earlier mission(s) are ahead in the queue. Starts automatically when it is "
                            "next.",
                            d.ahead);
          },
          [&](const system::WaitAfter& d) {
            return ko ? fmt::format("{} 병합이 끝나면 자동으로 시작합니다.", joined(d.tickets))
                      : fmt::format("Starts automatically after {} merges.", joined(d.tickets));
          },
      },
      detail.value);
}

// The goal keys, the effort and the replaced engine are written only when the hold carries them;
// otherwise what the mission already had under those keys stays.
void hold_queued_by_user(Mission& m, const QueuedHold& hold) {
  m.queued = true;
  m.agent.reset();
  m.directory.reset();
  m.extra.set("engine", hold.engine);
  m.extra.set("auto", hold.auto_mode);
  if (hold.goal_started_at) {
    m.extra.set("goalLoop", true);
    m.extra.set("goalStartedAt", *hold.goal_started_at);
  }
  m.extra.set("byUser", true);
  set_memory_wait(m, hold.wait_kind, hold.detail);
  // Callers pass the word "default" to leave the stored effort alone; an empty effort is not that
  // word and is written as empty text.
  if (hold.effort != "default") m.extra.set("effort", std::string(hold.effort));
  // The key holds a list, so the one replaced engine is wrapped in an array, which takes the place
  // of a list set earlier.
  if (hold.replaced) m.extra.set("limitedEngines", Json::array({*hold.replaced}));
}

void set_memory_wait(Mission& mission, std::string_view code, const std::optional<system::WaitDetail>& detail) {
  mission.extra.set("memoryWait", std::string(code));
  if (detail) {
    mission.extra.set("memoryWaitDetail", system::wait_detail_to_json(*detail));
    mission.extra.set("memoryWaitReason", wait_detail_text(*detail));
  } else {
    // Both keys go together, so a new code cannot be shown with the detail or sentence of an
    // earlier hold.
    mission.extra.remove("memoryWaitDetail");
    mission.extra.remove("memoryWaitReason");
  }
}

std::optional<system::WaitDetail> read_memory_wait_detail(const Mission& mission) {
  const Json* stored = mission.extra.find("memoryWaitDetail");
  if (!stored) return std::nullopt;
  auto detail = system::wait_detail_from_json(*stored);
  // A detail that does not parse counts as absent, which lets mission_memory_wait fall back to the
  // stored sentence.
  if (!detail) return std::nullopt;
  return std::move(*detail);
}

// A memory or place hold takes precedence over `after`. A missing, non-text or different code
// falls through to the ticket check, so such a mission can still show what it waits for.
std::optional<MemoryWait> mission_memory_wait(const Mission& mission) {
  const Json* code = mission.extra.find("memoryWait");
  if (code && code->is_string() && (*code == "memory" || *code == "place")) {
    MemoryWait wait;
    wait.code = code->get<std::string>();
    wait.detail = read_memory_wait_detail(mission);
    // With neither a readable detail nor a stored sentence the hold is still returned, with its
    // code and an empty text.
    if (wait.detail) {
      wait.text = wait_detail_text(*wait.detail);
    } else if (const Json* reason = mission.extra.find("memoryWaitReason"); reason && reason->is_string()) {
      wait.text = reason->get<std::string>();
    }
    return wait;
  }
  const Json* after = mission.extra.find("after");
  if (!after || !after->is_array() || after->empty()) return std::nullopt;
  system::WaitAfter tickets;
  for (const auto& t : *after) {
    // One entry that is not text drops the whole list, so the sentence does not name just some of
    // the tickets.
    if (!t.is_string()) return std::nullopt;
    tickets.tickets.push_back(t.get<std::string>());
  }
  MemoryWait wait;
  // The code stays none here, which is how callers tell a wait on merges from a memory or place
  // hold.
  wait.detail = system::WaitDetail(std::move(tickets));
  wait.text = wait_detail_text(*wait.detail);
  return wait;
}

}  // namespace bm::hub
