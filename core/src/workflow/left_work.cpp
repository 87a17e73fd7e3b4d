#include "workflow/left_work.h"

namespace bm::workflow {

std::optional<hub::Found> left_work_state(const workflow::StepResult& result) {
  if (result.state != "failed") return std::nullopt;
  const Json* marker = result.extra.find("leftWork");
  if (!marker) return std::nullopt;
  return hub::found_from_json(*marker);
}

}  // namespace bm::workflow
