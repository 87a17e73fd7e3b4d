/*
 * Stores a bot's alert as one JSON record under the hub and raises an app event for it.
 * bot_alert_answer ties the request to an unmerged mission of the calling agent and takes the bot
 * and mission number from there, not from the arguments. raise_bot_alert then prepares the texts,
 * picks the folder, writes the record, trims that folder and, unless the alert is muted, raises
 * the event. Refusals over the mission, title or level come before anything is written. Alerts
 * live in the hub's folders; nothing is held in memory between calls.
 */
#include "bots/bot_alerts.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

#include "bot/bot_folders.h"
#include "bot/message_polish.h"
#include "bots/bot_list.h"
#include "bots/bot_values.h"
#include "hub/app_events.h"
#include "store/store_missions.h"
#include "server/ipc.h"
#include "system/atomic_file.h"
#include "system/json_writer.h"
#include "system/language.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::mcp {
namespace {

namespace fs = std::filesystem;

// Falls back to "en" when find_language does not know the normalized code, so an unknown setting
// does not reach the polishing.
std::string alert_language() {
  auto normalized = system::normalize_language(system::configured_language());
  return system::find_language(normalized.code) ? std::string(normalized.code) : std::string("en");
}

// The title on one line, polished and cut; the text polished and cut, or empty.
std::pair<std::string, std::string> prepare_alert_text(std::string_view title, std::string_view language,
                                                       std::size_t title_limit, std::string_view text,
                                                       std::size_t text_limit) {
  std::string one_line;
  std::size_t start = 0;
  // Joins the lines with a space and drops a carriage return at a line's end. "Build\r\nfailed"
  // gives "Build" from start 0, then " failed" from start 7. The <= lets a title that ends in a
  // newline take a last round over an empty rest, where substr at size() is still valid.
  while (start <= title.size()) {
    std::size_t end = title.find('\n', start);
    std::string_view line = title.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    one_line += (start ? " " : "") + std::string(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // A blank title stays empty, which raise_bot_alert refuses as missing. The cut comes after the
  // polishing, so the limit holds for the text that is stored.
  std::string prepared_title;
  if (!system::trim(one_line).empty())
    prepared_title = bot::truncate_chars(bot::polish_bot_message(one_line, language).text, title_limit);
  std::string prepared_text;
  // The smaller limit wins: raise_bot_alert passes 400, so the cut falls at 280. A blank text is
  // no error and is stored as an empty string.
  if (!system::trim(text).empty())
    prepared_text = bot::truncate_chars(bot::polish_bot_message(text, language).text, std::min<std::size_t>(text_limit, 280));
  return {prepared_title, prepared_text};
}

// The id is also the record's file name. The milliseconds put the time first, and the six
// characters from a request id tell apart alerts raised in the same millisecond. A clock set
// before 1970 counts as 0, which keeps a minus sign out of the name.
std::string alert_id() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return fmt::format("{}-{}", ms, system::to_lower_ascii(new_request_id().substr(0, 6)));
}

// Seconds since the start of 2001 in UTC, with fractions: 978307200 is that moment in Unix time,
// so a Unix time of 978307260 becomes 60.
double created_since_2001() {
  const auto since = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch());
  return since.count() - 978307200.0;
}

// The folder keeps its newest alerts; a file that does not read is neither counted nor
// removed.
void keep_newest_alerts(const fs::path& folder, std::string_view bot, std::string_view hub_name) {
  std::error_code ec;
  std::vector<std::pair<double, std::string>> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() < 5 || !name.ends_with(".json")) continue;
    auto text = system::posix::read_file(it->path());
    if (!text) continue;
    auto parsed = parse_json(*text);
    if (!parsed) continue;
    // Despite its name this holds the creation time, so a larger value is a newer alert. A record
    // that parses but has no numeric "created" keeps 0 and is among the first to go.
    double age = 0;
    if (parsed->is_object())
      if (auto created = parsed->find("created"); created != parsed->end() && created->is_number())
        age = created->get<double>();
    entries.emplace_back(age, name.substr(0, name.size() - 5));
  }
  // A listing that broke off gives an incomplete count, so nothing is removed then.
  if (ec || entries.size() <= kKeptAlerts) return;
  // Oldest first, and equal times fall back to the id, so the result does not hang on the
  // directory's order. strong_order also ranks NaN, where a plain < would break the ordering
  // std::sort requires.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    if (std::strong_order(a.first, b.first) != 0) return std::strong_order(a.first, b.first) < 0;
    return a.second < b.second;
  });
  // With 23 entries and 20 kept, i runs over 0, 1 and 2. Adding to i instead of subtracting from
  // size() keeps the unsigned arithmetic from wrapping.
  for (std::size_t i = 0; i + kKeptAlerts < entries.size(); ++i) {
    std::error_code ignored;
    fs::remove(folder / (entries[i].second + ".json"), ignored);
    system::log_line("bot-alert", fmt::format("{} from {} dropped in {}: more than {} waiting", entries[i].second, bot,
                                              hub_name, kKeptAlerts));
  }
}

}  // namespace

