/*
 * Answers the window's calendar calls: one merged list of events, deal closings and due issues,
 * edits of events and their undo, scheduled tasks and the saved view. The window speaks in
 * milliseconds, while scheduled tasks are kept in whole seconds, so times are converted on the way
 * in and out. Edits are saved in the local store first; where a Google event is pushed, that
 * follows on a thread of its own and cannot fail the command. Edit commands answer with the event
 * as it was, and the put_back commands take that record to undo them.
 */
#include "commands/calendar.h"

#include <filesystem>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calendar/calendar_events.h"
#include "calendar/event_changes.h"
#include "calendar/event_times.h"
#include "calendar/google_push.h"
#include "commands/command_support.h"
#include "crm/contacts_db.h"
#include "bodies/mission_launch.h"
#include "hub/hub_folders.h"
#include "hub/project_match.h"
#include "hub/issue_store.h"
#include "shell/args.h"
#include "system/paths.h"
#include "system/text.h"
#include "task_frame.h"
#include "threads.h"
#include "workflow/scheduled_tasks.h"

namespace bm::app::commands {
namespace {

namespace fs = std::filesystem;
using calendar::CalendarItem;
using shell::CommandResult;
using shell::optional_arg;
using shell::required_arg;

// 24 * 60 * 60 * 1000, the length given to the all-day items built here for deals and issues.
constexpr std::int64_t kDayMs = 86400000;

// Hands on the error of a failed result whatever its value type, so handlers need not repeat the
// conversion. Call it only after the failure test: reading error() from a result that holds a
// value is undefined.
template <typename T>
CommandResult refused(const std::expected<T, std::string>& failed) {
  return std::unexpected(failed.error());
}

// One all-day item per open deal whose close day lies in [from, to).
std::vector<CalendarItem> deal_calendar_items(const fs::path& data, std::int64_t from, std::int64_t to) {
  // A deal in a stage outside this list is not shown, and that includes any stage added later
  // until it is named here.
  static constexpr std::string_view kOpenStages[] = {"lead", "qualified", "proposal", "negotiation"};
  std::vector<CalendarItem> out;
  crm::CrmStore store = crm::load_crm_readonly(data);
  for (const crm::Deal& deal : store.deals) {
    if (!deal.close || std::find(std::begin(kOpenStages), std::end(kOpenStages), deal.stage) == std::end(kOpenStages))
      continue;
    std::int64_t start = crm::crm_time_to_unix_ms(*deal.close);
    // The range is half open and looks at the start alone: a deal closing exactly at from is in,
    // one closing exactly at to is left for the next range, so two neighbouring ranges never both
    // show it.
    if (start < from || start >= to) continue;
    CalendarItem item;
    // The prefix keeps a deal's id apart from those of issues in the merged list; deal 7 becomes
    // "deal-7".
    item.id = fmt::format("deal-{}", deal.id);
    item.title = deal.title;
    // The note is the account's name. The test for an empty reference keeps a deal without an
    // account from matching an account whose id is empty too; with no match the note stays unset.
    for (const crm::Account& account : store.accounts)
      if (!deal.account.empty() && account.id == deal.account) item.note = account.name;
    item.start = start;
    item.end = start + kDayMs;
    item.all_day = true;
    item.deal = deal.id;
    out.push_back(std::move(item));
  }
  return out;
}

// The local midnight beginning a "YYYY-MM-DD" day, in ms.
std::optional<std::int64_t> due_day_start(const Json& due) {
  if (!due.is_string()) return std::nullopt;
  const std::string& text = due.get_ref<const std::string&>();
  int year = 0, month = 0, day = 0;
  char tail = 0;
  // The length and the count of 3 work together. "2025-03-04" has ten characters and fills three
  // fields. "2025-3-4xx" has ten as well, but its "x" fills the fourth field, the count becomes 4
  // and the text is refused.
  if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &tail) != 3) return std::nullopt;
  // A first, coarse check; days that a given month does not have are caught after mktime.
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  // A negative value lets mktime find out whether daylight saving applies on that day. A fixed 0
  // or 1 could move the result an hour away from local midnight.
  parts.tm_isdst = -1;
  // mktime corrects impossible dates instead of refusing them, so the asked values are kept for
  // comparison. 2025-02-30 comes back as 2 March, day 2 differs from 30, and the date is refused.
  std::tm asked = parts;
  std::time_t at = std::mktime(&parts);
  if (at == -1 || parts.tm_mday != asked.tm_mday || parts.tm_mon != asked.tm_mon) return std::nullopt;
  return static_cast<std::int64_t>(at) * 1000;
}

