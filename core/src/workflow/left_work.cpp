#include "workflow/left_work.h"

namespace bm::workflow {

std::optional<mission::Found> left_work_state(const StepResult& result) {
  if (result.state != "failed") return std::nullopt;
  const Json* marker = result.extra.find("leftWork");
  if (!marker) return std::nullopt;
  return mission::found_from_json(*marker);
}

}  // namespace bm::workflow
