/*
 * Builds the digest of waiting and merged missions from the mission files, session folders and
 * momentum record under one data folder. Each mission file is reduced to a Head, briefing_entry
 * turns that into a merged or waiting entry, and sort_waiting_item puts waiting ones in the held
 * or stopped list. Asking sessions are added after the held list is complete, because a session
 * already tied to a held mission must not appear twice. build_briefing keeps entries in a
 * BriefingCache between calls and stamps them with a generation, while build_waiting_list applies
 * the same reasons with no cache. The JSON functions at the end turn the results into their
 * outward form.
 */
#include "hub/briefing.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <optional>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <set>

#include "hub/hub_folders.h"
#include "hub/stale_offers.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"
#include "system/time.h"

namespace bm::hub {

namespace fs = std::filesystem;

namespace {

// Seconds from the Unix epoch to the start of 2001 in UTC. Mission and session times count from
// 2001, file times and `now` from 1970, so one side must be shifted before they are compared.
constexpr double kSince2001 = 978307200.0;

// The pointer reaches into `object` and is valid only while that object lives unchanged. A key
// that holds a JSON null still gives a pointer, so callers check the type themselves.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A value of another type counts as missing, so a malformed field falls back to the caller's
// default instead of throwing.
std::optional<std::string> text_of(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt;
}

std::optional<double> number_of(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value || !value->is_number()) return std::nullopt;
  double n = value->get<double>();
  return std::isfinite(n) ? std::optional(n) : std::nullopt;
}

// Gives the first line that is not blank, trimmed: "\n  \n Fixed it \nmore" gives "Fixed it". Text
// with nothing but white space gives an empty string.
std::string first_line(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(system::trim(text.substr(start, end - start)));
    if (!line.empty()) return line;
    // On the last line `end` is the text's size, so this steps past it and ends the loop.
    start = end + 1;
  }
  return "";
}

// Whether the mission's engine is the one that hit a usage limit last.
bool limited_now(const Head& mission) {
  // The list is read as ordered, with its last element the latest limit. An engine limited earlier
  // but not last does not count, and a mission that names no engine is compared under the default
  // name.
  if (!mission.limited_engines || mission.limited_engines->empty()) return false;
  return mission.limited_engines->back() == mission.engine.value_or("claude");
}

// Zero becomes 978307200000, the start of 2001, and not the Unix epoch. Callers that treat zero as
// unknown must test for it first.
std::int64_t unix_ms(double since_2001) { return std::llround((since_2001 + kSince2001) * 1000.0); }

// Local midnight of `now`'s date, as Unix seconds.
double start_of_local_day(double now) {
  auto t = static_cast<std::int64_t>(std::floor(now));
  std::int32_t offset = system::local_utc_offset(t);
  std::int64_t local = t + offset;
  // The remainder is taken twice so that it stays between 0 and 86399 for times before 1970 too.
  // With an offset of 3600 and `now` at 1700000000, local is 1700003600, the remainder 83600 and
  // local midnight 1699920000, which gives 1699916400 once the offset is taken off again.
  std::int64_t midnight = local - ((local % 86400) + 86400) % 86400;
  // The offset at midnight itself, which differs on the day the clocks change.
  std::int64_t since = midnight - system::local_utc_offset(midnight - offset);
  return static_cast<double>(std::max<std::int64_t>(since, 0));
}

