#include "bot/hq/hq_intake.h"

#include <filesystem>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bot/hq/hq_digests.h"
#include "bot/hq/hq_handler.h"
#include "bot/hq/hq_hooks.h"
#include "bot/hq/hq_jobs.h"
#include "bot/hq/hq_manage.h"
#include "bot/hq/hq_model_command.h"
#include "bot/hq/hq_records.h"
#include "bot/hq_images.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"
#include "system/time.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;

std::int64_t now_ms() { return std::max<std::int64_t>(system::unix_time_ms(), 0); }

std::int64_t next_id(const std::vector<Order>& orders) {
  std::int64_t top = 0;
  for (const auto& order : orders) top = std::max(top, order.id);
  return top + 1;
}

// Ids given to orders that are being answered outside the state lock: two orders
// answered at the same moment never take the same id.
struct PendingIds {
  std::mutex mutex;
  std::set<std::pair<std::string, std::int64_t>> ids;
};
PendingIds& pending_ids() {
  static auto* pending = new PendingIds;  // used by worker threads until the process ends
  return *pending;
}

class ReservedId {
 public:
  explicit ReservedId(const fs::path& data) : m_data(data.string()) {
    auto& pending = pending_ids();
    std::lock_guard lock(pending.mutex);
    m_id = next_id(read_hq_orders(data));
    while (pending.ids.contains({m_data, m_id})) ++m_id;
    pending.ids.insert({m_data, m_id});
  }
  ReservedId(const ReservedId&) = delete;
  ReservedId& operator=(const ReservedId&) = delete;
  ~ReservedId() {
    auto& pending = pending_ids();
    std::lock_guard lock(pending.mutex);
    pending.ids.erase({m_data, m_id});
  }
  std::int64_t id() const { return m_id; }

 private:
  std::string m_data;
  std::int64_t m_id = 0;
};

void store_first(const fs::path& data, const Order& order) {
  auto lock = lock_hq_state(data);
  auto orders = read_hq_orders(data);
  std::erase_if(orders, [&](const Order& o) { return o.id == order.id; });
  orders.insert(orders.begin(), order);
  if (orders.size() > kMaxHqOrders) orders.resize(kMaxHqOrders);
  write_hq_orders(data, orders, order.id);
}

Order answer_at_once(const fs::path& data, std::string text) {
  // The engine hook reads only the commander bot, so the order's number is not needed.
  HqHooks hooks = default_hq_hooks(HqHookEnv{data, 0});
  Order answered = *take_hq_order(data, text, hooks.ask, false);
  mark_hq_chat_read(data, "new order");
  if (answered.run == "running" && !answered.agent) start_hq_job(data, answered.id);
  return answered;
}

}  // namespace

std::expected<Order, std::string> queue_hq_order(const fs::path& data, std::string_view text,
                                                 const std::vector<std::string>& pictures) {
  std::string trimmed(system::trim(text));
  auto names = clean_order_pictures(data, pictures);
  if (trimmed.empty() && names.empty()) return std::unexpected(std::string("The order is empty."));
  auto lock = lock_hq_state(data);
  auto orders = read_hq_orders(data);
  Order order;
  {
    auto& pending = pending_ids();
    std::lock_guard reserved(pending.mutex);
    order.id = next_id(orders);
    while (pending.ids.contains({data.string(), order.id})) ++order.id;
  }
  order.at = order.updated_at = now_ms();
  order.text = std::move(trimmed);
  order.kind = "thinking";
  order.line = system::ui_is_korean() ? "총사령부에서 확인하고 있습니다." : "Zoderiz UD is checking on it.";
  order.images = std::move(names);
  orders.insert(orders.begin(), order);
  if (orders.size() > kMaxHqOrders) orders.resize(kMaxHqOrders);
  write_hq_orders(data, orders, order.id);
  system::log_line("hq", fmt::format("order {} queued as thinking ({} chars, {} picture(s))", order.id,
                                     system::utf8_char_count(order.text), order.images.size()));
  if (!order.images.empty()) prune_pictures(data, orders);
  return order;
}

std::expected<Order, std::string> submit_hq_order(const fs::path& data, std::string_view text,
                                                  const std::vector<std::string>& pictures) {
  std::string trimmed(system::trim(text));
  auto queue = [&](const std::vector<std::string>& with) -> std::expected<Order, std::string> {
    auto order = queue_hq_order(data, trimmed, with);
    if (!order) return order;
    mark_hq_chat_read(data, "new order");
    start_hq_job(data, order->id);
    return order;
  };
  if (!pictures.empty()) return queue(pictures);
  if (trimmed.empty()) return std::unexpected(std::string("The order is empty."));
  auto hqs = list_hqs(data);
  auto digests = project_digests(data, hqs);
  const char* engine = std::getenv("BRINDLEMOR_HQ_ENGINE");
  bool at_once = is_model_command(trimmed) || parse_appearance_order(trimmed, hqs, digests).has_value() ||
                 (engine && std::string_view(engine) == "off");
  if (!at_once) return queue({});
  return answer_at_once(data, std::move(trimmed));
}

std::expected<Order, std::string> take_hq_order(const fs::path& data, std::string_view text,
                                                const CommanderEngine& engine, bool agent) {
  std::string trimmed(system::trim(text));
  if (trimmed.empty()) return std::unexpected(std::string("The order is empty."));
  // The number stays reserved until the order is stored, so two intakes deciding at the
  // same moment in this process never share one.
  ReservedId reserved(data);
  Order order;
  order.id = reserved.id();
  order.at = order.updated_at = now_ms();
  order.text = std::move(trimmed);
  order.kind = "thinking";
  order.agent = agent;
  system::log_line("hq", fmt::format("order {} received ({} chars)", order.id, system::utf8_char_count(order.text)));
  Order answered = handle_hq_order(data, std::move(order), engine);
  store_first(data, answered);
  return answered;
}

}  // namespace bm::bot
