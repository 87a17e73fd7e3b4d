// A mail put aside until a chosen time: a reminder task in the scheduled-task store
// whose text ends with the mail's reference. The mail and workflow areas may not include
// each other, so the hand-off lives with the window's mail commands.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// The due time is Unix seconds, shown in the given offset from UTC (seconds).
[[nodiscard]] std::expected<std::string, std::string> remind_about_mail(const std::filesystem::path& data,
                                                                        std::int64_t id, std::int64_t due_seconds,
                                                                        long offset_seconds, std::string_view project,
                                                                        std::string_view author);

// Whether Unix seconds name a day of the years the reminder store can write.
bool reminder_day_in_range(std::int64_t seconds);

std::span<const shell::CommandRow> mail_reminder_commands();

}  // namespace bm::app::commands
