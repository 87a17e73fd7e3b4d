/*
 * Sorts check commands into the gate, cargo and independent lanes, then plans the files and
 * environment variables through which the gate and cargo checks of one run meet. The lane comes
 * first from the command's words and, where a check script is named and readable, from that
 * script's own lines. The plan then drives both the environment and the run files. Those files
 * live in the data folder's tmp, and errors in making, writing or removing them are ignored. No
 * state is kept here between calls, so one plan has to be passed along for the whole run.
 */
#include "mission/checks/build_lanes.h"

#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "hub/cached_reads.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::mission {

namespace fs = std::filesystem;

namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return text.find(p) != text.npos; });
}

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The result is a view into the caller's word, which must outlive it. Quotes and semicolons go
// from both ends but stay inside the word.
std::string_view strip_ends(std::string_view word) {
  auto strip = [](char c) { return c == '"' || c == '\'' || c == ';'; };
  while (!word.empty() && strip(word.front())) word.remove_prefix(1);
  while (!word.empty() && strip(word.back())) word.remove_suffix(1);
  return word;
}

// Blanks around both texts let a match at either end count and keep longer words out:
// `--target-dir out` has the word `--target-dir`, `--target-dir=out` does not.
bool has_own_word(std::string_view command, std::string_view word) {
  std::string padded = fmt::format(" {} ", command);
  return padded.find(fmt::format(" {} ", word)) != std::string::npos;
}

// The lane that the script's own lines give, or nothing when only the class can say.
CheckLane lane_from_script(std::string_view script, const CheckScript& named) {
  // A call without an argument is matched as `-`, so a declaration can name that case.
  std::string_view argument = named.argument ? std::string_view(*named.argument) : std::string_view("-");
  bool any_applies = false;
  bool all_separate = true;
  auto lines = system::lines_of(script);
  for (const auto& line : lines) {
    if (!line.starts_with("# bm-prebuild ")) continue;
    // 14 is the length of the prefix just matched, its trailing blank included.
    std::string_view declaration = std::string_view(line).substr(14);
    std::size_t colon = declaration.find(':');
    if (colon == std::string_view::npos) continue;
    auto arguments = words_of(declaration.substr(0, colon));
    bool applies = std::any_of(arguments.begin(), arguments.end(),
                               [&](const std::string& word) { return word == argument || word == "*"; });
    if (!applies) continue;
    any_applies = true;
    // One applying declaration without its own `--target-dir` settles on the cargo lane, because
    // that build would land in the shared target folder.
    all_separate = all_separate && has_own_word(system::trim(declaration.substr(colon + 1)), "--target-dir");
  }
  // Declarations outrank the scan below. With `# bm-prebuild ui deps: cargo build --target-dir
  // out`, the argument `ui` gives independent even if a later line runs cargo.
  if (any_applies) return all_separate ? CheckLane::independent : CheckLane::cargo;
  // With no applying declaration, one line that mentions cargo or the prebuild helpers is enough;
  // comment lines don't count.
  for (const auto& line : lines) {
    std::string_view code = line;
    while (!code.empty() && (code.front() == ' ' || code.front() == '\t')) code.remove_prefix(1);
    if (code.starts_with('#')) continue;
    if (contains_any(code, {"cargo ", "prebuild_or_cargo", "prebuild-run.py", "desktop/target"}))
      return CheckLane::cargo;
  }
  return CheckLane::independent;
}

// The path comes back even when the folder could not be made; later writes there then fail without
// a message.
fs::path run_folder() {
  fs::path tmp = system::data_dir() / "tmp";
  std::error_code error;
  fs::create_directories(tmp, error);
  return tmp;
}

void remove_quietly(const fs::path& path) {
  if (path.empty()) return;
  std::error_code error;
  fs::remove(path, error);
}

}  // namespace

CheckLane check_build_class(std::string_view raw) {
  std::string command = system::to_lower_ascii(system::trim(raw));
  if (command.empty()) return CheckLane::independent;
  if (command.find("merge-check.sh") != std::string::npos) return CheckLane::gate;
  if (contains_any(command, {"--target-dir", "check-rust-lint.sh", "check-desktop.sh windows-check",
                             "check-desktop.sh ui", "check-desktop.sh deps", "check-desktop.sh bundle"}))
    return CheckLane::independent;
  if (contains_any(command, {"cargo test", "cargo build", "cargo check", "cargo run", "cargo bench", "cargo clippy",
                             "check-desktop.sh", "check-speed-", "check-pipeline-speed.sh"}))
    return CheckLane::cargo;
  return CheckLane::independent;
}

// Words are split at white space and the first match wins: `bash ./scripts/check-desktop.sh ui &&
// ls` gives the name `check-desktop.sh` and the argument `ui`. A script under another folder
// prefix does not match.
std::optional<CheckScript> find_check_script(std::string_view command) {
  auto words = words_of(command);
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string_view name = strip_ends(words[i]);
    if (name.starts_with("./scripts/"))
      name.remove_prefix(10);
    else if (name.starts_with("scripts/"))
      name.remove_prefix(8);
    if (!name.starts_with("check-") || !name.ends_with(".sh")) continue;
    CheckScript script{std::string(name), std::nullopt};
    if (i + 1 < words.size()) {
      std::string_view next = strip_ends(words[i + 1]);
      // A following `&&`, `|` or `>` belongs to the shell, so the script then counts as called
      // without an argument.
      if (!next.empty() && !next.starts_with('&') && !next.starts_with('>') && !next.starts_with('|'))
        script.argument = std::string(next);
    }
    return script;
  }
  return std::nullopt;
}

