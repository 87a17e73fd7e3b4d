/*
 * Turns the grading mark in a mission's extra data into progress, but only while the process it
 * names exists and its last sign of life is recent enough.
 */
#include "project/grading_progress.h"

#include <optional>
#include <unistd.h>

#include <algorithm>

#include "reliability/pid_probe.h"

namespace bm::project {

std::optional<GradingProgress> grading_progress(const hub::Mission& m, double now) {
  const Json* mark = m.extra.find("grading");
  if (!mark || !mark->is_object()) return std::nullopt;
  auto pid = mark->find("pid");
  if (pid == mark->end() || !pid->is_number_integer()) return std::nullopt;
  std::int64_t id = pid->get<std::int64_t>();
  // Process ids are positive and fit 32 bits; zero or a negative number would address process
  // groups in a signal call.
  if (id < 1 || id > 2'147'483'647) return std::nullopt;
  if (id != ::getpid() && !reliability::process_exists(id)) return std::nullopt;
  GradingProgress p;
  if (auto since = mark->find("since"); since != mark->end() && since->is_number()) p.since = since->get<double>();
  double alive = p.since;
  if (auto touched = mark->find("touched"); touched != mark->end() && touched->is_number())
    alive = std::max(alive, touched->get<double>());
  // The later time counts: since 1000 and touched 2500 still pass at 4000, being 1500 s old.
  if (now - alive > 2'100) return std::nullopt;
  if (auto total = mark->find("total"); total != mark->end() && total->is_number_integer())
    p.total = total->get<std::int64_t>();
  if (auto pending = mark->find("pending"); pending != mark->end() && pending->is_array())
    for (const auto& n : *pending)
      if (n.is_number_integer()) p.pending.push_back(n.get<std::int64_t>());
  return p;
}

}  // namespace bm::project
