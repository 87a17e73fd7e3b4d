/*
 * Reads what a failed step left uncommitted from the step's extra keys and words it as one line.
 */
#include "workflow/left_work.h"

#include <fmt/format.h>
#include <optional>

namespace bm::workflow {

std::optional<hub::Found> left_work_state(const workflow::StepResult& result) {
  // A marker on a step in any other state is ignored.
  if (result.state != "failed") return std::nullopt;
  const Json* marker = result.extra.find("leftWork");
  if (!marker) return std::nullopt;
  return hub::found_from_json(*marker);
}

std::string describe_left_work(const hub::Found& left) {
  std::string files;
  // Two files come out as "a.txt, b.txt".
  for (const auto& file : left.files) files += (files.empty() ? "" : ", ") + file;
  return fmt::format("{} has {} uncommitted file(s): {}", left.folder, left.files.size(), files);
}

}  // namespace bm::workflow