// The class is the fallback whenever no script is named or its file can't be read; a gate is final
// and its script is not opened.
CheckLane check_build_lane(std::string_view command, const fs::path& worktree) {
  CheckLane lane = check_build_class(command);
  if (lane == CheckLane::gate) return lane;
  auto script = find_check_script(command);
  if (!script) return lane;
  // These cases return before the script is read, since a cargo line in its text could turn them
  // into the cargo lane. Comparing parsed words also catches `check-desktop.sh  ui` with two
  // blanks, which the class test misses.
  if (script->name == "check-rust-lint.sh") return CheckLane::independent;
  if (script->name == "check-desktop.sh" && script->argument &&
      (*script->argument == "ui" || *script->argument == "deps" || *script->argument == "bundle" ||
       *script->argument == "windows-check"))
    return CheckLane::independent;
  auto text = hub::read_file_bytes(worktree / "scripts" / script->name);
  if (!text) return lane;
  return lane_from_script(*text, *script);
}

// Checks that name no script drop out, so the list can be shorter than the input: `cargo test` and
// `scripts/check-a.sh x` give just `check-a.sh x`.
std::vector<std::string> prebuild_check_list(const std::vector<std::string>& cargo_checks) {
  std::vector<std::string> lines;
  for (const auto& check : cargo_checks) {
    auto script = find_check_script(check);
    if (!script) continue;
    lines.push_back(script->argument ? script->name + " " + *script->argument : script->name);
  }
  return lines;
}

// The clock is read on each call, so files that belong together must share one returned tag.
std::string check_run_tag(std::int64_t mission) {
  auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return fmt::format("bm-mission-{}-{}-{}", mission, ::getpid(), nanos.count());
}

BuildCoordination plan_build_coordination(std::int64_t mission, const fs::path& worktree, bool gate_present,
                                          const std::vector<std::string>& cargo_checks) {
  BuildCoordination plan;
  plan.gate_present = gate_present;
  plan.cargo_count = cargo_checks.size();
  std::error_code error;
  // Without a gate, a shared prebuild is considered only for two or more cargo checks and when the
  // worktree has the prebuild script; a failed file test counts as no script.
  if (!gate_present && plan.cargo_count > 1 && fs::is_regular_file(worktree / "scripts" / "rust-prebuild.sh", error))
    plan.checks_list = prebuild_check_list(cargo_checks);
  // A gate needs one cargo check to share with, a list needs two lines. Three cargo checks of
  // which one names a script leave a single line, so they are merely serialized and the three
  // paths stay empty.
  plan.shared_prebuild = (gate_present && plan.cargo_count >= 1) || plan.checks_list.size() > 1;
  if (plan.shared_prebuild) {
    fs::path folder = run_folder();
    std::string tag = check_run_tag(mission);
    plan.manifest = folder / (tag + "-manifest.json");
    plan.done_marker = folder / (tag + "-prebuild.done");
    plan.checks_list_file = folder / (tag + "-checks.list");
    remove_quietly(plan.manifest);
    remove_quietly(plan.done_marker);
    system::log_line("mission", fmt::format("{} coordinating {} cargo check(s) behind shared prebuild ({}, serialized)",
                                            mission, plan.cargo_count, gate_present ? "merge-check" : "rust-prebuild"));
  } else if (plan.cargo_count > 1) {
    system::log_line("mission", fmt::format("{} serializing {} cargo check(s) in the same worktree (1 at a time)",
                                            mission, plan.cargo_count));
  }
  if (plan.cargo_count >= 1) {
    // This is set for a single cargo check too, with or without a shared prebuild, and carries a
    // tag of its own.
    plan.cargo_done = run_folder() / (check_run_tag(mission) + "-cargo.done");
    remove_quietly(*plan.cargo_done);
  }
  return plan;
}

// Independent checks get nothing, so they can't pick up the shared manifest.
std::vector<std::pair<std::string, std::string>> lane_environment(CheckLane lane, const BuildCoordination& plan) {
  std::vector<std::pair<std::string, std::string>> env;
  if (lane == CheckLane::independent) return env;
  if (plan.shared_prebuild) {
    env.emplace_back("BM_PREBUILD_MANIFEST", plan.manifest.string());
    env.emplace_back("BM_PREBUILD_DONE", plan.done_marker.string());
  }
  // The gate gets both variables even when no cargo check runs: the count is then `0` and the file
  // name empty.
  if (lane == CheckLane::gate) {
    env.emplace_back("BM_MISSION_CARGO_COUNT", std::to_string(plan.cargo_count));
    env.emplace_back("BM_MISSION_CARGO_DONE_FILE", plan.cargo_done ? plan.cargo_done->string() : std::string());
  }
  return env;
}

// An empty path means no shared prebuild, even if the plan still holds one leftover line.
void write_checks_list(const BuildCoordination& plan) {
  if (plan.checks_list_file.empty()) return;
  std::ofstream out(plan.checks_list_file, std::ios::binary | std::ios::trunc);
  for (const auto& line : plan.checks_list) out << line << '\n';
}

// The gate knows this file from BM_MISSION_CARGO_DONE_FILE, so it should be written only after the
// cargo checks have ended.
void mark_cargo_done(const BuildCoordination& plan) {
  if (!plan.cargo_done) return;
  std::ofstream out(*plan.cargo_done, std::ios::binary | std::ios::trunc);
  out << "done\n";
}

// Paths the plan left empty are skipped, so this works for every plan.
void remove_run_files(const BuildCoordination& plan) {
  remove_quietly(plan.manifest);
  remove_quietly(plan.done_marker);
  remove_quietly(plan.checks_list_file);
  if (plan.cargo_done) remove_quietly(*plan.cargo_done);
}

}  // namespace bm::mission
