/*
 * Records a mission's completion criteria and sets it running, or swaps the check of a single
 * criterion. mission_define first turns away missions that wait or are done, then vets the new
 * checks, has each changed check proven through replace_criterion_check, and only then stores the
 * list. After that it fills in titles, status and agent, adds the repository's check and saves
 * once more. A queued mission without a worktree gets a short reply telling the caller to leave it
 * alone; otherwise the session may be marked unattended and define_reply builds the answer from
 * the saved mission. Old and new criteria are matched by position in the list, not by number or
 * text.
 */
#include "mission_tools/mission_define.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <optional>

#include "merge/repo_check.h"
#include "mission/board/typed_request.h"
#include "mission/checks/criteria_vet.h"
#include "mission/checks/grade_setting.h"
#include "mission_tools/check_runs.h"
#include "mission_tools/mission_card.h"
#include "mission_tools/mission_create.h"
#include "mission_tools/mission_criteria.h"
#include "store/criteria_store.h"
#include "store/store_mission_facts.h"
#include "store/store_missions.h"
#include "system/lenient_path.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"
#include "tools/issue_text.h"

namespace bm::mcp {
namespace fs = std::filesystem;
namespace {

// An absent argument and a blank one both become an empty string, so callers need a single test
// for "not given".
std::string trimmed(const std::optional<std::string>& text) {
  return text ? std::string(system::trim(*text)) : std::string();
}

std::string trimmed_check(const std::optional<std::string>& check) { return trimmed(check); }

// The stored counterpart of the overload above. Both trim the same way, so that a check which
// differs only in outer blanks does not count as changed.
std::string trimmed_check(const Json& criterion) {
  const std::string* check = json_string_field(criterion, "check");
  return check ? std::string(system::trim(*check)) : std::string();
}

// The error_code form keeps a missing or unreadable path from throwing; it reads as no folder.
bool existing_folder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Both canonical and different, or only one of them canonical.
bool separate_folders(const std::string& worktree, const std::optional<fs::path>& project) {
  // With no project folder to compare with, the worktree counts as separate.
  if (!project) return true;
  std::error_code a, b;
  fs::path w = fs::canonical(worktree, a);
  fs::path p = fs::canonical(*project, b);
  // When neither path resolves, nothing shows that they differ, so the answer is the careful one:
  // not separate.
  if (a && b) return false;
  if (a || b) return true;
  return w != p;
}

// Swaps one check and leaves the rest of the list, the titles and the status alone. The proof that
// the old check is broken and the new one works is left to replace_criterion_check; an empty
// reason is passed on to it as it is.
ToolReply replace_mode(const HubCall& call, const Json& arguments, const Json& mission, std::int64_t number,
                       std::int64_t criterion) {
  auto given = string_arg(arguments, "check");
  // `new_check` is a second name for the same argument, read only when `check` gives nothing.
  if (!given) given = string_arg(arguments, "new_check");
  std::string check = trimmed(given);
  if (check.empty()) return std::unexpected(std::string("Missing argument \"check\" for replace_criterion."));
  std::string reason = trimmed(string_arg(arguments, "reason"));
  auto pool = open_worktree_pool(call.project);
  if (!pool) return std::unexpected(fmt::format("Could not open mission engine for {}: {}", number, pool.error()));
  auto replaced = replace_criterion_check(*pool, number, criterion, check, reason, string_arg(arguments, "proof_tree"));
  if (!replaced) return std::unexpected(replaced.error());
  // Read again because the replacement went through the pool, not through this copy. If the read
  // fails, the copy from before the call still serves for the label, so a replacement that worked
  // is not reported as an error.
  Json after = read_mission_json(call.project, number).value_or(mission);
  return fmt::format(
      "replaced check of criterion #{} on {} with `{}` (verified old check broken and new check passes now / fails on "
      "base).",
      criterion, mission_json_label(call.project, after), check);
}

// Builds the reply from the saved mission, so the counts include a repository check that was just
// added: three criteria given and one added read as 4. Each later part is appended only when it
// applies, and begins with its own space.
std::string define_reply(const HubContext& project, const Json& saved, const std::optional<std::string>& repo_check,
                         const std::vector<std::string>& weak_notes, std::int64_t number, const std::string& caller) {
  auto criteria = mission_criteria(saved);
  std::size_t n = criteria.size();
  std::size_t m = count_checked_criteria(saved);
  const std::string* directory = json_string_field(saved, "directory");
  std::string reply = fmt::format(
      "recorded {} criteria for {}. Do the work now{} without waiting for anyone. When every criterion is met, call "
      "mission_finish",
      n, mission_json_label(project, saved), directory ? fmt::format(" in {}", *directory) : std::string());
  if (m > 0)
    reply += fmt::format(": where the user lets it, Brindlemor then runs the {} check{} itself and merges when all pass.",
                         m, m == 1 ? "" : "s");
  else
    reply += ".";
  // With grading off a new check is turned away, so asking for one would only send the
  // agent round in a circle.
  if (n > m && mission::grade_missions_on(system::data_dir())) {
    // With 5 criteria and 3 checks, missing is 2 and the text reads "2 criteria have no check
    // yet". With no checks at all the wording changes to "No criterion has a", whatever the count.
    std::size_t missing = n - m;
    std::string opening = m == 0         ? std::string(" No criterion has a")
                          : missing == 1 ? std::string(" 1 criterion has no")
                                         : fmt::format(" {} criteria have no", missing);
    reply += fmt::format(
        "{} check yet, so nothing but your word says {} met: call mission_define again with a check for each one that "
        "can be checked by a command.",
        opening, missing == 1 && m > 0 ? "it is" : "they are");
  }
  if (repo_check)
    reply += fmt::format(
        " Brindlemor added criterion {}, the repository's check before every merge: `{}`. Run it yourself before "
        "mission_finish. When it fails, fix what it names in this session (missing translations, for one), so no "
        "separate ticket is left for it after the merge.",
        json_int_field(criteria.back(), "id"), *repo_check);
  // The value is named in the reply so the agent knows why this check runs last, and that it must
  // not wait for the load itself.
  if (auto quiet = quiet_criteria(criteria); !quiet.empty()) {
    for (const auto& [id, value] : quiet)
      reply += fmt::format(
          " Criterion {}'s check runs after the others, alone, waiting at most 2 minutes for a 1-minute load per CPU "
          "of {}.",
          id, format_decimal(value));
    reply +=
        " Brindlemor waits for that itself and then runs it at the load there is, keeping a miss on time alone as a "
        "note: do not wait for the load, call mission_finish once the work is done.";
    system::log_line("mission", fmt::format("{} quiet checks recorded by {}: {}", number, caller, quiet.size()));
  }
  // This is advice only: the criteria are saved by now. mission_finish later refuses those that
  // rerun a suite.
  if (auto slow = slow_checks_note(criteria)) {
    reply += fmt::format(" {}", *slow);
    system::log_line("mission", fmt::format("{} slow checks named to {} on mission_define", number, caller));
  }
  if (!weak_notes.empty())
    reply += fmt::format(
        " Grading trust: {}. Every check that passes is also run on the base commit at mission_check and at the gate; "
        "one that passes there too is a free pass and fails.",
        fmt::join(weak_notes, "; "));
  return reply;
}

}  // namespace

// The mark is a file named `unattended` in the session's ipc folder, holding the mission number
// and nothing else. Missions with `auto` set and callers without an ipc folder are passed over.
// Any failure is logged and goes no further, so recording the criteria still succeeds.
void mark_session_unattended(const Json& mission, std::int64_t number, const ToolCallContext& context) {
  if (json_true_field(mission, "auto") || !context.ipc) return;
  const std::string* directory = json_string_field(mission, "directory");
  if (!directory) return;
  // Both paths are made canonical first, so a symlink or a `..` in one of them does not make the
  // same folder look like two. A caller working elsewhere, even in a subfolder of the worktree,
  // gets no mark.
  if (system::canonicalize_lenient(*directory).string() != system::canonicalize_lenient(context.working_folder).string())
    return;
  fs::path folder = context.ipc->ipc_dir;
  fs::path marker = folder / "unattended";
  std::string value = std::to_string(number);
  // Recording criteria again for the same mission leaves the file as it is and logs nothing. The
  // comparison is exact, so the number is written without a line break.
  if (auto held = system::posix::read_file(marker); held && *held == value) return;
  std::error_code ec;
  fs::create_directories(folder, ec);
  auto fail = [&](const std::string& why) {
    system::log_line("approval", fmt::format("session at {} could not be marked unattended for mission {}: {}",
                                             context.working_folder, number, why));
  };
  if (ec) return fail(ec.message());
  // The old content must be cut off: writing 7 over 123 without O_TRUNC would leave 723.
  auto fd = system::posix::open(marker, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (!fd) return fail(fd.error().text());
  if (auto written = system::posix::write_all(fd->get(), value); !written) return fail(written.error().text());
  system::log_line("approval", fmt::format("session at {} marked unattended for mission {} (criteria recorded): "
                                           "approvals its safety checks ask for under bypassPermissions are turned "
                                           "down from now on",
                                           context.working_folder, number));
}

ToolReply mission_define(const HubCall& call, const Json& arguments, const ToolCallContext& context) {
  auto found = mission_id_arg_json(call.project, arguments);
  if (!found) return std::unexpected(found.error());
  const Json& mission = *found;
  std::int64_t number = json_int_field(mission, "id");
  const std::string* status = json_string_field(mission, "status");
  // These tests come before replace_criterion is looked at, so a single check cannot be swapped on
  // a waiting or finished mission either.
  if (status && *status == "waiting")
    return std::unexpected(
        std::string("This mission is waiting. Move its ticket back to todo when the outside action is done."));
  if ((status && *status == "merged") || bool_field(mission, "finished"))
    return std::unexpected(fmt::format("Mission {} is finished already. Read it with mission_get.", number));
  // With replace_criterion given, the `criteria` list and the titles in the same call are not
  // read.
  if (auto criterion = int_arg(arguments, "replace_criterion"))
    return replace_mode(call, arguments, mission, number, *criterion);

  auto arg = arguments.find("criteria");
  std::vector<CriterionInput> wanted = parse_criteria_arg(arg == arguments.end() ? nullptr : &*arg);
  std::vector<Json> existing = mission_criteria(mission);
  const std::string* directory = json_string_field(mission, "directory");
  // True only when the mission has a directory, which is what makes the dereference in the vetting
  // step below valid.
  bool separate = directory && separate_folders(*directory, project_folder_of(call.project));

  bool grading = mission::grade_missions_on(system::data_dir());
  // With grading off, a check may be kept but not added. It counts as kept only at the same
  // position: if checks A and B are stored, sending B and A is refused, as is sending C in place
  // of A. Criteria without a check pass.
  if (!grading && !wanted.empty()) {
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      std::string check = trimmed_check(wanted[i].check);
      if (check.empty()) continue;
      if (i < existing.size() && trimmed_check(existing[i]) == check) continue;
      system::log_line("mission", fmt::format("mission_define refused for {}: grading is turned off and criterion {} "
                                              "adds a shell check",
                                              number, i + 1));
      return std::unexpected(std::string("Cannot save a new shell check while grading is turned off."));
    }
  }
  // The worktree is handed to the vetting only when grading is on and the worktree is not the
  // project folder itself. Otherwise the checks are vetted without a folder. Either way this
  // happens before anything is stored.
  auto lint = grading && separate ? mission::vet_criteria_checks(criteria_checks(wanted), fs::path(*directory)) : mission::vet_criteria_checks(criteria_checks(wanted));
  if (lint) return std::unexpected(*lint);

  // Guards the checks recorded earlier, so that an agent cannot loosen them by sending a new list.
  // It is skipped when there are no earlier criteria or the worktree is not on disk.
  if (directory && existing_folder(*directory) && !existing.empty()) {
    // The changes are gathered first and proven later, so that a dropped check or a missing reason
    // is refused before any replacement has begun.
    std::vector<std::pair<std::int64_t, std::string>> changes;
    for (std::size_t i = 0; i < existing.size(); ++i) {
      std::string old = trimmed_check(existing[i]);
      // A criterion that had no check may gain one without proof. The repository's check may be
      // left out of the new list, because ensure_repo_merge_check_criterion puts it back further
      // down.
      if (old.empty() || merge::is_repo_check_command(old)) continue;
      // A list shorter than the old one reads as an empty check here. With three checked criteria
      // stored and two sent, the third is refused as dropped.
      std::string now = i < wanted.size() ? trimmed_check(wanted[i].check) : std::string();
      if (now == old) continue;
      std::int64_t id = json_int_field(existing[i], "id");
      if (now.empty())
        return std::unexpected(fmt::format("Cannot drop existing check on criterion #{} without proving it broken and "
                                           "supplying a replacement check.",
                                           id));
      changes.emplace_back(id, now);
    }
    if (!changes.empty()) {
      std::string reason = trimmed(string_arg(arguments, "reason"));
      if (reason.empty())
        return std::unexpected(std::string(
            "Replacing an existing criterion check requires \"reason\" explaining why the old check is broken."));
      auto pool = open_worktree_pool(call.project);
      if (!pool) return std::unexpected(fmt::format("Could not open mission engine for {}: {}", number, pool.error()));
      // One reason and one proof_tree serve all changes in the call. The first replacement that
      // fails ends the call, before the new list is stored.
      for (const auto& [id, check] : changes) {
        auto replaced = replace_criterion_check(*pool, number, id, check, reason, string_arg(arguments, "proof_tree"));
        if (!replaced) return std::unexpected(replaced.error());
      }
    }
  }

  // Stores the whole list, including texts and criteria without a check. The steps below work on
  // the mission this returns, not on the one read at the start, which does not have the new
  // criteria.
  auto stored = set_mission_criteria(call.project, wanted, number);
  if (!stored) return std::unexpected(stored.error());
  Json m = std::move(stored->mission);
  if (std::string title = trimmed(string_arg(arguments, "title")); !title.empty()) {
    apply_display_title(m, title);
    json_put_string(m, "title", mission::request_title(title));
  }
  // Comes after the title so that an explicit display_title has the last word on `displayTitle`.
  if (std::string display = trimmed(string_arg(arguments, "display_title")); !display.empty())
    json_put_string(m, "displayTitle", mission::request_title(display));

  // A queued mission without a directory has no worktree to work in yet. The caller is not stored
  // as its agent and its session is not marked, since Brindlemor starts an agent of its own for
  // it.
  if (bool_field(m, "queued") && !json_has(m, "directory")) {
    json_put_str(m, "status", "running");
    auto repo_check = ensure_repo_merge_check_criterion(m);
    auto saved = save_mission_json(call.project, m);
    if (!saved) return std::unexpected(saved.error());
    std::size_t n = mission_criteria(*saved).size();
    system::log_line("mission", fmt::format("{} criteria recorded by {} on a queued mission ({}, {} with a check): not "
                                            "claimed, left for the auto-start timer",
                                            number, context.caller, n, count_checked_criteria(*saved)));
    std::string reply = fmt::format(
        "recorded {} criteria for {}. It is queued: Brindlemor starts it by itself in its own worktree with an agent "
        "of its own, so do not work on it here.",
        n, mission_json_label(call.project, *saved));
    if (repo_check)
      reply += fmt::format(" Brindlemor added criterion {}, the repository's check before every merge: `{}`.",
                           json_int_field(mission_criteria(*saved).back(), "id"), *repo_check);
    return reply;
  }

  const std::string* before = json_string_field(m, "status");
  // Must be worked out before the status is overwritten, since `before` points into the mission
  // itself. It only serves the log line.
  bool was_planning = before && *before == "planning";
  json_put_str(m, "status", "running");
  // The first agent stays: recording the criteria again from another session does not take the
  // mission over.
  if (!json_has(m, "agent")) json_put_string(m, "agent", context.caller);
  // Runs after the list is stored and before the save, so the added criterion is written together
  // with the new status.
  auto repo_check = ensure_repo_merge_check_criterion(m);
  auto saved = save_mission_json(call.project, m);
  if (!saved) return std::unexpected(saved.error());
  system::log_line("mission", fmt::format("{} criteria recorded by {} ({}, {} with a check){}", number, context.caller,
                                          mission_criteria(*saved).size(), count_checked_criteria(*saved),
                                          was_planning ? ", now running" : ""));
  // Done only after the save has worked, so a failed call leaves no mark on the session.
  mark_session_unattended(*saved, number, context);
  return define_reply(call.project, *saved, repo_check, stored->weak_notes, number, context.caller);
}

}  // namespace bm::mcp
