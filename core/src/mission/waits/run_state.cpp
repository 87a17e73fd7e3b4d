/*
 * Works out what to show for a queued mission that has not started, and removes the stored mark. A
 * "memory" or "place" mark on the record is answered first; without one, the missions listed in
 * `after` are read from disk to see which still hold this one back.
 */
#include "mission/waits/run_state.h"

#include <fmt/format.h>
#include <optional>

#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/wait_reason.h"
#include "system/text.h"

namespace bm::mission {

void clear_memory_wait(hub::Mission& m) {
  for (const char* key : {"memoryWait", "memoryWaitDetail", "memoryWaitReason"}) m.extra.remove(key);
}

std::optional<MemoryWaitView> mission_memory_wait(const std::filesystem::path& hub_folder, const hub::Mission& m) {
  if (m.paused.value_or(false) || !m.queued.value_or(false) || m.agent || m.directory) return std::nullopt;
  const Json* kind = m.extra.find("memoryWait");
  if (kind && kind->is_string() && (*kind == "place" || *kind == "memory")) {
    MemoryWaitView view;
    view.kind = kind->get<std::string>();
    view.detail = hub::read_memory_wait_detail(m);
    // The sentence is made anew from the detail; the stored one is used, trimmed, when no detail
    // can be read.
    if (view.detail) {
      view.reason = hub::wait_detail_text(*view.detail);
    } else if (const Json* r = m.extra.find("memoryWaitReason"); r && r->is_string()) {
      std::string_view trimmed = system::trim(r->get_ref<const std::string&>());
      if (!trimmed.empty()) view.reason = std::string(trimmed);
    }
    return view;
  }
  const Json* after = m.extra.find("after");
  if (!after || !after->is_array()) return std::nullopt;
  system::WaitAfter tickets;
  for (const Json& entry : *after) {
    if (!entry.is_number_integer()) continue;
    std::int64_t id = json_int64(&entry).value_or(-1);
    auto other = hub::read_mission_file(hub_folder, id);
    if (!other || other->status == "merged") continue;
    // Without a ticket key, mission 12 is shown as "#12".
    tickets.tickets.push_back(hub::issue_ticket_key(hub_folder, id).value_or(fmt::format("#{}", id)));
  }
  // Once the listed missions are merged or unreadable, nothing is left to wait for.
  if (tickets.tickets.empty()) return std::nullopt;
  MemoryWaitView view;
  view.detail = system::WaitDetail(std::move(tickets));
  view.reason = hub::wait_detail_text(*view.detail);
  return view;
}

}  // namespace bm::mission
