#pragma once
#include <optional>
#include <string>
#include <vector>

#include "system/json_reader.h"
#include "workflow/workflow_file.h"

namespace bm::workflow {

// The entries of a shared workflow file: only what recreates the workflow and its bots.
// Other keys of these two records are read past and dropped; a step keeps its own.
struct ShareWorkflow {
  std::string name;
  std::vector<Step> steps;
  std::optional<Routine> routine;  // none: no schedule
  bool operator==(const ShareWorkflow&) const = default;
};

struct ShareBot {
  std::string name;
  std::string role;
  std::string engine = "claude";
  bool operator==(const ShareBot&) const = default;
};

// Each reader stands at its entry's value: an object, or an array of the values in key
// order whose trailing optional ones may be left out.
[[nodiscard]] system::JsonReader::Result<ShareWorkflow> read_share_workflow(system::JsonReader& r);
// An array of bots; one that fails fails them all.
[[nodiscard]] system::JsonReader::Result<std::vector<ShareBot>> read_share_bots(system::JsonReader& r);

}  // namespace bm::workflow