// Today's landings and the days in a row with some, from the momentum record.
std::pair<std::uint32_t, std::uint32_t> momentum(const fs::path& data, double now) {
  // A missing, unparsable or oddly shaped record gives zero for both numbers, so the briefing is
  // still built.
  auto text = system::posix::read_file(data / "momentum.json");
  if (!text) return {0, 0};
  auto record = parse_json(*text);
  // The mission end keeps its per-day counts under "days".
  const Json* days = record && record->is_object() ? member(*record, "days") : nullptr;
  if (days == nullptr || !days->is_object()) return {0, 0};
  // The first ten characters of the local time are the key of a day in the record. The offset is
  // looked up for each moment, since it can differ between the days walked.
  auto day_text = [](double at) {
    auto t = static_cast<std::int64_t>(at);
    return system::format_local_time(t, system::local_utc_offset(t)).substr(0, 10);
  };
  auto landed = [&](double at) -> std::uint32_t {
    const Json* day = member(*days, day_text(at));
    auto n = day ? number_of(*day, "landed") : std::nullopt;
    // The positive test comes before the cast because a negative double cannot be converted to an
    // unsigned integer. A missing day or count is zero and ends the streak.
    return n && *n > 0 ? static_cast<std::uint32_t>(*n) : 0;
  };
  std::uint32_t today = landed(now);
  // The streak counts back from today, or from yesterday while today has nothing yet.
  double at = today > 0 ? now : now - 86400;
  std::uint32_t streak = 0;
  // The cap bounds the walk at 31 days, so a longer run is still reported as 31.
  while (streak < 31 && landed(at) > 0) {
    ++streak;
    at -= 86400;
  }
  return {today, streak};
}

// Reads the whole file into the reused buffer.
bool read_into(const fs::path& path, std::uintmax_t size, std::string& buffer) {
  // Clearing normally keeps the memory already reserved, which is what makes one buffer cheap
  // across many files. After a false return the buffer may hold part of a file and must not be
  // parsed.
  buffer.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The size is only a hint for the reservation. Reading goes on to the end of the file, so one
  // that grew since its stat is still read whole.
  buffer.reserve(static_cast<std::size_t>(size));
  char chunk[16384];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A signal that interrupts the read is no failure, so the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok;
}