// One all-day item per issue not done that is due in the range, over every project.
std::vector<CalendarItem> due_issue_calendar_items(const fs::path& data, std::int64_t from, std::int64_t to) {
  std::vector<CalendarItem> out;
  for (const auto& entry : hub::list_project_hubs(data)) {
    // A project whose hub cannot be resolved is skipped, so that one bad entry does not empty the
    // calendar of all the others.
    auto hub = hub_dir_of_project(entry.folder);
    if (!hub) continue;
    for (const auto& issue : hub::read_issues(*hub)) {
      // An issue that could not be read, is done or has no due day is passed over. The readability
      // test has to come first, since the others look inside the issue.
      if (!issue || issue->status_code() == hub::IssueStatusCode::done || !issue->due()) continue;
      auto start = due_day_start(*issue->due());
      // Tests whether the day overlaps the range, not just whether it starts in it. For a day
      // starting at 0, a from of 43,200,000 (noon) still shows the issue, while 86,400,000 does
      // not, because the day has ended by then.
      if (!start || !(from < *start + kDayMs && *start < to)) continue;
      CalendarItem item;
      // Carries the project's folder because issues of different projects may share a number:
      // "issue-alpha-12" and "issue-beta-12" stay distinct.
      item.id = fmt::format("issue-{}-{}", entry.folder, issue->id);
      item.title = std::string(issue->title.view());
      item.start = *start;
      item.end = *start + kDayMs;
      item.all_day = true;
      item.issue_project = entry.folder;
      item.issue_id = issue->id;
      item.is_due_issue = true;
      out.push_back(std::move(item));
    }
  }
  return out;
}

CommandResult calendar_events(const Json& args) {
  auto from = required_arg<std::int64_t>(args, "from", "calendar_events");
  if (!from) return refused(from);
  auto to = required_arg<std::int64_t>(args, "to", "calendar_events");
  if (!to) return refused(to);
  // The store, the deals and every project's issues are read inside run_blocking. The two bounds
  // are copied into the lambda, so it does not depend on this function's locals.
  return run_blocking("calendar_events", [from = *from, to = *to]() -> CommandResult {
    const fs::path data = system::data_dir();
    auto items = calendar::calendar_items_between(calendar::calendar_events(data), from, to);
    // Both builders have the same signature and can be looped over; a further source of items
    // needs one more function of that shape in this list.
    for (auto* more : {&deal_calendar_items, &due_issue_calendar_items})
      for (auto& item : more(data, from, to)) items.push_back(std::move(item));
    // Ordered by start and then by title. The sort is stable, so items equal in both keep the
    // order they were added in: events, then deals, then issues.
    std::stable_sort(items.begin(), items.end(), [](const CalendarItem& a, const CalendarItem& b) {
      return a.start != b.start ? a.start < b.start : a.title < b.title;
    });
    Json out = Json::array();
    for (const auto& item : items) out.push_back(calendar::calendar_item_json(item));
    system::release_memory_after_task();
    return out;
  });
}

// A millisecond bound in whole seconds, rounded down or up (negative times included).
std::int64_t seconds_down(std::int64_t ms) { return ms / 1000 - (ms % 1000 < 0 ? 1 : 0); }
// Division in C++ cuts toward zero, so each function corrects one side. 1500 gives 1 down and 2
// up; -1500 divides to -1 with remainder -500, which gives -2 down and -1 up. Whole seconds are
// not changed by either.
std::int64_t seconds_up(std::int64_t ms) { return ms / 1000 + (ms % 1000 > 0 ? 1 : 0); }

