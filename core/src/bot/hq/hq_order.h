#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "system/json_reader.h"
#include "system/json_writer.h"
#include "system/unique_fd.h"

namespace bm::bot {

// One destination an order was routed to.
struct Route {
  std::string hq;
  std::string project;
  std::string place;
  std::optional<std::int64_t> mission;  // the mission started for this route
  std::optional<std::string> ticket;

  bool operator==(const Route&) const = default;
};

// One interim result of the ontology agent run that carries an order out.
struct TavInterim {
  std::int64_t at = 0;  // milliseconds since the Unix epoch
  std::string text;

  bool operator==(const TavInterim&) const = default;
};

// One order given to the headquarters commander. Times are milliseconds since the
// Unix epoch. Empty strings and lists, false flags and zero counts are the defaults
// and are left out of the written form where the format allows.
struct Order {
  std::int64_t id = 0;
  std::int64_t at = 0;
  std::string text;
  std::string kind;  // "thinking", "run", "reply"
  std::string line;  // one-line summary of the reply
  std::vector<Route> routes;
  bool fallback = false;
  std::string reply;
  std::string run;  // while kind is "run": "running" or "failed"
  std::string task;
  std::string say;
  std::string place;
  std::vector<std::string> remembered;
  std::vector<std::string> forgot;
  bool held = false;
  bool agent = false;  // not restarted after an interruption
  std::uint32_t attempts = 0;
  std::int64_t updated_at = 0;  // key "updatedAt"; 0 = never
  std::string backend;
  std::string tav_request;
  std::string tav_branch;
  std::string tav_commit;
  std::string tav_relation;
  std::string tav_step;
  std::optional<std::string> tav_pending;
  std::vector<TavInterim> tav_interims;
  std::string model;
  std::string effort;
  std::vector<std::string> images;  // file names in the `images` folder of `hqs`

  bool operator==(const Order&) const = default;
};

// Each record reads from an object, or from an array holding its values in key order.
[[nodiscard]] std::expected<Route, std::string> read_route(system::JsonReader& reader);
[[nodiscard]] std::expected<TavInterim, std::string> read_tav_interim(system::JsonReader& reader);
[[nodiscard]] std::expected<Order, std::string> read_order(system::JsonReader& reader);
void write_order(const Order& order, system::JsonWriter& out);
// Compact text of one order, as handed on to other parts of the system.
std::string order_json(const Order& order);
// The orders file's whole text: one compact array, no line break at the end.
std::string orders_json(std::span<const Order> orders);

// The most orders the file keeps; the oldest fall off the end.
inline constexpr std::size_t kMaxHqOrders = 2000;

// The headquarters state lock: a process-wide mutex, then an exclusive file lock on
// `hqs/.state.lock`. When the lock file cannot be had, the mutex alone is held.
class HqStateLock {
 public:
  explicit HqStateLock(const std::filesystem::path& data_dir);
  HqStateLock(const HqStateLock&) = delete;
  HqStateLock& operator=(const HqStateLock&) = delete;
  bool holds_file_lock() const { return static_cast<bool>(m_file); }

 private:
  std::unique_lock<std::mutex> m_mutex;
  system::UniqueFd m_file;  // closed (and so unlocked) before the mutex is freed
};

[[nodiscard]] HqStateLock lock_hq_state(const std::filesystem::path& data_dir);

std::filesystem::path hq_orders_path(const std::filesystem::path& data_dir);
// Every order in `hqs/.orders.json`, newest first; empty when the file is missing or
// fails to read in any way. Takes no lock.
std::vector<Order> read_hq_orders(const std::filesystem::path& data_dir);
// Replaces the file whole through a temporary file beside it; failures are logged under
// "hq" with the id of the order that caused the write. The caller holds the lock.
void write_hq_orders(const std::filesystem::path& data_dir, std::span<const Order> orders, std::int64_t cause_id);
// Under the lock: replaces the order with the same id in place, or puts it first, and
// keeps the newest 2000.
void save_hq_order(const std::filesystem::path& data_dir, const Order& order);

// Records now as the moment the user last read the HQ chat (`hqs/.read.json`); `source`
// names the reader in the log. No lock: the last writer wins.
void mark_hq_chat_read(const std::filesystem::path& data_dir, std::string_view source);
// That moment in milliseconds since 1970, or 0 when it is unknown or malformed.
std::int64_t read_hq_read_mark(const std::filesystem::path& data_dir);
// The projects placement has already considered (`hqs/.seen.json`); none when the file
// is missing or unreadable, which is not the same as an empty list.
std::optional<std::set<std::string>> read_hq_seen(const std::filesystem::path& data_dir);

// The first non-blank line, trimmed, at most 140 characters and "…" when cut.
std::string summary_line(std::string_view text);

}  // namespace bm::bot
