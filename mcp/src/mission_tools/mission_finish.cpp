/*
 * Decides whether a mission may be finished, and hands it to record_finish when nothing stands in
 * the way. mission_finish reads the mission, checks its state and the texts for git, then runs a
 * row of holds, each of which answers with the text telling the agent what to do next. Some holds
 * apply once only: they store a key or flag on the mission, and the next call that finds it there
 * is let through. That works only because the mission is saved before the refusal goes out, as
 * each call reads it afresh.
 */
#include "mission_tools/mission_finish.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hub/mission_record.h"
#include "mission/checks/grade_setting.h"
#include "mission_tools/check_runs.h"
#include "mission_tools/finish_holds.h"
#include "mission_tools/mission_check.h"
#include "mission_tools/follow_up_picks.h"
#include "mission_tools/mission_create.h"
#include "mission_tools/mission_criteria.h"
#include "mission_tools/mission_finish_watch.h"
#include "server/text_lines.h"
#include "store/store_mission_facts.h"
#include "store/store_missions.h"
#include "system/latin_text.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "tools/issue_text.h"
#include "system/tool_argument.h"

namespace bm::mcp {
namespace fs = std::filesystem;
namespace {

// How long one call may wait on verdicts from the run before the gate: 1200 seconds, or 20
// minutes.
constexpr double kPregradeWaitSeconds = 1200;
// Kept in lower case, because commit_subject lowers the word it finds before looking it up here.
constexpr std::string_view kTypes[] = {"ci",    "fix",   "feat",  "docs",   "perf",    "test",
                                       "style", "build", "chore", "revert", "refactor"};

// Takes off spaces and tabs only. The result is a view into the argument, so the text behind it
// must outlive it.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string trimmed_arg(const Json& arguments, std::string_view key) {
  auto v = string_arg(arguments, key);
  return v ? std::string(system::trim(*v)) : std::string();
}

// The first line that has a character, trimmed of blanks and tabs, at most 200 characters.
std::string commit_line_arg(const Json& arguments) {
  auto v = string_arg(arguments, "commit");
  if (!v) return {};
  for (auto line : text_lines(*v))
    if (!line.empty()) return std::string(system::utf8_first_chars(trim_blanks(line), 200));
  return {};
}

// Plain ASCII ranges, so the locale has no say and an accented or Korean letter ends the type
// word.
bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Gives an empty string when the field is missing, so callers treat "not there" and "empty" alike.
std::string stored_text(const Json& m, std::string_view key) {
  const std::string* s = json_string_field(m, key);
  return s ? *s : std::string();
}

// Refuses a finish when checks already failed on the code as it is now, since another grade would
// fail them again. The same call made twice is taken as a claim that the failure was chance and
// goes through. A returned text is the refusal; nullopt means go on.
std::optional<std::string> refuse_unchanged_failures(const HubContext& project, Json& mission,
                                                     const std::string& caller) {
  const std::string* directory = json_string_field(mission, "directory");
  std::error_code ec;
  if (!directory || !fs::is_directory(*directory, ec) || !hub::mission_from_document(mission)) return std::nullopt;
  auto failed = criteria_failed_on_current_code(mission, *directory);
  if (failed.empty()) return std::nullopt;
  std::vector<std::string> keys, items;
  std::int64_t id = json_int_field(mission, "id");
  for (const auto& c : mission_criteria(mission)) {
    std::int64_t n = json_int_field(c, "id");
    if (std::find(failed.begin(), failed.end(), n) == failed.end()) continue;
    // The key is made of the `checkedOn` values of the failed criteria, in list order: "a1" and
    // "b2" give "a1,b2". A change in those values or in the set of failed criteria makes a new
    // key, and the refusal applies afresh.
    if (const std::string* on = json_string_field(c, "checkedOn")) keys.push_back(*on);
    // Only the last line of the output is quoted, which keeps the refusal short when several
    // checks failed.
    std::string line = last_output_line(stored_text(c, "output"));
    items.push_back(fmt::format("criterion {}: `{}` failed{}", n, stored_text(c, "check"),
                                line.empty() ? std::string() : fmt::format(": {}", line)));
  }
  std::string key = fmt::format("{}", fmt::join(keys, ","));
  if (const std::string* refused = json_string_field(mission, "finishRefusedOn"); refused && *refused == key) {
    system::log_line("mission", fmt::format("{} finished by {} again on the code its checks failed on: let through, as "
                                            "a failure by chance",
                                            id, caller));
    // The pass is used up, so a later failure is refused once again. The key is taken off the
    // caller's copy and not saved here; the next save of that mission carries the change.
    json_remove_key(mission, "finishRefusedOn");
    return std::nullopt;
  }
  json_put_string(mission, "finishRefusedOn", key);
  // Without this save the next call would find no key and refuse again, and a chance failure could
  // never get through.
  auto saved = save_mission_json(project, mission);
  if (!saved) return saved.error();
  mission = *saved;
  system::log_line("mission", fmt::format("{} finish by {} refused: nothing changed since criteria {} failed on this code",
                                          id, caller, fmt::join(failed, ", ")));
  return fmt::format(
      "Nothing changed since these checks failed on exactly this code, so grading it again would fail them again: {}. "
      "Fix the work, run each command yourself until it passes (and `sh .brindlemor/merge-check.sh` where the "
      "repository has one), then call mission_finish again. If a check failed only by chance, call mission_finish "
      "again as it is.",
      fmt::join(items, "; "));
}

// Asks for verdicts on the current code before the finish is recorded, so that a failing check is
// answered in this call and not after a round through the gate. It keeps its own key,
// `finishHeldOn`, apart from `finishRefusedOn`, so being let through one hold does not open the
// other.
std::optional<std::string> hold_on_prerun(const HubContext& project, Json& mission, const std::string& caller) {
  const std::string* directory = json_string_field(mission, "directory");
  std::error_code ec;
  if (!directory || !fs::is_directory(*directory, ec)) return std::nullopt;
  // The repository's check is added to a copy, so it is judged with the rest while the stored
  // mission keeps its list.
  Json copy = mission;
  ensure_repo_merge_check_criterion(copy);
  const std::string* base = json_string_field(mission, "baseBranch");
  std::int64_t id = json_int_field(mission, "id");
  Hold hold = hold_finish_on_verdicts(typed_criteria(copy), *directory,
                                      base ? std::optional<std::string>(*base) : std::nullopt, id,
                                      kPregradeWaitSeconds, mission::base_trust_on(system::data_dir()));
  if (hold.held.empty()) return std::nullopt;
  // The same set of held keys a second time means the agent insists. It goes through, and the gate
  // has the final say.
  if (const std::string* held = json_string_field(mission, "finishHeldOn"); held && *held == hold.held_keys) {
    system::log_line("mission", fmt::format("{} finished by {} again on the checks that failed on this code: let "
                                            "through, as a failure by chance; the gate decides",
                                            id, caller));
    json_remove_key(mission, "finishHeldOn");
    return std::nullopt;
  }
  json_put_string(mission, "finishHeldOn", hold.held_keys);
  // Saved before the answer for the same reason as in refuse_unchanged_failures: the next call
  // must find the key.
  auto saved = save_mission_json(project, mission);
  if (!saved) return saved.error();
  mission = *saved;
  std::vector<std::int64_t> numbers;
  for (const auto& h : hold.held) numbers.push_back(h.id);
  system::log_line("mission", fmt::format("{} finish by {} held: criteria {} failed on this code in the run before it "
                                          "(waited {:.1f}s); answered in the same call instead of a round through the "
                                          "gate",
                                          id, caller, fmt::join(numbers, ", "), hold.waited));
  return not_finished_message(hold);
}

// The commit line and the pull request description a pushing project needs.
std::optional<std::string> missing_git_texts(const HubContext& project, const Json& mission, const FinishArgs& args,
                                             const std::string& caller) {
  // Without a branch there is nothing to push, so the project's choice is not asked for and no git
  // text is demanded.
  std::string mode = json_has(mission, "branch") ? hub_finish_choice(project.hub_dir) : std::string("merge");
  // A commit line is needed for every choice but "merge", a description only for "pr". A text
  // stored on the mission by an earlier call counts, so the agent need not send it again.
  bool need_commit = mode != "merge" && args.commit.empty() && stored_text(mission, "commit").empty();
  bool need_body = mode == "pr" && args.body.empty() && stored_text(mission, "prBody").empty();
  if (!need_commit && !need_body) return std::nullopt;
  // Three lists filled side by side, so one refusal names everything that is missing. With "pr"
  // and neither text given, the agent hears about both at once and needs one more call, not two.
  std::vector<std::string> things, reasons, hints;
  if (need_commit) {
    things.emplace_back("commit line");
    reasons.push_back(fmt::format("commit is required here: this project {} the commit line.",
                                  mode == "pr" ? "opens a pull request for this mission, titled by"
                                               : "pushes this mission's branch, its commit headed by"));
    hints.emplace_back("commit, one line in English with a type and what changed, such as 'fix: keep the email after a "
                       "failed login'");
  }
  if (need_body) {
    things.emplace_back("pull request description");
    reasons.emplace_back("body is required here: it describes the pull request this project opens, and a summary in "
                         "the user's language stays out of it.");
    hints.emplace_back("body, a few lines in English on what changed and why, such as 'Keeps the email in the login "
                       "form after a failed login, so it is not typed again.'");
  }
  system::log_line("mission", fmt::format("{} finish by {} refused: no {}, and the project finishes with '{}'",
                                          json_int_field(mission, "id"), caller, fmt::join(things, " and "), mode));
  return fmt::format("{} Call mission_finish again with {}.", fmt::join(reasons, " "), fmt::join(hints, ", and "));
}

}  // namespace

