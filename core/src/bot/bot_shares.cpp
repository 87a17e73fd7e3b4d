/*
 * Lists the guests of a shared bot and takes one of them off, working on a single JSON file in the
 * data folder. Both public functions load the whole file through read_shares and pick entries with
 * is_guest_of, so they agree on which entries belong to a bot. Listing also opens the mission
 * files behind the requests and takes no lock. Removal holds the lock from before its read until
 * after the rewrite.
 */
#include "bot/bot_shares.h"

#include <fcntl.h>
#include <sys/file.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "hub/hub_folders.h"
#include "hub/hub_paths.h"
#include "system/atomic_file.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::bot {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRequestsShown = 5;

fs::path shares_file(const fs::path& data) { return data / "mobile" / "bot-shares.json"; }

// A missing key or a value of another kind reads as empty text, so a damaged entry cannot make the
// callers throw.
std::string text_of(const Json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A file that cannot be opened gives null and broken JSON a discarded value; neither is an object,
// which callers must test before using the result.
Json read_shares(const fs::path& data) {
  std::ifstream in(shares_file(data), std::ios::binary);
  if (!in) return Json();
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Json::parse(bytes, nullptr, false);
}

// The bot's name matches in any case, but the project path must match as text: "/a/b/" does not
// match "/a/b".
bool is_guest_of(const Json& entry, std::string_view bot, const fs::path& project_folder) {
  return entry.is_object() && system::to_lower(text_of(entry, "bot")) == system::to_lower(bot) &&
         text_of(entry, "project") == project_folder.string();
}

// The title and state of the mission a request became, read from its file.
Json request_view(const fs::path& hub, const Json& request) {
  Json view = Json::object();
  std::int64_t mission = 0;
  if (auto it = request.find("mission"); it != request.end() && it->is_number_integer()) mission = it->get<std::int64_t>();
  view["mission"] = mission;
  // These stand when the mission's file cannot be read or holds no object.
  std::string title, state = "gone";
  std::ifstream in(hub::mission_file(hub, mission), std::ios::binary);
  Json record = in ? Json::parse(in, nullptr, false) : Json();
  if (record.is_object()) {
    title = text_of(record, "displayTitle");
    if (title.empty()) title = text_of(record, "title");
    auto has = [&](const char* key) { return record.contains(key) && !record[key].is_null(); };
    // The first match wins: a merged mission that still has "stuck" shows as merged, and one both
    // stuck and blocked shows as stuck. A key holding null counts as absent.
    if (text_of(record, "status") == "merged")
      state = "merged";
    else if (has("stuck") || has("startError"))
      state = "stuck";
    else if (has("blocked"))
      state = "blocked";
    else
      state = "working";
  }
  view["title"] = title;
  view["state"] = state;
  view["asked"] = text_of(request, "asked");
  return view;
}

}  // namespace

Json bot_share_guests(const fs::path& data, const fs::path& project_folder, std::string_view bot) {
  Json out = Json::array();
  Json shares = read_shares(data);
  if (!shares.is_object() || !shares.contains("guests") || !shares["guests"].is_array()) return out;
  const fs::path hub = hub::hub_dir_for_project(project_folder, data);
  std::vector<Json> guests;
  for (const auto& entry : shares["guests"]) {
    if (!is_guest_of(entry, bot, project_folder)) continue;
    std::vector<Json> asked;
    if (auto it = entry.find("requests"); it != entry.end() && it->is_array())
      for (const auto& r : *it)
        if (r.is_object()) asked.push_back(r);
    // Times are compared as text, so newest first relies on stamps whose text order is their time
    // order. Sorting comes before the cut, and the cut before request_view: of eight requests the
    // three oldest are dropped and their mission files are not opened.
    std::stable_sort(asked.begin(), asked.end(),
                     [](const Json& a, const Json& b) { return text_of(a, "asked") > text_of(b, "asked"); });
    if (asked.size() > kRequestsShown) asked.resize(kRequestsShown);
    Json requests = Json::array();
    for (const auto& r : asked) requests.push_back(request_view(hub, r));
    Json guest = Json::object();
    // text_of makes each of these a string, which the get in the sort below depends on. A guest
    // without "seen" gets empty text and sorts last.
    for (const char* key : {"id", "name", "bot", "project", "joined", "seen"}) guest[key] = text_of(entry, key);
    guest["requests"] = std::move(requests);
    guests.push_back(std::move(guest));
  }
  std::stable_sort(guests.begin(), guests.end(),
                   [](const Json& a, const Json& b) { return a["seen"].get<std::string>() > b["seen"].get<std::string>(); });
  for (auto& g : guests) out.push_back(std::move(g));
  return out;
}

std::expected<std::size_t, std::string> stop_bot_share_for_guest(const fs::path& data, std::string_view bot,
                                                                 const fs::path& project_folder,
                                                                 std::string_view guest) {
  // The lock is on a sibling file because the rewrite replaces the shares file itself, and a lock
  // on the replaced file would not hold back someone opening the new one.
  const fs::path file = shares_file(data);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  // Without a lock file the change still goes ahead: losing a removal is worse than a race.
  auto lock = system::posix::open(file.string() + ".lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // A signal can interrupt the wait, so EINTR tries again; another error ends the loop and the
  // change goes on unlocked.
  if (lock)
    while (::flock(lock->get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  // Read after the lock is taken, or a change saved by the previous holder could be overwritten
  // with older content.
  Json shares = read_shares(data);
  if (!shares.is_object() || !shares.contains("guests") || !shares["guests"].is_array()) return std::size_t{0};
  Json kept = Json::array();
  std::size_t removed = 0;
  // Each matching entry goes, so an id listed twice gives 2; entries that do not match are kept as
  // they are.
  for (const auto& entry : shares["guests"]) {
    if (is_guest_of(entry, bot, project_folder) && text_of(entry, "id") == guest)
      ++removed;
    else
      kept.push_back(entry);
  }
  // With no match the file is left untouched. Otherwise "guests" alone is replaced, and other
  // top-level keys stay.
  if (removed > 0) {
    shares["guests"] = std::move(kept);
    auto written = system::write_file_atomic(file, shares.dump(2) + "\n", {.mode = 0600, .private_folder = false});
    if (!written) return std::unexpected(written.error().text());
  }
  system::log_line("teammate", fmt::format("sharing of bot {} of {} stopped for teammate {}: {} teammate(s) lost it",
                                           bot, system::utf8_lossy(project_folder.filename().native()), guest, removed));
  return removed;
}

}  // namespace bm::bot
