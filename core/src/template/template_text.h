#pragma once
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "bot/watch_record.h"
#include "system/json.h"

namespace bm::templates {

// Texts travel with "{{PROJECT_ROOT}}" and "{{HOME}}" instead of this machine's folders.
inline constexpr std::string_view kProjectRootPlaceholder = "{{PROJECT_ROOT}}";
inline constexpr std::string_view kHomePlaceholder = "{{HOME}}";

// Lower-case bot name -> the name its mentions must carry here.
using MentionMap = std::map<std::string, std::string>;

std::string expand_path_placeholders(std::string_view text, const std::optional<std::filesystem::path>& project);
void expand_json_placeholders(Json& value, const std::optional<std::filesystem::path>& project);
void expand_watch_placeholders(bot::BotWatch& watch, const std::optional<std::filesystem::path>& project);
// "@name" mentions of renamed bots carry the new name; nothing else changes.
std::string rewrite_mentions(std::string_view text, const MentionMap& renamed);
// One of the six engines as it is, anything else "claude".
std::string normalize_engine(std::string_view engine);
// The target lies inside the project folder and no link stands on the way to it.
[[nodiscard]] std::expected<void, std::string> check_project_path(const std::filesystem::path& project,
                                                                  const std::filesystem::path& target, bool must_exist);

}  // namespace bm::templates
