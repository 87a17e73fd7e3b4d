/*
 * Judges changed paths by name and by age. The name test works on a lowercased copy of the last
 * path component, and the age test walks upwards from a path until something exists, so a deleted
 * file still gets a time.
 */
#include "reliability/file_checks.h"

#include <optional>
#include <string>
#include <system_error>

namespace bm::reliability {
namespace {

bool valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 4;
    // A sequence that runs past the end is refused here, before its bytes are read: a two-byte
    // lead at index 0 of a one-byte text gives 0 + 1 >= 1.
    if (extra == 4 || i + extra >= text.size() + (extra == 0)) return extra == 0;
    for (size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

bool is_scratch_file_name(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || !valid_utf8(name)) return false;
  // Only ASCII letters are folded, whatever the locale, so Notes.TMP matches .tmp.
  for (auto& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ends_with(name, ".lock") || ends_with(name, ".tmp") || name.find(".tmp.") != std::string::npos ||
         name.find(".lock.") != std::string::npos || ends_with(name, ".swp") || ends_with(name, "~") ||
         name.starts_with(".#");
}

std::optional<std::filesystem::file_time_type> path_written_time(const std::filesystem::path& checkout,
                                                                 const std::filesystem::path& relative) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path full = checkout / relative;
  for (;;) {
    auto status = fs::symlink_status(full, ec);
    if (!ec && fs::exists(status)) {
      auto time = fs::last_write_time(full, ec);
      if (ec) return std::nullopt;
      return time;
    }
    // With /w as checkout and a/b.txt and a both gone, the loop tries /w/a/b.txt, /w/a and then
    // /w, and gives up if that is missing too.
    if (full == checkout || !full.has_relative_path()) return std::nullopt;
    fs::path parent = full.parent_path();
    if (parent == full) return std::nullopt;
    // Never climb above the checkout itself.
    auto rel = parent.lexically_relative(checkout);
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    full = parent;
  }
}

}  // namespace bm::reliability
