/*
 * Asks `gh` for the open pull requests, keeps those whose head is a ship branch of the watched
 * work branch, and queues missions for what is wrong with them. Each one kept goes through
 * conflict, checks and feedback in that order, all working on one PrWatchPass that holds the
 * loaded state, the keys already handled and the running summary. The state must be loaded before
 * the first pull request is examined, since its keys decide what is new. It is written back after
 * the last one, if a mission was queued.
 */
#include "mission/pr_watch/watch_run.h"

#include <filesystem>
#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "git/output.h"
#include "git/runner.h"
#include "mission/pr_ship/ship_lookup.h"
#include "mission/pr_ship/shipped_prs.h"
#include "mission/pr_watch/conflict.h"
#include "mission/pr_watch/feedback.h"
#include "mission/pr_watch/followup.h"
#include "mission/pr_watch/watch_state.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;

// Changes only the letters a to z, whatever the locale; bytes of multi-byte characters pass
// through untouched.
std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Trims and ignores case, so " failure " counts as failing. Anything outside the list does not,
// including an empty conclusion and values such as "NEUTRAL" or "SKIPPED".
bool is_failing(std::string_view conclusion) {
  static constexpr std::string_view kFailing[] = {"ERROR",     "FAILURE",         "TIMED_OUT",
                                                  "CANCELLED", "STARTUP_FAILURE", "ACTION_REQUIRED"};
  std::string upper = upper_ascii(system::trim(conclusion));
  return std::find(std::begin(kFailing), std::end(kFailing), upper) != std::end(kFailing);
}

// The pointer leads into `object`, so it is valid only while that object lives unchanged. A member
// of another type is treated like a missing one.
const Json* string_member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &*it : nullptr;
}

// The first of the keys that holds a string, trimmed; none when no key does.
std::optional<std::string> first_string(const Json& object, std::initializer_list<std::string_view> keys) {
  // Presence decides, not content: a key holding an empty string ends the search, and the later
  // keys are not tried.
  for (auto key : keys)
    if (const Json* value = string_member(object, key))
      return std::string(system::trim(value->get_ref<const std::string&>()));
  return std::nullopt;
}

// A text member as it is, empty when missing or not text.
std::string raw_text(const Json& object, std::string_view key) {
  const Json* value = string_member(object, key);
  return value ? value->get<std::string>() : std::string();
}

// The GitHub "owner/repo" of the remote, or none.
std::optional<std::string> repo_slug(const fs::path& repo, std::string_view remote) {
  // A remote name that fails this test never reaches the git command line. The pass then goes on
  // without a slug: `gh` gets no "-R" and inline comments are not fetched.
  if (!is_safe_git_arg(remote)) return std::nullopt;
  return parse_github_repo(git::first_line(git::run_git({"remote", "get-url", std::string(remote)}, repo)));
}

// Working data of a single pass. It holds references to the run's settings and to the runner, so
// both must outlive it. The two sets mirror the handled lists in `state` for quick lookup, and
// queue() updates both sides together. `changed` turns true when a mission is queued and decides
// whether the state is saved. Members are initialised by position in run_pr_watch, so their order
// matters.
struct PrWatchPass {
  const PrWatchRun& watch;
  const GhRunner& run;
  std::optional<std::string> slug;
  PrWatchState state;
  std::set<std::string> checks_seen;
  std::set<std::string> comments_seen;
  PrWatchSummary summary;
  bool changed = false;

  [[nodiscard]] std::expected<void, std::string> conflict(const Json& pr, const std::string& head,
                                                          const std::string& head_commit, const std::string& base,
                                                          const std::string& url) {
    std::string base_ref = fmt::format("{}/{}", watch.remote, base);
    // Prefers the remote-tracking branch, for example "origin/main", and falls back to the plain
    // name "main" when that does not resolve to a commit here.
    if (!resolve_commit(watch.repo_folder, base_ref)) base_ref = base;
    auto forecast = predict_merge_conflict(watch.repo_folder, base_ref, watch.work_branch);
    // GitHub has already reported the conflict, so a missing local forecast does not drop it. The
    // branch names and commits of the pull request stand in, with the last member left empty.
    if (!forecast) forecast = ConflictForecast{base, head, pr_text(pr, "baseRefOid"), head_commit, {}};
    // Counts every reported conflict, also one that leads to no new mission below.
    ++summary.conflicts;
    auto queued = queue_conflict_followup(watch.hub_folder, watch.repo_folder, watch.work_branch, *forecast,
                                          url.empty() ? std::nullopt : std::optional<std::string>(url), state);
    if (!queued) return std::unexpected(queued.error());
    // The result can hold something other than a mission; in that case nothing was queued and the
    // run simply goes on.
    if (auto* mission = std::get_if<hub::Mission>(&*queued)) {
      summary.missions.push_back(mission->id);
      changed = true;
    }
    return {};
  }

