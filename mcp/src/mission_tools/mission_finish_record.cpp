/*
 * Writes the outcome of a finish call into the mission's record and words the reply to the agent.
 * A first finish goes through record_finish, which marks the record finished, clears the running
 * marks, saves it and then builds the reply from the saved copy. A mission that is finished
 * already goes through finished_mission_reply, which saves the texts and picks sent again. It then
 * looks at the stuck mark, and a stuck mission is read again from the store and put back in line.
 * Saving comes before that requeue, since the second read would otherwise miss the new texts.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <optional>

#include "hub/mission_record.h"
#include "mission_tools/check_runs.h"
#include "mission_tools/follow_up_picks.h"
#include "mission_tools/mission_card.h"
#include "mission_tools/mission_finish.h"
#include "store/criteria_store.h"
#include "store/store_mission_facts.h"
#include "store/store_missions.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mcp {
namespace {

// The marks of the running state that a finish leaves behind, in the order they go.
constexpr std::string_view kRunMarks[] = {
    "blocked",       "conflict",        "graded",         "ungraded",    "nudged",          "nudges",
    "nudgedAt",      "stuck",           "blockedAt",      "blockedTries", "stuckReason",    "stuckKind",
    "stuckAt",       "lineSince",       "goalStallStreak", "finishRefusedOn", "finishHeldOn", "hungTries",
    "starts",        "startHead",       "watchdogDue",    "watchdogUnknown", "deferrals",     "deferKind",
    "skipMergedCheck", "undelivered",   "forUser",        "conflictSaid", "lastRefusal",     "sentBackState",
    "gradeDrift",
};
// These limits count characters through utf8_first_chars, and longer texts are cut without a
// refusal.
constexpr std::size_t kSummaryChars = 600;
constexpr std::size_t kBodyChars = 4000;
constexpr std::size_t kNextChars = 2000;
// In this file the number goes into the reply's wording; no wait here is timed by it.
constexpr int kBackgroundWaitMinutes = 10;

// An absent field and an empty one both read as "", so callers cannot tell them apart.
std::string stored_text(const Json& m, std::string_view key) {
  const std::string* s = json_string_field(m, key);
  return s ? *s : std::string();
}

// Compares the mission's engine with the last entry of limitedEngines. With the list [a, b], a
// stuck mission on b gives true and one on a gives false. An empty list gives false, and a mission
// without an engine counts as "claude".
bool stuck_on_engine_limit(const Json& m) {
  if (!json_true_field(m, "stuck")) return false;
  std::string engine = stored_text(m, "engine");
  if (engine.empty()) engine = "claude";
  auto limited = json_string_list_field(m, "limitedEngines").value_or(std::vector<std::string>{});
  return !limited.empty() && limited.back() == engine;
}

// Puts a finished mission back where the merge autopilot grades and merges it.
[[nodiscard]] std::expected<void, std::string> finish_mission_by_user(const WorktreePool& pool, std::int64_t number) {
  // Works on a fresh read by number, so it picks up what finished_mission_reply saved just before.
  // The caller's own copy keeps its old marks.
  auto found = read_mission_json(pool.project, number);
  if (!found) return std::unexpected(fmt::format("There is no mission {}.", number));
  Json m = std::move(*found);
  // A merged mission is refused before anything is changed, so it cannot be marked for grading
  // again.
  if (stored_text(m, "status") == "merged") return std::unexpected(fmt::format("Mission {} is merged already.", number));
  if (stored_text(m, "status") == "planning") json_put_str(m, "status", "running");
  for (auto key : kRunMarks) json_remove_key(m, key);
  // These two go here but not in record_finish, which leaves them on the record.
  json_remove_key(m, "leftWork");
  json_remove_key(m, "leftWorkAgedAt");
  json_put_true(m, "finished");
  json_put_str(m, "grader", "desktop");
  auto saved = save_mission_json(pool.project, m);
  if (!saved) return std::unexpected(saved.error());
  system::log_line("mission", fmt::format("{} finished by the user: waits to be graded", number));
  return {};
}

}  // namespace

// The order of the tests decides the answer. A stored stuckKind wins even when the engine limit
// also applies. Without a kind, a mission that reads as a valid record and is stuck on its
// engine's limit gives nothing, so the caller treats it as waiting normally. What remains gets the
// plain word "stuck".
std::optional<std::string> stuck_reason_of_finished(const Json& m) {
  if (!json_true_field(m, "stuck")) return std::nullopt;
  if (std::string kind = stored_text(m, "stuckKind"); !kind.empty()) return kind;
  if (hub::mission_from_document(m) && stuck_on_engine_limit(m)) return std::nullopt;
  return std::string("stuck");
}

// Texts are compared with the record first, and the record is saved only if one differs, so
// repeating the same finish writes nothing for them. An empty argument means not given and leaves
// the stored text alone. The summary is not stored on this path.
ToolReply finished_mission_reply(const HubContext& project, Json m, const FinishArgs& args,
                                 const ToolCallContext& context) {
  std::int64_t id = json_int_field(m, "id");
  std::vector<std::string> changes;
  if (args.watch && (!m.is_object() || !m.contains("watch") || m["watch"] != *args.watch)) {
    json_put_value(m, "watch", *args.watch);
    changes.emplace_back("watch");
  }
  if (!args.commit.empty() && stored_text(m, "commit") != args.commit) {
    json_put_string(m, "commit", args.commit);
    changes.emplace_back("commit line");
  }
  // Cut before comparing, because the record holds the cut text. A description of 5000 characters
  // sent twice matches its stored first 4000 the second time and counts as no change.
  std::string body(system::utf8_first_chars(args.body, kBodyChars));
  if (!body.empty() && stored_text(m, "prBody") != body) {
    json_put_string(m, "prBody", body);
    changes.emplace_back("pull request description");
  }
  if (!changes.empty()) {
    auto saved = save_mission_json(project, m);
    if (!saved) return std::unexpected(saved.error());
    m = std::move(*saved);
    system::log_line("mission", fmt::format("{} {} kept after finishing", id, fmt::join(changes, " and ")));
  }
  std::string picks;
  // Picks are saved without a comparison, and a pick that was not given leaves the stored one in
  // place, whereas record_finish removes it. The follow-up text is kept here only along with a
  // pick.
  if (args.update || !args.withdraw.empty()) {
    if (!args.next.empty()) json_put_string(m, "next", std::string(system::utf8_first_chars(args.next, kNextChars)));
    if (args.update) json_put_number(m, "replaces", *args.update);
    if (!args.withdraw.empty()) json_put_value(m, "withdraws", Json(args.withdraw));
    auto saved = save_mission_json(project, m);
    if (!saved) return std::unexpected(saved.error());
    m = std::move(*saved);
    system::log_line("mission", fmt::format("{} follow-up picks kept after finishing: update {}, withdraw {}", id,
                                            args.update ? std::to_string(*args.update) : std::string("-"),
                                            args.withdraw.size()));
    picks = "; the suggested tickets you named are kept";
  }
  // The watch notes start with a space and a capital letter, so the full stop put before them ends
  // the sentence they follow.
  std::string watch = args.watch_note.empty() ? std::string() : fmt::format(".{}", args.watch_note);
  auto reason = stuck_reason_of_finished(m);
  if (!reason) {
    // The caller is told to wait for its own turn to end only if it is the mission's agent and its
    // session's open mission is this one. Another session, or the same agent working elsewhere,
    // gets the merge line wording.
    auto own = session_mission_json(project, context.caller, context.working_folder);
    bool mine = stored_text(m, "agent") == context.caller && own && json_int_field(*own, "id") == id;
    std::string line = mine ? "Brindlemor merges it once your turn ends"
                            : "it waits in the merge line, where Brindlemor checks and merges it; nothing is left for "
                              "you to do";
    return fmt::format("{} is finished already{}; {}{}", mission_json_label(project, m), picks, line, watch);
  }
  // From here the mission is stuck. The texts and picks saved above stay on the record even if the
  // requeue fails.
  auto pool = open_worktree_pool(project);
  if (!pool)
    return std::unexpected(fmt::format("Mission {} is stuck and could not be put back in the merge line: {}", id,
                                       pool.error()));
  if (auto back = finish_mission_by_user(*pool, id); !back) {
    system::log_line("mission", fmt::format("{} finish by {} on a stuck finished mission: not requeued: {}", id,
                                            context.caller, back.error()));
    return std::unexpected(
        fmt::format("Mission {} is stuck and could not be put back in the merge line: {}", id, back.error()));
  }
  system::log_line("mission", fmt::format("{} finish by {} on a stuck finished mission ({}): stuck mark and its alert "
                                          "cleared, back in the merge line",
                                          id, context.caller, *reason));
  return fmt::format("{} was stuck ({}) and is back in the merge line: Brindlemor checks and merges it again{}{}",
                     mission_json_label(project, m), *reason, picks, watch);
}

// Changes its own copy of the mission and saves it once, so a failed save returns the error before
// any finish is logged or announced. Empty texts keep what the record had, while the picks are
// replaced as a whole by this call.
ToolReply record_finish(const HubContext& project, Json m, const FinishArgs& args, const ToolCallContext& context) {
  std::int64_t id = json_int_field(m, "id");
  json_put_true(m, "finished");
  for (auto key : kRunMarks) json_remove_key(m, key);
  json_put_str(m, "grader", "desktop");
  if (!args.summary.empty())
    json_put_string(m, "summary", std::string(system::utf8_first_chars(args.summary, kSummaryChars)));
  if (!args.commit.empty()) json_put_string(m, "commit", args.commit);
  if (!args.body.empty()) json_put_string(m, "prBody", std::string(system::utf8_first_chars(args.body, kBodyChars)));
  if (!args.next.empty()) json_put_string(m, "next", std::string(system::utf8_first_chars(args.next, kNextChars)));
  if (args.watch) json_put_value(m, "watch", *args.watch);
  // A pick left over from before is removed when this call names none, so the record holds just
  // the picks of this finish.
  if (args.update)
    json_put_number(m, "replaces", *args.update);
  else
    json_remove_key(m, "replaces");
  if (!args.withdraw.empty())
    json_put_value(m, "withdraws", Json(args.withdraw));
  else
    json_remove_key(m, "withdraws");
  // An agent already on the record stays, even when another caller finishes the mission.
  if (!json_has(m, "agent")) json_put_string(m, "agent", context.caller);
  auto saved = save_mission_json(project, m);
  if (!saved) return std::unexpected(saved.error());

  // The counts are of the texts as sent, before the cut: a summary of 700 characters is logged as
  // 700 though 600 are stored.
  system::log_line(
      "mission",
      fmt::format(
          "{} finished by {} (summary {} chars, commit line {}, pull request description {} chars, follow-up {} "
          "chars, watch {}{}{})",
          id, context.caller, system::utf8_char_count(args.summary), args.commit.empty() ? "none" : "given",
          system::utf8_char_count(args.body), system::utf8_char_count(args.next),
          args.watch ? args.watch_summary : std::string("none"),
          args.update ? fmt::format(", updates #{}", *args.update) : std::string(),
          args.withdraw.empty() ? std::string()
                                : fmt::format(", withdraws {}", fmt::join(hash_labels(args.withdraw), " "))));

  // A mission without a branch has nothing to merge, so the reply says it is closed instead.
  const std::string* branch = json_string_field(*saved, "branch");
  std::string merge = branch ? fmt::format("merges {} into '{}'", *branch, stored_text(*saved, "baseBranch"))
                             : std::string("closes the mission");
  std::size_t m_checks = count_checked_criteria(*saved);
  // Ends in a comma and a space because the reply puts "commits what is not committed" right after
  // it. With no checked criteria it is empty and the sentence still reads.
  std::string checks = m_checks > 0 ? fmt::format("runs the {} check{} of the criteria itself where the user lets it "
                                                  "and, when all pass or it may not run them, ",
                                                  m_checks, m_checks == 1 ? "" : "s")
                                    : std::string();
  std::string background;
  if (context.ipc) {
    // The finish is saved by now, so a failed request is only logged and the reply leaves the
    // warning out. A blank answer counts as no background work.
    auto answer = app_request(*context.ipc, "hub_background", {{"limit_seconds", "2"}});
    if (!answer) {
      system::log_line("mission", fmt::format("{} background work of {} not read on finishing: {}", id, context.caller,
                                              answer.error()));
    } else if (std::string text(system::trim(*answer)); !text.empty()) {
      background = fmt::format(
          " Your session still runs background work ({}). Stop each one before this turn ends (TaskStop, or kill the "
          "PID you started) unless you need what it reports: Brindlemor waits up to {} minutes for it before grading "
          "and merging.",
          text, kBackgroundWaitMinutes);
      system::log_line("mission", fmt::format("{} finished by {} with background work still running ({}): told to stop "
                                              "it",
                                              id, context.caller, text));
    }
  }
  // Gets the picks of this call along with the open tickets, so the note can take account of what
  // was already chosen.
  std::string follow_up = suggested_tickets_note(open_suggested_tickets(project), args.update, args.withdraw);
  return fmt::format(
      "{} is finished. Once this turn ends, Brindlemor {}commits what is not committed, {} and closes this session.{}{} "
      "End your turn now with a short report for the user.{}",
      mission_json_label(project, *saved), checks, merge, args.watch_note, background, follow_up);
}

}  // namespace bm::mcp
