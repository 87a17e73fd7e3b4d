/*
 * Builds the phone's list of projects and supplies the time and channel conversions that the
 * routes of a single project use as well. For each hub, phone_project_list reads missions, issues
 * and channels afresh, reduces them to counts per status, an unread total and a latest change,
 * then adds where new projects go and the clones. Stored times stay in their own epoch while they
 * are compared and pass through phone_time only on the way out.
 */
#include "phone/phone_projects.h"

#include <fmt/format.h>

#include <cmath>
#include <map>

#include "hub/channel_messages.h"
#include "hub/channel_post.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "mission/setup/add_project.h"
#include "phone/phone_clones.h"
#include "phone/phone_data.h"
#include "project/channel_rows.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::app::phone_data {

namespace fs = std::filesystem;

namespace {

constexpr double kSince2001 = 978307200;

// Turns NaN and infinities into 0, so one damaged time cannot take over the running maximum in
// phone_project_list.
double change_time(double value) { return std::isfinite(value) ? value : 0; }

// Only statuses that occur get a member, so the phone must read a missing one as zero.
Json counted(const std::map<std::string, std::uint64_t>& counts) {
  Json out = Json::object();
  for (const auto& [status, count] : counts) out[status] = count;
  return out;
}

// The first line, without a carriage return before its line feed, at most 90 characters.
std::string preview_of(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::size_t at = 0;
  for (int chars = 0; at < line.size() && chars < 90; ++chars)
    at += std::min(system::utf8_sequence_length(static_cast<unsigned char>(line[at])), line.size() - at);
  return std::string(line.substr(0, at));
}

}  // namespace

// Shifts seconds counted from 2001 to Unix seconds, so 0 becomes 978307200. Results before 1970
// are raised to 0, and a time that is not finite becomes null.
Json phone_time(double since_2001) {
  double unix = since_2001 + kSince2001;
  if (!std::isfinite(unix)) return nullptr;
  return std::round(std::max(0.0, unix));
}

// Loads just the newest message of each channel for the preview. An empty channel still gets an
// item, with empty texts and a time of 0.
Json phone_channel_items(const fs::path& hub) {
  Json items = Json::array();
  for (const auto& summary : project::channel_summaries(hub)) {
    Json item = Json::object();
    item["name"] = summary.name;
    item["unread"] = project::count_unread(hub, summary.name, summary.seen, summary.size);
    double updated = hub::channel_modified(hub, summary.name).value_or(0);
    item["updated"] = std::isfinite(updated) ? Json(updated) : Json(nullptr);
    auto last = hub::load_channel_messages(hub, summary.name, hub::ChannelRead::newest, 0, 1);
    item["author"] = last.empty() ? std::string() : last.back().author;
    item["preview"] = last.empty() ? std::string() : preview_of(last.back().text);
    item["time"] = last.empty() ? 0 : last.back().time / 1000;
    items.push_back(std::move(item));
  }
  return items;
}

std::string shown_place(const fs::path& folder, const fs::path& home) {
  std::string text = folder.string();
  // A trailing separator would add an empty last component that no folder matches, so "/home/u/"
  // is first reduced to "/home/u".
  fs::path base = home.has_filename() ? home : home.parent_path();
  std::string home_text = base.string();
  if (home_text.empty()) return text;
  // Compares whole components, not characters, so "/home/u2" is not taken to lie in "/home/u".
  // When all match, the home part is cut off by length: "/home/u/dev" becomes "~/dev".
  auto f = folder.begin();
  for (auto h = base.begin(); h != base.end(); ++h, ++f)
    if (f == folder.end() || *f != *h) return text;
  return "~" + text.substr(std::min(home_text.size(), text.size()));
}

phone::PhoneReply phone_project_list(const phone::PhoneDataRequest& request, const fs::path& data,
                                     const std::vector<hub::ProjectHub>& hubs) {
  Json projects = Json::array();
  for (const auto& entry : hubs) {
    fs::path hub = hub::hub_root(data) / entry.folder;
    std::map<std::string, std::uint64_t> missions, issues;
    double latest = 0;
    for (const auto& mission : hub::read_missions(hub)) {
      ++missions[std::string(mission->status())];
      latest = std::max(latest, change_time(mission->updated_time));
    }
    for (const auto& issue : hub::read_issues(hub)) {
      ++issues[std::string(issue->status())];
      latest = std::max(latest, change_time(issue->updated));
    }
    Json channels = phone_channel_items(hub);
    std::uint64_t unread = 0;
    for (const auto& item : channels)
      if (item["unread"].is_number_unsigned()) unread += item["unread"].get<std::uint64_t>();
    Json project = Json::object();
    project["id"] = phone_project_id(entry.folder);
    project["name"] = entry.name;
    project["missions"] = counted(missions);
    project["issues"] = counted(issues);
    project["channels"] = std::move(channels);
    project["unread"] = unread;
    // A latest of 0 means no usable time was found and is sent as null, not as the start of 2001.
    // Only missions and issues feed it; channel messages do not.
    project["updated"] = latest == 0 ? Json(nullptr) : phone_time(latest);
    projects.push_back(std::move(project));
  }
  // Logged before projects is moved into the answer, while its size can still be read.
  system::log_line("mobile", fmt::format("device {} listed {} project(s)", request.device.id, projects.size()));
  Json answer = Json::object();
  answer["mac"] = request.computer_name;
  answer["projects"] = std::move(projects);
  answer["adding"] = Json{{"place", shown_place(mission::projects_root(), system::home_dir())}};
  Json clones = Json::array();
  for (const auto& clone : phone::listed_clones()) clones.push_back(phone::clone_json(clone));
  answer["clones"] = std::move(clones);
  return phone::json_reply(200, answer);
}

}  // namespace bm::app::phone_data