// Writes an empty optional as null, so a row has the same keys whether or not the task has a value
// for them.
template <typename T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The window's record of one scheduled task: the stored fields with its title, times in ms.
Json scheduled_task_row(const workflow::ScheduledItem& task) {
  Json row = Json::object();
  row["id"] = task.id;
  row["kind"] = task.kind;
  // Stored in seconds and shown in milliseconds; ran below is converted in the same way. A new
  // time field in the row needs this factor too.
  row["at"] = task.at * 1000;
  row["state"] = task.state;
  row["text"] = task.text;
  row["title"] = workflow::scheduled_task_title(task);
  row["project"] = task.project;
  row["author"] = task.author;
  row["bot"] = or_null(task.bot);
  row["channel"] = or_null(task.channel);
  row["issue"] = or_null(task.issue);
  row["workflow"] = or_null(task.workflow);
  row["mission"] = or_null(task.mission);
  row["result"] = or_null(task.result);
  row["ran"] = task.ran ? Json(*task.ran * 1000) : Json(nullptr);
  return row;
}

CommandResult scheduled_tasks(const Json& args) {
  auto from = required_arg<std::int64_t>(args, "from", "scheduled_tasks");
  if (!from) return refused(from);
  auto to = required_arg<std::int64_t>(args, "to", "scheduled_tasks");
  if (!to) return refused(to);
  Json out = Json::array();
  // The lower bound is rounded down and the upper one up, so the range can only grow: 1500 to 2500
  // ms is asked as 1 to 3 s. Rounding both the same way could lose a task at one edge.
  for (const auto& task : workflow::scheduled_tasks_between(system::data_dir(), seconds_down(*from), seconds_up(*to)))
    out.push_back(scheduled_task_row(task));
  return out;
}

// Whole Unix seconds, the unit scheduled tasks use for their times.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

CommandResult add_scheduled_task(const Json& args) {
  constexpr std::string_view kName = "add_scheduled_task";
  auto kind = required_arg<std::string>(args, "kind", kName);
  if (!kind) return refused(kind);
  auto at = required_arg<std::int64_t>(args, "at", kName);
  if (!at) return refused(at);
  auto text = required_arg<std::string>(args, "text", kName);
  if (!text) return refused(text);
  auto project = optional_arg<std::string>(args, "project", kName);
  if (!project) return refused(project);
  const fs::path data = system::data_dir();
  // Read once and used for both making and adding the task, so the two steps cannot disagree about
  // the present when a second passes between them.
  const std::int64_t now = now_seconds();
  // The time is rounded down to a whole second: 90,900 ms becomes 90 s. The row sent back
  // therefore shows 90,000, not the value that came in.
  workflow::ScheduledItem task = workflow::new_scheduled_item(seconds_down(*at), *kind, now);
  task.text = std::string(system::trim(*text));
  if (*project && !(**project).empty()) {
    // A project named by its name or folder is stored by its folder; an unknown one as given.
    auto matches = hub::match_project_hub(hub::list_project_hubs(data), **project);
    // The name is replaced only when exactly one project matches. The stored value is then that
    // project's path or, if it has none, its hub folder. With no match or several, the text stays
    // as sent instead of picking one by chance.
    task.project = matches.size() == 1 ? matches.front().path.value_or(matches.front().folder) : **project;
  }
  auto added = workflow::add_scheduled_entry(data, std::move(task), now);
  if (!added) return refused(added);
  // Built from the entry the store returned, so the window sees what was kept and not what it
  // asked for.
  return scheduled_task_row(*added);
}

CommandResult update_scheduled_task(const Json& args) {
  constexpr std::string_view kName = "update_scheduled_task";
  auto id = required_arg<std::string>(args, "id", kName);
  if (!id) return refused(id);
  auto at = optional_arg<std::int64_t>(args, "at", kName);
  if (!at) return refused(at);
  auto text = optional_arg<std::string>(args, "text", kName);
  if (!text) return refused(text);
  // Time and text can be changed separately: a value that was not sent goes on as an empty
  // optional, which is different from sending an empty text.
  std::optional<std::int64_t> seconds;
  if (*at) seconds = seconds_down(**at);
  auto changed = workflow::update_scheduled_entry(system::data_dir(), *id, seconds, *text, std::nullopt, now_seconds());
  if (!changed) return refused(changed);
  return scheduled_task_row(*changed);
}

CommandResult cancel_scheduled_task(const Json& args) {
  auto id = required_arg<std::string>(args, "id", "cancel_scheduled_task");
  if (!id) return refused(id);
  auto canceled = workflow::cancel_scheduled_entry(system::data_dir(), *id, std::nullopt, now_seconds());
  if (!canceled) return refused(canceled);
  return Json(*canceled);
}

