#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bot/hq/hq_order.h"
#include "hub/hub_folders.h"

namespace bm::bot {

// The orders as the user is shown them, and the counts built on them.

// Jobs that nothing runs any more and that were idle for over six hours are shown as
// ended; nothing is written. Newest first.
std::vector<Order> read_orders_settled(const std::filesystem::path& data);
std::vector<Order> read_orders_settled_at(const std::filesystem::path& data, std::int64_t now_ms);

struct OrdersPage {
  std::vector<Order> orders;  // newest first
  std::size_t total = 0;      // every order
  bool has_more = false;
};
// Up to `limit` orders (1 to 200) older than `before` when given.
OrdersPage orders_page(const std::filesystem::path& data, std::optional<std::int64_t> before, std::size_t limit);

// Whether the order carries an answer the user can read.
bool has_readable_answer(const Order& order);
// Readable answers changed after the chat was last read.
std::size_t unread_hq_answers(const std::filesystem::path& data);
// When the next HQ commander's daily reign is due (seconds since 2001); none when no HQ
// holds a project.
std::optional<double> next_hq_reign_due(const std::filesystem::path& data);

// A project's missions by state.
struct ProjectMissionCounts {
  std::optional<std::int64_t> last_merge;  // milliseconds since 1970
  std::string key;
  std::string name;
  std::uint64_t running = 0;
  std::uint64_t waiting = 0;
  std::uint64_t blocked = 0;
  bool operator==(const ProjectMissionCounts&) const = default;
};
ProjectMissionCounts count_project_missions(const std::filesystem::path& data, const hub::ProjectHub& hub);

}  // namespace bm::bot
