#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/hq_model.h"

namespace bm::bot {

// The chat commands "/model" and "/effort" of the Zoderiz UD chat: they show or change
// the chat's engine, model and effort. The models offered are the built-in lists of the
// four chat engines, with the stored choice's own model in front.

// Whether the trimmed text's first word, lower-cased, is "/model" or "/effort".
bool is_model_command(std::string_view text);
// The reply to a model command; none for any other text. Problems are in the reply.
std::optional<std::string> answer_model_command(const std::filesystem::path& data, std::string_view text);

ModelCatalog chat_model_catalog(const ChatModelChoice& choice);
std::optional<std::string> chat_engine_alias(std::string_view text);
std::vector<std::string> default_efforts(std::string_view engine);
std::vector<std::string> supported_efforts(const ModelCatalog& catalog, std::string_view engine,
                                           std::string_view model);
// The effort to store (empty for none), or the refusal.
[[nodiscard]] std::expected<std::string, std::string> validate_effort(const std::vector<std::string>& levels,
                                                                      std::string_view text);
std::string chat_model_label(const ChatModelChoice& choice);
[[nodiscard]] std::expected<ChatModelChoice, std::string> set_chat_model(const std::filesystem::path& data,
                                                                         std::string_view engine,
                                                                         std::string_view model,
                                                                         std::optional<std::string_view> effort);
[[nodiscard]] std::expected<ChatModelChoice, std::string> set_chat_effort(const std::filesystem::path& data,
                                                                          std::string_view effort);

}  // namespace bm::bot
