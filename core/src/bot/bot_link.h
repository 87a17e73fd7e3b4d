#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "system/json.h"

namespace bm::bot {

// Percent-decodes one part of a brindlemor:// link ("+" is a space).
[[nodiscard]] std::expected<std::string, std::string> decode_link_component(std::string_view text);

// Runs a `brindlemor://bot/` link from outside for the data folder: the link must name
// a project and carry that project's webhook token. Gives the outcome to show, or
// the one sentence of refusal.
[[nodiscard]] std::expected<Json, std::string> run_bot_link(const std::filesystem::path& data, std::string_view link);

}  // namespace bm::bot
