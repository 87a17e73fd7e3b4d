/*
 * Builds the text card that tells an agent all about one mission: its state, goal, folder,
 * progress, criteria and the project's rules. The mission and those it starts after are read
 * first, because the ticket labels, the wait reason and the status word all derive from them; only
 * then are the lines collected in reading order and joined. Optional fields that are absent simply
 * leave their line out. The small helpers for labels, ids and white space are exported for other
 * callers as well.
 */
#include "mission_tools/mission_card.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <optional>

#include "tools/issue_text.h"
#include "hub/hub_paths.h"
#include "mission/hub_context.h"
#include "mission_tools/mission_criteria.h"
#include "mission_tools/mission_seat.h"
#include "store/store_mission_facts.h"
#include "store/store_missions.h"
#include "store/store_text.h"
#include "store/store_tickets.h"
#include "system/posix.h"
#include "server/text_lines.h"
#include "system/tool_argument.h"

namespace bm::mcp {
namespace {

constexpr std::string_view kNoCriteria =
    "(no criteria yet: do not ask the user. Set three to five recommended criteria yourself, each with a check command "
    "that exits 0 only when it holds, record them with mission_define, and start the work at once)";
constexpr std::size_t kMaxRules = 20;
constexpr std::size_t kOutputLines = 8;

// A missing field reads as empty text, so callers can compare or print it without a check of their
// own.
std::string text_or_empty(const Json& object, std::string_view key) {
  const std::string* s = json_string_field(object, key);
  return s ? *s : std::string();
}


// Strips blanks and tabs only. The result is a view into the caller's text and must not outlive
// it.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Joining the last lines with " / " keeps the output on a single card line, however many lines the
// check printed.
std::string printed_tail(std::string_view output) {
  return fmt::format("{}", fmt::join(last_lines(output, kOutputLines), " / "));
}

// The rules every mission of the project follows: "- " lines of rules.md, the last 20.
std::vector<std::string> project_rules(const std::filesystem::path& hub) {
  std::vector<std::string> rules;
  auto bytes = system::posix::read_file(hub / hub::kRulesFile);
  // A project without a readable rules file just has no rules; the card is still built.
  if (!bytes) return rules;
  for (auto raw : text_lines(*bytes)) {
    std::string_view line = trim_blanks(raw);
    // The line is already trimmed, so indented bullets count, and a bare "- " has shrunk to "-"
    // and is dropped.
    if (line.size() <= 1 || !line.starts_with("- ")) continue;
    std::string_view rule = trim_blanks(line.substr(2));
    if (!rule.empty()) rules.emplace_back(rule);
  }
  // Drops from the front, so the rules lowest in the file win: of 23, the first 3 go. The card
  // numbers what is left from 1, so a number there is not the position in the file.
  if (rules.size() > kMaxRules) rules.erase(rules.begin(), rules.end() - kMaxRules);
  return rules;
}

// Tells the agent what finishing will do to the branch. Any choice other than push or pr reads as
// a merge, and a mission without a branch adds nothing to its folder line.
std::string branch_part(const Json& mission, const std::filesystem::path& hub) {
  const std::string* branch = json_string_field(mission, "branch");
  if (!branch) return {};
  const std::string* base_field = json_string_field(mission, "baseBranch");
  std::string base = base_field ? *base_field : std::string("its base");
  std::string mode = hub_finish_choice(hub);
  std::string ending;
  if (mode == "push")
    ending = "pushed to the remote when finished, not merged";
  else if (mode == "pr")
    ending = fmt::format(
        "pushed with a pull request into {} when finished, not merged: give mission_finish commit as its title and "
        "body as its description, both in English",
        base);
  else
    ending = fmt::format("merged into {} when finished", base);
  return fmt::format(" (branch {}, {})", *branch, ending);
}

// Appends one criterion to the card. Without a check it stops after two lines, since load, notes
// and output all concern a run of that check.
void criterion_lines(const Json& c, std::vector<std::string>& lines) {
  lines.push_back(fmt::format("{}. {}", json_int_field(c, "id"), text_or_empty(c, "text")));
  const std::string* check = json_string_field(c, "check");
  if (!check) {
    lines.emplace_back("   (no check: Brindlemor cannot grade this one itself)");
    return;
  }
  // Three states matter: a missing or non-boolean value means the check has not run, which must
  // not be shown as a failure. The value is read only once known is true.
  auto passed = c.find("passed");
  bool known = passed != c.end() && passed->is_boolean();
  std::string state = !known                   ? "not run yet"
                      : passed->get<bool>()    ? "passed when Brindlemor last ran it"
                                               : "FAILED when Brindlemor last ran it";
  lines.push_back(fmt::format("   check: {} ({})", *check, state));
  if (auto quiet = json_number_field(c, "quiet"))
    lines.push_back(fmt::format(
        "   quiet: runs alone after the other checks, waiting at most 2 minutes for a 1-minute load per CPU of {}",
        format_decimal(*quiet)));
  if (auto load = json_number_field(c, "ranAtLoad"))
    lines.push_back(fmt::format("   ran at a 1-minute load per CPU of {}", format_decimal(*load)));
  if (const std::string* note = json_string_field(c, "note")) lines.push_back(fmt::format("   note: {}", *note));
  if (auto slow = criterion_slow_note(c)) lines.push_back(fmt::format("   slow: it {}: {}", *slow, kFocusedTestsAdvice));
  // Output appears only after a known failure; leftovers beside a pass or an unrun check would
  // mislead.
  const std::string* output = json_string_field(c, "output");
  if (known && !passed->get<bool>() && output && !output->empty())
    lines.push_back(fmt::format("   it printed: {}", printed_tail(*output)));
}

}  // namespace

// A gap is remembered only once something has been written, and becomes a blank only when another
// word follows. So blanks at either end vanish: "  a \n b " gives "a b".
std::string collapse_space(std::string_view text) {
  std::string out;
  bool gap = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

// Separates a bad or missing argument from a valid number that names no mission, so the agent
// learns which to correct.
[[nodiscard]] std::expected<Json, std::string> mission_id_arg_json(const HubContext& project, const Json& arguments) {
  auto id = int_arg(arguments, "id");
  if (!id) return std::unexpected(system::argument_problem(arguments, "id", system::ArgumentKind::number));
  auto mission = read_mission_json(project, *id);
  if (!mission) return std::unexpected(fmt::format("There is no mission {}.", *id));
  return *mission;
}

// Gives one label per number, with order and duplicates kept. A number without a ticket in the map
// falls back to its plain mission label.
std::vector<std::string> mission_labels(const std::vector<std::int64_t>& numbers, const TicketMap& tickets) {
  std::vector<std::string> out;
  for (auto n : numbers) {
    auto it = tickets.find(n);
    out.push_back(mission_label(n, it == tickets.end() ? std::nullopt : std::optional<std::string>(it->second)));
  }
  return out;
}

std::vector<std::string> hash_labels(const std::vector<std::int64_t>& numbers) {
  std::vector<std::string> out;
  for (auto n : numbers) out.push_back(fmt::format("#{}", n));
  return out;
}

std::vector<std::string> id_strings(const std::vector<std::int64_t>& numbers) {
  std::vector<std::string> out;
  for (auto n : numbers) out.push_back(std::to_string(n));
  return out;
}

// An empty list gives an empty vector, not nothing. Items that are no integers are skipped: [3,
// "4", 2.5] gives just 3.
std::optional<std::vector<std::int64_t>> mission_after_ids(const Json& mission) {
  auto it = mission.find("after");
  if (it == mission.end() || !it->is_array()) return std::nullopt;
  std::vector<std::int64_t> out;
  for (const auto& item : *it) {
    // Unsigned values are tested first because they also count as integers. One beyond the signed
    // 64-bit maximum is dropped here instead of wrapping to a negative id.
    if (item.is_number_unsigned()) {
      auto u = item.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        out.push_back(static_cast<std::int64_t>(u));
    } else if (item.is_number_integer()) {
      out.push_back(item.get<std::int64_t>());
    }
  }
  return out;
}

// The first reason that applies wins: a wait for a folder or memory, then unmerged missions, then
// the usage limit. A finished mission is waiting for nothing, whatever its other fields say.
std::optional<std::string> mission_wait_reason(const Json& mission, const std::vector<std::string>& unmerged_after) {
  if (json_true_field(mission, "finished")) return std::nullopt;
  if (const std::string* wait = json_string_field(mission, "memoryWait"); wait && !wait->empty()) {
    if (*wait == "place") return std::string("waiting for a free work folder");
    if (*wait == "memory") return std::string("waiting for memory");
    return fmt::format("waiting for {}", *wait);
  }
  if (!unmerged_after.empty()) return fmt::format("waiting for {} to finish", fmt::join(unmerged_after, ", "));
  // The field's mere presence means waiting; only an object with cancelled set to true lifts it.
  if (auto it = mission.find("usageLimitResume"); it != mission.end()) {
    bool cancelled = it->is_object() && json_true_field(*it, "cancelled");
    if (!cancelled) return std::string("waiting for the usage limit to reset");
  }
  return std::nullopt;
}

ToolReply mission_get(const HubCall& call, const Json& arguments) {
  auto found = mission_id_arg_json(call.project, arguments);
  if (!found) return std::unexpected(found.error());
  const Json& m = *found;
  const auto& hub = call.project.hub_dir;
  std::int64_t id = json_int_field(m, "id");
  std::string status = text_or_empty(m, "status");
  bool merged = status == "merged";

  auto after = mission_after_ids(m).value_or(std::vector<std::int64_t>{});
  // Holds the mission itself too, so that its own ticket is looked up together with those of the
  // missions before it.
  std::vector<Json> known = {m};
  std::vector<std::int64_t> unmerged;
  for (auto n : after) {
    auto other = read_mission_json(call.project, n);
    // A mission that cannot be read does not count as a reason to wait, though its number still
    // shows under "starts after".
    if (!other) continue;
    // The status has to be read before the record is moved into the list below. Only merged lifts
    // the wait; a mission that is merely finished still holds this one back.
    if (text_or_empty(*other, "status") != "merged") unmerged.push_back(n);
    known.push_back(std::move(*other));
  }
  TicketMap tickets = mission_ticket_keys(call.project, known);

  std::optional<LiveSession> session;
  // A merged mission has no use for an agent, so no session is looked up and the card shows none.
  if (!merged) session = live_mission_session(mission::hub_data_folder(hub), hub, id);
  auto wait = mission_wait_reason(m, mission_labels(unmerged, tickets));
  // Paused outranks the status, session and wait reason, except once the mission is merged.
  std::string word = !merged && json_true_field(m, "paused") ? "paused" : mission_status_word(status, session, wait);
  // Tests the stored status rather than the word shown, so a paused mission still stored as
  // running is logged too.
  if (status == "running") log_mission_seat(id, session, wait);

  std::vector<std::string> lines;
  lines.push_back(fmt::format("{} [{}{}] {}", mission_labels({id}, tickets).front(), word,
                              json_true_field(m, "finished") ? ", finished" : "", text_or_empty(m, "title")));
  lines.emplace_back();
  lines.push_back(fmt::format("asked for: {}", text_or_empty(m, "goal")));
  if (word == "paused") lines.emplace_back("paused: resume this mission before finishing");
  if (const std::string* on = json_string_field(m, "waitingOn")) lines.push_back(fmt::format("waiting on: {}", *on));
  if (const std::string* msg = json_string_field(m, "message"))
    lines.push_back(fmt::format("started from message: {}", *msg));
  if (const std::string* dir = json_string_field(m, "directory"))
    lines.push_back(fmt::format("worked on in: {}{}", *dir, branch_part(m, hub)));
  if (session)
    for (auto& line : session_lines(*session)) lines.push_back(std::move(line));
  // Progress may span several lines; collapsing keeps it on one, and text of nothing but white
  // space leaves the line out.
  if (std::string progress = collapse_space(text_or_empty(m, "progress")); !progress.empty()) {
    auto at = json_number_field(m, "progressAt");
    lines.push_back(fmt::format("progress: {}{}", progress, at ? fmt::format(" (at {})", hub_time_text(*at)) : ""));
  }
  if (auto files = json_string_list_field(m, "attachments"); files && !files->empty()) {
    lines.emplace_back("attached files (read them):");
    for (const auto& f : *files) lines.push_back(fmt::format("- {}", f));
  }
  lines.emplace_back();
  if (!after.empty()) lines.push_back(fmt::format("starts after: {}", fmt::join(mission_labels(after, tickets), ", ")));
  auto criteria = mission_criteria(m);
  // With no criteria the card carries an instruction instead, so the agent sets its own and starts
  // without asking the user.
  if (criteria.empty()) {
    lines.emplace_back(kNoCriteria);
  } else {
    lines.emplace_back("criteria:");
    for (const auto& c : criteria) criterion_lines(c, lines);
  }
  // The leading newline sets a blank line before this block once the lines are joined; the rules
  // heading below does the same.
  if (const std::string* summary = json_string_field(m, "summary"); summary && !summary->empty())
    lines.push_back(fmt::format("\nsummary: {}", *summary));
  if (auto rules = project_rules(hub); !rules.empty()) {
    lines.emplace_back("\nproject rules for every mission (follow them):");
    for (std::size_t i = 0; i < rules.size(); ++i) lines.push_back(fmt::format("{}. {}", i + 1, rules[i]));
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace bm::mcp
