/*
 * Runs the command-line side of ship pull requests: recording one, finding an open one for a
 * commit, moving work past merged ones, watching open ones and writing a report for a range. Each
 * command reads its options, resolves the project folder and from it the hub folder, hands both to
 * a mission function and turns the result into output and an exit status. The commands that need
 * gh look it up before doing any project work. Recording parses its options strictly, while the
 * others share a scan that passes over what it doesn't know.
 */
#include "subcommands/pr_ship_command.h"

#include <algorithm>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "git/protected.h"
#include "hub/hub_folders.h"
#include "mission/pr_ship/open_ship_prs.h"
#include "mission/pr_ship/pr_report.h"
#include "mission/pr_ship/ship_heal.h"
#include "mission/publish/pull_request.h"
#include "mission/pr_ship/shipped_prs.h"
#include "mission/pr_watch/watch_run.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::mcp {
namespace {

namespace fs = std::filesystem;

// Printed for every refusal in the record command, whether an option is unknown, lacks its value
// or is required and blank.
constexpr std::string_view kUsage =
    "usage: brindlemor-zor pr-ship record --branch <ship-branch> --tip <sha> --url <pr-url> [--base <main>] "
    "[--work <work>] [--project <path>]\n";

// Unset and empty come back alike, so the callers test only for empty or blank text.
std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// The project folder: --project, else BRINDLEMOR_PROJECT, else the current folder.
std::string project_folder(const std::map<std::string, std::string, std::less<>>& given) {
  // A --project that was given is returned as it stands, even when empty; only its absence leads
  // to the environment.
  if (auto it = given.find("--project"); it != given.end()) return it->second;
  std::string project = env_text("BRINDLEMOR_PROJECT");
  if (project.empty()) {
    // With the error_code overload a failure yields an empty path instead of an exception, so the
    // result may be an empty string.
    std::error_code ec;
    project = fs::current_path(ec).string();
  }
  return project;
}

using Options = std::map<std::string, std::string, std::less<>>;

// Options left to right: one that takes a value takes the next argument; an unknown
// argument, or an option standing last, is passed over; a repeated one replaces.
Options scan_options(std::span<const std::string> args, std::span<const std::string_view> known) {
  Options given;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (std::find(known.begin(), known.end(), args[i]) == known.end()) continue;
    if (i + 1 >= args.size()) break;
    // The value is taken without a look at its form: in `--tip --main dev` the tip becomes
    // "--main", and "dev" is then passed over as unknown.
    given[args[i]] = args[i + 1];
    ++i;
  }
  return given;
}

// BRINDLEMOR_GH when set, else the gh found on the agents' search path.
std::optional<std::string> gh_path() {
  // A variable holding only blanks counts as unset, so the search still runs.
  if (std::string named = env_text("BRINDLEMOR_GH"); !system::trim(named).empty()) return named;
  return mission::find_gh(std::nullopt);
}

// A given option wins even when its value is empty, whereas a blank environment variable is
// skipped in favour of the fallback. A caller that wants a blank option ignored must erase it
// first, as pr_watch_command does.
std::string option_or_env(const Options& given, std::string_view option, const char* env, std::string fallback) {
  if (auto it = given.find(option); it != given.end()) return it->second;
  if (std::string value = env_text(env); !system::trim(value).empty()) return value;
  return fallback;
}

}  // namespace

// Only a missing --tip is a usage error. No gh and no matching pull request both end with 1 and
// print nothing, so a script can't tell them apart by the status.
int pr_ship_find_open_command(const Invocation& call) {
  static constexpr std::string_view kOptions[] = {"--tip", "--remote", "--main", "--work", "--project"};
  Options given = scan_options(call.args, kOptions);
  if (!given.contains("--tip")) {
    call.io.err << "usage: brindlemor-zor pr-ship find-open --tip <sha> [--remote <remote>] [--main <main>] "
                   "[--work <work>] [--project <path>]\n"
                << std::flush;
    return 2;
  }
  auto gh = gh_path();
  if (!gh) return 1;
  std::string remote = given.contains("--remote") ? given["--remote"] : std::string("origin");
  std::string main_branch = option_or_env(given, "--main", "MAIN_BRANCH", "main");
  std::string work = option_or_env(given, "--work", "WORK_BRANCH", git::default_work_branch());
  fs::path project = project_folder(given);
  fs::path hub = hub::hub_dir_for_project(project, system::data_dir());
  auto found = mission::find_open_ship_pr(project, hub, remote, main_branch, work, given["--tip"], *gh,
                                          mission::run_gh_output);
  // A result without a URL counts as none, because the URL is the whole answer and an empty line
  // would read as success.
  if (!found || found->url.empty()) return 1;
  call.io.out << found->url << '\n' << std::flush;
  return 0;
}

