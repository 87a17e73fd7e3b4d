/*
 * Keeps two sidebar settings, the hidden pages and the project sort mode, as keys of the shared
 * layout file. Reads take no lock and fall back to defaults. Saves reduce the input to known
 * values, then lock, reread, change their own keys and write, and return what was stored.
 */
#include "project/sidebar_pages.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "project/sidebar_layout.h"
#include "system/log.h"

namespace bm::project {
namespace fs = std::filesystem;
namespace {

// Loops over the known pages, not the given names, which fixes the order and drops unknown and
// repeated names: {"docs", "x", "mail", "docs"} gives {"mail", "docs"}.
std::vector<std::string> known_among(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (std::string_view page : known_sidebar_pages())
    if (std::ranges::find(names, page) != names.end()) kept.emplace_back(page);
  return kept;
}

}  // namespace

const std::vector<std::string_view>& known_sidebar_pages() {
  static const std::vector<std::string_view> pages = {"mail",      "calendar", "crm",  "bots", "data",
                                                      "alerts",    "messenger", "board", "docs", "prd",
                                                      "archmap",   "workflows", "threads"};
  return pages;
}

std::vector<std::string> read_hidden_pages(const fs::path& data_folder) {
  return known_among(read_text_list(read_sidebar(data_folder), "hiddenPages"));
}

std::expected<std::vector<std::string>, std::string> save_hidden_pages(const fs::path& data_folder,
                                                                       const std::vector<std::string>& pages) {
  std::vector<std::string> kept = known_among(pages);
  // Taken before the read and held until return; a layout read earlier could overwrite another
  // change.
  auto lock = lock_sidebar(data_folder);
  if (!lock) return std::unexpected(lock.error());
  SidebarLayout layout = read_sidebar(data_folder);
  // Set directly because write_text_list would remove the key for an empty list.
  set_layout_key(layout, "hiddenPages", Json(kept));
  if (auto written = write_sidebar(data_folder, layout); !written) return std::unexpected(written.error());
  std::string listed;
  for (const auto& page : kept) listed += fmt::format("{}\"{}\"", listed.empty() ? "" : ", ", page);
  system::log_line("sidebar", fmt::format("hidden pages: [{}]", listed));
  return kept;
}

std::string read_sidebar_sort(const fs::path& data_folder) {
  SidebarLayout layout = read_sidebar(data_folder);
  // A missing or non-boolean key yields nullopt, which equals neither true nor false, so the
  // default mode is reached.
  auto flag = [&](const char* key) -> std::optional<bool> {
    auto it = layout.find(key);
    if (it == layout.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  if (flag("recent") == true) return "recent";
  if (flag("projectsNewestFirst") == false) return "project";
  return "projectNewest";
}

std::expected<std::string, std::string> save_sidebar_sort(const fs::path& data_folder, std::string_view mode) {
  std::string stored = mode == "project" || mode == "recent" ? std::string(mode) : "projectNewest";
  auto lock = lock_sidebar(data_folder);
  if (!lock) return std::unexpected(lock.error());
  SidebarLayout layout = read_sidebar(data_folder);
  // Both flags are written each time, since a leftover true in "recent" would win over the other
  // flag when read.
  set_layout_key(layout, "recent", stored == "recent");
  set_layout_key(layout, "projectsNewestFirst", stored == "projectNewest");
  if (auto written = write_sidebar(data_folder, layout); !written) return std::unexpected(written.error());
  system::log_line("sidebar", fmt::format("sort order saved: {}", stored));
  return stored;
}

}  // namespace bm::project
