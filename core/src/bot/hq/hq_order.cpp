/*
 * Stores the order history and small chat state files in the `hqs` folder of the data directory.
 * The field tables map JSON keys to members for reading, and write_order and write_route emit the
 * same keys by hand, so a new field must be added on both sides. save_hq_order is the locked path:
 * it loads the list, replaces or prepends one order, cuts the list to its limit and writes it
 * back. The public file readers answer an unusable file with an empty or unknown value, and the
 * writers log a failure instead of returning it.
 */
#include "bot/hq/hq_order.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "system/atomic_file.h"
#include "system/json.h"
#include "system/text.h"
#include "system/time.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/temp_path.h"
#include "workflow/record_fields.h"

namespace bm::bot {

using system::JsonReader;
using workflow::Field;
using workflow::read_list;
using workflow::read_member;
using workflow::RecordRules;
using workflow::Status;

namespace {

// Unknown keys are dropped, any repeated key fails, and an array may stand for the object.
constexpr RecordRules kRules{.extra = nullptr, .any_repeat_fails = true, .positional = true};

}  // namespace

// Nested lists, read through the same overload set as plain values.
Status read_into(JsonReader& reader, std::vector<Route>& out) { return read_list(reader, out, read_route); }
Status read_into(JsonReader& reader, std::vector<TavInterim>& out) { return read_list(reader, out, read_tav_interim); }

namespace {

// kRules lets an array stand for the object, so the order of the entries matters as well as their
// keys. The same holds for the two tables below.
constexpr Field<Route> kRouteFields[] = {
    {"hq", read_member<&Route::hq>},
    {"project", read_member<&Route::project>, true},
    {"place", read_member<&Route::place>, true},
    {"mission", read_member<&Route::mission>},
    {"ticket", read_member<&Route::ticket>},
};

constexpr Field<TavInterim> kTavInterimFields[] = {
    {"at", read_member<&TavInterim::at>, true},
    {"text", read_member<&TavInterim::text>, true},
};

constexpr Field<Order> kOrderFields[] = {
    {"id", read_member<&Order::id>, true},
    {"at", read_member<&Order::at>, true},
    {"text", read_member<&Order::text>, true},
    {"kind", read_member<&Order::kind>, true},
    {"line", read_member<&Order::line>, true},
    {"routes", read_member<&Order::routes>},
    {"fallback", read_member<&Order::fallback>},
    {"reply", read_member<&Order::reply>},
    {"run", read_member<&Order::run>},
    {"task", read_member<&Order::task>},
    {"say", read_member<&Order::say>},
    {"place", read_member<&Order::place>},
    {"remembered", read_member<&Order::remembered>},
    {"forgot", read_member<&Order::forgot>},
    {"held", read_member<&Order::held>},
    {"agent", read_member<&Order::agent>},
    {"attempts", read_member<&Order::attempts>},
    {"updatedAt", read_member<&Order::updated_at>},
    {"backend", read_member<&Order::backend>},
    {"tavRequest", read_member<&Order::tav_request>},
    {"tavBranch", read_member<&Order::tav_branch>},
    {"tavCommit", read_member<&Order::tav_commit>},
    {"tavRelation", read_member<&Order::tav_relation>},
    {"tavStep", read_member<&Order::tav_step>},
    {"tavPending", read_member<&Order::tav_pending>},
    {"tavInterims", read_member<&Order::tav_interims>},
    {"model", read_member<&Order::model>},
    {"effort", read_member<&Order::effort>},
    {"images", read_member<&Order::images>},
};

// Writes the key even for an empty list; a caller that wants it left out must test first, as
// write_order does for the images.
void write_strings(system::JsonWriter& out, std::string_view name, const std::vector<std::string>& items) {
  out.key(name);
  out.begin_array();
  for (const auto& item : items) out.string(item);
  out.end_array();
}

// An empty text leaves the key out, so an absent key and an empty text mean the same for these
// fields.
void write_if_set(system::JsonWriter& out, std::string_view name, const std::string& text) {
  if (text.empty()) return;
  out.key(name);
  out.string(text);
}

void write_route(const Route& route, system::JsonWriter& out) {
  out.begin_object();
  out.key("hq");
  out.string(route.hq);
  out.key("project");
  out.string(route.project);
  out.key("place");
  out.string(route.place);
  out.key("mission");
  // A route without a mission or a ticket keeps the key with a null, so every written route has
  // the same five keys.
  if (route.mission)
    out.integer(*route.mission);
  else
    out.null();
  out.key("ticket");
  if (route.ticket)
    out.string(*route.ticket);
  else
    out.null();
  out.end_object();
}

}  // namespace

template <typename T>
[[nodiscard]] static std::expected<T, std::string> read_with(JsonReader& reader, std::span<const Field<T>> fields) {
  T record;
  auto read = workflow::read_record<T>(reader, fields, record, kRules);
  // On failure the partly filled record is dropped and only the message goes back.
  if (!read) return std::unexpected(std::move(read.error()));
  return record;
}

[[nodiscard]] std::expected<Route, std::string> read_route(JsonReader& reader) { return read_with<Route>(reader, kRouteFields); }

[[nodiscard]] std::expected<TavInterim, std::string> read_tav_interim(JsonReader& reader) {
  return read_with<TavInterim>(reader, kTavInterimFields);
}

[[nodiscard]] std::expected<Order, std::string> read_order(JsonReader& reader) { return read_with<Order>(reader, kOrderFields); }

// The keys from "id" to "run" and the lists "remembered" and "forgot" are written for every order;
// the others appear only when they carry something. Every key written here must also stand in
// kOrderFields, since a reader drops keys it does not know.
void write_order(const Order& order, system::JsonWriter& out) {
  out.begin_object();
  out.key("id");
  out.integer(order.id);
  out.key("at");
  out.integer(order.at);
  out.key("text");
  out.string(order.text);
  out.key("kind");
  out.string(order.kind);
  out.key("line");
  out.string(order.line);
  out.key("routes");
  out.begin_array();
  for (const auto& route : order.routes) write_route(route, out);
  out.end_array();
  out.key("fallback");
  out.boolean(order.fallback);
  out.key("reply");
  out.string(order.reply);
  out.key("run");
  out.string(order.run);
  write_if_set(out, "task", order.task);
  write_if_set(out, "say", order.say);
  write_if_set(out, "place", order.place);
  write_strings(out, "remembered", order.remembered);
  write_strings(out, "forgot", order.forgot);
  // Written only when true, so a missing key stands for false. The same goes for "agent" below.
  if (order.held) {
    out.key("held");
    out.boolean(true);
  }
  if (order.agent) {
    out.key("agent");
    out.boolean(true);
  }
  // Zero is expressed by leaving the key out, here and for "updatedAt".
  if (order.attempts != 0) {
    out.key("attempts");
    out.integer(order.attempts);
  }
  if (order.updated_at != 0) {
    out.key("updatedAt");
    out.integer(order.updated_at);
  }
  write_if_set(out, "backend", order.backend);
  write_if_set(out, "tavRequest", order.tav_request);
  write_if_set(out, "tavBranch", order.tav_branch);
  write_if_set(out, "tavCommit", order.tav_commit);
  write_if_set(out, "tavRelation", order.tav_relation);
  write_if_set(out, "tavStep", order.tav_step);
  out.entry_if("tavPending", order.tav_pending);
  if (!order.tav_interims.empty()) {
    out.key("tavInterims");
    out.begin_array();
    for (const auto& interim : order.tav_interims) {
      out.begin_object();
      out.key("at");
      out.integer(interim.at);
      out.key("text");
      out.string(interim.text);
      out.end_object();
    }
    out.end_array();
  }
  write_if_set(out, "model", order.model);
  write_if_set(out, "effort", order.effort);
  // Unlike "remembered" and "forgot", an empty image list leaves no key.
  if (!order.images.empty()) write_strings(out, "images", order.images);
  out.end_object();
}

std::string order_json(const Order& order) {
  system::JsonWriter out(system::kSlashedStyle);
  write_order(order, out);
  return out.text();
}

std::string orders_json(std::span<const Order> orders) {
  system::JsonWriter out(system::kSlashedStyle);
  out.begin_array();
  for (const auto& order : orders) write_order(order, out);
  out.end_array();
  return out.text();
}

namespace {

// One mutex for the whole process, made on first use and shared by all data folders. It is needed
// beside the file lock to order threads of the same process.
std::mutex& hq_state_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::filesystem::path hqs_dir(const std::filesystem::path& data_dir) { return data_dir / "hqs"; }

// The orders, or why they cannot be had: a missing file is an empty list, not an error.
[[nodiscard]] std::expected<std::vector<Order>, std::string> load_orders(const std::filesystem::path& path) {
  auto bytes = system::posix::read_file(path);
  if (!bytes) {
    // Only a file that does not exist means "no orders yet". Another failure, such as a refused
    // permission, must stay an error, or save_hq_order would take an existing history for an empty
    // one.
    if (bytes.error().kind == system::IoError::Kind::os && bytes.error().os_error == ENOENT)
      return std::vector<Order>{};
    return std::unexpected(bytes.error().text());
  }
  JsonReader reader(*bytes);
  std::vector<Order> orders;
  if (auto read = read_list(reader, orders, read_order); !read) return std::unexpected(std::move(read.error()));
  // Text after the closing bracket also makes the file unreadable as a whole.
  if (auto end = reader.expect_end(); !end) return std::unexpected(std::move(end.error()));
  return orders;
}

}  // namespace

// The process-wide mutex comes first, then an exclusive lock on `.state.lock` to hold off other
// processes. The lock needs a file of its own: the state files are replaced by a rename, and a
// lock on one of them would stay with the old file.
HqStateLock::HqStateLock(const std::filesystem::path& data_dir) : m_mutex(hq_state_mutex()) {
  std::error_code ignored;
  std::filesystem::create_directories(hqs_dir(data_dir), ignored);
  auto file = system::posix::open(hqs_dir(data_dir) / ".state.lock", O_RDWR | O_CREAT, 0666);
  // The constructor reports nothing. When the lock file cannot be opened or locked, `m_file` stays
  // unset and only threads of this process are kept apart.
  if (!file) return;
  if (system::posix::lock_exclusive(file->get())) m_file = std::move(*file);
}

// The lock lasts as long as the returned object, so callers must keep it in a named variable. The
// mutex is not recursive: a thread that holds the lock must not call save_hq_order, which takes it
// again.
HqStateLock lock_hq_state(const std::filesystem::path& data_dir) { return HqStateLock(data_dir); }

std::filesystem::path hq_orders_path(const std::filesystem::path& data_dir) {
  return hqs_dir(data_dir) / ".orders.json";
}

// Takes no lock, because the file is replaced as a whole and a reader meets either the old or the
// new list.
std::vector<Order> read_hq_orders(const std::filesystem::path& data_dir) {
  auto orders = load_orders(hq_orders_path(data_dir));
  return orders ? std::move(*orders) : std::vector<Order>{};
}

// Does not take the lock itself, so it can be called while the lock is held. `cause_id` serves
// only the log line, naming the order that led to the write.
void write_hq_orders(const std::filesystem::path& data_dir, std::span<const Order> orders, std::int64_t cause_id) {
  auto target = hq_orders_path(data_dir);
  auto written = system::write_file_atomic(
      target, orders_json(orders),
      {.mode = 0666, .private_folder = false, .durable = false, .temp = system::temp_path_beside(target)});
  if (!written) system::log_line("hq", fmt::format("order {} not kept: {}", cause_id, written.error().text()));
}

// Saving the same id again updates the stored order, so callers can save an order at every change.
// It uses load_orders and not read_hq_orders, because it must tell an unreadable file from a
// missing one.
void save_hq_order(const std::filesystem::path& data_dir, const Order& order) {
  auto lock = lock_hq_state(data_dir);
  auto path = hq_orders_path(data_dir);
  auto orders = load_orders(path);
  if (!orders) {
    // The next write replaces an unreadable file; its bytes are moved aside first so
    // that the orders it may still hold can be looked at by hand.
    std::error_code ec;
    // The name is fixed, so a later unreadable file takes the place of an earlier one.
    auto aside = hqs_dir(data_dir) / ".orders.unreadable.json";
    std::filesystem::rename(path, aside, ec);
    // `ec` is set when the move failed, and the log then says that nothing was kept.
    system::log_line("hq", fmt::format("order {}: the orders file was unreadable ({}), kept as {}", order.id,
                                       orders.error(), ec ? std::string("nothing") : aside.filename().string()));
    orders = std::vector<Order>{};
  }
  // A known order is overwritten where it stands, so an update does not change its place; a new
  // one goes to the front.
  auto same = std::find_if(orders->begin(), orders->end(), [&](const Order& held) { return held.id == order.id; });
  if (same != orders->end())
    *same = order;
  else
    orders->insert(orders->begin(), order);
  // New orders enter at the front, so the cut at the back drops those that were added first.
  if (orders->size() > kMaxHqOrders) orders->resize(kMaxHqOrders);
  write_hq_orders(data_dir, *orders, order.id);
}

namespace {

// Hidden temporary beside the target, then a rename; the HQ state files share this form.
system::IoResult<void> replace_hq_file(const std::filesystem::path& target, std::string_view bytes) {
  return system::write_file_atomic(
      target, bytes, {.mode = 0666, .private_folder = false, .durable = false, .temp = system::temp_path_beside(target)});
}

}  // namespace

// Needs no state lock, since the new content does not depend on the old. `source` appears only in
// the log.
void mark_hq_chat_read(const std::filesystem::path& data_dir, std::string_view source) {
  std::int64_t now = std::max<std::int64_t>(system::unix_time_ms(), 0);
  std::error_code ignored;
  std::filesystem::create_directories(hqs_dir(data_dir), ignored);
  // Doubled braces are how fmt writes a literal brace: a time of 1700 gives {"at":1700}.
  auto written = replace_hq_file(hqs_dir(data_dir) / ".read.json", fmt::format("{{\"at\":{}}}", now));
  if (written)
    system::log_line("hq", fmt::format("chat read ({})", source));
  else
    system::log_line("hq", fmt::format("chat read mark not kept ({}): {}", source, written.error().text()));
}

// Returns the stored time in milliseconds, or 0 when the file is missing, is not a JSON object or
// holds no usable integer.
std::int64_t read_hq_read_mark(const std::filesystem::path& data_dir) {
  auto bytes = system::posix::read_file(hqs_dir(data_dir) / ".read.json");
  if (!bytes) return 0;
  auto value = bm::parse_json(*bytes);
  if (!value || !value->is_object()) return 0;
  auto at = value->find("at");
  // Only a JSON integer counts: a fraction, an exponent form or a text reads as unknown.
  if (at == value->end() || !(at->is_number_integer())) return 0;
  // The parser keeps non-negative integers as unsigned 64-bit values, and one above INT64_MAX
  // would turn negative in the conversion below.
  if (at->is_number_unsigned() && at->template get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return 0;
  return at->template get<std::int64_t>();
}

// None means that the file is missing or invalid, which differs from an empty set, where the file
// exists and lists no keys. Repeated keys merge in the set.
std::optional<std::set<std::string>> read_hq_seen(const std::filesystem::path& data_dir) {
  auto bytes = system::posix::read_file(hqs_dir(data_dir) / ".seen.json");
  if (!bytes) return std::nullopt;
  JsonReader reader(*bytes);
  auto keys = system::read_string_array(reader);
  if (!keys || !reader.expect_end()) return std::nullopt;
  return std::set<std::string>(keys->begin(), keys->end());
}

// Returns the first line that is not blank, trimmed: "\n  Done.\nMore" gives "Done.". A text of
// blanks alone gives an empty string.
std::string summary_line(std::string_view text) {
  constexpr std::size_t kSummaryChars = 140;
  std::size_t start = 0;
  // `start` can equal the size after a final line break; `substr` allows that and gives an empty
  // piece, and the loop then ends at the break.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string_view trimmed = system::trim(piece);
    if (!trimmed.empty()) {
      // The limit counts characters, so Korean text is not cut inside a syllable. A longer line
      // becomes its first 140 characters plus the ellipsis, 141 in all.
      if (system::utf8_char_count(trimmed) <= kSummaryChars) return std::string(trimmed);
      return std::string(system::utf8_first_chars(trimmed, kSummaryChars)) + "…";
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {};
}

}  // namespace bm::bot