// A missing gh ends with 0 here, as if there were nothing to heal, where find-open returns 1 for
// the same case.
int pr_ship_heal_command(const Invocation& call) {
  static constexpr std::string_view kOptions[] = {"--remote", "--main", "--work", "--project"};
  Options given = scan_options(call.args, kOptions);
  auto gh = gh_path();
  if (!gh) return 0;
  std::string remote = given.contains("--remote") ? given["--remote"] : std::string("origin");
  std::string main_branch = option_or_env(given, "--main", "MAIN_BRANCH", "main");
  std::string work = option_or_env(given, "--work", "WORK_BRANCH", git::default_work_branch());
  fs::path project = project_folder(given);
  fs::path hub = hub::hub_dir_for_project(project, system::data_dir());
  // The outcome is a variant holding one alternative at a time, so at most one of the blocks below
  // runs. An alternative that none of them names falls through to the final 0.
  auto outcome = mission::heal_shipped_prs(project, hub, remote, main_branch, work, *gh, mission::run_gh_output);
  if (auto* healed = std::get_if<std::vector<mission::HealedShipPr>>(&outcome)) {
    // An empty list prints nothing and still ends with 0. The commit id is cut to at most seven
    // characters; substr accepts a shorter one.
    for (const auto& h : *healed)
      call.io.out << fmt::format(
          "healed merged ship PR '{}' onto {}/{}; {} is now at {} ({} unmerged commit(s) transplanted)\n", h.branch,
          remote, main_branch, work, h.new_work_sha.substr(0, 7), h.count);
    call.io.out << std::flush;
    return 0;
  }
  // Status 3 keeps a conflict apart from a plain failure. The report and its file list go to
  // standard output, while a failure goes to the error stream.
  if (auto* conflict = std::get_if<mission::HealConflict>(&outcome)) {
    call.io.out << fmt::format("CONFLICT: rebasing '{}' ({}) onto {}/{} conflicted in:\n", conflict->work_branch,
                               conflict->branch, remote, conflict->main_branch);
    for (const auto& file : conflict->files) call.io.out << "  " << file << '\n';
    call.io.out << std::flush;
    return 3;
  }
  if (auto* failed = std::get_if<mission::HealFailed>(&outcome)) {
    system::log_line("pr-ship", fmt::format("heal failed: {}", failed->error));
    call.io.err << fmt::format("pr-ship heal failed: {}\n", failed->error) << std::flush;
    return 1;
  }
  return 0;
}

// Ends with 0 once the watch has run, however many failed checks it found; 1 means that the watch
// itself failed.
int pr_watch_command(const Invocation& call) {
  static constexpr std::string_view kOptions[] = {"--remote", "--work", "--project"};
  Options given = scan_options(call.args, kOptions);
  // A flag: it takes no value, so the option scan above passes over it.
  bool json = false;
  // Steps over option values just as scan_options does, so that in `--work --json` the second word
  // is the branch name and doesn't switch on JSON output.
  for (std::size_t i = 0; i < call.args.size(); ++i) {
    if (std::find(std::begin(kOptions), std::end(kOptions), call.args[i]) != std::end(kOptions)) {
      ++i;
      continue;
    }
    if (call.args[i] == "--json") json = true;
  }
  auto gh = gh_path();
  if (!gh) {
    // The skip is both logged and printed, since the status 0 alone would look like a finished
    // watch.
    system::log_line("pr-watch", "skipped: gh CLI not found");
    call.io.out << "[pr-watch] skipped: gh CLI not found\n" << std::flush;
    return 0;
  }
  mission::PrWatchRun watch;
  watch.repo_folder = project_folder(given);
  watch.hub_folder = hub::hub_dir_for_project(watch.repo_folder, system::data_dir());
  // Without --remote the field keeps the value that PrWatchRun gives it, so no default is named
  // here.
  if (auto it = given.find("--remote"); it != given.end()) watch.remote = it->second;
  // A blank --work names no branch: the environment's, else the default, stands.
  if (auto it = given.find("--work"); it != given.end() && system::trim(it->second).empty()) given.erase(it);
  // Must come after the erase above, as option_or_env would otherwise return the blank value.
  watch.work_branch = option_or_env(given, "--work", "WORK_BRANCH", git::default_work_branch());
  watch.gh = *gh;
  auto summary = mission::run_pr_watch(watch, mission::run_gh);
  if (!summary) {
    system::log_line("pr-watch", fmt::format("pr-watch failed: {}", summary.error()));
    call.io.err << fmt::format("[pr-watch] FAILED: {}\n", summary.error()) << std::flush;
    return 1;
  }
  // JSON output replaces the summary sentence, so standard output holds only the JSON document.
  if (json)
    call.io.out << mission::to_json(*summary).dump(2) << '\n';
  else
    call.io.out << fmt::format(
        "[pr-watch] inspected {} open ship PR(s) for {}: {} failed check(s), {} review item(s), queued {} mission(s)\n",
        summary->prs_inspected, watch.work_branch, summary->failed_checks, summary->review_items,
        summary->missions.size());
  call.io.out << std::flush;
  return 0;
}

