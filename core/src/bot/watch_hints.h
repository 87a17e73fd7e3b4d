#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/bot_record.h"
#include "system/json.h"
#include "workflow/workflow_file.h"

namespace bm::bot {

// A workflow that polls on a short clock, and the trigger that would run it only on a
// change: GitHub issues and pull requests, git branches, its check command or files.
struct WatchHint {
  std::int64_t workflow = 0;
  std::string source;  // "github", "refs", "probe" or "files"
  std::vector<std::string> refs;
  std::int64_t minutes = 0;
  Json watch;  // the proposed watch, only the fields it sets
};

// The branches a workflow's name names: "origin into main, dev" gives origin/main and
// origin/dev; "release to main" gives release; anything else none.
std::vector<std::string> refs_from_workflow_name(std::string_view name);

// Whether a trigger or a bot that watches on its own already runs the workflow.
bool workflow_already_watched(const workflow::Workflow& definition, const std::vector<Bot>& bots);

// The hint for a workflow whose routine runs every N minutes (N at most 60); none for
// any other workflow.
std::optional<WatchHint> watch_hint_of_workflow(const workflow::Workflow& definition, const std::vector<Bot>& bots);

}  // namespace bm::bot