// What running a task came to, handed to finish_scheduled_entry piece by piece. On failure result
// holds the error text and mission is empty; on success mission may still be empty if the launch
// reported no id.
struct RunOutcome {
  bool succeeded = false;
  std::string result;
  std::optional<std::int64_t> mission;
};

// Kinds the window can carry out at once; the others wait for their own timer.
bool runs_from_window(std::string_view kind) { return kind == "mission"; }

// Carries out a claimed task by its kind; it never touches scheduled.json itself.
RunOutcome run_scheduled_item(const workflow::ScheduledItem& task) {
  // The kind is not looked at here: whatever arrives is launched as a mission with the task's text
  // as its goal. run_scheduled_task turns the other kinds away, so a new kind in runs_from_window
  // needs its own branch here as well.
  bodies::LaunchRequest request;
  request.project = task.project;
  request.goal = task.text;
  auto launched = bodies::launch_mission(request);
  if (!launched) return {false, launched.error(), std::nullopt};
  const Json& mission = (*launched)["mission"];
  std::optional<std::int64_t> number;
  // A launch without a readable id still counts as a success; the text then says "mission started"
  // without a number.
  if (mission.is_object() && mission.contains("id")) number = json_int64(&mission["id"]);
  return {true, number ? fmt::format("mission #{} started", *number) : std::string("mission started"), number};
}

CommandResult run_scheduled_task(const Json& args) {
  auto id = required_arg<std::string>(args, "id", "run_scheduled_task");
  if (!id) return refused(id);
  return run_blocking("run_scheduled_task", [id = *id]() -> CommandResult {
    const fs::path data = system::data_dir();
    // The kind is checked before the claim, because a task refused afterwards would already have
    // been taken from its timer. A task that is no longer waiting goes past this test and gets its
    // message from the failed claim.
    if (auto waiting = workflow::find_scheduled_entry(data, id);
        waiting && waiting->state == "waiting" && !runs_from_window(waiting->kind))
      return std::unexpected(fmt::format("Task {} is a {} task, which runs only at its time.", id, waiting->kind));
    // The claim comes before the work, so a second click or the timer finds the task no longer
    // waiting and it is not launched twice.
    auto claimed = workflow::claim_entry_now(data, id, now_seconds());
    if (!claimed) return std::unexpected(fmt::format("Task {} is not waiting.", id));
    RunOutcome outcome = run_scheduled_item(*claimed);
    // Called after success and failure alike; a claimed task would otherwise be left without an
    // outcome.
    workflow::finish_scheduled_entry(data, claimed->id, outcome.succeeded, outcome.result, outcome.mission);
    // Read again after finishing, so that the row shows the stored state and result. The entry may
    // have been removed while the mission was being launched, hence the second test.
    auto after = workflow::find_scheduled_entry(data, claimed->id);
    if (!after) return std::unexpected(fmt::format("Task {} is gone.", id));
    return scheduled_task_row(*after);
  });
}

// Changes of events that came from Google go back to it on a thread of their own, after
// the local store is saved; a try that fails waits in the outbox for the next sync.
constexpr std::size_t kPushStackBytes = 262'144;

// The data folder is fixed at the time of the call, while the Google settings are read on the new
// thread, just before the push. Nothing is returned, so a caller cannot learn here whether the
// push went through.
void push_in_background(const char* name, std::function<void(const fs::path&, const calendar::GoogleCalendarConfig&)> push) {
  spawn_or_log(name, kPushStackBytes, [data = system::data_dir(), push = std::move(push)] {
    push(data, calendar::google_calendar_config());
  });
}

// A single event changed in place goes as an update; a time taken out of a Google
// series as a detached occurrence of it.
void push_event_change(const calendar::EventChanged& changed, std::int64_t at_ms) {
  // An event that does not repeat was changed in place, so its new form is both tested and sent.
  if (!changed.before.repeats) {
    if (!calendar::is_google_event(changed.now)) return;
    push_in_background("gcal-push-update", [event = changed.now](const fs::path& data, const auto& config) {
      calendar::push_update_now(data, config, event);
    });
    return;
  }
  // For a series the old master is tested, since it is the record that ties the change to Google.
  // The push gets the master, the time taken out of it and the event that now stands in its place.
  // The events are copied into the lambda because changed belongs to the caller.
  if (!calendar::is_google_event(changed.before)) return;
  push_in_background("gcal-push-detach",
                     [master = changed.before, detached = changed.now, at_ms](const fs::path& data, const auto& config) {
                       calendar::push_detach_now(data, config, master, at_ms, detached);
                     });
}