// Milliseconds clamped to the 64-bit range, with zero for NaN. The limits are tested before the
// cast because converting a double that does not fit is undefined.
std::int64_t now_in_ms(double now) {
  if (std::isnan(now)) return 0;
  double ms = std::trunc(now * 1000.0);
  if (ms >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

// Counts only the files with an entry. Those remembered just by their stamp are left out, so the
// result can be smaller than the number of cached files.
std::size_t count_entries(const BriefingCache& cache) {
  std::size_t n = 0;
  for (const auto& [hub, table] : cache.projects)
    for (const auto& [number, cached] : table) n += cached.entry ? 1 : 0;
  return n;
}

// Missions held at a prompt go with the live session of their agent in that project;
// stopped ones stand alone.
void sort_waiting_item(WaitingItem item, const BriefingEntry& entry, const ProjectHub& hub,
                       const std::vector<SessionBrief>& sessions, const SessionAlive& alive,
                       std::vector<WaitingItem>& held, std::vector<WaitingItem>& stopped) {
  // Relies on the order of WaitReason: values up to mcp are prompts, those after it are stopped
  // missions. A new reason must be placed on the right side of mcp. The caller must pass an entry
  // whose reason is set.
  if (*entry.reason <= WaitReason::mcp) {
    if (entry.agent && hub.path)
      for (const auto& s : sessions)
        if (s.author == *entry.agent && s.project == *hub.path && alive(s.id)) {
          // The first match wins. Sessions come sorted by start, so this is the earliest one
          // alive. With no match the mission is still held, just without a session.
          item.session = s.id;
          break;
        }
    held.push_back(std::move(item));
  } else {
    stopped.push_back(std::move(item));
  }
}

// Live sessions that ask, in a project the list knows, unless already shown as held.
std::vector<WaitingItem> asking_items(const std::vector<SessionBrief>& sessions, const std::vector<ProjectHub>& hubs,
                                      const std::vector<WaitingItem>& held, const SessionAlive& alive) {
  // Needs the finished held list, as a session missing from it would be listed a second time as
  // asking.
  std::set<std::string> shown;
  for (const auto& item : held)
    if (item.session) shown.insert(*item.session);
  std::vector<WaitingItem> asking;
  for (const auto& s : sessions) {
    if (!s.asking || shown.count(s.id) || !alive(s.id)) continue;
    // A session belongs to a hub by its project path or by the last part of its own hub path, and
    // the first hub that fits is taken. A session that fits none is left out.
    auto hub = std::find_if(hubs.begin(), hubs.end(), [&](const ProjectHub& h) {
      return (h.path && *h.path == s.project) || (s.hub && fs::path(*s.hub).filename() == h.folder);
    });
    if (hub == hubs.end()) continue;
    WaitingItem item;
    item.why = WaitReason::asking;
    item.project = hub->folder;
    item.place = hub->name;
    item.title = s.author;
    item.session = s.id;
    item.mission = s.mission;
    // A start of zero means unknown and stays zero, where converting it would show a date in 2001.
    item.at = s.started > 0 ? unix_ms(s.started) : 0;
    asking.push_back(std::move(item));
  }
  return asking;
}

}  // namespace

// These spellings go out in the JSON as "why". The switch has no default, so a compiler can warn
// about an unhandled reason; the last return covers a value outside the enum.
std::string_view wait_reason_text(WaitReason reason) {
  switch (reason) {
    case WaitReason::asking:
      return "asking";
    case WaitReason::trust:
      return "trust";
    case WaitReason::sign_in:
      return "signIn";
    case WaitReason::mcp:
      return "mcp";
    case WaitReason::stuck:
      return "stuck";
    case WaitReason::not_merged:
      return "notMerged";
    case WaitReason::conflict:
      return "conflict";
  }
  return "asking";
}

// Decides by precedence: merged, then waiting (shown nowhere), then blocked, stuck, conflict and
// last a start prompt. The first that applies wins, so a blocked mission is reported as not merged
// even when it is stuck as well.
std::optional<BriefingEntry> briefing_entry(const Head& mission) {
  BriefingEntry entry;
  entry.updated = mission.updated;
  entry.agent = mission.agent;
  const auto& display = mission.display_title;
  // A display title of only white space counts as absent, and the plain title is used untrimmed.
  entry.title = display && !system::trim(*display).empty() ? std::string(system::trim(*display)) : mission.title;
  if (mission.status == "merged") {
    // Set even when the summary is missing or blank, since the presence of this line is what marks
    // an entry as merged for build_briefing.
    entry.merged_line = first_line(mission.summary.value_or(""));
    for (const auto& c : mission.criteria)
      if (c.check && !c.check->empty()) ++entry.checks;
    entry.auto_merged = mission.graded.value_or(false) && !mission.ungraded.value_or(false);
    // Without an update time this is zero, the start of 2001, which keeps the mission out of
    // today's merged list.
    entry.merged_at = entry.updated.value_or(0);
    return entry;
  }
  if (mission.status == "waiting") return std::nullopt;

  const std::optional<Retry>& retry = mission.usage_limit_resume;
  bool in_flight = retry && retry->in_flight;
  bool cancelled = retry && retry->cancelled;
  int attempts = retry ? retry->attempts : 0;
  // A covers no retry, one in flight, or at most two attempts; B is a cancelled retry; C is more
  // than two attempts. In flight is tested first, so it gives A even when the retry is also
  // cancelled.
  char rule = 'A';
  if (retry && !in_flight) rule = cancelled ? 'B' : attempts > 2 ? 'C' : 'A';

  if (mission.blocked) {
    // Any `blocked` value counts, even an empty string, because only its presence is tested.
    entry.reason = WaitReason::not_merged;
  } else if (mission.stuck.value_or(false)) {
    // A stuck mission that only waits for its usage limit to pass is not shown.
    bool quiet = rule == 'A' ? limited_now(mission)
                             : rule == 'C' && retry && retry->next_at && limited_now(mission);
    // With the engine limited, A is quiet and C is quiet only if a next time is set: 3 attempts
    // without one are shown as stuck. B is never quiet, as a cancelled retry will not resume by
    // itself.
    if (quiet) return std::nullopt;
    entry.reason = WaitReason::stuck;
  } else {
    // A conflict with named clashes is not reported as one. Such a mission can still be shown for
    // its start prompt if it is running.
    bool clashes = mission.clash && !mission.clash->empty();
    if (mission.conflict.value_or(false) && !clashes) {
      entry.reason = WaitReason::conflict;
    } else if (mission.status == "running") {
      std::string_view block = mission.start_block ? std::string_view(*mission.start_block) : std::string_view();
      if (block == "trust") entry.reason = WaitReason::trust;
      if (block == "signIn") entry.reason = WaitReason::sign_in;
      if (block == "mcp") entry.reason = WaitReason::mcp;
    }
  }
  // An unknown start block, or a mission that simply runs, ends here with no reason and so no
  // entry.
  if (!entry.reason) return std::nullopt;
  return entry;
}

std::vector<SessionBrief> list_agent_sessions(const fs::path& data) {
  std::vector<SessionBrief> out;
  std::error_code ec;
  // The error code form keeps a missing folder from throwing and gives an empty list. An error
  // midway ends the walk but keeps the sessions found so far.
  for (fs::directory_iterator it(data / "sessions", ec), end; !ec && it != end; it.increment(ec)) {
    auto meta_text = system::posix::read_file(it->path() / "meta.json");
    if (!meta_text) continue;
    auto meta = parse_json(*meta_text);
    if (!meta || !meta->is_object()) continue;
    SessionBrief brief;
    brief.id = it->path().filename().string();
    brief.project = text_of(*meta, "project").value_or("");
    auto author = text_of(*meta, "author").value_or("");
    // An empty author is treated like a missing one and replaced by the kind, or by "Shell" when
    // there is none.
    brief.author = author.empty() ? text_of(*meta, "kind").value_or("Shell") : author;
    brief.started = number_of(*meta, "started").value_or(number_of(*meta, "lastActive").value_or(0));
    auto activity = system::posix::read_file(it->path() / "ipc" / "activity");
    brief.asking = activity && system::trim(*activity) == "asking";
    // Only an integer is accepted. A string or a fraction leaves the mission unset.
    if (const Json* mission = member(*meta, "mission"); mission && mission->is_number_integer())
      brief.mission = mission->get<std::int64_t>();
    brief.hub = text_of(*meta, "hub");
    out.push_back(std::move(brief));
  }
  // Folder order is arbitrary, so this makes the result repeatable. sort_waiting_item also depends
  // on it to choose the earliest session.
  std::sort(out.begin(), out.end(), [](const SessionBrief& a, const SessionBrief& b) {
    if (a.started != b.started) return a.started < b.started;
    return a.id < b.id;
  });
  return out;
}

// Ended counts today's merges and the stopped missions, but not those held or asking. With 3
// merged, 2 of them automatically with 4 and 1 checks, and 1 stopped: passed is 2, ended 4, the
// percentage 50 and the saved minutes 15.
BriefingNumbers briefing_numbers(const std::vector<MergedItem>& merged, std::size_t stopped, std::uint32_t conquered,
                                 std::uint32_t streak) {
  BriefingNumbers n;
  n.conquered = conquered;
  n.streak = streak;
  std::uint32_t checks = 0;
  for (const auto& m : merged)
    if (m.auto_merged) {
      ++n.passed;
      checks += m.checks;
    }
  n.ended = static_cast<std::uint32_t>(merged.size() + stopped);
  // Left unset when nothing ended, which avoids dividing by zero and keeps "nothing yet" apart
  // from 0 percent.
  if (n.ended > 0) n.pass_percent = static_cast<std::uint32_t>(std::lround(100.0 * n.passed / n.ended));
  n.saved_minutes = 3 * checks;
  return n;
}

Briefing build_briefing(BriefingCache& cache, const fs::path& data, const SessionAlive& alive, double now) {
  const double since = start_of_local_day(now);
  auto hubs = list_project_hubs(data);
  auto sessions = list_agent_sessions(data);
  // Raised before the walk so that each file seen gets the new number. Whatever still has an older
  // one afterwards is gone from disk or was not reached.
  ++cache.generation;
  cache.files_parsed = 0;
  std::vector<WaitingItem> held, stopped;
  std::vector<MergedItem> merged;
  std::size_t unreadable = 0;

  for (const auto& hub : hubs) {
    std::error_code ec;
    std::vector<std::pair<std::int64_t, fs::path>> files;
    for (fs::directory_iterator it(hub_root(data) / hub.folder / "missions", ec), end; !ec && it != end;
         it.increment(ec)) {
      std::string name = it->path().filename().string();
      // The length test rejects a bare ".json", whose empty stem would pass the digit test and
      // then make stoll throw. At most 18 digits always fit in 64 bits.
      if (name.size() <= 5 || !name.ends_with(".json")) continue;
      std::string digits = name.substr(0, name.size() - 5);
      if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) || digits.size() > 18)
        continue;
      files.emplace_back(std::stoll(digits), it->path());
    }
    // Highest mission number first, which is also the order within each hub in the held and
    // stopped lists.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    auto& table = cache.projects[hub.folder];
    for (const auto& [number, path] : files) {
      // Taken before the read. If the file is rewritten in between, the older stamp is stored and
      // the next build sees a difference and reads it again.
      auto st = system::posix::stat(path);
      if (!st) continue;
      const std::int64_t mtime_ns = static_cast<std::int64_t>(st->st_mtim.tv_sec) * 1000000000 + st->st_mtim.tv_nsec;
      const auto size = static_cast<std::uintmax_t>(st->st_size);
      std::optional<BriefingEntry> entry;
      auto found = table.find(number);
      if (found != table.end() && found->second.mtime_ns == mtime_ns && found->second.size == size) {
        // A hit may hold no entry. That means the file is known and has nothing to show, so it is
        // not parsed.
        entry = found->second.entry;
      } else {
        // Starts as an error so that a failed read and a failed parse take the same path below.
        std::expected<Head, std::string> parsed = std::unexpected(std::string("unread"));
        if (read_into(path, size, cache.buffer)) parsed = read_mission_head(cache.buffer);
        if (!parsed) {
          ++unreadable;
          // Forgetting the file makes the next build try it again even if its stamp stays the
          // same.
          table.erase(number);
          continue;
        }
        ++cache.files_parsed;
        entry = briefing_entry(*parsed);
      }
      const double file_time = static_cast<double>(mtime_ns) / 1e9;
      // Both times must fall today. An old merge whose file was merely touched today fails the
      // second test.
      if (entry && entry->merged_line && file_time >= since && entry->merged_at + kSince2001 >= since)
        merged.push_back({hub.folder, hub.name, number, entry->title, *entry->merged_line, entry->checks,
                          entry->auto_merged, unix_ms(entry->merged_at)});
      // Waiting missions have no day limit and stay listed until their reason goes away.
      if (entry && entry->reason) {
        WaitingItem item;
        item.why = *entry->reason;
        item.project = hub.folder;
        item.place = hub.name;
        item.title = entry->title;
        item.mission = number;
        item.at = entry->updated && *entry->updated > 0 ? unix_ms(*entry->updated)
                                                        : mtime_ns / 1000000;
        sort_waiting_item(std::move(item), *entry, hub, sessions, alive, held, stopped);
      }
      // A file of an earlier day that waits for nothing can no longer matter today.
      bool keep = (entry && entry->reason) || file_time >= since;
      // The stamp is stored even when the entry is dropped, so an unchanged old file costs one
      // stat per build and no parse.
      table[number] = {mtime_ns, size, cache.generation, keep ? entry : std::nullopt};
    }
  }
  // Sweeps out files and whole hubs not stamped in this build, including the empty tables made
  // above for hubs without missions. Erasing returns the next iterator, so the loop has no step of
  // its own.
  for (auto hub = cache.projects.begin(); hub != cache.projects.end();) {
    std::erase_if(hub->second, [&](const auto& kv) { return kv.second.generation != cache.generation; });
    hub = hub->second.empty() ? cache.projects.erase(hub) : std::next(hub);
  }
  cache.entries = count_entries(cache);
  // Swapping with an empty string gives the memory back, where clear would normally keep it.
  std::string().swap(cache.buffer);
  // Latest merge first, then the higher number. Equal pairs from different hubs keep the hub order
  // because the sort is stable.
  std::stable_sort(merged.begin(), merged.end(), [](const MergedItem& a, const MergedItem& b) {
    if (a.at != b.at) return a.at > b.at;
    return a.id > b.id;
  });

  std::vector<WaitingItem> asking = asking_items(sessions, hubs, held, alive);

  auto [conquered, streak] = momentum(data, now);
  Briefing out;
  out.numbers = briefing_numbers(merged, stopped.size(), conquered, streak);
  std::string line = fmt::format("{} asking, {} held, {} stopped; {} merged today, {} of them by itself; {} conquered, "
                                 "{}-day streak{}",
                                 asking.size(), held.size(), stopped.size(), merged.size(), out.numbers.passed,
                                 conquered, streak, unreadable ? fmt::format(", {} unreadable", unreadable) : "");
  // The one CRM store lives in the data folder.
  auto offers = stale_offer_deals(data, now_in_ms(now));
  if (!offers.empty()) {
    // The log line says job offers even when some are proposals.
    line += fmt::format(", {} job offer(s) unanswered for over a week", offers.size());
    // The first offer is read as the oldest, so the list's order matters here. The test above
    // guarantees that there is one.
    out.offers = OfferSummary{stale_offer_line(offers).value_or(""), offers.front().deal, offers.size(),
                              offers.front().offered_at_ms};
  }
  // Frequent builds with the same outcome log once, and any changed count logs again.
  if (line != cache.last_line) {
    system::log_line("briefing", line);
    cache.last_line = line;
  }
  out.bot_alerts = load_project_alerts(data, hubs);
  // Fixes the order asking, held, stopped. The items are moved out, so the lists must not be read
  // after this.
  for (auto* list : {&asking, &held, &stopped})
    for (auto& item : *list) out.waiting.push_back(std::move(item));
  // Moved last because the numbers and the log line are taken from this list.
  out.merged = std::move(merged);
  return out;
}

