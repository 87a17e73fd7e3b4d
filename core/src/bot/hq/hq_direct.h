// One Zoderiz UD order answered by one print-mode run of an agent command-line tool
// (claude, codex, grok or agy), with the rules file, the recent chat and the order as
// its prompt.
#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/hq/hq_order.h"
#include "bot/hq_model.h"

namespace bm::bot {

// On success the order holds the answer; on failure it is left as it was given.
[[nodiscard]] std::expected<void, std::string> run_direct_chat_turn(const std::filesystem::path& data, Order& order,
                                                                    const ChatModelChoice& choice);
// The tool's command line; none for an engine it does not know (compared exactly).
std::optional<std::vector<std::string>> direct_chat_command(std::string_view engine, std::string_view model,
                                                            std::string_view effort, std::string_view prompt,
                                                            std::string_view approval);
// The answer as the chat shows it: trimmed, and past 4,000 characters "…" and its end.
std::string clean_hq_reply(std::string_view text);
// `BRINDLEMOR_HQ_DIRECT_TIMEOUT_SECS` when it is a usable number, else the ontology
// agent's limit.
std::chrono::nanoseconds direct_turn_time_limit();
// The prompt of a direct turn.
std::string direct_chat_prompt(const std::filesystem::path& data, const Order& order);

}  // namespace bm::bot
