/*
 * Turns the code in a worktree into ids that check results can be kept under and compared by.
 * fingerprint_mission_code stages everything into a throwaway index, writes that as a tree and
 * joins its id with the base; fingerprint_tree and pass_key_of work on the resulting text. The
 * state digest goes another way, hashing HEAD, status, diff and untracked file stamps without
 * writing a tree.
 */
#include "mission/worktrees/code_fingerprint.h"

#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <sstream>

#include "git/command.h"
#include "git/output.h"
#include "git/runner.h"
#include "reliability/process.h"
#include "system/atomic_file.h"
#include "system/hash.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;

// A submodule with modified tracked content or untracked files makes the tree id lie.
bool submodule_holds_work(const fs::path& worktree) {
  std::error_code ec;
  if (!fs::is_regular_file(worktree / ".gitmodules", ec)) return false;
  git::GitOutput status = git::run_git(
      {"status", "--porcelain=v2", "--untracked-files=no", "--ignore-submodules=none"}, worktree);
  // A failed status counts as holding work: no fingerprint is better than one that misses changes.
  if (!status.ok) return true;
  for (const auto& line : git::nonempty_trimmed_lines(status.stdout_text)) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    // Porcelain v2 puts the submodule state in the third field. `1 .M S.M. 160000 ...` splits into
    // `1`, `.M` and `S.M.`, whose M means modified content, so the answer is true; `SC..` is just
    // a moved commit, which the tree id does record.
    while (fields.size() < 3 && start <= line.size()) {
      std::size_t end = line.find(' ', start);
      if (end == std::string::npos) end = line.size();
      fields.push_back(std::string_view(line).substr(start, end - start));
      start = end + 1;
    }
    if (fields.size() < 3) continue;
    std::string_view sub = fields[2];
    if (sub.starts_with('S') && ((sub.size() > 2 && sub[2] == 'M') || (sub.size() > 3 && sub[3] == 'U'))) return true;
  }
  return false;
}

