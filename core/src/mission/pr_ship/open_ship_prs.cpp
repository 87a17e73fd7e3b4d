/*
 * Finds the open pull requests that carry a work branch's ship branches, and tells whether one of
 * them already covers a given commit. list_open_ship_prs merges three sources: gh's list, the
 * branch heads on the remote and the local ledger, into which it writes the merged result back.
 * find_open_ship_pr searches that list, first by plain comparison and then through git history. gh
 * is reached through the runner passed in, with run_gh and run_gh_output as two ready forms of the
 * same call.
 */
#include "mission/pr_ship/open_ship_prs.h"

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <optional>

#include "git/runner.h"
#include "mission/pr_ship/ship_lookup.h"
#include "mission/pr_ship/shipped_prs.h"
#include "reliability/process.h"
#include "system/agent_path.h"
#include "system/json.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mission {
namespace fs = std::filesystem;

namespace {

constexpr auto kGhLimit = std::chrono::seconds(120);

// A shorter text comes back whole, so "abc" stays "abc".
std::string first7(std::string_view text) { return std::string(text.substr(0, 7)); }

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

}  // namespace

namespace {

// Both forms run gh the same way; the watch's also keeps other agent tools' updaters and
// Python's output encoding out of the way, and quotes the arguments of a failure.
enum class GhForm { ship, watch };

// Writes each argument as a JSON string, giving for instance ["pr", "list"], so blanks and quotes
// inside an argument stay visible.
std::string quoted_list(const std::vector<std::string>& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) out += (i ? ", " : "") + Json(args[i]).dump();
  return out + "]";
}

std::expected<std::string, std::string> run_gh_as(GhForm form, const std::string& program,
                                                  const std::vector<std::string>& args, const fs::path& project) {
  reliability::ChildCommand command;
  command.program = program;
  command.args = args;
  command.cwd = project;
  // With prompts disabled and stdin null, gh cannot sit waiting for an answer nobody will give.
  command.env_set = {{"GH_PROMPT_DISABLED", "1"}, {"PATH", system::agent_search_path(system::CandidateTest::Exists)}};
  if (form == GhForm::watch) {
    command.env_set.emplace_back("AGY_CLI_DISABLE_AUTO_UPDATE", "true");
    command.env_set.emplace_back("PYTHONIOENCODING", "utf-8");
  }
  command.stdin_mode = reliability::ChildCommand::Stdin::null;
  auto ran = reliability::wait_with_timeout(command, kGhLimit, false);
  // Failing to run gh at all is reported apart from gh running and ending without success.
  if (!ran) return std::unexpected(fmt::format("Failed to invoke gh ({}): {}", program, ran.error()));
  if (!ran->success) {
    // The reason is the first that has text: stderr, then stdout, then the time limit. A run that
    // timed out after printing something therefore shows that output instead of the limit.
    std::string why(system::trim(system::utf8_lossy(ran->stderr_bytes)));
    if (why.empty()) why = system::trim(system::utf8_lossy(ran->stdout_bytes));
    if (ran->timed_out && why.empty()) why = fmt::format("no answer within {}s", kGhLimit.count());
    return std::unexpected(
        fmt::format("gh {} failed: {}", form == GhForm::watch ? quoted_list(args) : joined(args), why));
  }
  // The watch form returns text with invalid UTF-8 replaced; the ship form returns gh's bytes
  // unchanged.
  if (form == GhForm::watch) return system::utf8_lossy(ran->stdout_bytes);
  return ran->stdout_bytes;
}

}  // namespace

std::expected<std::string, std::string> run_gh_output(const std::string& program, const std::vector<std::string>& args,
                                                      const fs::path& project) {
  return run_gh_as(GhForm::ship, program, args, project);
}

std::expected<std::string, std::string> run_gh(const std::string& program, const std::vector<std::string>& args,
                                               const fs::path& project) {
  return run_gh_as(GhForm::watch, program, args, project);
}

