/*
 * Lets an agent take an issue from the board and move it through its statuses. Taking refuses an
 * agent with an open mission, then either marks an issue as the caller's or, in a guarded folder,
 * has the app make a mission of it. Updating loads the record, applies the arguments to a copy in
 * memory and saves it once near the end; before that save come the steps that can refuse the call,
 * such as the guard, the commit, the due day and the polish gate. Mentions and the dropping of a
 * planning mission follow the save, because they depend on the stored result.
 */
#include "tools/issue_work.h"

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

#include "git/change_actions.h"
#include "git/checkout_ops.h"
#include "git/commit_policy.h"
#include "git/main_guard.h"
#include "git/protected_checkouts.h"
#include "hub/app_events.h"
#include "reliability/process.h"
#include "search/search_tool.h"
#include "store/store_issue_take.h"
#include "store/store_issue_update.h"
#include "store/store_issues.h"
#include "store/store_mission_facts.h"
#include "store/store_missions.h"
#include "store/store_selections.h"
#include "system/log.h"
#include "system/text.h"
#include "tools/issue_text.h"
#include "tools/issue_tools.h"
#include "writing/writing_guide.h"

namespace bm::mcp {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kNothingToTake = "(nothing to do: no issue in to do is free to take)";
constexpr double kUnixAt2001 = 978307200.0;

void log_issue(const std::string& line) { system::log_line("issue", line); }

// A missing field and one that is not a string both read as empty, so statuses can be compared
// without a null check.
std::string text_of(const Json& object, std::string_view key) {
  const std::string* s = json_string_field(object, key);
  return s ? *s : std::string();
}

// The first line that is not blank, trimmed, at most 200 characters.
std::string waiting_on_line(std::string_view text) {
  // For "\n  tests fail \nmore" the first piece is blank, so the search moves past the newline and
  // returns "tests fail". Text of blank lines alone gives an empty string, which the update treats
  // as no reason.
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view piece = system::trim(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (!piece.empty()) return std::string(system::utf8_first_chars(piece, 200));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {};
}

// The caller's own open mission, as its record.
std::optional<Json> own_mission_json(const HubContext& project, const ToolCallContext& context) {
  auto summary = find_session_mission(project, context.caller, context.working_folder);
  // No mission found and a mission whose record cannot be read both end up as nullopt, so callers
  // treat either as having no mission.
  if (!summary) return std::nullopt;
  return read_mission_json(project, summary->id);
}

// The folder is one where no issue is worked or committed directly.
bool is_guarded_folder(const ToolCallContext& context, const HubContext& project) {
  return git::main_guard_dir(context.working_folder, project.hub_dir.string()).has_value();
}

// Meant for a folder already found to be guarded: one that is not the main checkout is described
// as an integration branch checkout without another test.
std::string guarded_place(const ToolCallContext& context) {
  return git::is_main_checkout(context.working_folder) ? "the project's main folder"
                                                       : "a guarded brindlemor integration branch checkout";
}

// The comments a take reply shows: every one but the take's own, which is the last.
void append_earlier_comments(std::string& text, const Json& issue) {
  auto it = issue.find("comments");
  // With fewer than two comments there is nothing but the take's own, so the heading is left out
  // too.
  if (it == issue.end() || !it->is_array() || it->size() < 2) return;
  text += "\n\ncomments:";
  // Stops one short of the end: of three comments, indexes 0 and 1 are shown.
  for (std::size_t i = 0; i + 1 < it->size(); ++i) {
    const Json& c = (*it)[i];
    if (!c.is_object()) continue;
    text += fmt::format("\n[{}] {}: {}", hub_time_text(json_number_field(c, "time").value_or(0)), text_of(c, "author"),
                        text_of(c, "text"));
  }
}

// Leftover work of a reviewed issue committed before it goes to done; the note for the reply.
[[nodiscard]] std::expected<std::string, std::string> commit_leftover_work(const HubContext& project,
                                                                           const ToolCallContext& context,
                                                                           const Json& arguments, const Json& issue,
                                                                           std::int64_t n, bool own_mission,
                                                                           const std::string& old) {
  const std::string& folder = context.working_folder;
  const std::string& caller = context.caller;
  std::string branch = git::current_branch(folder);
  // The branch is tested before git is asked for changes, so a refusal leaves the folder
  // untouched. A caller with a mission of its own passes, even on such a branch.
  if (!own_mission && git::is_brindlemor_branch(branch)) {
    log_issue(fmt::format("#{} direct commit by {} refused on work branch '{}' in {}: use mission_create", n, caller,
                          branch, folder));
    return std::unexpected(fmt::format(
        "commit refused: '{}' is a brindlemor integration branch where changes are not committed directly or "
        "automatically. Hand this change to a mission with mission_create instead. The issue stays {}.",
        branch, old));
  }
  std::string message;
  // The first of the three that holds a string ends the search, even a blank one. A commit_message
  // of spaces is thus trimmed to nothing and gets the numbered fallback, not the comment or the
  // title.
  for (const auto& [object, key] : {std::pair{&arguments, "commit_message"}, {&arguments, "comment"}, {&issue, "title"}}) {
    if (const std::string* s = json_string_field(*object, key)) {
      message = std::string(system::trim(*s));
      break;
    }
  }
  if (message.empty()) message = fmt::format("fix: resolve issue #{}", n);

  // One way out for both git failures: it logs the details and tells the caller which status the
  // issue keeps. That holds because the update returns on this error before it saves.
  auto failed = [&](std::string error) -> std::expected<std::string, std::string> {
    log_issue(fmt::format("#{} commit by {} failed in {}: {}", n, caller, folder, error));
    return std::unexpected(fmt::format("commit failed: {}. The issue stays {}.", error, old));
  };
  // Porcelain output is empty exactly when git has nothing to report, which makes it a test for a
  // clean tree. The 60 second limit keeps a hanging git from blocking the tool call.
  auto status = reliability::wait_with_timeout(
      {"git", {"-C", folder, "status", "--porcelain"}, std::nullopt, {}, {}, {}}, std::chrono::seconds(60), false);
  // Two kinds of failure meet here: no result at all, which brings its own error text, and a git
  // run that failed, where stderr explains it.
  if (!status || !status->success) {
    std::string error = status ? std::string(system::trim(status->stderr_bytes)) : status.error();
    return failed(error.empty() ? "not a git repository" : error);
  }
  // A clean tree counts as success, so an issue whose work was committed earlier can still go to
  // done.
  if (system::trim(status->stdout_bytes).empty()) {
    log_issue(fmt::format("#{} commit by {}: working tree is already clean in {}", n, caller, folder));
    return std::string("Working tree was already clean; nothing new to commit.");
  }
  auto committed = git::commit_all_changes(folder, message, ticket_key_of_number(project, n), false);
  if (!committed) return failed(committed.error());
  std::string summary = git::commit_subject(*committed);
  log_issue(fmt::format("#{} committed by {} in {}: {}", n, caller, folder, summary));
  return "Committed: " + summary;
}

}  // namespace

// The result has three meanings: given false leaves the stored day alone, given without a day
// takes it away, and given with a day sets it. An error is returned for anything that is not a
// real calendar day.
[[nodiscard]] std::expected<DueChange, std::string> parse_due_arg(const Json& arguments) {
  auto it = arguments.find("due");
  if (it == arguments.end()) return DueChange{};
  const std::string refusal = "due is a day written as YYYY-MM-DD, such as 2026-11-30, or empty to take it away.";
  // The type is tested first because the string reference taken below requires a string.
  if (!it->is_string()) return std::unexpected(refusal);
  std::string_view day = system::trim(it->get_ref<const std::string&>());
  if (day.empty()) return DueChange{true, std::nullopt};
  std::tm tm{};
  // The length is tested first, so positions 4 and 7 exist when they are read. "2026-1-5" fails on
  // its length of 8; what passes has digits everywhere else, so the atoi calls below see nothing
  // but digits.
  bool shaped = day.size() == 10 && day[4] == '-' && day[7] == '-';
  for (std::size_t i = 0; shaped && i < day.size(); ++i)
    if (i != 4 && i != 7) shaped = day[i] >= '0' && day[i] <= '9';
  if (!shaped) return std::unexpected(refusal);
  // struct tm counts years from 1900 and months from 0, so 2026-11-30 becomes 126, 10 and 30.
  tm.tm_year = std::atoi(std::string(day.substr(0, 4)).c_str()) - 1900;
  tm.tm_mon = std::atoi(std::string(day.substr(5, 2)).c_str()) - 1;
  tm.tm_mday = std::atoi(std::string(day.substr(8, 2)).c_str());
  // -1 lets mktime work out whether daylight saving time applies on that day; a fixed value could
  // shift midnight by an hour.
  tm.tm_isdst = -1;
  // mktime normalizes its argument in place, so the day as asked is kept for the comparison: for
  // 2026-02-30 the month goes from 1 to 2 and no longer matches.
  std::tm asked = tm;
  std::time_t t = std::mktime(&tm);
  // mktime moves 2026-02-30 on to March; such a day is no day.
  if (t == static_cast<std::time_t>(-1) || tm.tm_year != asked.tm_year || tm.tm_mon != asked.tm_mon ||
      tm.tm_mday != asked.tm_mday)
    return std::unexpected(refusal);
  // From Unix seconds to a hub stamp: in UTC, 2001-01-02 is 978393600 - 978307200 = 86400.
  return DueChange{true, static_cast<double>(t) - kUnixAt2001};
}

// Without an id the choice of issue is left to take_issue. An empty choice is a normal reply, not
// an error, so an agent that works through the queue can simply stop.
ToolReply issue_take(const HubCall& call, const Json& arguments, const ToolCallContext& context) {
  const HubContext& project = call.project;
  const std::string& caller = context.caller;
  std::optional<std::int64_t> given = int_arg(arguments, "id");

  // A mission that is merged or marked finished does not hold the caller back; any other one does,
  // and the refusal comes before anything on the board is changed.
  if (auto own = own_mission_json(project, context);
      own && text_of(*own, "status") != "merged" && !json_true_field(*own, "finished")) {
    std::int64_t m = json_int_field(*own, "id");
    log_issue(fmt::format("take by {} refused: it works on mission {}", caller, m));
    return std::unexpected(fmt::format(
        "You work on mission {}; finish it first. To have a board issue done meanwhile, start another agent on it "
        "with issue_assign.",
        m));
  }
  // Comes before both ways of taking, so old done issues have left the live folder by the time one
  // is chosen.
  archive_old_done_issues(project);

  // The handover needs the app, so without a connection to it the call goes on to the ordinary
  // take below, even in a guarded folder.
  if (context.ipc && is_guarded_folder(context, project)) {
    // select_only because the work goes to a mission and not to the caller; the app is then asked
    // to assign the chosen issue.
    auto chosen = take_issue(project, given, caller, TakeMode::select_only);
    if (!chosen) return std::unexpected(chosen.error());
    if (!*chosen) return std::string(kNothingToTake);
    const Json& issue = **chosen;
    std::int64_t n = json_int_field(issue, "id");
    std::string place = guarded_place(context);
    log_issue(fmt::format("#{} taken by {} in {} {}: made a mission instead", n, caller, place, context.working_folder));
    RequestArgs args{{"id", std::to_string(n)}};
    // The engine is sent along only when the variable is set and not empty; otherwise the request
    // carries the id alone.
    if (const char* engine = std::getenv("ZOR_ENGINE"); engine && *engine) args["engine"] = engine;
    auto answer = app_request(*context.ipc, "hub_assign", std::move(args));
    if (!answer) return std::unexpected(answer.error());
    return fmt::format(
        "Issue #{} {} is handed to a mission with a worktree of its own, since this folder is {}, where no issue is "
        "worked or committed directly: {}. Do not change files here.",
        n, text_of(issue, "title"), place, *answer);
  }

  auto taken = take_issue(project, given, caller, TakeMode::take);
  // Two layers to unwrap: the outer one holds an error, the inner one is empty when no issue was
  // free.
  if (!taken) return std::unexpected(taken.error());
  if (!*taken) return std::string(kNothingToTake);
  const Json& issue = **taken;
  // Counted after the take, since the number is reported as what is left for the next call.
  std::size_t left = take_queue(project, caller).size();
  std::string text = "took " + issue_line_from_json(issue) + "\n\n";
  const std::string* body = json_string_field(issue, "body");
  text += body && !body->empty() ? *body : std::string("(no description)");
  append_earlier_comments(text, issue);
  text += fmt::format(
      "\n\nIt is yours and in doing now. Do it in this folder. When it is done, set its status to review with "
      "issue_update and say in a comment what changed; then call issue_take again for the next one ({} more in to "
      "do).",
      left);
  return text;
}

// The order of the steps matters. The old status is kept before any change, the fields are edited
// on the copy, and the follow-up steps compare the old status with the one that was saved. A
// refusal before the save leaves the stored issue as it was.
ToolReply issue_update(const HubCall& call, const Json& arguments, const ToolCallContext& context) {
  const HubContext& project = call.project;
  const std::string& caller = context.caller;
  auto loaded = issue_from_args(arguments, project);
  if (!loaded) return std::unexpected(loaded.error());
  Json issue = std::move(*loaded);
  const std::int64_t n = json_int_field(issue, "id");
  // Kept for the whole call: the copy's status may change several times below, and later tests ask
  // whether it differs from this one.
  const std::string old = text_of(issue, "status");
  const std::optional<std::string> status = string_arg(arguments, "status");

  // The mission is looked up at most once, and only if a step needs it. The separate flag is
  // needed because "no mission" is itself an answer worth keeping.
  std::optional<Json> own;
  bool own_read = false;
  auto own_mission = [&]() -> const std::optional<Json>& {
    if (!own_read) own = own_mission_json(project, context);
    own_read = true;
    return own;
  };

  // Catches an agent that starts work by setting the status instead of calling issue_take. The
  // cheap tests come first, so the mission lookup and the folder check run only for a real move to
  // doing of an issue without a mission. An agent with a mission of its own is let through.
  if (status == "doing" && old != "doing" && !json_has(issue, "mission") && context.ipc && !own_mission() &&
      is_guarded_folder(context, project)) {
    std::string place = guarded_place(context);
    log_issue(fmt::format("#{} taken to do by {} in {} {}: made a mission instead", n, caller, place,
                          context.working_folder));
    auto answer = app_request(*context.ipc, "hub_assign", {{"id", std::to_string(n)}});
    if (!answer) return std::unexpected(answer.error());
    return fmt::format(
        "Issue #{} was not moved: this folder is {}, where no issue is worked or committed directly. It is handed "
        "to a mission with a worktree of its own: {}. Do not change files here; end your turn.",
        n, place, *answer);
  }

  std::optional<std::string> commit_note;
  // Runs before the status is changed, so a failed commit returns with the issue still in its old
  // status. Leaving the status out is refused as well, even when the issue is already done.
  if (bool_arg(arguments, "commit")) {
    if (status != "done")
      return std::unexpected(
          std::string("commit is only for moving an issue to done after a review that found nothing to fix."));
    auto note = commit_leftover_work(project, context, arguments, issue, n, own_mission().has_value(), old);
    if (!note) return std::unexpected(note.error());
    commit_note = std::move(*note);
  }

  // Naming the status the issue already has changes nothing here, so a repeated "review" does not
  // set the unseen mark again.
  if (status && *status != old) {
    if (*status == "review") {
      json_put_value(issue, "unseen", true);
      log_issue(fmt::format("#{} unseen mark set: {} moved it from {} to review", n, caller, old));
    }
    json_put_str(issue, "status", *status);
  }

  // An explicit status wins over the automatic move to waiting: with status "doing" and a reason,
  // the issue goes to doing and the reason is not stored.
  if (auto waiting_on = string_arg(arguments, "waiting_on")) {
    std::string w = waiting_on_line(*waiting_on);
    if (!status && !w.empty() && text_of(issue, "status") != "waiting") {
      log_issue(fmt::format("#{} moved from {} to waiting by {}: a waiting reason was given", n,
                            text_of(issue, "status"), caller));
      json_put_str(issue, "status", "waiting");
    }
    // Tests the status as it stands after the moves above. A blank reason on a waiting issue
    // removes the stored one.
    if (text_of(issue, "status") == "waiting") {
      if (w.empty())
        json_remove_key(issue, "waitingOn");
      else
        json_put_string(issue, "waitingOn", w);
    }
  }

  // A status move stamps when the work began, no later than the mission that carries
  // the issue was made.
  if (text_of(issue, "status") != old && !json_number_field(issue, "workStarted")) {
    // Stays empty when the issue has no mission or its record cannot be read; otherwise it is the
    // mission's creation time, passed on along with the current time.
    std::optional<double> start;
    if (const Json* m = issue.contains("mission") ? &issue["mission"] : nullptr; m && m->is_number())
      if (auto mission = read_mission_json(project, json_as_int(*m).value_or(0)))
        start = json_number_field(*mission, "created");
    stamp_work_started(start, issue, now_since_2001());
  }

  // An empty title is ignored, so an issue cannot lose its title this way; body and assignee are
  // passed on even when empty.
  if (auto title = string_arg(arguments, "title"); title && !title->empty()) json_put_string(issue, "title", *title);
  if (auto body = string_arg(arguments, "body")) json_put_string(issue, "body", *body);
  if (auto assignee = string_arg(arguments, "assignee")) json_put_string(issue, "assignee", *assignee);

  auto due = parse_due_arg(arguments);
  if (!due) return std::unexpected(due.error());
  // Without a due argument the stored day is left alone; an empty argument passes nullopt on,
  // which stands for taking the day away.
  if (due->given) json_put_opt_due(issue, due->day);

  // Doing is someone's work: the caller's when nobody is named.
  if (text_of(issue, "status") == "doing" && text_of(issue, "assignee").empty()) json_put_str(issue, "assignee", caller);

  std::optional<std::string> comment = string_arg(arguments, "comment");
  // An empty comment counts as none, so it skips the gate, the comment list and the mentions.
  if (comment && comment->empty()) comment.reset();
  // Carries the gate's result across the save to the polish entry, which is recorded only once the
  // comment is stored.
  std::optional<PolishGateRecord> gate;
  if (comment) {
    // Checked before the comment is added, so a text that is sent back never reaches the saved
    // record.
    auto checked = check_polish_gate(context, project, "comment", "saved", *comment);
    if (!checked) return std::unexpected(checked.error());
    gate = std::move(*checked);
    push_comment(issue, new_comment_object(caller, *comment, false, now_since_2001()));
  }

  // The one write of the issue record here. What follows reads the returned record, not the copy
  // edited above.
  auto saved = update_issue_record(project, issue, caller);
  if (!saved) return std::unexpected(saved.error());

  // After the save, so that nobody is pointed to a comment that was not stored.
  if (comment) {
    record_polish_entry(context, project, "comment", *comment, gate, {}, false);
    hub::route_mentions(search::data_dir_of_hub(project.hub_dir), project.hub_dir, caller, *comment,
                        fmt::format("issue:{}", n));
  }

  std::string reply = "saved " + issue_line_from_json(*saved);
  if (commit_note) reply += "\n" + *commit_note;
  const std::string now_status = text_of(*saved, "status");
  // Uses the saved status and the old one, so saving an issue that was done before does not ask
  // for its mission to be dropped again.
  if (now_status == "done" && old != "done") {
    const Json* m = saved->contains("mission") ? &(*saved)["mission"] : nullptr;
    std::optional<std::int64_t> number = m && m->is_number() ? json_as_int(*m) : std::nullopt;
    if (number && *number >= 0 && context.ipc) {
      auto mission = read_mission_json(project, *number);
      // Only a mission still in planning and run by someone other than the caller is dropped; an
      // agent closing the issue of its own mission keeps it.
      if (mission && text_of(*mission, "status") == "planning" && text_of(*mission, "agent") != caller) {
        auto answer = app_request(*context.ipc, "hub_drop", {{"id", std::to_string(n)}});
        // The issue is already saved at this point, so a refused drop is logged and added to the
        // reply instead of failing the call.
        if (answer) {
          reply += "\n" + *answer;
        } else {
          system::log_line("mission", fmt::format("#{} kept after issue #{} was closed by {}: {}", *number, n, caller,
                                                  answer.error()));
          reply += fmt::format("\nIts mission {} goes on: {}", *number, answer.error());
        }
      }
    }
  } else if (now_status == "review" && old != "review" && !json_has(*saved, "mission")) {
    reply +=
        "\nNo mission carries this issue, so nothing reviews or closes it by itself: if its work is committed and its "
        "tests pass, move it to done.";
  }
  return reply;
}

}  // namespace bm::mcp