// Gives the part of a commit line that says what changed, without a leading [tag] and without the
// type. "[x] Fix(login)!: keep the email" gives "keep the email". mission_finish judges the
// language on this part, because a word like "fix" would otherwise speak for a subject written in
// another language.
std::string commit_subject(std::string_view line) {
  std::size_t lf = line.find('\n');
  std::string_view text = line.substr(0, lf);
  if (text.ends_with('\r')) text.remove_suffix(1);
  text = system::trim(text);
  if (text.starts_with('[')) {
    // A bracket that is never closed is kept as part of the text.
    if (std::size_t close = text.find(']'); close != std::string_view::npos) text = system::trim(text.substr(close + 1));
  }
  std::size_t word_end = 0;
  while (word_end < text.size() && ascii_alpha(text[word_end])) ++word_end;
  std::string type = system::to_lower_ascii(text.substr(0, word_end));
  // An unknown word before a colon is not a type, so "note: keep the email" comes back whole.
  bool typed = std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
  // Tries each colon in turn, because a scope may contain one. In "fix(a:b): keep it" the first
  // colon leaves "(a", which is no scope; the second leaves "(a:b)", and "keep it" is returned.
  for (std::size_t colon = text.find(':'); typed && colon != std::string_view::npos; colon = text.find(':', colon + 1)) {
    if (colon < word_end) continue;
    std::string_view between = text.substr(word_end, colon - word_end);
    bool scope = between.starts_with('(') && (between.ends_with(')') || between.ends_with(")!"));
    // Accepted between type and colon are nothing, "!", a scope in parentheses, or a scope
    // followed by "!". Anything else, as in "fix the login: keep it", means the line has no type
    // prefix and stays whole.
    if (between.empty() || between == "!" || scope) return std::string(trim_blanks(text.substr(colon + 1)));
  }
  return std::string(text);
}

