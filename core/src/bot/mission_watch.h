// The watch a landed mission asked for (its `watch`) made into a workflow of its project:
// one agent step that keeps the mission's result current, run on the request's routine,
// or by a workflow trigger when the request watches web pages, a probe or bot sources.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "bot/watch_record.h"
#include "hub/mission_record.h"
#include "workflow/workflow_file.h"

namespace bm::bot {

// Saves (or updates, by name) the mission's watch routine; nothing when the mission asked
// for none, or the request was refused, repeats a workflow, or could not be saved. Every
// outcome is one "workflow" log line; nothing is shown to the user.
std::optional<workflow::Workflow> register_mission_watch(const std::filesystem::path& hub_folder,
                                                         const hub::Mission& mission);

// The engine the watch routine's step runs on: the mission's `engine` when it is one the
// routine can run, else "claude".
std::string watch_engine_of_mission(const hub::Mission& mission);

// A watch meant to become a workflow trigger, without `action` and `workflow`, its
// polls-only placeholder probe replaced by the files source, and a source when it names none.
BotWatch tidy_trigger_watch(BotWatch watch);

// Lets the mission engine hand every landed mission to register_mission_watch.
void install_mission_watch_hook();

}  // namespace bm::bot
