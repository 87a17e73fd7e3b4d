#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bot/hq/hq_decide.h"
#include "bot/hq/hq_order.h"

namespace bm::bot {

// Where the user's orders for the Zoderiz UD come in, from the window and the phone.
// Chat-model commands, plain appearance switches and every order while the commander
// engine is off are answered at once; every other order, and every order with pictures,
// is stored as "thinking" and handed to its job. The order comes back as stored.
[[nodiscard]] std::expected<Order, std::string> submit_hq_order(const std::filesystem::path& data,
                                                                std::string_view text,
                                                                const std::vector<std::string>& pictures);
// The whole intake of an order given in text: numbered, decided at once by the order
// handler with `engine`, stored first in the orders file under the state lock and
// returned. Never queues, never marks the chat read, starts no job; the one error is
// "The order is empty.".
[[nodiscard]] std::expected<Order, std::string> take_hq_order(const std::filesystem::path& data, std::string_view text,
                                                              const CommanderEngine& engine, bool agent);
// Puts a new "thinking" order first in the orders file; starts no job.
[[nodiscard]] std::expected<Order, std::string> queue_hq_order(const std::filesystem::path& data, std::string_view text,
                                                               const std::vector<std::string>& pictures);
// The whole intake of an order given in text: numbered, decided at once by the order
// handler with `engine`, stored first in the orders file under the state lock and
// returned. Never queues, never marks the chat read, starts no job; the one error is
// "The order is empty.".
[[nodiscard]] std::expected<Order, std::string> take_hq_order(const std::filesystem::path& data, std::string_view text,
                                                              const CommanderEngine& engine, bool agent);

}  // namespace bm::bot
