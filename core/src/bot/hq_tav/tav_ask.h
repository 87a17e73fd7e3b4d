// One turn of the Zoderiz UD through the ontology agent: one turn per data folder at a
// time, the providers tried in order over the signed-in agent accounts, and the answer
// written into the order.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bot/hq/hq_order.h"
#include "bot/hq_tav/tav_settings.h"
#include "bot/hq_tav/tav_turn.h"

namespace bm::bot {

// Held while a turn runs: the path in this process's set, and an exclusive flock on
// `hqs/.tav.lock` against other processes (when the file could be had).
class TavTurnLock {
 public:
  TavTurnLock(std::filesystem::path path, system::UniqueFd fd) : m_path(std::move(path)), m_fd(std::move(fd)) {}
  TavTurnLock(const TavTurnLock&) = delete;
  TavTurnLock& operator=(const TavTurnLock&) = delete;
  ~TavTurnLock();
  bool holds_file_lock() const { return static_cast<bool>(m_fd); }

 private:
  std::filesystem::path m_path;
  system::UniqueFd m_fd;
};

// Waits as long as it takes; posts the waiting line on the order at most once when it
// has to wait.
std::unique_ptr<TavTurnLock> take_tav_turn_lock(const std::filesystem::path& data, Order& order,
                                                std::string_view language, const OrderProgress& save, bool& waited);

[[nodiscard]] std::expected<TavTurnOutcome, std::string> ask_supreme_hq(const std::filesystem::path& data, Order& order,
                                                                        const TavTurnOptions& options,
                                                                        const OrderProgress& save);
[[nodiscard]] std::expected<void, std::string> answer_order_with_tav(const std::filesystem::path& data, Order& order,
                                                                     const TavTurnOptions& options);

std::string provider_key(std::string_view provider);
std::string engine_limit_notice(std::string_view language, std::string_view engine, std::optional<double> reset);
std::string account_switch_notice(std::string_view language, std::string_view engine);
std::string model_limit_notice(const std::filesystem::path& data, std::string_view language, std::string_view error);

}  // namespace bm::bot
