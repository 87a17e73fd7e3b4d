#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "bot/bot_record.h"
#include "bot/watch_record.h"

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

// The workflow's name as a bot name: lower case, every other run of characters one "-",
// cut to 32; "watch-<number>" when nothing is left.
std::string workflow_bot_name(std::string_view workflow_name, std::int64_t number);

}  // namespace bm::bot