CommandResult add_event(const Json& args) {
  constexpr std::string_view kName = "add_event";
  auto title = required_arg<std::string>(args, "title", kName);
  if (!title) return refused(title);
  auto start = required_arg<std::int64_t>(args, "start", kName);
  if (!start) return refused(start);
  auto end = optional_arg<std::int64_t>(args, "end", kName);
  if (!end) return refused(end);
  auto all_day = required_arg<bool>(args, "allDay", kName);
  if (!all_day) return refused(all_day);
  // An absent end goes on as an empty optional and is left to the store. The new event is saved
  // locally and no push is started here.
  auto added = calendar::add_calendar_event(system::data_dir(), *title, *start, *end, *all_day, "", "", std::nullopt,
                                            std::nullopt);
  if (!added) return refused(added);
  return Json(nullptr);
}

CommandResult remove_event(const Json& args) {
  auto id = required_arg<std::string>(args, "id", "remove_event");
  if (!id) return refused(id);
  // The store hands back the event it removed. That copy is needed afterwards, both to see whether
  // it came from Google and to tell Google which one to delete.
  auto removed = calendar::remove_calendar_event(system::data_dir(), *id, "");
  if (!removed) return refused(removed);
  if (calendar::is_google_event(*removed))
    push_in_background("gcal-push-delete", [event = *removed](const fs::path& data, const auto& config) {
      calendar::push_delete_now(data, config, event);
    });
  return Json(nullptr);
}

CommandResult remove_event_time(const Json& args) {
  auto id = required_arg<std::string>(args, "id", "remove_event_time");
  if (!id) return refused(id);
  auto start = required_arg<std::int64_t>(args, "start", "remove_event_time");
  if (!start) return refused(start);
  // Read before the time is skipped, because the push needs the series as it was and the skip
  // changes it. If it is not found, skip_event_time decides whether that is an error.
  const auto series = calendar::find_calendar_event(system::data_dir(), *id);
  auto gone = calendar::skip_event_time(system::data_dir(), *id, *start, "");
  if (!gone) return refused(gone);
  if (series && calendar::is_google_event(*series))
    push_in_background("gcal-push-skip", [master = *series, at = *start](const fs::path& data, const auto& config) {
      calendar::push_skip_now(data, config, master, at);
    });
  // Answers with an event when the skip handed one back and with null otherwise. The window can
  // send that record to put_back_event_time as "removed".
  return *gone ? Json(calendar::event_to_json(**gone)) : Json(nullptr);
}

CommandResult put_back_event_time(const Json& args) {
  constexpr std::string_view kName = "put_back_event_time";
  auto id = required_arg<std::string>(args, "id", kName);
  if (!id) return refused(id);
  auto start = required_arg<std::int64_t>(args, "start", kName);
  if (!start) return refused(start);
  auto removed_text = optional_arg<std::string>(args, "removed", kName);
  if (!removed_text) return refused(removed_text);
  std::optional<calendar::Event> removed;
  // Parsed before the store is touched, so a record that does not read changes nothing. Without
  // one, only the skipped time is put back.
  if (*removed_text) {
    auto read = calendar::parse_event_json(**removed_text);
    if (!read) return std::unexpected(fmt::format("The deleted event does not read: {}", read.error()));
    removed = std::move(*read);
  }
  auto put = calendar::unskip_event_time(system::data_dir(), *id, *start, removed, "");
  if (!put) return refused(put);
  return Json(nullptr);
}

// Holds what an undo needs: the whole event as it was and the id of the one that now carries the
// change. Equal ids mean a change in place, a different "made" means that one time was split off
// the series; put_back_event_change relies on this.
Json change_result(const calendar::EventChanged& changed) {
  return Json{{"made", changed.now.id}, {"before", calendar::event_to_json(changed.before)}};
}

// The same idea for a series cut in two: "before" is the uncut series and "made" the id of its
// later part, or null when the cut left none. put_back_event_cut takes both back.
Json cut_result(const calendar::EventSplit& split) {
  return Json{{"before", calendar::event_to_json(split.before)},
              {"made", split.later ? Json(split.later->id) : Json(nullptr)}};
}