  // Gathers all new failures of one pull request into a single mission. With failing checks
  // "build" and "lint", of which "build" was handled earlier, only "lint" is counted and named in
  // the goal.
  [[nodiscard]] std::expected<void, std::string> checks(const Json& pr, std::uint64_t number, const std::string& head,
                                                        const std::string& head_commit, const std::string& url,
                                                        const PrMissionRefs& refs) {
    auto rollup = pr.find("statusCheckRollup");
    if (rollup == pr.end() || !rollup->is_array() || rollup->empty()) return {};
    std::vector<FailedCheck> found = failed_checks_of(number, *rollup, head_commit);
    // Must come before the count and the texts, so that handled checks appear in neither. When
    // nothing is left, no mission is made.
    std::erase_if(found, [&](const FailedCheck& c) { return checks_seen.contains(c.key); });
    if (found.empty()) return {};
    summary.failed_checks += found.size();
    std::string names, lines;
    for (const auto& c : found) {
      names += (names.empty() ? "" : ", ") + c.name;
      lines += fmt::format("- **{}** ({}): {}", c.name, c.conclusion, c.summary);
      if (c.url) lines += fmt::format(" ({})", *c.url);
      lines += "\n";
    }
    PrFollowup f = followup_on(head, url, refs, "ci-failure");
    f.title = fmt::format("Fix CI failure on PR #{} ({})", number, names);
    f.goal = fmt::format(
        "Fix the failing CI check(s) on open snapshot PR #{} ({}).\nTarget branch: `{}` (do NOT target `main` or "
        "`{}`).\n\nFailed checks:\n{}\nReproduce the failure locally, apply a minimal fix, verify all checks pass, "
        "commit in English, and push the fix to `{}`.",
        number, url, head, watch.work_branch, lines, head);
    f.criteria = {followup_criterion(1, "Failing CI checks are fixed and verified locally"),
                  followup_criterion(2, fmt::format("Branch is based on {} with clean working tree", head),
                                     std::string(kCleanTreeCheck))};
    // The same keys that filtered the list are handed over to be marked, which is what keeps the
    // next pass from queuing these failures again.
    std::vector<std::string> keys;
    for (const auto& c : found) keys.push_back(c.key);
    return queue(f, keys, checks_seen, state.handled_checks);
  }

  [[nodiscard]] std::expected<void, std::string> feedback(const Json& pr, std::uint64_t number, const std::string& head,
                                                          const std::string& url, const PrMissionRefs& refs) {
    // The pull request's author is passed as "self", so that person's own remarks do not come back
    // as feedback to work on.
    const std::string self = pr_author_login(pr);
    auto value = [&](std::string_view key) -> const Json& {
      // The lambda returns a reference, so a missing member needs an object that outlives the
      // call; a temporary would dangle. The null value stands for "no entries".
      static const Json none;
      auto it = pr.find(key);
      return it == pr.end() ? none : *it;
    };
    std::vector<FeedbackItem> items = review_items(number, self, value("reviews"));
    auto add = [&](std::vector<FeedbackItem> more) { std::move(more.begin(), more.end(), std::back_inserter(items)); };
    add(comment_items(number, self, value("comments")));
    add(comment_items(number, self, value("reviewComments")));
    // A number of 0 means the listing gave no usable one, so there is no address to ask for.
    if (slug && number != 0) {
      // Inline comments come only from the REST interface; without them the rest still counts.
      if (auto inline_comments = run(watch.gh, {"api", fmt::format("repos/{}/pulls/{}/comments", *slug, number)},
                                     watch.repo_folder)) {
        if (auto parsed = parse_json(*inline_comments)) add(comment_items(number, self, *parsed));
      }
    }
    // The sources can overlap, so an item is dropped when its key was handled in an earlier pass
    // or already kept in this one. The first copy wins, and `kept` holds each key once in the
    // order the sources were read.
    std::vector<FeedbackItem> kept;
    for (auto& item : items) {
      if (comments_seen.contains(item.key)) continue;
      if (std::any_of(kept.begin(), kept.end(), [&](const FeedbackItem& k) { return k.key == item.key; })) continue;
      kept.push_back(std::move(item));
    }
    if (kept.empty()) return {};
    summary.review_items += kept.size();
    std::string lines;
    for (const auto& item : kept) {
      // Becomes " (`a.cpp:12`)" with path and line, " (`a.cpp`)" with the path alone, and stays
      // empty for remarks not tied to a file.
      std::string location;
      if (item.path && item.line)
        location = fmt::format(" (`{}:{}`)", *item.path, *item.line);
      else if (item.path)
        location = fmt::format(" (`{}`)", *item.path);
      lines += fmt::format("- **@{}** [{}]{}: {}\n", item.author, item.kind, location, item.body);
    }
    PrFollowup f = followup_on(head, url, refs, "review-feedback");
    f.title = fmt::format("Address review feedback on PR #{}", number);
    f.goal = fmt::format(
        "Address unresolved teammate review feedback on open snapshot PR #{} ({}).\nTarget branch: `{}` (do NOT "
        "target `main` or `{}`).\n\nFeedback items:\n{}\nImplement the requested changes cleanly, run relevant tests, "
        "commit in English, and push to `{}`.",
        number, url, head, watch.work_branch, lines, head);
    f.criteria = {followup_criterion(1, "All listed review comments are addressed"),
                  followup_criterion(2, fmt::format("Relevant tests pass and changes are committed for {}", head),
                                     std::string(kCleanTreeCheck))};
    std::vector<std::string> keys;
    for (const auto& item : kept) keys.push_back(item.key);
    return queue(f, keys, comments_seen, state.handled_comments);
  }

