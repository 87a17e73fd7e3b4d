#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "mission/after_merge/after_merge_run.h"
#include "mission/after_merge/after_merge_step.h"

namespace bm::mission {

// After a merge the repository's after-merge scripts run in queues of their own, one
// queue of steps and one of heavy work per repository, each served by one "after-merge"
// thread while it holds entries. The merge never waits for them.

enum class AfterMergeWorker { step, heavy };

struct AfterMergeEntry {
  AfterMergeJob job;
  AfterMergeOptions options;
  AfterMergeWorker worker = AfterMergeWorker::step;
  std::function<void(const AfterMergeOutcome&)> callback;  // steps only
};

// The hand-over from the mission merge, with the fixed options.
void queue_after_merge(const AfterMergeJob& job);
void queue_after_merge_step(AfterMergeJob job, AfterMergeOptions options,
                            std::function<void(const AfterMergeOutcome&)> callback = nullptr);
void queue_heavy_after_merge(AfterMergeJob job, AfterMergeOptions options);

// The repository's common git folder, so that all its worktrees share one queue.
std::string after_merge_queue_key(const std::filesystem::path& repository);
void push_after_merge_run(const std::string& key, AfterMergeEntry entry);
// The body of a queue's thread.
void drain_after_merge_queue(const std::string& key);

// Entries in the queue, the running one included; 0 once its thread is gone.
std::size_t after_merge_queue_length(const std::string& key);

}  // namespace bm::mission
