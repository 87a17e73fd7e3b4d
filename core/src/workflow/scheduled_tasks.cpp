/*
 * Keeps the list of scheduled tasks in a JSON file and moves each task through its states. A new
 * task is waiting; a claim makes it running and a finish makes it done or failed, while waiting
 * tasks can also become canceled or missed, and an old claim goes back to waiting. Changes to
 * existing tasks go through locked_rewrite, which re-reads the list under the lock, lets a
 * callback edit it and replaces the file by a rename. Reads take no lock, so what they return can
 * be out of date, and the claims test the state again before they change it.
 */
#include "workflow/scheduled_tasks.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <optional>
#include <random>
#include <unistd.h>

#include "calendar/google_times.h"
#include "system/language.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::workflow {
namespace fs = std::filesystem;

fs::path scheduled_tasks_path(const fs::path& data) { return data / "scheduled.json"; }

// Works on raw JSON instead of ScheduledItem, so keys that item_of does not know survive. Neither
// check_scheduled_item nor the limit of kMaxEntries applies on this path.
std::expected<void, std::string> append_scheduled_task(const fs::path& data, const Json& task) {
  std::error_code ec;
  fs::create_directories(data, ec);
  // The lock sits on a file of its own because the rename below replaces scheduled.json, and a
  // lock on that file would stay with the replaced one. `lock` has to live until the rename is
  // done.
  auto lock = system::posix::open(data / ".scheduled.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (!lock) return std::unexpected(lock.error().text());
  if (auto held = system::posix::lock_exclusive(lock->get()); !held) return std::unexpected(held.error().text());
  const fs::path path = scheduled_tasks_path(data);
  Json tasks = Json::array();
  // Only a missing file starts a new list. Any other read error ends the call, since going on
  // would replace the stored tasks with a list of one.
  if (auto text = system::posix::read_file(path)) {
    auto parsed = parse_json(*text);
    // The tasks stored are never dropped for one more: a damaged store stays for its owner to mend.
    if (!parsed || !parsed->is_array())
      return std::unexpected(fmt::format("The scheduled tasks in {} cannot be read, so none is added.", path.string()));
    tasks = std::move(*parsed);
  } else if (text.error().os_error != ENOENT) {
    return std::unexpected(text.error().text());
  }
  tasks.push_back(task);
  // A fixed name is enough here because the lock is held while the temporary file is written and
  // renamed. It lies in the same folder so that the rename replaces the store in one step.
  const fs::path temp = data / "scheduled.json.tmp";
  {
    auto fd = system::posix::open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (!fd) return std::unexpected(fd.error().text());
    if (auto written = system::posix::write_all(fd->get(), tasks.dump()); !written)
      return std::unexpected(written.error().text());
  }
  if (auto moved = system::posix::rename(temp, path); !moved) return std::unexpected(moved.error().text());
  return {};
}

namespace {

// The record's keys in declaration order, which is also the order of the array form.
constexpr std::array<std::string_view, 17> kItemKeys = {"at",      "author",  "bot",     "channel", "id",    "issue",
                                                       "kind",    "made",    "mission", "project", "ran",   "reply",
                                                       "result",  "state",   "text",    "wake",    "workflow"};
// A key that is missing or null here refuses the task. Checking these first also lets the `text`
// and `time` helpers below use at() without testing that the key exists.
constexpr std::array<std::string_view, 8> kRequired = {"at", "author", "id", "kind", "made", "project", "state", "text"};

// Reads each field through a small helper for its type. The helpers do not stop at a problem but
// note it in `failed`, which is tested once at the end, so a half-filled item is not returned.
std::expected<ScheduledItem, std::string> item_of(const Json& fields) {
  for (std::string_view key : kRequired)
    if (!fields.contains(key) || fields.at(key).is_null()) return std::unexpected(fmt::format("missing field `{}`", key));
  ScheduledItem item;
  // Holds the first problem met; later ones do not overwrite it. The order of the calls below
  // therefore decides which field the message names.
  std::string failed;
  auto text = [&](std::string_view key, std::string& out) {
    const Json& v = fields.at(key);
    if (v.is_string()) out = v.get<std::string>();
    else if (failed.empty()) failed = fmt::format("`{}` is not a text", key);
  };
  auto time = [&](std::string_view key, std::int64_t& out) {
    const Json& v = fields.at(key);
    auto seconds = v.is_string() ? calendar::parse_rfc3339(v.get_ref<const std::string&>()) : std::nullopt;
    if (seconds) out = *seconds;
    else if (failed.empty()) failed = fmt::format("`{}` is not a date-time", key);
  };
  // A missing key and a null both leave the field empty. A value of the wrong type does fill it,
  // but `failed` is then set and the item is dropped.
  auto opt_text = [&](std::string_view key, std::optional<std::string>& out) {
    if (!fields.contains(key) || fields.at(key).is_null()) return;
    out.emplace();
    text(key, *out);
  };
  auto opt_int = [&](std::string_view key, std::optional<std::int64_t>& out) {
    if (!fields.contains(key) || fields.at(key).is_null()) return;
    // A value that is not a whole number gives none here, which differs from an absent field
    // because the key was found above.
    out = json_int64(&fields.at(key));
    if (!out && failed.empty()) failed = fmt::format("`{}` is not a whole number", key);
  };
  auto opt_time = [&](std::string_view key, std::optional<std::int64_t>& out) {
    if (!fields.contains(key) || fields.at(key).is_null()) return;
    out.emplace();
    time(key, *out);
  };
  time("at", item.at);
  text("author", item.author);
  opt_text("bot", item.bot);
  opt_text("channel", item.channel);
  text("id", item.id);
  opt_int("issue", item.issue);
  text("kind", item.kind);
  time("made", item.made);
  opt_int("mission", item.mission);
  text("project", item.project);
  opt_time("ran", item.ran);
  opt_int("reply", item.reply);
  opt_text("result", item.result);
  text("state", item.state);
  text("text", item.text);
  // Absent or null leaves the default of false, matching scheduled_item_json, which writes the key
  // only when it is true.
  if (fields.contains("wake") && !fields.at("wake").is_null()) {
    if (fields.at("wake").is_boolean()) item.wake = fields.at("wake").get<bool>();
    else if (failed.empty()) failed = "`wake` is not true or false";
  }
  opt_int("workflow", item.workflow);
  if (!failed.empty()) return std::unexpected(failed);
  return item;
}

}  // namespace

// One bad entry refuses the whole list instead of being skipped, because locked_rewrite writes
// back what this returns and a skipped task would be lost. Keys that item_of does not look up are
// no error, but they are gone after the next rewrite.
std::expected<std::vector<ScheduledItem>, std::string> parse_scheduled_items(std::string_view text) {
  std::vector<JsonDuplicateKey> duplicates;
  auto parsed = parse_json(text, &duplicates);
  if (!parsed) return std::unexpected(parsed.error());
  if (!duplicates.empty()) return std::unexpected(fmt::format("duplicate field `{}`", duplicates.front().key));
  if (!parsed->is_array()) return std::unexpected(std::string("the tasks are not a list"));
  std::vector<ScheduledItem> out;
  for (const Json& entry : *parsed) {
    Json fields = Json::object();
    if (entry.is_object()) {
      fields = entry;
    } else if (entry.is_array()) {
      // Position stands for the key: entry[0] is `at`, entry[4] is `id` and entry[14] is `text`.
      // As `text` is required, a list needs at least 15 values, with null for absent fields;
      // values past the seventeenth are ignored.
      for (std::size_t i = 0; i < entry.size() && i < kItemKeys.size(); ++i) fields[std::string(kItemKeys[i])] = entry[i];
    } else {
      return std::unexpected(std::string("a task is neither an object nor a list"));
    }
    auto item = item_of(fields);
    if (!item) return std::unexpected(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

// Needs no lock because writers replace the file by a rename, so a reader gets the whole old list
// or the whole new one. An empty result does not prove that no tasks are stored, since a file that
// cannot be read gives the same.
std::vector<ScheduledItem> read_scheduled_file(const fs::path& data) {
  auto text = system::posix::read_file(scheduled_tasks_path(data));
  if (!text || text->empty()) return {};
  auto items = parse_scheduled_items(*text);
  if (!items) {
    system::log_line("schedule", fmt::format("could not read scheduled.json ({} bytes): {}", text->size(), items.error()));
    return {};
  }
  return std::move(*items);
}

// The end is left out so that adjoining ranges do not both show a task: one due at 200 belongs to
// [200, 300) and not to [100, 200).
std::vector<ScheduledItem> scheduled_tasks_between(const fs::path& data, std::int64_t from, std::int64_t to) {
  std::vector<ScheduledItem> kept;
  for (auto& task : read_scheduled_file(data))
    if (task.state != "canceled" && from <= task.at && task.at < to) kept.push_back(std::move(task));
  std::stable_sort(kept.begin(), kept.end(), [](const ScheduledItem& a, const ScheduledItem& b) { return a.at < b.at; });
  return kept;
}

// An issue task for 12 with the text "Fix login", a line break and more gives "#12 Fix login";
// with no text it gives "#12". Reminders, missions and wake messages show just the first line.
std::string scheduled_task_title(const ScheduledItem& task) {
  std::string_view line = task.text;
  if (auto feed = line.find('\n'); feed != std::string_view::npos) {
    line = line.substr(0, feed);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  // Space and the codes from tab to carriage return, compared directly so that bytes of multi-byte
  // characters are left alone whatever the locale.
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  std::string first(line);
  // The space belongs to the tail, so a title without text does not end in a blank.
  std::string tail = first.empty() ? "" : " " + first;
  if (task.kind == "bot") return "@" + task.bot.value_or("?") + tail;
  if (task.kind == "issue") return fmt::format("#{}{}", task.issue.value_or(0), tail);
  if (task.kind == "message" && !task.wake) return "#" + task.channel.value_or("general") + " " + first;
  if (task.kind == "workflow")
    return fmt::format("{} {}{}", system::ui_is_korean() ? "워크플로우" : "workflow",
                       task.workflow ? std::to_string(*task.workflow) : std::string("?"), tail);
  return first;
}


namespace {

// Counts stored entries in every state, so finished tasks take up room until add_scheduled_entry
// gives them up.
constexpr std::size_t kMaxEntries = 500;
constexpr std::size_t kMaxTextChars = 4000;
// 12 hours. due_scheduled_items and mark_missed_tasks share this limit from opposite sides:
// exactly 43200 seconds late is still due, 43201 is missed. Separate values would leave a gap or
// an overlap between the two.
constexpr std::int64_t kLateSeconds = 43200;
// 10 minutes, counted from the claim's `ran` time; nothing else tells a stale claim from a run in
// progress.
constexpr std::int64_t kStaleClaimSeconds = 600;

// The range test comes before the multiplication, so the milliseconds cannot overflow.
std::string utc_time(std::int64_t seconds) {
  // Out of the calendar's range a time has no text.
  if (seconds < -62135596800LL || seconds > 253402300799LL) return {};
  return calendar::rfc3339_utc_offset(seconds * 1000);
}

std::string first_chars(std::string_view text, std::size_t count) {
  return std::string(system::utf8_first_chars(text, count));
}

std::string who_or_user(std::string_view who) { return who.empty() ? std::string("the user") : std::string(who); }

// New ids are written in lower case, so an id typed as "A1B2C3" finds "a1b2c3". Only the id asked
// for is lowered; stored ids are compared as they stand. The cast to unsigned char is needed
// because tolower is undefined for negative values other than EOF.
std::string lowered(std::string_view id) {
  std::string out(id);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A path with a trailing slash has an empty file name, so "/work/app/" falls back to its parent
// path and still gives "app".
std::string project_label(const std::string& project) {
  if (project.empty()) return "on screen";
  fs::path p(project);
  std::string last = p.filename().string();
  if (last.empty()) last = p.parent_path().filename().string();
  return last;
}

std::string joined_ids(const std::vector<ScheduledItem>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item.id;
  return out;
}

// Every change of the file: under the lock, on the list re-read there, written whole
// through a temporary file and a rename so readers never see half a list.
template <class Change>
std::expected<void, std::string> locked_rewrite(const fs::path& data, Change&& change) {
  std::error_code ec;
  fs::create_directories(data, ec);
  if (ec) return std::unexpected(ec.message());
  auto lock = system::posix::open(data / ".scheduled.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (!lock) return std::unexpected(lock.error().text());
  if (auto held = system::posix::lock_exclusive(lock->get()); !held) return std::unexpected(held.error().text());
  // The tasks stored are never dropped for a change: a damaged file stays for its owner to mend.
  std::vector<ScheduledItem> items;
  // An empty file counts as no tasks, as it does in read_scheduled_file. A missing file does too,
  // but any other read error stops the change so that unread tasks are not overwritten.
  if (auto text = system::posix::read_file(scheduled_tasks_path(data)); text && !text->empty()) {
    auto parsed = parse_scheduled_items(*text);
    if (!parsed) {
      system::log_line("schedule", fmt::format("scheduled.json left as it is: {}", parsed.error()));
      return std::unexpected(
          fmt::format("The scheduled tasks in {} cannot be read, so none is added.", scheduled_tasks_path(data).string()));
    }
    items = std::move(*parsed);
  } else if (!text && text.error().os_error != ENOENT) {
    return std::unexpected(text.error().text());
  }
  // An error from the callback ends here with the file untouched, even if the list in memory was
  // already edited. A callback that finds nothing to change and returns success still has the list
  // written again.
  if (auto changed = change(items); !changed) return changed;
  // Done before the temporary file is opened, so a list that cannot be turned into text leaves
  // nothing to clean up.
  auto text = serialize_scheduled_items(items);
  if (!text) return std::unexpected(text.error());
  // Differs from the name append_scheduled_task uses, and the process id keeps it apart from other
  // programs' files.
  const fs::path temp = data / fmt::format(".scheduled.json.{}.tmp", ::getpid());
  // From here on a failure may leave a partial temporary file, so each error path logs, removes it
  // and passes the error on. The separate error code keeps a failed removal from hiding the first
  // error.
  auto failed = [&](std::string error) -> std::expected<void, std::string> {
    system::log_line("schedule", fmt::format("could not save scheduled.json: {}", error));
    std::error_code gone;
    fs::remove(temp, gone);
    return std::unexpected(std::move(error));
  };
  {
    auto fd = system::posix::open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (!fd) return failed(fd.error().text());
    if (auto written = system::posix::write_all(fd->get(), *text); !written) return failed(written.error().text());
  }
  // The point at which the change takes effect; until then readers still get the old list.
  if (auto moved = system::posix::rename(temp, scheduled_tasks_path(data)); !moved) return failed(moved.error().text());
  return {};
}

}  // namespace

std::expected<std::string, std::string> serialize_scheduled_items(const std::vector<ScheduledItem>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(scheduled_item_json(item));
  // dump throws on a string that is not valid UTF-8. Returned as an error instead, it lets
  // locked_rewrite give up with the stored file intact.
  try {
    return out.dump();
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Has to stay the mirror of item_of: a field added to one and not the other would be lost the next
// time the list is rewritten.
Json scheduled_item_json(const ScheduledItem& item) {
  Json out = Json::object();
  out["at"] = utc_time(item.at);
  out["author"] = item.author;
  if (item.bot) out["bot"] = *item.bot;
  if (item.channel) out["channel"] = *item.channel;
  out["id"] = item.id;
  if (item.issue) out["issue"] = *item.issue;
  out["kind"] = item.kind;
  out["made"] = utc_time(item.made);
  if (item.mission) out["mission"] = *item.mission;
  out["project"] = item.project;
  if (item.ran) out["ran"] = utc_time(*item.ran);
  if (item.reply) out["reply"] = *item.reply;
  if (item.result) out["result"] = *item.result;
  out["state"] = item.state;
  out["text"] = item.text;
  if (item.wake) out["wake"] = true;
  if (item.workflow) out["workflow"] = *item.workflow;
  return out;
}

ScheduledItem new_scheduled_item(std::int64_t at, std::string kind, std::int64_t now) {
  // One generator for each thread, seeded at its first use, so calls from several threads need no
  // lock.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  ScheduledItem item;
  // Keeps 24 bits and pads with zeros, so the value 42 becomes "00002a".
  item.id = fmt::format("{:06x}", static_cast<unsigned>(random() & 0xFFFFFF));
  item.kind = std::move(kind);
  item.at = at;
  item.made = now;
  item.state = "waiting";
  return item;
}

std::string format_local_minute(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (!::localtime_r(&t, &parts)) return {};
  char text[40];
  // strftime returns the length written, which becomes the length of the string; 0 for a failure
  // gives an empty text.
  return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts));
}

// The first rule broken gives the answer. update_scheduled_entry runs this on the whole changed
// task, so a new text alone is refused once the task's time is 60 seconds past.
std::optional<std::string> check_scheduled_item(const ScheduledItem& item, std::int64_t now) {
  // Allows just under a minute of lateness: with now at 1000, a time of 941 is accepted and 940 is
  // refused.
  if (item.at <= now - 60)
    return fmt::format("That time has passed ({}). Give a time to come.", format_local_minute(item.at));
  // 34,560,000 seconds are 400 days, and exactly that far ahead is already too far.
  if (item.at >= now + 34'560'000) return std::string("Schedule at most about a year ahead.");
  // A wake needs both the kind "message" and a named author; an empty author stands for the user.
  if (item.wake && !(item.kind == "message" && !item.author.empty()))
    return std::string("Only an agent's own session can be woken: give wake_me with the text alone.");
  auto blank = [](const std::string& t) { return system::trim(t).empty(); };
  // Reminders and missions return from their own branch because they need no project. The other
  // kinds go on to the project test at the end, and so does a kind not listed here, which is not
  // refused for its name.
  if (item.kind == "bot") {
    if (!item.bot || blank(*item.bot)) return std::string("Missing bot: the name of the bot to ask, from bot_list.");
    if (blank(item.text)) return std::string("Missing text: what the bot should do.");
  } else if (item.kind == "issue") {
    if (!item.issue) return std::string("Missing issue: its number.");
  } else if (item.kind == "remind") {
    if (blank(item.text)) return std::string("Missing text: what to remind of.");
    return std::nullopt;
  } else if (item.kind == "mission") {
    if (blank(item.text)) return std::string("Missing text: what the mission has to do.");
    return std::nullopt;
  } else if (item.kind == "message") {
    if (blank(item.text)) return std::string("Missing text: the message.");
  } else if (item.kind == "workflow") {
    if (!item.workflow) return std::string("Missing workflow: its number from workflow_list.");
  }
  if (blank(item.project)) return std::string("Missing project: the folder it acts in.");
  return std::nullopt;
}

std::expected<ScheduledItem, std::string> add_scheduled_entry(const fs::path& data, ScheduledItem item,
                                                              std::int64_t now) {
  // Cut before the check and before saving, so the task returned has the same text as the one
  // stored.
  item.text = first_chars(item.text, kMaxTextChars);
  item.state = "waiting";
  if (auto refused = check_scheduled_item(item, now)) return std::unexpected(*refused);
  auto saved = locked_rewrite(data, [&](std::vector<ScheduledItem>& items) -> std::expected<void, std::string> {
    // Makes room by dropping the entry with the earliest due time among those not waiting. It can
    // take several rounds, since append_scheduled_task has no limit: 502 entries lose three, and
    // the new one makes 500. If only waiting tasks are left, the error discards the removals made
    // in memory.
    while (items.size() >= kMaxEntries) {
      auto oldest = items.end();
      for (auto it = items.begin(); it != items.end(); ++it)
        if (it->state != "waiting" && (oldest == items.end() || it->at < oldest->at)) oldest = it;
      if (oldest == items.end())
        return std::unexpected(fmt::format("At most {} tasks wait at once. Cancel some first.", kMaxEntries));
      items.erase(oldest);
      if (items.size() < kMaxEntries) break;
    }
    items.push_back(item);
    return {};
  });
  if (!saved) return std::unexpected(saved.error());
  system::log_line("schedule", fmt::format("task {} added by {}: {} at {}, {} chars, project {}", item.id,
                                           who_or_user(item.author), item.kind, format_local_minute(item.at),
                                           system::utf8_char_count(item.text), project_label(item.project)));
  return item;
}

// Works on the list it is given and changes nothing, so each task returned still has to be claimed
// before it runs.
std::vector<ScheduledItem> due_scheduled_items(const std::vector<ScheduledItem>& items, std::int64_t now) {
  std::vector<ScheduledItem> due;
  for (const auto& item : items)
    if (item.state == "waiting" && item.at <= now && now - item.at <= kLateSeconds) due.push_back(item);
  std::stable_sort(due.begin(), due.end(), [](const ScheduledItem& a, const ScheduledItem& b) { return a.at < b.at; });
  return due;
}

// Testing the state under the lock is what lets just one of several programs have the task.
// Lateness is not limited here; due_scheduled_items has already left out what is too late.
std::optional<ScheduledItem> claim_due_entry(const fs::path& data, std::string_view id, std::int64_t now) {
  std::optional<ScheduledItem> claimed;
  auto saved = locked_rewrite(data, [&](std::vector<ScheduledItem>& items) -> std::expected<void, std::string> {
    for (auto& item : items)
      if (item.id == id && item.state == "waiting" && item.at <= now) {
        item.state = "running";
        item.ran = now;
        // Copied after both fields are set, so the caller's copy shows the same state as the file.
        claimed = item;
        break;
      }
    return {};
  });
  // `claimed` may be filled even though the save failed. The file then still says waiting, and
  // returning the task would let it run here and again at a later pass.
  if (!saved) {
    system::log_line("schedule", fmt::format("task {} could not be claimed: {}", id, saved.error()));
    return std::nullopt;
  }
  system::log_line("schedule", claimed ? fmt::format("task {} claimed to run, {}s after its time", id, now - claimed->at)
                                       : fmt::format("task {} not waiting or not due, skipped", id));
  return claimed;
}

// Matches by id alone, without testing that the task is still running. If the result cannot be
// saved, the task stays as it was in the file, and the last log line still tells how the run
// ended.
void finish_scheduled_entry(const fs::path& data, std::string_view id, bool succeeded, std::string_view result,
                            std::optional<std::int64_t> mission) {
  auto saved = locked_rewrite(data, [&](std::vector<ScheduledItem>& items) -> std::expected<void, std::string> {
    for (auto& item : items)
      if (item.id == id) {
        item.state = succeeded ? "done" : "failed";
        item.result = first_chars(result, 300);
        // A run that names no mission leaves the one already stored.
        if (mission) item.mission = mission;
        break;
      }
    return {};
  });
  if (!saved) system::log_line("schedule", fmt::format("task {} result could not be saved: {}", id, saved.error()));
  system::log_line("schedule", fmt::format("task {} {}: {}", id, succeeded ? "done" : "failed", first_chars(result, 200)));
}

std::vector<ScheduledItem> mark_missed_tasks(const fs::path& data, std::int64_t now) {
  auto missed = [now](const ScheduledItem& item) { return item.state == "waiting" && now - item.at > kLateSeconds; };
  auto items = read_scheduled_file(data);
  // This look without the lock spares a rewrite of the file when nothing is late. The marks
  // themselves are made on the list re-read under the lock, which may have changed in between.
  if (std::none_of(items.begin(), items.end(), missed)) return {};
  std::vector<ScheduledItem> marked;
  auto saved = locked_rewrite(data, [&](std::vector<ScheduledItem>& list) -> std::expected<void, std::string> {
    for (auto& item : list)
      if (missed(item)) {
        item.state = "missed";
        // Here `ran` holds the time of marking, not of a run.
        item.ran = now;
        item.result = fmt::format("the app was closed at its time and for {} hours after", kLateSeconds / 3600);
        marked.push_back(item);
      }
    return {};
  });
  if (!saved) {
    system::log_line("schedule", fmt::format("missed tasks could not be marked: {}", saved.error()));
    return {};
  }
  if (!marked.empty())
    system::log_line("schedule", fmt::format("{} task(s) missed: {}", marked.size(), joined_ids(marked)));
  return marked;
}

std::vector<ScheduledItem> put_back_stale_claims(const fs::path& data, std::int64_t now) {
  // A claim made at 1000 is still good at 1600 and stale at 1601. A running task without a `ran`
  // time is left alone, as its age is unknown.
  auto stale = [now](const ScheduledItem& item) {
    return item.state == "running" && item.ran && now - *item.ran > kStaleClaimSeconds;
  };
  auto items = read_scheduled_file(data);
  if (std::none_of(items.begin(), items.end(), stale)) return {};
  std::vector<ScheduledItem> back;
  auto saved = locked_rewrite(data, [&](std::vector<ScheduledItem>& list) -> std::expected<void, std::string> {
    for (auto& item : list)
      if (stale(item)) {
        item.state = "waiting";
        // The due time is kept, so the task may be due at once, or already late enough for
        // mark_missed_tasks.
        item.ran.reset();
        back.push_back(item);
      }
    return {};
  });
  if (!saved) {
    system::log_line("schedule", fmt::format("stale claims could not be put back: {}", saved.error()));
    return {};
  }
  if (!back.empty())
    system::log_line("schedule", fmt::format("{} task(s) claimed over {} min ago by an app that ended mid-run wait again: {}",
                                             back.size(), kStaleClaimSeconds / 60, joined_ids(back)));
  return back;
}

std::optional<ScheduledItem> find_scheduled_entry(const fs::path& data, std::string_view id) {
  const std::string wanted = lowered(id);
  // The loop owns this list and nothing else refers to it, so the match can be moved out instead
  // of copied.
  for (auto& item : read_scheduled_file(data))
    if (item.id == wanted) return std::move(item);
  return std::nullopt;
}

std::expected<ScheduledItem, std::string> update_scheduled_entry(const fs::path& data, std::string_view id,
                                                                  std::optional<std::int64_t> at,
                                                                  std::optional<std::string> text,
                                                                  std::optional<std::string> who, std::int64_t now) {
  const std::string wanted = lowered(id);
  ScheduledItem changed;
  auto written = locked_rewrite(data, [&](std::vector<ScheduledItem>& items) -> std::expected<void, std::string> {
    auto it = std::find_if(items.begin(), items.end(), [&](const ScheduledItem& i) { return i.id == wanted; });
    if (it == items.end()) return std::unexpected(fmt::format("There is no task \"{}\". schedule_list shows the ids.", id));
    if (it->state != "waiting")
      return std::unexpected(fmt::format("Task {} is {} already; schedule a new one.", id, it->state));
    // Edited and checked as a copy, so a refused change leaves the listed task as it was.
    ScheduledItem copy = *it;
    if (at) copy.at = *at;
    if (text) copy.text = first_chars(*text, kMaxTextChars);
    if (auto refused = check_scheduled_item(copy, now)) return std::unexpected(*refused);
    *it = copy;
    changed = std::move(copy);
    return {};
  });
  if (!written) return std::unexpected(written.error());
  system::log_line("schedule", fmt::format("task {} changed by {}: at {}, {} chars", id, who_or_user(who.value_or("")),
                                           format_local_minute(changed.at), system::utf8_char_count(changed.text)));
  return changed;
}

// Finding no waiting task is a false, not an error; errors are kept for a file that cannot be read
// or written. A task already running is therefore not stopped.
std::expected<bool, std::string> cancel_scheduled_entry(const fs::path& data, std::string_view id,
                                                        std::optional<std::string> who, std::int64_t now) {
  const std::string wanted = lowered(id);
  bool canceled = false;
  auto written = locked_rewrite(data, [&](std::vector<ScheduledItem>& items) -> std::expected<void, std::string> {
    for (auto& item : items)
      if (item.id == wanted && item.state == "waiting") {
        // The entry stays in the file as a record. scheduled_tasks_between leaves it out, and
        // add_scheduled_entry may drop it when the file is full.
        item.state = "canceled";
        item.ran = now;
        canceled = true;
        break;
      }
    return {};
  });
  if (!written) return std::unexpected(written.error());
  std::string by = who_or_user(who.value_or(""));
  system::log_line("schedule", canceled ? fmt::format("task {} canceled by {}", id, by)
                                        : fmt::format("task {} not canceled by {}: none waiting by that id", id, by));
  return canceled;
}

// Sets the same state and time as claim_due_entry, so finishing and putting back stale claims work
// alike for both. A task claimed before its due time and then put back waits for that time again.
std::optional<ScheduledItem> claim_entry_now(const fs::path& data, std::string_view id, std::int64_t now) {
  const std::string wanted = lowered(id);
  std::optional<ScheduledItem> claimed;
  auto written = locked_rewrite(data, [&](std::vector<ScheduledItem>& items) -> std::expected<void, std::string> {
    for (auto& item : items)
      if (item.id == wanted && item.state == "waiting") {
        item.state = "running";
        item.ran = now;
        claimed = item;
        break;
      }
    return {};
  });
  // As in claim_due_entry, a claim that was not saved must not be handed out.
  if (!written) {
    system::log_line("schedule", fmt::format("task {} could not be claimed early: {}", id, written.error()));
    return std::nullopt;
  }
  system::log_line("schedule", fmt::format("task {} {}", id, claimed ? "claimed to run now" : "not waiting, skipped"));
  return claimed;
}

}  // namespace bm::workflow
