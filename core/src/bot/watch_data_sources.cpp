/*
 * Fills the mail, deal and calendar parts of a SourceSnapshot. Mail is read from its database
 * file, while deals and events are derived from stores the ProjectWatchState already holds and are
 * judged against the given time. Each result is built locally and then put into the snapshot as a
 * shared pointer to const data, so holders of an older snapshot keep their lists unchanged. A
 * missing store resets its pointer, but unreadable mail gives an empty list.
 */
#include "bot/watch_data_sources.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "system/sqlite.h"
#include "system/text.h"
#include "system/time.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;

// Added to a time counted from 2001, this gives Unix seconds.
constexpr double kWatchEpoch = 978307200.0;
// Seven days in seconds: 7 * 86400.
constexpr double kStallAfter = 604800;
constexpr double kUpcomingWindow = 1800;

bool open_stage(std::string_view stage) {
  return stage == "lead" || stage == "qualified" || stage == "proposal" || stage == "negotiation";
}

// The instant that starts the local day holding t (seconds since 2001).
double start_of_local_day(double t) {
  auto unix_time = static_cast<std::int64_t>(std::floor(t + kWatchEpoch));
  std::int64_t offset = system::local_utc_offset(unix_time);
  std::int64_t local = unix_time + offset;
  // The double remainder keeps the result in 0 to 86399 for negative times too: for local -1 it is
  // 86399, so midnight is -86400 and not 0.
  std::int64_t midnight = local - ((local % 86400) + 86400) % 86400;
  return static_cast<double>(midnight - offset) - kWatchEpoch;
}

}  // namespace

double file_stamp_seconds(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0.0;
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

void read_mail_source(const fs::path& data, SourceSnapshot& snapshot) {
  // Set before anything can fail, so that every early return leaves an empty list and no newest id
  // instead of the values from before.
  snapshot.mail = std::make_shared<const std::vector<MailEntry>>();
  snapshot.newest_mail_id.reset();
  const fs::path file = data / "mail.sqlite";
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return;
  auto db = system::SqliteDb::open(file, system::SqliteDb::Mode::read_only);
  if (!db) return;
  db->set_busy_timeout(5000);
  system::open_sqlite_lean(*db);
  // Descending order with the limit picks the newest rows; they are turned round below.
  auto statement =
      db->prepare("SELECT id, from_name, from_addr, subject, snippet FROM messages WHERE role = 'inbox' ORDER BY id DESC LIMIT ?1");
  if (!statement || !statement->bind_double(1, 50)) return;
  using Type = system::SqliteStatement::Type;
  std::vector<MailEntry> rows;
  while (true) {
    auto row = statement->step();
    // An error in mid-read drops the rows gathered so far, so a partial list is not published.
    if (!row) return;
    if (!*row) break;
    // SQLite may hold any type in a column, so rows of another shape are skipped. They still use
    // up the limit, and the list can be shorter than 50.
    if (statement->column_type(0) != Type::integer) continue;
    bool texts = true;
    for (int c = 1; c <= 4; ++c) texts = texts && statement->column_type(c) == Type::text;
    if (!texts) continue;
    std::string name(system::trim(statement->column_text(1)));
    std::string address = statement->column_text(2);
    MailEntry entry;
    entry.sender = name.empty() ? address : fmt::format("{} <{}>", name, system::trim(address));
    entry.subject = statement->column_text(3);
    entry.snippet = statement->column_text(4);
    entry.id = static_cast<std::int64_t>(statement->column_double(0));
    rows.push_back(std::move(entry));
  }
  // Now the oldest comes first and back() has the highest id.
  std::reverse(rows.begin(), rows.end());
  if (!rows.empty()) snapshot.newest_mail_id = rows.back().id;
  snapshot.mail = std::make_shared<const std::vector<MailEntry>>(std::move(rows));
}

std::optional<std::string> deal_stall_note(const crm::Deal& deal, const crm::CrmStore& store, double now) {
  if (!open_stage(deal.stage)) return std::nullopt;
  // Compared with the start of today, so a deal closing earlier today has not passed its day yet.
  if (deal.close && *deal.close < start_of_local_day(now)) return std::string("its close day passed");
  // The latest of the deal's own update and its activities counts as the last change.
  double touched = deal.updated;
  for (const auto& activity : store.activities)
    if (activity.deal == deal.id) touched = std::max(touched, activity.at);
  if (now - touched < kStallAfter) return std::nullopt;
  // Whole days, rounded down: 604800 s gives 7 and 768960 s (8.9 days) gives 8.
  auto days = static_cast<std::uint64_t>((now - touched) / 86400);
  return fmt::format("{} days without a change", days);
}

void derive_crm_source(const ProjectWatchState& state, SourceSnapshot& snapshot, double now) {
  if (!state.crm_store) {
    snapshot.deals.reset();
    return;
  }
  std::vector<std::pair<std::string, DealEntry>> pairs;
  for (const auto& deal : state.crm_store->deals) {
    auto stall = deal_stall_note(deal, *state.crm_store, now);
    // A stalled deal carries "stalled" in place of its real stage, with the reason beside it.
    pairs.emplace_back(deal.id, stall ? DealEntry{deal.title, "stalled", *stall} : DealEntry{deal.title, deal.stage, ""});
  }
  // The stable sort keeps deals with the same id in store order, so the later one wins in
  // insert_or_assign.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::map<std::string, DealEntry> deals;
  for (auto& [id, entry] : pairs) deals.insert_or_assign(id, std::move(entry));
  snapshot.deals = std::make_shared<const std::map<std::string, DealEntry>>(std::move(deals));
}

void derive_calendar_source(const ProjectWatchState& state, SourceSnapshot& snapshot, double now) {
  if (!state.calendar_store) {
    snapshot.upcoming.reset();
    return;
  }
  std::vector<UpcomingEvent> coming;
  // Repeating events count with their first start, as the watch's timers read them.
  for (const auto& event : *state.calendar_store) {
    // Both ends are included: an event starting right now or in exactly 1800 s is kept.
    if (event.all_day || event.start < now || event.start > now + kUpcomingWindow) continue;
    // The rounded start is part of the key, so an event moved to another time gets a new one: id
    // "e7" at 1000.4 becomes "e7@1000".
    coming.push_back({fmt::format("{}@{}", event.id, std::llround(event.start)), event.title, event.start});
  }
  // strong_order ranks every double, NaN included, which a sort needs and plain < does not give.
  std::stable_sort(coming.begin(), coming.end(),
                   [](const UpcomingEvent& a, const UpcomingEvent& b) { return std::strong_order(a.start, b.start) < 0; });
  snapshot.upcoming = std::make_shared<const std::vector<UpcomingEvent>>(std::move(coming));
}

}  // namespace bm::bot