  // Fills in what the check and feedback missions share. The target is the pull request's head
  // branch, so the work lands on the open pull request itself; the caller still has to add title,
  // goal and criteria.
  PrFollowup followup_on(const std::string& head, const std::string& url, const PrMissionRefs& refs,
                         std::string kind) const {
    PrFollowup f;
    f.hub_folder = watch.hub_folder;
    f.repo_folder = watch.repo_folder;
    f.target_branch = head;
    f.pr_url = url;
    f.kind = std::move(kind);
    f.refs = refs;
    return f;
  }

  // The keys count as handled only once the mission is saved, so a failed save is tried again.
  [[nodiscard]] std::expected<void, std::string> queue(const PrFollowup& f, const std::vector<std::string>& keys,
                                                       std::set<std::string>& seen, std::vector<std::string>& handled) {
    auto mission = create_pr_followup(f);
    if (!mission) return std::unexpected(mission.error());
    summary.missions.push_back(mission->id);
    // The set filters repeats: two found checks with the same key add it to the saved list once.
    for (const auto& key : keys)
      if (seen.insert(key).second) add_handled_key(handled, key);
    changed = true;
    return {};
  }
};

}  // namespace

// Reads check runs and commit statuses alike by trying the member names of both. Entries that are
// not objects, or whose conclusion is not failing, are skipped; a roll-up that is not an array
// gives an empty list.
std::vector<FailedCheck> failed_checks_of(std::uint64_t number, const Json& rollup, std::string_view head_commit) {
  std::vector<FailedCheck> out;
  if (!rollup.is_array()) return out;
  for (const Json& entry : rollup) {
    if (!entry.is_object()) continue;
    // A running check has an empty conclusion; its state is not looked at then.
    std::string conclusion = first_string(entry, {"conclusion", "state"}).value_or("");
    if (!is_failing(conclusion)) continue;
    std::string name = first_string(entry, {"name", "context"}).value_or("CI check");
    std::optional<std::string> url = first_string(entry, {"detailsUrl", "targetUrl"});
    if (url && url->empty()) url.reset();
    // The conclusion is the fallback text. The first of the three members that holds a string
    // replaces it.
    std::string summary = conclusion;
    for (auto key : {"summary", "description", "workflowName"})
      if (const Json* value = string_member(entry, key)) {
        summary = std::string(system::trim(value->get_ref<const std::string&>()));
        break;
      }
    // The id sets one run of a check apart from the next, so a later failure gets a new key.
    // Without one, the link is used, then the head commit, which changes with a new push. A check
    // "build" with id 991 on pull request 12 has the key "pr:12:check:build:991".
    std::string id;
    auto raw_id = entry.find("id");
    if (raw_id != entry.end() && raw_id->is_string())
      id = raw_id->get<std::string>();
    else if (raw_id != entry.end() && raw_id->is_number_unsigned())
      id = std::to_string(raw_id->get<std::uint64_t>());
    else if (raw_id != entry.end() && raw_id->is_number_integer() && raw_id->get<std::int64_t>() >= 0)
      id = std::to_string(raw_id->get<std::int64_t>());
    else
      id = url.value_or(std::string(head_commit));
    out.push_back({fmt::format("pr:{}:check:{}:{}", number, name, id), name, upper_ascii(conclusion), summary, url});
  }
  return out;
}

