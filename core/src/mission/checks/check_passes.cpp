/*
 * Remembers checks that passed, so a check whose pass key is already on file need not run again.
 * After a check, keep_pass_after_check decides whether its pass may be stored and hands it to
 * keep_check_pass, which puts one signed line into the repository's file; has_check_pass later
 * looks for that line. Both file functions need the same CheckPassKey and take one mutex around
 * their file access, which covers this process only.
 */
#include "mission/checks/check_passes.h"

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>

#include "git/output.h"
#include "git/runner.h"
#include "hub/cached_reads.h"
#include "mission/checks/signed_markers.h"
#include "mission/worktrees/code_fingerprint.h"
#include "system/log.h"
#include "system/paths.h"

namespace bm::mission {

namespace fs = std::filesystem;

namespace {

// Guards every lookup and every rewrite of check-passes files in this process.
std::mutex& check_pass_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string_view first_word_of(std::string_view value) { return value.substr(0, value.find(' ')); }

}  // namespace

std::int64_t seconds_since_2001_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  if (since.count() < 0) return -978307200;
  return static_cast<std::int64_t>(seconds) - 978307200;
}

std::optional<fs::path> check_passes_file(const fs::path& worktree) {
  // Git names one common folder for all worktrees of a repository, so a pass kept from one
  // worktree is found from another.
  std::string common =
      git::first_line(git::run_git({"rev-parse", "--path-format=absolute", "--git-common-dir"}, worktree));
  if (common.empty()) return std::nullopt;
  return fs::path(common) / "brindlemor" / "check-passes";
}

bool has_check_pass(const fs::path& worktree, std::string_view pass_key, const CheckPassKey& key) {
  auto file = check_passes_file(worktree);
  if (!file) return false;
  std::lock_guard lock(check_pass_mutex());
  auto text = hub::read_file_bytes(*file);
  if (!text) return false;
  // A value reads as pass key, space, seconds, so `ab12 700000000` matches the key `ab12`; a pass
  // key holding a space would never match.
  for (const auto& value : verify_signed_lines(key, marker_context::check_passes, *text, *file))
    if (first_word_of(value) == pass_key) return true;
  return false;
}

void keep_check_pass(const fs::path& worktree, std::string_view pass_key, const CheckPassKey& key) {
  auto file = check_passes_file(worktree);
  if (!file) return;
  std::lock_guard lock(check_pass_mutex());
  if (!put_signed_line(*file, key, marker_context::check_passes, pass_key,
                       fmt::format("{} {}", pass_key, seconds_since_2001_now()), kCheckPassLines))
    system::log_line("mission", fmt::format("could not keep a check pass in {}", system::display_path(*file)));
}

CheckOutcome keep_pass_after_check(const PassRunContext& run, std::size_t index, CheckOutcome outcome) {
  if (run.cancel && run.cancel->load()) {
    outcome.pass_key.reset();
    return outcome;
  }
  outcome.pass_key = index < run.pass_keys.size() ? run.pass_keys[index] : std::nullopt;
  // A failed or annotated outcome leaves here with its pass key still set; only the recording is
  // skipped.
  if (!outcome.pass_key || !outcome.passed || outcome.note || outcome.detail) return outcome;

  bool same_code = false;
  // Without a first fingerprint, or when the new one cannot be taken, the code counts as changed
  // and the pass is dropped.
  if (outcome.output.find("[bm-inputs-changed]") == std::string::npos && run.fingerprint) {
    auto now = fingerprint_mission_code(run.worktree, run.base);
    same_code = now && fingerprint_tree(*now) == fingerprint_tree(*run.fingerprint);
  }
  if (!same_code) {
    system::log_line(
        "mission",
        fmt::format("{} check of criterion {} changed the code it ran on ({}): its pass is not kept for that code",
                    run.mission, outcome.criterion, outcome.pass_key->substr(0, 12)));
    outcome.pass_key.reset();
    return outcome;
  }
  auto key = load_check_pass_key();
  // A missing signing key costs only the stored line: the outcome keeps its pass key.
  if (!key) {
    system::log_line("mission", "check pass not kept: no check pass key (the next run runs the check again)");
    return outcome;
  }
  keep_check_pass(run.worktree, *outcome.pass_key, *key);
  return outcome;
}

}  // namespace bm::mission
