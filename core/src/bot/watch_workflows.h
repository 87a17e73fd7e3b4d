#pragma once
#include "bot/watch_snapshot.h"
#include "bot/watch_state.h"

namespace bm::bot {

// The project's workflows and the outcome of each one's latest run, into the snapshot.
// A workflow's runs are listed again only when its run folder changed.
void read_workflow_sources(ProjectWatchState& state, SourceSnapshot& snapshot);

}  // namespace bm::bot