// The bare prefix is not a ship branch; something must follow it.
bool is_ship_branch_of(std::string_view branch, std::string_view work) {
  std::string prefix = ship_prefix(work);
  return branch.starts_with(prefix) && branch.size() > prefix.size();
}

// A missing key, a null and a value that is not a string all read as empty, so callers need only
// one test.
std::string pr_text(const Json& pr, std::string_view key) {
  auto it = pr.find(key);
  if (it == pr.end() || !it->is_string()) return {};
  return std::string(system::trim(it->get_ref<const std::string&>()));
}

// A failed gh call and an unreadable answer both give an empty list, the same as having no pull
// requests, so an empty result does not prove there are none.
std::vector<Json> list_ship_prs(const fs::path& project, const std::vector<std::string>& selector, std::string_view state,
                                std::string_view main_branch, std::string_view work_branch, const std::string& gh,
                                const GhRunner& run) {
  std::optional<std::string> expected;
  // The selector is an option followed by its value, and that value is the repository each PR's
  // head is checked against. A selector shorter than two leaves the check without an expected
  // name.
  if (selector.size() >= 2) expected = selector[1];
  std::vector<std::string> args = {"pr", "list"};
  args.insert(args.end(), selector.begin(), selector.end());
  // gh applies the limit of 50 before the branch filter below, so PRs from other branches into the
  // same base count towards it.
  args.insert(args.end(), {"--state", std::string(state), "--base", std::string(main_branch), "--json",
                           "headRefName,headRefOid,url,state,isCrossRepository,headRepository,headRepositoryOwner",
                           "--limit", "50"});
  std::vector<Json> out;
  auto listed = run(gh, args, project);
  if (!listed) return out;
  // Parsing with exceptions off yields a discarded value on bad JSON, which the array test then
  // turns away.
  Json prs = Json::parse(*listed, nullptr, false);
  if (!prs.is_array()) return out;
  for (Json& pr : prs) {
    if (!pr.is_object()) continue;
    auto name = pr.find("headRefName");
    if (name == pr.end() || !name->is_string() || !is_ship_branch_of(name->get_ref<const std::string&>(), work_branch))
      continue;
    // A fork can have a branch of the same name, so a matching name alone does not make it our
    // ship branch.
    if (!is_same_repo_pr(pr, expected)) {
      system::log_line("pr-ship", fmt::format("{} PR from {} ignored: its head is not a branch of this repository", state,
                                              name->get_ref<const std::string&>()));
      continue;
    }
    out.push_back(std::move(pr));
  }
  return out;
}

// What gh reports takes precedence and the ledger fills the gaps. When gh fails, ledger entries
// with a URL still count as long as their branch is on the remote.
std::vector<OpenShipPr> list_open_ship_prs(const fs::path& project, const std::optional<fs::path>& ledger,
                                           std::string_view remote, std::string_view main_branch,
                                           std::string_view work_branch, const std::string& gh, const GhRunner& run) {
  // A remote that fails the argument check gives an empty selector, leaving gh to work out the
  // repository from the project folder.
  std::vector<std::string> selector = is_safe_git_arg(remote) ? gh_repo_args(project, remote) : std::vector<std::string>{};
  std::map<std::string, std::string> heads = list_remote_ship_branches(project, remote, work_branch);
  std::string work(system::trim(work_branch));

  // Keyed by branch, so each branch gives one record; a later gh row for the same branch replaces
  // the earlier one.
  std::map<std::string, OpenShipPr> found;
  for (const Json& pr : list_ship_prs(project, selector, "open", main_branch, work, gh, run)) {
    OpenShipPr record;
    record.branch = pr.at("headRefName").get<std::string>();
    record.tip_sha = pr_text(pr, "headRefOid");
    // Without a head commit from gh, the remote branch's head stands in; if that is missing too,
    // the tip stays empty and the ledger may supply it.
    if (record.tip_sha.empty())
      if (auto head = heads.find(record.branch); head != heads.end()) record.tip_sha = head->second;
    record.url = pr_text(pr, "url");
    record.base_branch = std::string(main_branch);
    found[record.branch] = std::move(record);
  }
  if (ledger) {
    for (const ShippedPr& entry : read_shipped_prs(*ledger)) {
      // Entries for another work branch or another base are passed over, so one ledger can hold
      // several.
      if (!is_ship_branch_of(entry.branch, work) || entry.base_branch != main_branch) continue;
      if (auto it = found.find(entry.branch); it != found.end()) {
        if (it->second.tip_sha.empty()) it->second.tip_sha = entry.tip_sha;
        if (it->second.url.empty()) it->second.url = entry.pr_url;
      } else if (auto head = heads.find(entry.branch); head != heads.end() && !entry.pr_url.empty()) {
        // A ledger entry counts as open only while its ship branch is still on the remote.
        found[entry.branch] = {entry.branch, entry.tip_sha.empty() ? head->second : entry.tip_sha, entry.pr_url,
                               "OPEN", std::string(main_branch)};
      }
    }
    // Runs after the merge so that the ledger receives the completed records. Those without a URL
    // are left out, and a failed write does not change the answer.
    for (const auto& [branch, record] : found) {
      if (record.url.empty()) continue;
      (void)record_shipped_pr(*ledger, ShippedPr{record.branch, record.tip_sha, record.url, std::string(main_branch),
                                                 std::string(work_branch), 0});
    }
  }
  std::vector<OpenShipPr> out;
  for (auto& [branch, record] : found) out.push_back(std::move(record));
  return out;  // a std::map is in byte order of its keys
}

