/*
 * Derives when a mission began and ended; a merged or finished mission counts as begun work even
 * with no agent or directory set.
 */
#include "hub/mission_work.h"

namespace bm::hub {

MissionWorkSummary mission_work_summary(const hub::Mission& m) {
  MissionWorkSummary s;
  s.created = m.created;
  if (m.lined) {
    s.finished_at = m.lined;
  } else if (const Json* since = m.extra.find("lineSince"); since && since->is_number()) {
    s.finished_at = since->get<double>();
  } else {
    s.finished_at = m.updated;
  }
  s.work_began = m.agent || m.directory || m.status == "merged" || m.finished.value_or(false);
  return s;
}

}  // namespace bm::hub
