#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "bot/bot_record.h"
#include "bot/watch_record.h"
#include "workflow/workflow_file.h"

namespace bm::bot {

// Hands a workflow that polls on a routine over to something that watches for a change:
// its own trigger (the watch runs the workflow) or a new bot that works on it by
// reference. Either way its routine is turned off or made daily; the workflow and its
// runs stay. Gives the new bot, or the trigger shown as a bot, or one sentence.
[[nodiscard]] std::expected<Bot, std::string> convert_workflow_to_bot(const std::filesystem::path& hub,
                                                                      const std::filesystem::path& data,
                                                                      std::int64_t number,
                                                                      std::optional<std::string> name,
                                                                      std::optional<BotWatch> watch);

enum class PausedSwitch { on, off, unchanged };

// Makes a watch that runs a workflow that workflow's trigger, under the bot's name as
// its watcher, instead of saving a bot; optionally turns the routine off. Gives the
// updated workflow or one sentence.
[[nodiscard]] std::expected<workflow::Workflow, std::string> save_watch_as_workflow_trigger(
    const std::filesystem::path& data, const std::filesystem::path& hub, std::string_view name, std::string_view role,
    const BotWatch& watch, PausedSwitch paused, bool disable_routine, bool shared);

// The workflow's name as a bot name: lower case, every other run of characters one "-",
// cut to 32; "watch-<number>" when nothing is left.
std::string workflow_bot_name(std::string_view workflow_name, std::int64_t number);

}  // namespace bm::bot
