/*
 * Makes a mission record from a goal, with an issue linked to it if one is given. It settles the
 * branch the mission merges into, claims a number by creating the numbered file, writes that
 * number into the issue and saves the record again. A follow-up mission may end by adopting the
 * counterexample commit its issue names. The branch comes first so that a refused one leaves no
 * mission file behind, and the issue comes after the number because it stores it.
 */
#include "mission/launch/create_mission.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <optional>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "git/output.h"
#include "git/protected.h"
#include "git/ref_keys.h"
#include "git/runner.h"
#include "hub/hub_folders.h"
#include "hub/hub_paths.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/adversary/counterexample.h"
#include "mission/worktrees/work_branch_make.h"
#include "system/atomic_file.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;

// Empty both for a detached HEAD and outside a repository, since symbolic-ref fails in either
// case. A branch without commits still gives its name.
std::string current_branch(const fs::path& folder) {
  git::GitOutput out = git::run_git({"symbolic-ref", "--quiet", "--short", "HEAD"}, folder);
  if (!out.ok) return {};
  return git::first_line(out);
}


std::string hub_name(const Hub& hub) { return system::utf8_lossy(hub.hub_folder.filename().native()); }

}  // namespace

// Counts the bytes that do not continue a character, those not of the form 10xxxxxx: "é" is C3 A9
// and counts once. This is the number of code points in valid UTF-8.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Steps over one lead byte and its continuation bytes at a time, so a cut never splits a
// character: two characters of "aéb" are 3 bytes. A text with fewer characters gives its whole
// size.
std::size_t utf8_prefix_bytes(std::string_view text, std::size_t chars) {
  std::size_t i = 0, seen = 0;
  while (i < text.size() && seen < chars) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++seen;
  }
  return i;
}

