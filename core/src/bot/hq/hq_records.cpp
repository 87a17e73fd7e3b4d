#include "bot/hq/hq_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>

#include "system/atomic_file.h"
#include "system/expected.h"
#include "system/json_reader.h"
#include "system/json_writer.h"
#include "system/posix.h"
#include "system/temp_path.h"
#include "system/text.h"
#include "system/time.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;
using system::JsonReader;

// The total order of doubles, so that a NaN time never breaks the sort.
std::int64_t total_order_key(double d) {
  auto bits = std::bit_cast<std::int64_t>(d);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

bool hq_before(const Hq& a, const Hq& b) {
  if (total_order_key(a.created) != total_order_key(b.created))
    return total_order_key(a.created) < total_order_key(b.created);
  return a.id < b.id;
}

std::string_view strip_suffix(std::string_view text, std::string_view suffix, std::size_t min_len) {
  if (text.size() >= min_len && text.ends_with(suffix)) return system::trim(text.substr(0, text.size() - suffix.size()));
  return text;
}

}  // namespace

fs::path hq_file_path(const fs::path& data, std::string_view id) { return data / "hqs" / fmt::format("{}.json", id); }

fs::path bot_file_path(const fs::path& data, std::string_view name) {
  return data / "bots" / fmt::format("{}.json", name);
}

fs::path hq_reign_state_path(const fs::path& data, std::string_view id) {
  return data / "hqs" / fmt::format(".{}.reign.json", id);
}

std::string encode_hq(const Hq& hq) {
  system::JsonWriter out;
  out.begin_object();
  out.key("id");
  out.string(hq.id);
  out.key("name");
  out.string(hq.name);
  out.key("purpose");
  out.string(hq.purpose);
  out.key("projects");
  out.begin_array();
  for (const auto& key : hq.projects) out.string(key);
  out.end_array();
  out.key("commander");
  out.string(hq.commander);
  out.key("created");
  out.floating(hq.created);
  out.end_object();
  return out.text();
}

std::expected<Hq, std::string> parse_hq(std::string_view text) {
  JsonReader reader(text);
  Hq hq;
  bool has_id = false, has_name = false;
  BM_TRY(reader.begin_object());
  while (true) {
    std::optional<std::string_view> key = BM_TRY(reader.next_key());
    if (!key) break;
    if (*key == "id") {
      hq.id = BM_TRY(reader.read_string());
      has_id = true;
    } else if (*key == "name") {
      hq.name = BM_TRY(reader.read_string());
      has_name = true;
    } else if (*key == "purpose") {
      hq.purpose = BM_TRY(reader.read_string());
    } else if (*key == "projects") {
      hq.projects = BM_TRY(system::read_string_array(reader));
    } else if (*key == "commander") {
      hq.commander = BM_TRY(reader.read_string());
    } else if (*key == "created") {
      hq.created = BM_TRY(reader.read_f64());
    } else {
      BM_TRY(reader.skip_value());
    }
  }
  BM_TRY(reader.expect_end());
  if (!has_id || !has_name) return std::unexpected(std::string("an HQ needs its id and name"));
  return hq;
}

std::vector<Hq> list_hqs(const fs::path& data) {
  std::vector<Hq> hqs;
  std::error_code ec;
  for (fs::directory_iterator it(data / "hqs", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with('.') || !name.ends_with(".json")) continue;
    auto bytes = system::posix::read_file(it->path());
    if (!bytes) continue;
    if (auto hq = parse_hq(*bytes)) hqs.push_back(std::move(*hq));
  }
  std::sort(hqs.begin(), hqs.end(), hq_before);
  return hqs;
}

std::string hq_name_key(std::string_view lowercased) {
  std::string_view key = system::trim(lowercased);
  key = strip_suffix(key, "사령부", 9);
  key = strip_suffix(key, " hq", 3);
  key = strip_suffix(key, "hq", 2);
  return std::string(key);
}

std::optional<Hq> find_hq(const fs::path& data, std::string_view query) {
  std::string_view wanted = system::trim(query);
  std::string lower = system::to_lower(wanted);
  auto hqs = list_hqs(data);
  for (const auto& hq : hqs)
    if (hq.id == wanted || system::to_lower(system::trim(hq.name)) == lower) return hq;
  std::string key = hq_name_key(lower);
  if (key.empty()) return std::nullopt;
  for (const auto& hq : hqs)
    if (hq_name_key(system::to_lower(system::trim(hq.name))) == key) return hq;
  return std::nullopt;
}

std::optional<Hq> hq_of_project(const fs::path& data, std::string_view key) {
  for (auto& hq : list_hqs(data))
    if (std::find(hq.projects.begin(), hq.projects.end(), key) != hq.projects.end()) return std::move(hq);
  return std::nullopt;
}

Bot commander_bot(const fs::path& data) {
  if (auto king = load_king_bot(data)) return std::move(*king);
  Bot king;
  king.name = "king";
  king.role = "The Zoderiz UD over every project.";
  king.engine = "claude";
  king.created = static_cast<double>(system::unix_time_ms()) / 1000.0 - 978307200.0;
  return king;
}

void save_seen_projects(const fs::path& data, const std::set<std::string>& keys) {
  system::JsonWriter out;
  out.begin_array();
  for (const auto& key : keys) out.string(key);  // std::set keeps byte order
  out.end_array();
  std::error_code ec;
  fs::create_directories(data / "hqs", ec);
  auto target = data / "hqs" / ".seen.json";
  (void)system::write_file_atomic(
      target, out.text(), {.mode = 0666, .private_folder = false, .durable = false, .temp = system::temp_path_beside(target)});
}

void run_hq_reigns(const fs::path& data, bool force, const ReignCallbacks& callbacks, double now) {
  for (const auto& hq : list_hqs(data)) {
    // A commander name that is no bot name cannot lead outside the bots folder.
    if (hq.projects.empty() || !is_valid_bot_name(hq.commander)) continue;
    auto bytes = system::posix::read_file(bot_file_path(data, hq.commander));
    if (!bytes) continue;
    auto bot = parse_bot(*bytes);
    if (!bot) continue;
    const Json* tie = bot->extra.find("hq");
    if (!tie || !tie->is_string() || tie->get_ref<const std::string&>() != hq.id) continue;
    run_king_reign(data, *bot, hq.projects, now, hq_reign_state_path(data, hq.id), force, callbacks);
  }
}

}  // namespace bm::bot
