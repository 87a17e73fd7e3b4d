// Terminal views of the window attached to sessions' hosts: one attachment per
// session, the writers that input and resizes go through, and the threads that carry
// a host's output to the window as "terminal" events.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "system/json.h"

namespace bm::app {

// The payload of one "terminal" event.
struct TerminalEventPayload {
  std::string token{};
  std::optional<std::string> text{};
  std::optional<std::uint16_t> cols{}, rows{};
  bool replay_done = false;
  bool ended = false;
  std::optional<std::int32_t> status{};
};
Json to_json(const TerminalEventPayload& event);

[[nodiscard]] std::expected<void, std::string> attach_terminal(const std::filesystem::path& data, std::string_view id,
                                                 std::string_view token);
void detach_terminal(std::string_view id, std::string_view token);
[[nodiscard]] std::expected<void, std::string> terminal_type(std::string_view id, std::string_view text);
[[nodiscard]] std::expected<void, std::string> terminal_resize_to(const std::filesystem::path& data, std::string_view id,
                                                    std::uint16_t cols, std::uint16_t rows);
// Removes the session's attachment and writers whatever their token (sleep, end).
void drop_terminal_attachment(std::string_view id);
bool terminal_attached(std::string_view id);

// Keeps the size new sessions start with, when it is a plausible pane size.
void remember_terminal_size(const std::filesystem::path& data, std::uint16_t cols, std::uint16_t rows);
// One safe file name for a dropped file.
std::string safe_drop_name(std::string_view name);
// Saves the dropped bytes in the data folder's `drops`; the path or the error sentence.
[[nodiscard]] std::expected<std::filesystem::path, std::string> save_terminal_drop_file(const std::filesystem::path& data,
                                                                          std::string_view name,
                                                                          std::string_view bytes);

}  // namespace bm::app
