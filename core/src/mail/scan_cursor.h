// Where a follow-up scan of newly synced mail stands: {"last_id", "updated"} in
// state/mail-cursors/<name>.json of the data folder.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace bm::mail {

struct ScanCursor {
  std::int64_t last_id = 0;
  bool unreadable = false;  // the file was missing or could not be read
};

std::filesystem::path mail_cursor_path(const std::filesystem::path& data_dir, std::string_view name);
// A file that is no object, lacks last_id or holds anything but a non-negative integer
// there reads as 0.
ScanCursor read_scan_cursor(const std::filesystem::path& path);
// Written through the sibling ".json.part" and a rename; the folder is made when missing.
[[nodiscard]] std::expected<void, std::string> write_scan_cursor(const std::filesystem::path& path,
                                                                 std::int64_t last_id, std::int64_t now_ms);

}  // namespace bm::mail
