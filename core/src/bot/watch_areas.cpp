#include "bot/watch_areas.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

#include "bot/watch_stamp.h"
#include "system/text.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;

constexpr std::pair<std::string_view, std::string_view> kAreaKeys[] = {
    {"crm", "crm"},           {"git", "files"},           {"mail", "mail"},
    {"calendar", "calendar"}, {"hub:docs", "docs"},       {"hub:issues", "issues"},
    {"hub:alerts", "alerts"}, {"hub:events", "events"},   {"hub:channels", "channels"},
    {"hub:missions", "missions"}, {"hub:workflows", "workflows"}};

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// Paths are the same when their components are.
void add_once(std::vector<fs::path>& list, const fs::path& path) {
  if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
}

}  // namespace

std::optional<std::set<std::string>> parse_changed_areas(std::string_view text) {
  std::set<std::string> keys;
  bool accepted = false;
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    std::string_view word = system::trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (word.empty()) continue;
    if (word == "probe done") {
      accepted = true;
      continue;
    }
    auto it = std::find_if(std::begin(kAreaKeys), std::end(kAreaKeys), [&](const auto& row) { return row.first == word; });
    if (it == std::end(kAreaKeys)) return std::nullopt;
    keys.emplace(it->second);
    accepted = true;
  }
  if (!accepted) return std::nullopt;
  return keys;
}

bool reads_git_sources(const std::set<std::string>& sources) { return sources.contains("files") || sources.contains("refs"); }

std::vector<fs::path> head_watch_files(const fs::path& checkout) {
  std::vector<fs::path> out;
  auto folders = resolve_git_dir(checkout);
  if (!folders) return out;
  std::vector<fs::path> candidates{folders->git_dir / "HEAD", folders->common_dir / "packed-refs"};
  std::ifstream in(folders->git_dir / "HEAD", std::ios::binary);
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    std::string head = text.str();
    std::string_view trimmed = system::trim(head);
    if (trimmed.starts_with("ref:"))
      if (std::string ref(system::trim(trimmed.substr(4))); !ref.empty()) {
        candidates.push_back(folders->git_dir / ref);
        candidates.push_back(folders->common_dir / ref);
      }
  }
  for (const auto& candidate : candidates)
    if (is_file(candidate)) add_once(out, candidate);
  return out;
}

std::vector<fs::path> ref_watch_files(const fs::path& checkout, const std::vector<std::string>& refs) {
  std::vector<fs::path> out;
  if (refs.empty()) return out;
  auto folders = resolve_git_dir(checkout);
  if (!folders) return out;
  const fs::path& common = folders->common_dir;
  if (is_file(common / "packed-refs")) add_once(out, common / "packed-refs");
  for (const auto& name : refs) {
    fs::path path = common / (name.starts_with("refs/") ? name : "refs/heads/" + name);
    if (is_file(path)) {
      add_once(out, path);
      continue;
    }
    // Nearest existing folder first; the common folder is the highest one.
    for (fs::path at = path; at.has_parent_path() && at.parent_path() != at;) {
      fs::path parent = at.parent_path();
      std::error_code error;
      if (fs::is_directory(parent, error)) {
        add_once(out, parent);
        break;
      }
      if (parent == common) break;
      at = parent;
    }
  }
  return out;
}

}  // namespace bm::bot
