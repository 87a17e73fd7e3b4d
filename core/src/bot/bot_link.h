#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "system/json.h"

namespace bm::bot {

// Percent-decodes one part of a brindlemor:// link ("+" is a space).
[[nodiscard]] std::expected<std::string, std::string> decode_link_component(std::string_view text);

// A `brindlemor://bot/` link read: ask (also the short form "bot/<name>?ask=..."), emit,
// trigger or open, with what each needs.
struct BotLink {
  std::string project, action;
  std::optional<std::string> bot, channel, ref;
  std::string text;   // the request of an ask, the message of an emit
  std::string topic;  // of an emit
  bool force = false;
};
[[nodiscard]] std::expected<BotLink, std::string> parse_bot_link(std::string_view link);

// Runs a `brindlemor://bot/` link from outside for the data folder: the link must name
// a project and carry that project's webhook token. Gives the outcome to show, or
// the one sentence of refusal.
[[nodiscard]] std::expected<Json, std::string> run_bot_link(const std::filesystem::path& data, std::string_view link);

}  // namespace bm::bot
