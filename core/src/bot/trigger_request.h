#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bm::bot {

// A request left in a hub for whichever process next sweeps it: look at the bots now,
// perhaps one named bot, perhaps by force. At most one waits per hub.
struct TriggerRequest {
  std::optional<std::string> bot;
  bool force = false;
  double requested_at = 0;  // Unix seconds
  std::string by;
  bool operator==(const TriggerRequest&) const = default;
};

std::filesystem::path trigger_request_path(const std::filesystem::path& hub_folder);
[[nodiscard]] std::expected<void, std::string> write_trigger_request(const std::filesystem::path& hub_folder,
                                                                     std::optional<std::string_view> bot, bool force,
                                                                     std::string_view by);
// The waiting request, taken once: the file is gone afterwards, a malformed one too.
std::optional<TriggerRequest> take_trigger_request(const std::filesystem::path& hub_folder);

}  // namespace bm::bot