// Both ends of the range are required, but only their presence is checked here; an empty value is
// passed on to pr_report.
int pr_report_command(const Invocation& call) {
  static constexpr std::string_view kOptions[] = {"--base", "--head", "--project", "--rule-reason", "--format"};
  Options given = scan_options(call.args, kOptions);
  if (!given.contains("--base") || !given.contains("--head")) {
    call.io.err << "Usage: brindlemor-zor pr-report --base <ref> --head <ref> [--project <path>] [--rule-reason "
                   "<text>] [--format json|title|body]\n"
                << std::flush;
    return 2;
  }
  std::string format = given.contains("--format") ? given["--format"] : std::string("json");
  // Lowers ASCII letters only, independent of the locale, so "Title" and "TITLE" select the same
  // output.
  for (char& c : format)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  fs::path project = project_folder(given);
  fs::path hub = hub::hub_dir_for_project(project, system::data_dir());
  // Stays nullopt without the option, which keeps "no reason given" distinct from an empty reason.
  std::optional<std::string> reason;
  if (given.contains("--rule-reason")) reason = given["--rule-reason"];
  auto report = mission::pr_report(project, hub, given["--base"], given["--head"], reason);
  if (!report) {
    system::log_line("pr-ship", fmt::format("pr-report failed: {}", report.error()));
    call.io.err << fmt::format("pr-report failed: {}\n", report.error()) << std::flush;
    return 1;
  }
  // Any format other than title or body prints JSON, misspelt names included. The body is written
  // without an added newline, so its text comes out exactly as built.
  if (format == "title")
    call.io.out << report->title << '\n';
  else if (format == "body")
    call.io.out << report->body;
  else
    call.io.out << mission::to_json(*report).dump(2) << '\n';
  call.io.out << std::flush;
  // The flush comes first so that a write error shows in the stream state; a report that could not
  // be written then ends with 1.
  return call.io.out ? 0 : 1;
}

// Stricter than scan_options: the arguments must be pairs of a known option and a value, and
// nothing is recorded unless all of them are.
int pr_ship_record_command(const Invocation& call) {
  static constexpr std::string_view kOptions[] = {"--branch", "--tip", "--url", "--base", "--work", "--project"};
  std::map<std::string, std::string, std::less<>> given;
  // Walks in steps of two. With `--branch x --tip` the index reaches 2, finds no argument 3 and
  // ends with the usage and status 2.
  for (std::size_t i = 0; i < call.args.size(); i += 2) {
    const std::string& option = call.args[i];
    bool known = std::find(std::begin(kOptions), std::end(kOptions), option) != std::end(kOptions);
    if (!known || i + 1 >= call.args.size()) {
      call.io.err << kUsage << std::flush;
      return 2;
    }
    given[option] = call.args[i + 1];
  }
  // Trimming serves only the blank test; the values are stored below as they were given.
  for (std::string_view required : {"--branch", "--tip", "--url"}) {
    auto it = given.find(required);
    if (it == given.end() || system::trim(it->second).empty()) {
      call.io.err << kUsage << std::flush;
      return 2;
    }
  }
  mission::ShippedPr entry;
  entry.branch = given["--branch"];
  entry.tip_sha = given["--tip"];
  entry.pr_url = given["--url"];
  // The base comes from the option or is "main"; MAIN_BRANCH is not consulted here, unlike in
  // find-open and heal.
  entry.base_branch = given.contains("--base") ? given["--base"] : std::string("main");
  if (given.contains("--work"))
    entry.work_branch = given["--work"];
  else if (std::string work = env_text("WORK_BRANCH"); !system::trim(work).empty())
    entry.work_branch = work;
  else
    entry.work_branch = git::default_work_branch();

  fs::path hub = hub::hub_dir_for_project(fs::path(project_folder(given)), system::data_dir());
  // The entry is moved into the call, so it must not be read afterwards. Success prints nothing
  // and shows only in the status.
  auto recorded = mission::record_shipped_pr(hub, std::move(entry));
  if (!recorded) {
    system::log_line("pr-ship", fmt::format("record failed: {}", recorded.error()));
    call.io.err << fmt::format("pr-ship record failed: {}\n", recorded.error()) << std::flush;
    return 1;
  }
  return 0;
}

}  // namespace bm::mcp