std::string_view attention_kind_name(WaitReason reason) {
  switch (reason) {
    case WaitReason::asking:
      return "Asking";
    case WaitReason::trust:
      return "Trust";
    case WaitReason::sign_in:
      return "SignIn";
    case WaitReason::mcp:
      return "Mcp";
    case WaitReason::stuck:
      return "Stuck";
    case WaitReason::not_merged:
      return "NotMerged";
    case WaitReason::conflict:
      return "Conflict";
  }
  return "Asking";
}

// Reads the missions afresh but shares briefing_entry, sort_waiting_item and asking_items with
// build_briefing, so a change to those rules reaches both.
std::vector<WaitingItem> build_waiting_list(const fs::path& data, const SessionAlive& alive) {
  auto hubs = list_project_hubs(data);
  auto sessions = list_agent_sessions(data);
  std::vector<WaitingItem> held, stopped;
  for (const auto& hub : hubs) {
    std::error_code ec;
    fs::directory_iterator it(hub_root(data) / hub.folder / "missions", ec);
    // A hub without a readable missions folder is skipped, but its sessions can still appear as
    // asking.
    if (ec) continue;
    std::vector<std::pair<std::int64_t, fs::path>> files;
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (!name.ends_with(".json")) continue;
      if (auto number = system::parse_signed_decimal<std::int64_t>(name.substr(0, name.size() - 5))) files.emplace_back(*number, it->path());
    }
    std::vector<std::pair<std::int64_t, std::pair<BriefingEntry, std::int64_t>>> kept;
    for (const auto& [number, path] : files) {
      auto text = system::posix::read_file(path);
      if (!text) continue;
      auto parsed = read_mission_head(*text);
      // Unreadable files are passed over silently here, and merged missions leave before an entry
      // is built for them.
      if (!parsed || parsed->status == "merged") continue;
      auto entry = briefing_entry(*parsed);
      if (!entry || !entry->reason) continue;
      // Stays zero if the stat fails, and is used only when the mission has no positive update
      // time of its own.
      std::int64_t file_ms = 0;
      if (auto st = system::posix::stat(path))
        file_ms = static_cast<std::int64_t>(st->st_mtim.tv_sec) * 1000 + st->st_mtim.tv_nsec / 1000000;
      kept.push_back({number, {std::move(*entry), file_ms}});
    }
    // Sorted before the items are handed out, so each hub's missions come highest number first as
    // in build_briefing.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [number, found] : kept) {
      const BriefingEntry& entry = found.first;
      WaitingItem item;
      item.why = *entry.reason;
      item.project = hub.folder;
      item.place = hub.name;
      item.title = entry.title;
      item.mission = number;
      item.at = entry.updated && *entry.updated > 0 ? unix_ms(*entry.updated) : found.second;
      sort_waiting_item(std::move(item), entry, hub, sessions, alive, held, stopped);
    }
  }
  // Called once all hubs are done, when the held list is complete.
  std::vector<WaitingItem> out = asking_items(sessions, hubs, held, alive);
  for (auto* list : {&held, &stopped})
    for (auto& item : *list) out.push_back(std::move(item));
  return out;
}