// Finds the line to quote in a refusal. Lines without a letter, such as "---" or "1.2", are passed
// over, as they belong to no language.
std::optional<std::string> first_non_english_line(std::string_view text) {
  for (auto raw : text_lines(text)) {
    std::string_view line = system::trim(raw);
    if (system::has_letter(line) && !system::is_english_text(line)) return std::string(line);
  }
  return std::nullopt;
}

// The order of the steps matters. Checks on state and arguments come first, the holds that need
// the mission's check results follow, and the self-audit is last, so it is asked for only when
// nothing else stands in the way.
ToolReply mission_finish(const HubCall& call, const Json& arguments, const ToolCallContext& context) {
  const HubContext& project = call.project;
  const std::string& caller = context.caller;
  auto id_arg = int_arg(arguments, "id");
  if (!id_arg) return std::unexpected(system::argument_problem(arguments, "id", system::ArgumentKind::number));
  auto found = read_mission_json(project, *id_arg);
  if (!found) return std::unexpected(fmt::format("There is no mission {}.", *id_arg));
  Json mission = std::move(*found);
  std::int64_t id = *id_arg;
  if (bool_field(mission, "paused"))
    return std::unexpected(std::string("This mission is paused. Resume it before finishing."));
  std::string status = stored_text(mission, "status");
  if (status == "waiting")
    return std::unexpected(
        std::string("This mission is waiting. Move its ticket back to todo when the outside action is done."));
  // Both a mission that is not running and one without criteria get this answer, because
  // mission_define cures both: it records the criteria and sets the status to running.
  if (status != "running" || mission_criteria(mission).empty())
    return std::unexpected(fmt::format("Mission {} has no criteria yet. Set your own recommended criteria, each with a "
                                       "check, record them with mission_define, and go on without asking anyone.",
                                       id));

  // The arguments are gathered once and trimmed here, so every later step can take an empty string
  // as "not given".
  FinishArgs args;
  args.summary = trimmed_arg(arguments, "summary");
  args.commit = commit_line_arg(arguments);
  args.body = trimmed_arg(arguments, "body");
  args.next = trimmed_arg(arguments, "next");
  args.update = int_arg(arguments, "update");
  args.withdraw = json_int_list_field(arguments, "withdraw");

  // An empty commit line is not judged here; whether one is needed at all is for missing_git_texts
  // to say.
  if (!args.commit.empty() && !system::is_english_text(commit_subject(args.commit))) {
    system::log_line("mission", fmt::format("{} finish refused: its commit line is not in English", id));
    return std::unexpected(fmt::format("commit must be in English, as every git message is: '{}' is not. Call "
                                       "mission_finish again with commit in English, such as 'fix: keep the email "
                                       "after a failed login'.",
                                       args.commit));
  }
  if (!args.body.empty() && !system::is_english_text(args.body)) {
    system::log_line("mission", fmt::format("{} finish refused: its pull request description is not in English", id));
    // The body is judged as a whole but the refusal quotes one line, cut to 120 characters. Each
    // line may pass by itself while the whole does not; then the general wording is used.
    auto line = first_non_english_line(args.body);
    std::string value = line ? fmt::format("the line '{}' is not", system::utf8_first_chars(*line, 120))
                             : std::string("it has no English words");
    return std::unexpected(fmt::format("body must be in English, as all GitHub text is: {}. Call mission_finish again "
                                       "with body in English, naming a screen or setting by what it does, not by its "
                                       "words in the user's language.",
                                       value));
  }
  // Asked after the language tests, so a text that is present but in the wrong language is
  // reported as that and not as missing.
  if (auto missing = missing_git_texts(project, mission, args, caller)) return std::unexpected(*missing);
  // The follow-up arguments are checked from here on, before the finished case below, so a call on
  // a finished mission has to pass them too.
  if (auto refusal = take_finish_watch(project, arguments, id, caller, args)) return std::unexpected(*refusal);
  if (auto refusal = check_follow_up_picks(project, args.update, args.withdraw)) return std::unexpected(*refusal);
  if (auto refusal = check_next_follow_up(project, mission, args.next, args.update, args.withdraw))
    return std::unexpected(*refusal);

  // A mission already finished gets its reply without going through the holds again. One that is
  // finished but has `blocked` set goes on and is held to them like a first finish.
  if (bool_field(mission, "finished") && !json_has(mission, "blocked"))
    return finished_mission_reply(project, std::move(mission), args, context);

  // Comes before the holds on check results, so a criterion that reruns a whole suite is turned
  // away without waiting for that suite.
  if (auto refusal = suite_rerun_refusal(mission_criteria(mission))) {
    system::log_line("mission", fmt::format("{} finish by {} refused: a criterion reruns a whole suite", id, caller));
    return std::unexpected(*refusal);
  }
  if (hub::mission_from_document(mission))
    if (auto refusal = sent_back_unchanged(mission)) return std::unexpected(*refusal);
  // Uses results already recorded, so it goes before hold_on_prerun, which may wait a long time
  // for new ones. Both may change and save the mission, and the steps below use what they leave.
  if (auto refusal = refuse_unchanged_failures(project, mission, caller)) return std::unexpected(*refusal);
  if (auto hold = hold_on_prerun(project, mission, caller)) return std::unexpected(*hold);
  // Holds a goal-loop mission back a single time. `goalAudited` is what ends it: the next call
  // finds the flag and passes.
  if (bool_field(mission, "goalLoop") && !bool_field(mission, "goalAudited")) {
    // The result of the save is dropped on purpose, since the answer is the same either way. If it
    // fails, the flag is lost and the next call asks for the audit again.
    json_put_true(mission, "goalAudited");
    (void)save_mission_json(project, mission);
    system::log_line("mission", fmt::format("{} finish by {} held once for goal-loop self-audit", id, caller));
    return std::unexpected(fmt::format(
        "Goal-loop self-audit (1/1) before completing {}: review the original goal and every criterion carefully. "
        "Verify that no requirements or edge cases were missed, no stray or broken files remain, and every check "
        "command passes when run directly. Fix anything you find, then call mission_finish(id: {}) again.",
        mission_json_label(project, mission), id));
  }
  // The mission is moved, taking along any key removed by the holds above, so nothing after this
  // call may read it.
  return record_finish(project, std::move(mission), args, context);
}

}  // namespace bm::mcp
