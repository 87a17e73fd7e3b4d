/*
 * Gives an existing mission the criteria of the one it follows, then saves it. The mission must
 * already have a file under `new_id`; its other fields are kept as read, and `followed` is not
 * changed.
 */
#include "mission/counterexample.h"

#include <fmt/format.h>

#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "mission/mission_save.h"
#include "system/log.h"

namespace bm::mission {

std::expected<Mission, std::string> adopt_counterexample(const Hub& hub, const Mission& followed, std::int64_t new_id,
                                                         std::string_view commit) {
  auto found = hub::read_mission_file(hub.hub_folder, new_id);
  if (!found) return std::unexpected(fmt::format("There is no mission {}.", new_id));
  Mission m = std::move(*found);
  // The mission's own criteria are replaced, not added to.
  m.criteria.clear();
  std::size_t quiet = 0;
  for (const Criterion& c : followed.criteria) {
    // Starting from an empty criterion means that only what is copied below carries over, so a new
    // field on `Criterion` is dropped unless added here.
    Criterion kept;
    kept.id = c.id;
    kept.text = c.text;
    kept.check = c.check;
    if (const Json* q = c.extra.find("quiet")) {
      kept.extra.set("quiet", *q);
      ++quiet;
    }
    m.criteria.push_back(std::move(kept));
  }
  m.extra.set("counterexampleCommit", std::string(commit));
  auto saved = save_mission(hub.hub_folder, std::move(m));
  if (!saved) return std::unexpected(saved.error());
  system::log_line("adversary", fmt::format("{} follow-up of {} defined with {} criteria ({} kept from {}, {} quiet)",
                                            new_id, followed.id, saved->criteria.size(), followed.criteria.size(),
                                            followed.id, quiet));
  return saved;
}

}  // namespace bm::mission