CommandResult move_event(const Json& args) {
  auto id = required_arg<std::string>(args, "id", "move_event");
  if (!id) return refused(id);
  auto start = required_arg<std::int64_t>(args, "start", "move_event");
  if (!start) return refused(start);
  auto days = required_arg<std::int64_t>(args, "days", "move_event");
  if (!days) return refused(days);
  auto moved = calendar::move_calendar_event(system::data_dir(), *id, *start, *days, true, "");
  if (!moved) return refused(moved);
  // Pushed only after the local move has succeeded. The start is the one before the move, since
  // that is how the time is known within its series.
  push_event_change(*moved, *start);
  return change_result(*moved);
}

// The edit of change_event and change_event_following.
std::expected<calendar::EventEdit, std::string> read_edit(const Json& args, std::string_view command) {
  // Title and both times have to be sent, so an edit always carries the full new state. The note
  // may be missing and then stays an empty optional, which the store can tell apart from an
  // emptied note.
  calendar::EventEdit edit;
  auto title = required_arg<std::string>(args, "title", command);
  if (!title) return std::unexpected(title.error());
  auto new_start = required_arg<std::int64_t>(args, "newStart", command);
  if (!new_start) return std::unexpected(new_start.error());
  auto new_end = required_arg<std::int64_t>(args, "newEnd", command);
  if (!new_end) return std::unexpected(new_end.error());
  auto note = optional_arg<std::string>(args, "note", command);
  if (!note) return std::unexpected(note.error());
  edit.title = std::move(*title);
  edit.start_ms = *new_start;
  edit.end_ms = *new_end;
  edit.note = std::move(*note);
  return edit;
}

CommandResult change_event(const Json& args) {
  auto id = required_arg<std::string>(args, "id", "change_event");
  if (!id) return refused(id);
  auto start = required_arg<std::int64_t>(args, "start", "change_event");
  if (!start) return refused(start);
  auto edit = read_edit(args, "change_event");
  if (!edit) return refused(edit);
  // start says which time of a repeating event is meant, while the new times are in the edit; the
  // push below needs that same old start.
  auto changed = calendar::change_calendar_event(system::data_dir(), *id, *start, *edit, "");
  if (!changed) return refused(changed);
  push_event_change(*changed, *start);
  return change_result(*changed);
}

CommandResult change_event_all(const Json& args) {
  auto id = required_arg<std::string>(args, "id", "change_event_all");
  if (!id) return refused(id);
  auto title = required_arg<std::string>(args, "title", "change_event_all");
  if (!title) return refused(title);
  auto note = required_arg<std::string>(args, "note", "change_event_all");
  if (!note) return refused(note);
  // Takes no time and no start: title and note are replaced for the whole event, and its times are
  // not passed at all.
  auto changed = calendar::change_event_everywhere(system::data_dir(), *id, *title, *note, "");
  if (!changed) return refused(changed);
  // The event itself was changed, so it goes as one update, even for a series. push_event_change
  // would treat a repeating event as having lost a single time.
  if (calendar::is_google_event(changed->now))
    push_in_background("gcal-push-update", [event = changed->now](const fs::path& data, const auto& config) {
      calendar::push_update_now(data, config, event);
    });
  return change_result(*changed);
}

CommandResult put_back_event_change(const Json& args) {
  constexpr std::string_view kName = "put_back_event_change";
  auto id = required_arg<std::string>(args, "id", kName);
  if (!id) return refused(id);
  auto start = required_arg<std::int64_t>(args, "start", kName);
  if (!start) return refused(start);
  auto made = required_arg<std::string>(args, "made", kName);
  if (!made) return refused(made);
  auto before_text = required_arg<std::string>(args, "before", kName);
  if (!before_text) return refused(before_text);
  auto before = calendar::parse_event_json(*before_text);
  if (!before) return std::unexpected(fmt::format("The event as it was does not read: {}", before.error()));
  const fs::path data = system::data_dir();
  // The two ids tell what has to be undone. With id "e1" and made "e1" the event was changed in
  // place and its old form is written back. With made "e9" one time had been split off as "e9", so
  // start and both ids are needed to join it to its series again.
  auto put = *made == *id ? calendar::put_back_calendar_event(data, *before, std::nullopt, "")
                          : calendar::put_back_detached_time(data, *id, *start, *made, *before, "");
  if (!put) return refused(put);
  return Json(nullptr);
}

