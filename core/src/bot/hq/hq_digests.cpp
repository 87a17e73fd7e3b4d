/*
 * Builds a short digest of each project for the commander, and turns a project named in free text
 * into its folder key. For each hub, the issues and missions are read once and feed both the last
 * activity and the summary, while the HQ list passed in decides which HQ name is set. Nothing is
 * kept between calls, so a digest shows the files as they were read during that call.
 */
#include "bot/hq/hq_digests.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/project_match.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadmeLines = 4;
constexpr std::size_t kReadmeChars = 300;
constexpr std::size_t kItemsOfEach = 3;

// The first name that reads as valid UTF-8 settles the result, even when none of its lines are
// kept; an unreadable or badly encoded file passes the turn to the next name. Blank lines and
// skipped markup do not count towards the four lines.
std::string readme_text(const fs::path& folder) {
  for (const char* name : {"README.md", "readme.md", "README"}) {
    auto bytes = system::posix::read_file(folder / name);
    if (!bytes || !system::is_valid_utf8(*bytes)) continue;
    std::vector<std::string> kept;
    std::string_view rest = *bytes;
    while (!rest.empty() && kept.size() < kReadmeLines) {
      auto end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      line = system::trim(line);  // also drops the carriage return before the feed
      // Markup and images say nothing a reader of one paragraph needs.
      if (line.empty() || line.starts_with('<') || line.starts_with("![")) continue;
      kept.emplace_back(line);
    }
    std::string joined;
    for (const auto& line : kept) joined += (joined.empty() ? "" : " ") + line;
    return std::string(system::utf8_first_chars(joined, kReadmeChars));
  }
  return {};
}

// NaN and infinite times are ignored, so one bad timestamp cannot spoil the maximum; the starting
// 0 stays when no valid time is later.
void take_later(double& latest, double value) {
  if (std::isfinite(value) && value > latest) latest = value;
}

}  // namespace

std::vector<ProjectDigest> project_digests(const fs::path& data, const std::vector<Hq>& hqs) {
  std::vector<ProjectDigest> digests;
  for (const auto& project : hub::list_project_hubs(data)) {
    fs::path folder = hub::hub_root(data) / project.folder;
    auto missions = hub::read_missions(folder);
    auto issues = hub::read_issues(folder);
    ProjectDigest digest{project.folder, project.name, {}, {}, 0};
    for (const auto& mission : missions) {
      double updated = mission->updated_time;
      take_later(digest.last_activity, std::isnan(updated) ? mission->created_time : updated);
    }
    for (const auto& issue : issues) take_later(digest.last_activity, std::max(issue->created, issue->updated));

    std::vector<std::string> items;
    for (const auto& issue : issues) {
      if (items.size() == kItemsOfEach) break;
      if (issue->status() == "done") continue;
      items.emplace_back(issue->title.view());
    }
    // The mission cap is relative to the issues found: with 2 open issues the loop stops at 5
    // items, with none at 3.
    std::size_t issue_items = items.size();
    for (const auto& mission : missions) {
      if (items.size() == issue_items + kItemsOfEach) break;
      items.emplace_back(mission->title.view());
    }
    std::string joined;
    for (const auto& item : items) joined += (joined.empty() ? "" : "; ") + item;
    std::string readme = project.path ? readme_text(*project.path) : std::string();
    digest.summary = std::string(system::trim(readme + " " + joined));

    // The first HQ in list order wins when several hold the project.
    for (const auto& hq : hqs)
      if (std::find(hq.projects.begin(), hq.projects.end(), project.folder) != hq.projects.end()) {
        digest.hq = hq.name;
        break;
      }
    digests.push_back(std::move(digest));
  }
  return digests;
}

std::optional<std::string> resolve_project_key(const std::vector<hub::ProjectHub>& hubs, std::string_view text) {
  std::string_view wanted = system::trim(text);
  if (wanted.empty()) return std::nullopt;
  auto matches = hub::match_project_hub(hubs, wanted);
  if (matches.size() == 1) return matches.front().folder;
  if (matches.size() > 1) {
    std::string keys;
    for (const auto& match : matches) keys += (keys.empty() ? "" : ", ") + match.folder;
    system::log_line("hq", fmt::format("project \"{}\" is ambiguous: {}", wanted, keys));
  }
  return std::nullopt;
}

}  // namespace bm::bot
