/*
 * Names a state of the UI code by a hash and remembers which states passed the visual grade.
 * Passes live in two places: a bounded table in memory, and a file of signed lines that outlasts
 * the process. store_visual_pass writes to both, and visual_pass_known asks the file first and the
 * table second. One mutex guards the file, but only among the threads of this process.
 */
#include "mission/checks/visual_passes.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "git/output.h"
#include "git/runner.h"
#include "hub/cached_reads.h"
#include "mission/checks/base_verdicts.h"
#include "mission/checks/check_passes.h"
#include "mission/checks/signed_markers.h"
#include "system/hash.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/recent_entries.h"
#include "system/text.h"

namespace bm::mission {

namespace fs = std::filesystem;

namespace {

// Written without a closing slash because they are used as the path in git's "commit:path" form.
constexpr std::string_view kUiRoots[] = {"desktop/src", "Sources/RIROzi/MobileWeb", "web"};

// The place is part of the identity, so a pass in one repository does not vouch for the same key
// in another.
struct Entry {
  fs::path place;
  std::string key;
};

system::RecentEntries<Entry>& table() {
  static system::RecentEntries<Entry> t(kVisualPassesInMemory);
  return t;
}

// Serialises every read and rewrite of visual-passes files in this process.
std::mutex& file_mutex() {
  static std::mutex mutex;
  return mutex;
}

fs::path pass_place(const fs::path& folder) { return visual_passes_file(folder).value_or(folder); }

// Payloads have the form "<key> <seconds>". Without a blank, find gives npos and the whole payload
// is returned.
std::string_view first_word(std::string_view payload) { return payload.substr(0, payload.find(' ')); }

// "missing", or "present:<length>:" and the bytes.
void feed_content(std::string& stream, const fs::path& file) {
  auto bytes = hub::read_file_bytes(file);
  if (!bytes) {
    stream += "missing";
    return;
  }
  // The length marks where the content ends, so bytes inside a file cannot pass for the next
  // entry. An empty file gives "present:0:" and so differs from a missing one.
  stream += fmt::format("present:{}:", bytes->size());
  stream += *bytes;
}

void feed_file(std::string& stream, const fs::path& worktree, std::string_view path) {
  stream += path;
  // Must be added as a character: as a string literal, "\0" would count as empty and separate
  // nothing.
  stream += '\0';
  feed_content(stream, worktree / path);
  stream += '\0';
}

}  // namespace

std::optional<fs::path> visual_passes_file(const fs::path& folder) { return git_common_file(folder, "visual-passes"); }

std::optional<std::string> ui_code_key(const fs::path& worktree, const std::optional<std::string>& base,
                                       const std::vector<std::string>& ui_files) {
  if (ui_files.empty()) return std::nullopt;
  // This text goes into the hash, so changing it, or the layout of what follows, makes the passes
  // kept so far unfindable.
  std::string stream("visual-grade-v1");
  stream += '\0';
  // The probe's own files are hashed too, so editing the probe calls for a new look at unchanged
  // UI code.
  for (auto probe : {kVisualGradeScript, kVisualGradeModule}) feed_file(stream, worktree, probe);
  if (base) {
    auto merge_base = git::run_git({"merge-base", "HEAD", *base}, worktree);
    std::string base_commit = git::first_line(merge_base);
    if (merge_base.ok && !base_commit.empty())
      for (auto root : kUiRoots) {
        // The tree id of a root stands for all its content at the merge base. Using it instead of
        // the commit id keeps the key the same when the merge base moves but the UI folders do not
        // change. A root missing there is left out.
        auto tree = git::run_git({"rev-parse", fmt::format("{}:{}", base_commit, root)}, worktree);
        if (!tree.ok) continue;
        stream += fmt::format("base:{}:{}", root, git::first_line(tree));
        stream += '\0';
      }
  }
  std::vector<std::string> files;
  for (const auto& file : ui_files) {
    std::string path(system::trim(file));
    std::replace(path.begin(), path.end(), '\\', '/');
    if (!path.empty()) files.push_back(std::move(path));
  }
  // Sorting and dropping duplicates makes the key depend on the set of files, not on how the
  // caller listed them.
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  for (const auto& file : files) feed_file(stream, worktree, file);
  return system::sha256_hex(stream);
}

void remember_visual_pass(const fs::path& worktree, std::string_view key) {
  Entry entry{pass_place(worktree), std::string(key)};
  auto same = [&](const Entry& held) { return held.place == entry.place && held.key == entry.key; };
  table().put(std::move(entry), same);
}

bool read_signed_visual_pass(const fs::path& worktree, std::string_view key, const mission::CheckPassKey& pass_key) {
  auto file = visual_passes_file(worktree);
  if (!file) return false;
  std::lock_guard lock(file_mutex());
  auto text = hub::read_file_bytes(*file);
  if (!text) return false;
  auto payloads = verify_signed_lines(pass_key, mission::marker_context::visual_passes, *text, *file);
  // Only the key is compared; the time after it plays no part, so a pass does not expire by age.
  return std::any_of(payloads.begin(), payloads.end(),
                     [&](const std::string& payload) { return first_word(payload) == key; });
}

bool visual_pass_known(const fs::path& worktree, std::string_view key) {
  if (auto pass_key = mission::load_check_pass_key())
    if (read_signed_visual_pass(worktree, key, *pass_key)) return true;
  // The table answers for passes that never reached the file, for want of a key or because the
  // write failed.
  fs::path place = pass_place(worktree);
  return table().newest([&](const Entry& held) { return held.place == place && held.key == key; }).has_value();
}

void store_visual_pass(const fs::path& worktree, std::string_view key, const mission::CheckPassKey& pass_key) {
  // Remembered first, so the pass holds in this process even if the file part below fails.
  remember_visual_pass(worktree, key);
  auto file = visual_passes_file(worktree);
  if (!file) return;
  // The whole file is rewritten, so two threads doing it at once could lose one another's line. As
  // the key is also the line's id, storing it again replaces its old line.
  std::lock_guard lock(file_mutex());
  if (!put_signed_line(*file, pass_key, mission::marker_context::visual_passes, key,
                       fmt::format("{} {}", key, seconds_since_2001_now()), kVisualPassLines))
    system::log_line("mission", fmt::format("could not keep a visual grade pass in {}", system::display_path(*file)));
}

// Empties the table only; signed lines on disk stay and are still found.
void clear_visual_passes_for_testing() {
  table().clear();
}

}  // namespace bm::mission