void trim_briefing_cache(BriefingCache& cache) {
  std::string().swap(cache.buffer);
  std::string().swap(cache.last_line);
  for (auto hub = cache.projects.begin(); hub != cache.projects.end();) {
    // Files without an entry lose their stamp as well, so the next build parses them once more.
    // Those with an entry stay cached.
    std::erase_if(hub->second, [](const auto& kv) { return !kv.second.entry; });
    hub = hub->second.empty() ? cache.projects.erase(hub) : std::next(hub);
  }
  cache.entries = count_entries(cache);
}

void drop_handled_asking(std::vector<WaitingItem>& waiting, const std::vector<std::string>& sessions) {
  std::erase_if(waiting, [&](const WaitingItem& item) {
    // Only asking items go. A mission held at a prompt stays even when its session is in the list.
    return item.why == WaitReason::asking && item.session &&
           std::find(sessions.begin(), sessions.end(), *item.session) != sessions.end();
  });
}

Json waiting_item_json(const WaitingItem& w) {
  Json item = Json::object();
  item["why"] = std::string(wait_reason_text(w.why));
  item["project"] = w.project;
  item["place"] = w.place;
  item["title"] = w.title;
  // Absent values are written as null rather than left out, so readers find the same keys in each
  // item.
  item["session"] = w.session ? Json(*w.session) : Json();
  item["mission"] = w.mission ? Json(*w.mission) : Json();
  item["question"] = w.question;
  item["at"] = w.at;
  return item;
}

