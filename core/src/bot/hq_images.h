#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/hq/hq_order.h"

namespace bm::bot {

// Pictures of orders, `hqs/images/<24 hex of SHA-256>.<png|jpg|gif|webp>`: one file per
// content, kept while an order names it and pruned a day after none does. No lock.

inline constexpr std::size_t kMaxPictureBytes = 20971520;
inline constexpr std::size_t kMaxPictureText = 27962033;
inline constexpr std::size_t kMaxOrderPictures = 6;

bool picture_name_is_valid(std::string_view name);
// From the first bytes only; never from a name.
std::optional<std::string> detect_picture_type(std::string_view bytes);
std::optional<std::filesystem::path> picture_path(const std::filesystem::path& data, std::string_view name);
[[nodiscard]] std::expected<std::string, std::string> store_picture(const std::filesystem::path& data,
                                                                    std::string_view bytes);
// Base64, alone or as a data URL's payload.
[[nodiscard]] std::expected<std::string, std::string> stage_picture_from_text(const std::filesystem::path& data,
                                                                              std::string_view text);
std::optional<std::string> picture_data_url(const std::filesystem::path& data, std::string_view name);
// The kept pictures an order may list: found, each once, at most six.
std::vector<std::string> clean_order_pictures(const std::filesystem::path& data, const std::vector<std::string>& names);
std::string picture_block(const std::filesystem::path& data, const std::vector<std::string>& names);
std::string order_text_with_pictures(const std::filesystem::path& data, const Order& order);
void prune_pictures(const std::filesystem::path& data, const std::vector<Order>& orders);

}  // namespace bm::bot