std::expected<PrWatchSummary, std::string> run_pr_watch(const PrWatchRun& watch, const GhRunner& run) {
  PrWatchPass pass{watch, run, repo_slug(watch.repo_folder, watch.remote), {}, {}, {}, {}, false};
  std::vector<std::string> args = {"pr", "list"};
  if (pass.slug) args.insert(args.end(), {"-R", *pass.slug});
  // At most 50 pull requests are listed, and so looked at, in one pass.
  args.insert(args.end(), {"--state", "open", "--json", std::string(kPrWatchFields), "--limit", "50"});
  auto listed = run(watch.gh, args, watch.repo_folder);
  if (!listed) return std::unexpected(listed.error());
  auto prs = parse_json(*listed);
  if (!prs) return std::unexpected(fmt::format("Could not parse gh pr list JSON: {}", prs.error()));
  // Valid JSON that is not a list ends the run with an empty summary, not an error, before any
  // state is read.
  if (!prs->is_array()) return PrWatchSummary{};

  pass.state = read_pr_watch_state(watch.hub_folder);
  pass.checks_seen.insert(pass.state.handled_checks.begin(), pass.state.handled_checks.end());
  pass.comments_seen.insert(pass.state.handled_comments.begin(), pass.state.handled_comments.end());
  const auto tips = list_remote_ship_branches(watch.repo_folder, watch.remote, watch.work_branch);
  const std::string work(system::trim(watch.work_branch));

  for (const Json& pr : *prs) {
    if (!pr.is_object()) continue;
    const Json* head_value = string_member(pr, "headRefName");
    // Pull requests from other branches are left out silently and do not count as inspected.
    if (!head_value || !is_ship_branch_of(head_value->get_ref<const std::string&>(), work)) continue;
    const std::string head = head_value->get<std::string>();
    // A fork can use the same branch name, so the name alone is not enough. Follow-ups push to the
    // head branch, which must belong to this repository.
    if (!is_same_repo_pr(pr, pass.slug)) {
      system::log_line("pr-watch",
                       fmt::format("open PR from {} ignored: its head is not a branch of this repository", head));
      continue;
    }
    ++pass.summary.prs_inspected;
    std::uint64_t number = 0;
    // The unsigned test comes first so that the signed read only sees values that fit it. A
    // missing, negative or non-integer number leaves 0.
    if (auto it = pr.find("number"); it != pr.end() && it->is_number_integer() &&
                                     (it->is_number_unsigned() || it->get<std::int64_t>() >= 0))
      number = it->get<std::uint64_t>();
    const std::string url = pr_text(pr, "url");
    std::string head_commit = pr_text(pr, "headRefOid");
    // The listing's commit is preferred; the tip of the remote branch fills in when it is missing.
    // If neither is known, the commit stays empty.
    if (head_commit.empty())
      if (auto tip = tips.find(head); tip != tips.end()) head_commit = tip->second;
    std::string base = pr_text(pr, "baseRefName");
    if (base.empty()) base = "main";
    // The result is dropped on purpose: failing to record the pull request does not stop the
    // watch. Without a link nothing is recorded.
    if (!url.empty())
      (void)record_shipped_pr(watch.hub_folder, ShippedPr{head, head_commit, url, base, watch.work_branch, 0});
    const PrMissionRefs refs = mission_refs_of_pr(watch.hub_folder, raw_text(pr, "title"), raw_text(pr, "body"));

    // Only a definite "CONFLICTING" counts. GitHub may also answer "UNKNOWN" while it is still
    // working this out, and that is left for a later pass.
    if (const Json* mergeable = string_member(pr, "mergeable");
        mergeable && upper_ascii(mergeable->get_ref<const std::string&>()) == "CONFLICTING")
      if (auto done = pass.conflict(pr, head, head_commit, base, url); !done) return std::unexpected(done.error());
    if (auto done = pass.checks(pr, number, head, head_commit, url, refs); !done) return std::unexpected(done.error());
    if (auto done = pass.feedback(pr, number, head, url, refs); !done) return std::unexpected(done.error());
  }

  // A pass that queued nothing leaves the state file untouched.
  if (pass.changed)
    if (auto saved = save_pr_watch_state(watch.hub_folder, pass.state); !saved) return std::unexpected(saved.error());
  system::log_line("pr-watch", fmt::format("inspected {} open ship PR(s) for '{}': {} failed check(s), {} review "
                                           "item(s), queued {} mission(s)",
                                           pass.summary.prs_inspected, watch.work_branch, pass.summary.failed_checks,
                                           pass.summary.review_items, pass.summary.missions.size()));
  return pass.summary;
}

// "missionsQueued" is the array of mission ids, not their number. The check and review figures
// cover only problems not handled before.
Json to_json(const PrWatchSummary& summary) {
  Json out = Json::object();
  out["prsInspected"] = summary.prs_inspected;
  out["failedChecksFound"] = summary.failed_checks;
  out["reviewItemsFound"] = summary.review_items;
  out["conflictsFound"] = summary.conflicts;
  out["missionsQueued"] = summary.missions;
  return out;
}

}  // namespace bm::mission