CommandResult change_event_following(const Json& args) {
  auto id = required_arg<std::string>(args, "id", "change_event_following");
  if (!id) return refused(id);
  auto start = required_arg<std::int64_t>(args, "start", "change_event_following");
  if (!start) return refused(start);
  auto edit = read_edit(args, "change_event_following");
  if (!edit) return refused(edit);
  // Cuts the series at start and gives the edit to the later part, so the times before the cut
  // keep their old title, times and note.
  auto split = calendar::split_repeating_event(system::data_dir(), *id, *start, "", *edit);
  if (!split) return refused(split);
  return cut_result(*split);
}

CommandResult remove_event_following(const Json& args) {
  auto id = required_arg<std::string>(args, "id", "remove_event_following");
  if (!id) return refused(id);
  auto start = required_arg<std::int64_t>(args, "start", "remove_event_following");
  if (!start) return refused(start);
  // The same cut as in change_event_following but with no edit to carry on, which ends the series
  // at start.
  auto split = calendar::split_repeating_event(system::data_dir(), *id, *start, "", std::nullopt);
  if (!split) return refused(split);
  return cut_result(*split);
}

CommandResult put_back_event_cut(const Json& args) {
  auto before_text = required_arg<std::string>(args, "before", "put_back_event_cut");
  if (!before_text) return refused(before_text);
  auto made = optional_arg<std::string>(args, "made", "put_back_event_cut");
  if (!made) return refused(made);
  auto before = calendar::parse_event_json(*before_text);
  if (!before) return std::unexpected(fmt::format("The event as it was does not read: {}", before.error()));
  // "made" may be missing or null, as cut_result sends it when the cut left no later part; the old
  // series is then written back with no second event to deal with.
  auto put = calendar::put_back_calendar_event(system::data_dir(), *before, *made, "");
  if (!put) return refused(put);
  return Json(nullptr);
}

CommandResult calendar_blocks(const Json&) {
  Json out = Json::array();
  for (auto& block : calendar::read_calendar_blocks(system::data_dir())) out.push_back(std::move(block));
  return out;
}

CommandResult calendar_view(const Json&) { return Json(calendar::read_calendar_view(system::data_dir())); }

CommandResult set_calendar_view(const Json& args) {
  auto view = required_arg<std::string>(args, "view", "set_calendar_view");
  if (!view) return refused(view);
  calendar::write_calendar_view(system::data_dir(), *view);
  return Json(nullptr);
}

// Each row ties a command's name and the arguments its handler reads to that handler. The undo
// commands take the names used in the answers, "before" and "made", so renaming a key in
// change_result or cut_result has to be matched here and in the handlers.
const shell::CommandRow kRows[] = {
    {"calendar_events", "from,to", calendar_events},
    {"scheduled_tasks", "from,to", scheduled_tasks},
    {"add_scheduled_task", "kind,at,text,project", add_scheduled_task},
    {"update_scheduled_task", "id,at,text", update_scheduled_task},
    {"cancel_scheduled_task", "id", cancel_scheduled_task},
    {"run_scheduled_task", "id", run_scheduled_task},
    {"add_event", "title,start,end,allDay", add_event},
    {"remove_event", "id", remove_event},
    {"remove_event_time", "id,start", remove_event_time},
    {"put_back_event_time", "id,start,removed", put_back_event_time},
    {"move_event", "id,start,days", move_event},
    {"change_event", "id,start,title,newStart,newEnd,note", change_event},
    {"change_event_all", "id,title,note", change_event_all},
    {"put_back_event_change", "id,start,made,before", put_back_event_change},
    {"change_event_following", "id,start,title,newStart,newEnd,note", change_event_following},
    {"remove_event_following", "id,start", remove_event_following},
    {"put_back_event_cut", "before,made", put_back_event_cut},
    {"calendar_blocks", "", calendar_blocks},
    {"calendar_view", "", calendar_view},
    {"set_calendar_view", "view", set_calendar_view},
};

}  // namespace

std::span<const shell::CommandRow> calendar_commands() { return kRows; }

}  // namespace bm::app::commands