// The result points into the given text and must not outlive it. A carriage return is dropped only
// in front of a line feed; a text without a line feed comes back whole.
std::string_view first_text_line(std::string_view text) {
  std::size_t lf = text.find('\n');
  if (lf == std::string_view::npos) return text;
  std::string_view line = text.substr(0, lf);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Sixty characters stay as they are; sixty-one are cut to sixty and the ellipsis added.
std::string mission_title_from(std::string_view text) {
  if (char_count(text) <= 60) return std::string(text);
  return std::string(text.substr(0, utf8_prefix_bytes(text, 60))) + "…";
}

[[nodiscard]] std::expected<std::int64_t, std::string> reserve_mission_number(const Hub& hub,
                                                                const std::function<std::string(std::int64_t)>& record) {
  fs::path folder = hub::missions_folder(hub.hub_folder);
  // The cause goes to the log with the file's path, while the caller gets one general sentence.
  auto fail = [&](const fs::path& file, const std::string& error) -> std::expected<std::int64_t, std::string> {
    system::log_line("hub",
                     fmt::format("could not save {} in {}: {}", system::display_path(file), hub_name(hub), error));
    return std::unexpected(std::string("Could not create the mission file."));
  };
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(folder, ec.message());
  std::int64_t highest = 0;
  for (const auto& [number, path] : hub::numbered_json_files(folder)) highest = std::max(highest, number);
  // Creating the file is what claims the number: if someone else took it meanwhile, the next one
  // is tried, and any other error ends the search. With 1 and 3 present it tries 4, then 5; the
  // gap at 2 is not filled. The record is made anew for each candidate, so its content fits its
  // file name.
  for (std::int64_t candidate = highest + 1;; ++candidate) {
    fs::path file = folder / fmt::format("{}.json", candidate);
    auto made = system::create_file_atomic(file, record(candidate));
    if (made) return candidate;
    if (!system::is_already_there(made.error())) return fail(file, made.error().text());
  }
}

[[nodiscard]] std::expected<std::string, std::string> ensure_work_branch(const Hub& hub, const std::string& work_branch,
                                                           const std::string& note) {
  if (!git::local_branch_exists(hub.project_folder, work_branch) &&
      !make_work_branch_with_missions(hub.hub_folder, work_branch, hub.project_folder))
    return std::unexpected(fmt::format("The work branch '{}' could not be made in {}.", work_branch,
                                       system::display_path(hub.project_folder)));
  // Logged only once the branch is known to exist; an empty note marks a case not worth a line.
  if (!note.empty()) system::log_line("protected-branch", note);
  return work_branch;
}

// No target file means the work branch, while an empty one or "-" follows the checked-out branch.
// A named target is used if it exists, otherwise the checked-out branch. Wherever the choice would
// fall on a main branch, the work branch takes its place: on feature-x with target dev missing the
// answer is feature-x, on main it is the work branch.
[[nodiscard]] std::expected<std::string, std::string> mission_base_branch(const Hub& hub) {
  std::string current = current_branch(hub.project_folder);
  if (current.empty())
    return std::unexpected(std::string("The project folder is not on a branch of a git repository."));
  std::string work = git::project_work_branch(hub.project_folder);
  std::string project = system::display_path(hub.project_folder);
  auto bytes = system::posix::read_file(hub.hub_folder / hub::kTargetFile);
  if (!bytes) return ensure_work_branch(hub, work, "");
  std::string target(system::trim(*bytes));
  if (target.empty() || target == "-") {
    if (git::is_main_branch(current))
      return ensure_work_branch(
          hub, work,
          fmt::format("missions of {} take '{}', not the protected checked-out '{}'", project, work, current));
    return current;
  }
  if (git::is_main_branch(target))
    return ensure_work_branch(
        hub, work, fmt::format("missions of {} take '{}', not the protected target '{}'", project, work, target));
  // Must come before the existence check: a work branch not made yet is created here instead of
  // being treated as a missing target.
  if (target == work) return ensure_work_branch(hub, work, "");
  if (git::local_branch_exists(hub.project_folder, target)) return target;
  if (git::is_main_branch(current))
    return ensure_work_branch(
        hub, work,
        fmt::format("missions of {} take '{}', not the protected checked-out '{}' (target '{}' missing)", project, work,
                    current, target));
  return current;
}

[[nodiscard]] std::expected<hub::Mission, std::string> create_mission(const Hub& hub, std::string_view goal_in,
                                                   const std::optional<hub::Issue>& issue) {
  std::string goal(system::trim(goal_in));
  if (goal.empty()) return std::unexpected(std::string("A mission needs a goal."));
  std::optional<std::string> base_branch;
  // Without a checked-out branch the mission is made with no base branch; asking
  // mission_base_branch would refuse it instead.
  if (!current_branch(hub.project_folder).empty()) {
    auto base = mission_base_branch(hub);
    if (!base) return std::unexpected(base.error());
    base_branch = std::move(*base);
  }
  hub::Mission m;
  // The goal is trimmed by now, so its first line is not blank.
  m.title = mission_title_from(issue ? std::string_view(issue->title) : first_text_line(goal));
  m.goal = goal;
  m.status = "planning";
  m.base_directory = system::strip_verbatim_prefix(hub.project_folder).string();
  m.base_branch = base_branch;
  m.created = hub::mission_time_now();
  m.updated = m.created;
  // appless_start launches only a mission that is still queued.
  m.queued = true;
  // The id is set before encoding, so each attempted file already holds its own number.
  auto number = reserve_mission_number(hub, [&](std::int64_t n) {
    m.id = n;
    return hub::encode_mission(m);
  });
  if (!number) return std::unexpected(number.error());
  m.id = *number;
  if (issue) {
    hub::Issue linked = *issue;
    linked.mission = m.id;
    if (auto written = hub::write_issue(hub.hub_folder, linked); !written) return std::unexpected(written.error());
    if (auto follows = json_int64(issue->extra.find("followUpOf"))) m.extra.set("followUpOf", *follows);
  }
  auto saved = hub::save_mission(hub.hub_folder, std::move(m));
  if (!saved) return std::unexpected(saved.error());
  system::log_line("mission", fmt::format("{} created (goal {} chars), merges into '{}'", saved->id, char_count(goal),
                                          base_branch.value_or("none")));
  // The entry is copied only from an issue, so past this line issue has a value and can be read.
  if (!saved->extra.contains("followUpOf")) return saved;
  const Json* commit = issue->extra.find("counterexampleCommit");
  if (!commit || !commit->is_string() || system::trim(commit->get_ref<const std::string&>()).empty()) return saved;
  // The mission already stands, so a followed mission that cannot be read only means there is
  // nothing to adopt.
  auto followed = hub::read_mission_file(hub.hub_folder, saved->extra.find("followUpOf")->get<std::int64_t>());
  if (!followed) return saved;
  return adopt_counterexample(hub, *followed, saved->id, commit->get<std::string>());
}

}  // namespace bm::mission
