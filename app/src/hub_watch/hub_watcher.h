#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "hub_watch/batch.h"

namespace bm::app::hub_watch {

// The "hub-watch" thread's body: batches change events (a batch closes 40 ms after its
// last message and at most 80 ms after its first), classifies each path and tells the
// window what changed. Returns once the channel has closed and its last batch is out.
void run_hub_watch(HubWatchInputs inputs);

// Sends one collected batch on: full rescan after errors, global areas, the noise
// summary, then one event per project.
void flush_batch(ChangeBatch& batch, const HubWatchInputs& inputs, NoiseSummaryState& noise);

// Creates the watched folders, the watcher and its watches, with their log lines.
// Nothing when the watcher or the watch on `hub` could not be had.
std::optional<HubWatchInputs> prepare_hub_watch(const shell::EventBus& app, const std::filesystem::path& data,
                                                const std::filesystem::path& grok);

// The setup step's part: prepares the watch for the data folder and starts the
// detached "hub-watch" thread. Without it, pages refresh when opened.
void start_hub_watch(const shell::EventBus& app);

// The Grok tool's configuration folder: GROK_HOME when set and not empty, else
// ~/.grok.
std::filesystem::path grok_folder();

// Starts a detached, named thread with the given stack size.
[[nodiscard]] std::expected<void, std::string> start_detached_thread(const char* name, std::size_t stack_bytes,
                                                       std::function<void()> body);

}  // namespace bm::app::hub_watch