Json merged_item_json(const MergedItem& m) {
  return Json{{"project", m.project}, {"place", m.place},     {"id", m.id},    {"title", m.title},
              {"line", m.line},       {"checks", m.checks},   {"auto", m.auto_merged}, {"at", m.at}};
}

Json offer_summary_json(const OfferSummary& o) {
  return Json{{"line", o.line}, {"deal", o.deal}, {"count", o.count}, {"at", o.at}};
}

Json bot_alert_json(const HubAlert& a) {
  // Here "project" is the folder and "place" is the alert's `project` field, matching what the
  // other items put under those keys.
  return Json{{"id", a.id},     {"project", a.folder}, {"place", a.project}, {"bot", a.bot},
              {"headline", a.headline}, {"body", a.body}, {"kind", a.kind},   {"at", a.at}};
}

Json briefing_json(const Briefing& briefing) {
  Json out = Json::object();
  const auto& n = briefing.numbers;
  // "passPercent" is null when nothing has ended.
  out["numbers"] = Json{{"conquered", n.conquered},
                        {"streak", n.streak},
                        {"passed", n.passed},
                        {"ended", n.ended},
                        {"passPercent", n.pass_percent ? Json(*n.pass_percent) : Json()},
                        {"savedMinutes", n.saved_minutes}};
  // Written as an empty array when nothing waits, and so is "merged" below, unlike the two
  // optional keys at the end.
  Json waiting = Json::array();
  for (const auto& w : briefing.waiting) waiting.push_back(waiting_item_json(w));
  out["waiting"] = std::move(waiting);
  Json merged = Json::array();
  for (const auto& m : briefing.merged) merged.push_back(merged_item_json(m));
  out["merged"] = std::move(merged);
  if (const auto& o = briefing.offers) out["offers"] = offer_summary_json(*o);
  if (!briefing.bot_alerts.empty()) {
    Json alerts = Json::array();
    for (const auto& a : briefing.bot_alerts) alerts.push_back(bot_alert_json(a));
    out["botAlerts"] = std::move(alerts);
  }
  return out;
}

}  // namespace bm::hub