std::expected<std::string, std::string> raise_bot_alert(const fs::path& hub, std::string_view bot,
                                                        std::string_view title, std::string_view text,
                                                        std::string_view level,
                                                        const std::optional<std::string>& channel,
                                                        std::optional<std::int64_t> mission) {
  auto [prepared_title, prepared_text] = prepare_alert_text(title, alert_language(), 80, text, 400);
  if (prepared_title.empty())
    return std::unexpected(std::string("An alert needs a title: what the user should know, in one line."));
  // The match is exact and case-sensitive: "Problem" is refused. bot_alert_answer fills in "info"
  // for a missing level before it gets here.
  if (level != "info" && level != "done" && level != "problem")
    return std::unexpected(std::string("level is one of: info, done, problem."));
  const std::string id = alert_id();
  Json record = Json::object();
  record["id"] = id;
  record["bot"] = std::string(bot);
  record["title"] = prepared_title;
  record["text"] = prepared_text;
  if (channel) record["channel"] = *channel;
  if (mission) record["mission"] = *mission;
  record["level"] = std::string(level);
  const double created = created_since_2001();
  record["created"] = std::isfinite(created) ? Json(created) : Json(nullptr);

  // A "problem" skips the lookup, so it reaches the user even from a muted bot. A bot that
  // find_bot does not find counts as not muted.
  bool muted = false;
  if (level != "problem")
    if (auto found = bot::find_bot(bot::hub_bots_location(hub), bot); found && found->muted.value_or(false)) muted = true;
  const fs::path folder = hub / (muted ? "alerts-muted" : "alerts");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  // The record is written before the trimming, so the new alert is counted too. The two folders
  // are trimmed apart: muted alerts do not push out visible ones.
  if (auto written = system::write_file_atomic(folder / (id + ".json"), system::json_text(record)); !written)
    return std::unexpected(written.error().text());
  const std::string hub_name = system::utf8_lossy(hub.filename().native());
  keep_newest_alerts(folder, bot, hub_name);
  // Counted on the text as it was given, before polishing, so the logged number can differ from
  // the length of the stored text.
  const std::size_t given = std::min<std::size_t>(system::utf8_char_count(system::trim(text)), 400);
  system::log_line("bot-alert",
                   fmt::format("{} raised by {} in {} ({}{}, title {} chars, text {} chars{}{})", id, bot, hub_name,
                               level, muted ? ", kept in its record without the card" : "",
                               system::utf8_char_count(prepared_title), given,
                               channel ? ", channel " + *channel : std::string(),
                               mission ? fmt::format(", mission {}", *mission) : std::string()));
  // Comes last, so the record is already on disk when the event goes out.
  if (!muted) hub::raise_alert_event(hub, id, bot, prepared_title);
  return id;
}

std::expected<std::string, std::string> bot_alert_answer(const fs::path& hub, const Json& arguments,
                                                         std::string_view requester) {
  // Searched from the back, so with several open missions of the same agent the last one listed
  // decides the bot. own points into missions, which therefore has to live until the answer is
  // built.
  const auto missions = list_mission_bots(hub);
  const MissionBot* own = nullptr;
  for (auto it = missions.rbegin(); it != missions.rend(); ++it)
    if (it->agent && *it->agent == requester && !it->merged) {
      own = &*it;
      break;
    }
  if (!own)
    return std::unexpected(std::string(
        "Only a bot raises alerts, from a mission it was handed with @name. Tell the user in a channel with "
        "message_post instead."));
  // If the mission record cannot be read, the alert still goes out, just without a channel.
  std::optional<std::string> channel;
  if (auto record = read_mission_json(HubContext{hub, std::nullopt, std::nullopt}, own->id))
    channel = json_text_field(*record);
  // A missing or non-text argument becomes an empty string, so a missing title ends in
  // raise_bot_alert's own refusal.
  auto text_of = [&](std::string_view key) {
    auto it = arguments.find(std::string(key));
    return it != arguments.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto level_it = arguments.find("level");
  const std::string level = level_it != arguments.end() && level_it->is_string() ? level_it->get<std::string>() : "info";
  auto id = raise_bot_alert(hub, own->bot, text_of("title"), text_of("text"), level, channel, own->id);
  if (!id) return std::unexpected(id.error());
  return fmt::format(
      "alert {} is on the user's screen at the bottom right, signed @{}. It stays until they open or close it.", *id,
      own->bot);
}

}  // namespace bm::mcp