// Falls back to the data folder when the git folder takes no new file. The caller closes and
// deletes the file.
std::optional<system::TempFile> temp_index(const fs::path& git_dir) {
  if (auto made = system::create_temp_file(git_dir, "bm-check-index", ".idx")) return std::move(*made);
  fs::path tmp = system::data_dir() / "tmp";
  std::error_code ec;
  fs::create_directories(tmp, ec);
  if (auto made = system::create_temp_file(tmp, "bm-check-index", ".idx")) return std::move(*made);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> git_with_temp_index(const fs::path& worktree, const git::Args& args,
                                               const fs::path& index) {
  reliability::ChildCommand command = git::git_command(args, worktree);
  // Taken off the removal list first, so the removal can't cancel the value set next.
  std::erase(command.env_remove, "GIT_INDEX_FILE");
  command.env_set.emplace_back("GIT_INDEX_FILE", index.string());
  auto outcome = reliability::wait_with_timeout(command, git::git_time_limit(), false);
  if (!outcome || !outcome->success) return std::nullopt;
  return outcome->stdout_bytes;
}

std::optional<std::string> fingerprint_mission_code(const fs::path& worktree, const std::optional<std::string>& base) {
  auto start = std::chrono::steady_clock::now();
  fs::path git_dir = git::first_line(git::run_git({"rev-parse", "--absolute-git-dir"}, worktree));
  if (git_dir.empty()) return std::nullopt;
  if (submodule_holds_work(worktree)) {
    system::log_line("mission", fmt::format("code of {} not fingerprinted: a submodule holds uncommitted work; its "
                                            "checks all run",
                                            worktree.string()));
    return std::nullopt;
  }

  auto temp = temp_index(git_dir);
  if (!temp) return std::nullopt;
  fs::path index_path = temp->path;
  std::error_code ec;
  // A copy of the real index keeps its cached file stamps, so `add` needn't rehash unchanged
  // files, and keeps tracked files that an ignore rule would leave out.
  if (fs::is_regular_file(git_dir / "index", ec)) {
    auto bytes = system::posix::read_file(git_dir / "index");
    if (!bytes || !system::posix::write_all(temp->fd.get(), *bytes)) {
      temp->fd.reset();
      fs::remove(index_path, ec);
      return std::nullopt;
    }
    temp->fd.reset();
  } else {
    // Without an index of its own git starts a fresh one at that path.
    temp->fd.reset();
    fs::remove(index_path, ec);
  }
  // Stages edits, deletions and untracked files that aren't ignored; the blobs do go into the
  // repository's object store.
  auto added = git_with_temp_index(worktree, {"add", "-A", "--", "."}, index_path);
  std::optional<std::string> written;
  if (added) written = git_with_temp_index(worktree, {"write-tree"}, index_path);
  fs::remove(index_path, ec);
  std::string tree = written ? git::trim_text(*written) : std::string();
  if (tree.empty()) return std::nullopt;

  std::string base_text = base.value_or("");
  std::string base_commit;
  // With `-q --verify` a base that doesn't resolve prints nothing; the commit part then stays
  // empty and the fingerprint is still returned.
  if (!base_text.empty())
    base_commit = git::first_line(git::run_git({"rev-parse", "-q", "--verify", base_text + "^{commit}"}, worktree));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  system::log_line("mission", fmt::format("code of {} read as tree {} (base {}) in {:.2f}s", worktree.string(),
                                          tree.substr(0, 12), base_commit.empty() ? "-" : base_commit.substr(0, 12),
                                          seconds));
  // A base branch that moves changes the last word, and so the pass key, even when the tree stays
  // the same.
  return fmt::format("{} {} {}", tree, base_text, base_commit);
}

// `ab12 main 9f30` gives `ab12`; text with no blank comes back whole.
std::string fingerprint_tree(std::string_view fingerprint) {
  fingerprint = system::trim(fingerprint);
  return std::string(fingerprint.substr(0, fingerprint.find_first_of(" \t\n")));
}

std::string pass_key_of(std::string_view fingerprint, std::string_view check) {
  std::string text(fingerprint);
  text += '\n';
  text += system::trim(check);
  return system::sha256_hex(text);
}

std::optional<std::string> worktree_state_digest(const fs::path& worktree) {
  auto head = git::run_git({"rev-parse", "HEAD"}, worktree);
  std::string head_id = git::first_line(head);
  if (!head.ok || head_id.empty()) return std::nullopt;
  auto status = git::run_git({"status", "--porcelain", "--untracked-files=all"}, worktree);
  if (!status.ok) return std::nullopt;
  if (status.stdout_text.empty()) return head_id;

  std::string material = head_id;
  material += '\0';
  material += status.stdout_text;
  material += '\0';
  // Status names changed tracked files but not their content, so a second edit of the same file
  // shows through the diff.
  auto diff = git::run_git({"diff", "HEAD"}, worktree);
  if (diff.ok) material += diff.stdout_text;
  material += '\0';
  std::istringstream lines(status.stdout_text);
  std::string line;
  while (std::getline(lines, line)) {
    // Neither status nor diff shows an untracked file's content, so path, size and modification
    // time stand in: a 120-byte `notes.txt` stamped at 5 s adds `notes.txt:120:5000000000`.
    if (!line.starts_with("?? ")) continue;
    std::string_view rel = system::trim(std::string_view(line).substr(3));
    while (!rel.empty() && rel.front() == '"') rel.remove_prefix(1);
    while (!rel.empty() && rel.back() == '"') rel.remove_suffix(1);
    struct stat info {};
    if (::lstat((worktree / std::string(rel)).c_str(), &info) != 0) continue;
    long long nanos = static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000LL + info.st_mtim.tv_nsec;
    if (nanos < 0) nanos = 0;
    material += fmt::format("{}:{}:{}\n", rel, static_cast<long long>(info.st_size), nanos);
  }
  return system::sha256_hex(material);
}

}  // namespace bm::mission