// An empty tip matches nothing; without this early return it would equal the tip of any PR whose
// own tip is unknown.
std::optional<OpenShipPr> find_open_ship_pr(const fs::path& project, const fs::path& ledger, std::string_view remote,
                                            std::string_view main_branch, std::string_view work_branch,
                                            std::string_view tip_given, const std::string& gh, const GhRunner& run) {
  std::string tip(system::trim(tip_given));
  if (tip.empty()) return std::nullopt;
  // The branch name expected for exactly this commit: work branch "dev" and tip "0123456789ab"
  // give "ship/dev/0123456".
  std::string snapshot(system::trim(fmt::format("ship/{}/{}", system::trim(work_branch), first7(tip))));
  std::vector<OpenShipPr> open = list_open_ship_prs(project, ledger, remote, main_branch, work_branch, gh, run);
  // The whole list is compared by name and tip first, so an exact match wins over a PR that merely
  // contains the commit, and needs no further git call.
  for (const OpenShipPr& pr : open)
    if (pr.branch == snapshot || pr.tip_sha == tip) {
      system::log_line("pr-ship",
                       fmt::format("reusing open ship PR '{}' ({}) covering commit {}", pr.branch, pr.url, first7(tip)));
      return pr;
    }
  // From here on the tip is passed to git as an argument, which the comparison above did not need.
  if (!is_safe_git_arg(tip)) return std::nullopt;
  for (const OpenShipPr& pr : open) {
    if (!is_safe_git_arg(pr.tip_sha) || !is_safe_git_arg(remote) || !is_safe_git_arg(pr.branch)) continue;
    // The ancestry test needs the PR's tip in the local repository, so the branch is fetched only
    // when that commit is missing. A failed fetch needs no handling: the test then fails and the
    // PR does not count as covering.
    if (!git::run_git({"cat-file", "-e", pr.tip_sha + "^{commit}"}, project).ok)
      (void)git::run_git({"fetch", "--no-tags", "--", std::string(remote), "refs/heads/" + pr.branch}, project);
    // Succeeds when the tip is in the PR's history: with commits A, B, C in a row and the PR at C,
    // a tip of B is covered, while a later D is not.
    if (git::run_git({"merge-base", "--is-ancestor", "--end-of-options", tip, pr.tip_sha}, project).ok) {
      system::log_line("pr-ship", fmt::format("open ship PR '{}' (tip {}, {}) already covers commit {}; skipping "
                                              "duplicate PR",
                                              pr.branch, first7(pr.tip_sha), pr.url, first7(tip)));
      return pr;
    }
  }
  return std::nullopt;
}

}  // namespace bm::mission
