/*
 * Keeps a scan's place in a small JSON file named after the scan. Reading always yields a cursor:
 * both a file that cannot be read and one with unusable content give position 0, and the flag is
 * set for the first case alone. Writing replaces the whole document through a temporary sibling.
 */
#include "mail/scan_cursor.h"

#include <fmt/format.h>

#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>

#include "system/atomic_file.h"
#include "system/json.h"
#include "system/json_writer.h"
#include "system/time.h"

namespace bm::mail {

std::filesystem::path mail_cursor_path(const std::filesystem::path& data_dir, std::string_view name) {
  return data_dir / "state" / "mail-cursors" / fmt::format("{}.json", name);
}

ScanCursor read_scan_cursor(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {0, true};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {0, true};
  auto json = parse_json(text.str());
  if (!json || !json->is_object() || !json->contains("last_id")) return {};
  const Json& value = (*json)["last_id"];
  // A number written with a fraction, such as 12.0, counts as no position, so the result is 0
  // rather than 12.
  auto last = value.is_number_float() ? std::nullopt : json_int64(&value);
  if (!last || *last < 0) return {};
  return {*last, false};
}

std::expected<void, std::string> write_scan_cursor(const std::filesystem::path& path, std::int64_t last_id,
                                                   std::int64_t now_ms) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  Json doc = Json::object();
  // The reader turns down negative values, so none is stored.
  doc["last_id"] = last_id < 0 ? 0 : last_id;
  doc["updated"] = system::rfc3339_utc(now_ms / 1000);
  system::AtomicWrite how;
  how.private_folder = false;
  how.durable = false;
  how.mode = 0644;
  std::filesystem::path part = path;
  // Swaps the last extension: "x.json" becomes "x.json.part" in the same folder.
  part.replace_extension(".json.part");
  how.temp = part;
  if (auto written = system::write_file_atomic(path, system::json_text(doc), how); !written)
    return std::unexpected(written.error().text());
  return {};
}

}  // namespace bm::mail
