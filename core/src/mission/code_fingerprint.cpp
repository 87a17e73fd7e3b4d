/*
 * Derives identifiers for the code a worktree holds. `fingerprint_mission_code` has git write the
 * whole worktree as a tree through a temporary index, and `pass_key_of` hashes such a fingerprint
 * together with a check's text. `worktree_state_digest` writes no tree and instead hashes git's
 * status, its diff and the file times of untracked files. The two kinds of result are not
 * comparable with each other.
 */
#include "mission/code_fingerprint.h"

#include <fmt/format.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "git/command.h"
#include "git/output.h"
#include "git/runner.h"
#include "merge/check_pass_key.h"
#include "reliability/process.h"
#include "system/atomic_file.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::mission {

namespace fs = std::filesystem;

namespace {

bool regular_file_at(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// A submodule with edited tracked files or untracked files makes the tree lie about
// what the checks see; a submodule that only moved to another commit does not.
bool submodule_holds_work(const fs::path& worktree) {
  // In this format the third field describes a submodule: `S.M.` has modified content and gives
  // true, while `SC..` only has another commit and gives false. If git fails, work is assumed, so
  // no fingerprint is made on a guess.
  auto status = git::run_git({"status", "--porcelain=v2", "--untracked-files=no", "--ignore-submodules=none"}, worktree);
  if (!status.ok) return true;
  std::istringstream lines(status.stdout_text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string first, second, third;
    if (!(fields >> first >> second >> third)) continue;
    if (third.starts_with('S') && third.size() >= 4 && (third[2] == 'M' || third[3] == 'U')) return true;
  }
  return false;
}

// Tries the git folder first and the program's own data folder second, for a git folder that takes
// no new file.
std::optional<system::TempFile> temp_index(const fs::path& git_dir) {
  if (auto file = system::create_temp_file(git_dir, "bm-check-index", ".idx")) return std::move(*file);
  fs::path tmp = system::data_dir() / "tmp";
  std::error_code error;
  fs::create_directories(tmp, error);
  if (auto file = system::create_temp_file(tmp, "bm-check-index", ".idx")) return std::move(*file);
  return std::nullopt;
}

// Copies through an open descriptor. `write` may take only part of a buffer or be interrupted by a
// signal, so it repeats until the whole block is out.
bool copy_into(const fs::path& from, int fd) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  char buffer[65536];
  while (in) {
    in.read(buffer, sizeof buffer);
    // The last read usually comes up short and sets the end-of-file state, yet its bytes still
    // count and must be written.
    std::streamsize got = in.gcount();
    std::streamsize written = 0;
    while (written < got) {
      ssize_t n = ::write(fd, buffer + written, static_cast<std::size_t>(got - written));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      written += n;
    }
  }
  return !in.bad();
}

std::string first12(std::string_view text) { return std::string(text.substr(0, 12)); }

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return merge::hex_lower({reinterpret_cast<const char*>(digest), sizeof digest});
}

// Runs git with `GIT_INDEX_FILE` pointing at the given index, so staging leaves the worktree's
// real index alone. An empty string is a success; only a missing value means failure.
std::optional<std::string> git_with_temp_index(const fs::path& worktree, const std::vector<std::string>& args,
                                               const fs::path& index) {
  reliability::ChildCommand command = git::git_command(args, worktree);
  // The variable is taken off the removal list so that the two environment lists do not contradict
  // each other.
  std::erase(command.env_remove, std::string("GIT_INDEX_FILE"));
  command.env_set.emplace_back("GIT_INDEX_FILE", index.string());
  command.stdin_mode = reliability::ChildCommand::Stdin::null;
  auto outcome = reliability::wait_with_timeout(command, git::git_time_limit(), false);
  if (!outcome || !outcome->success) return std::nullopt;
  return outcome->stdout_bytes;
}

std::optional<std::string> fingerprint_mission_code(const fs::path& worktree, const std::optional<std::string>& base) {
  auto started = std::chrono::steady_clock::now();
  std::string git_dir = git::first_line(git::run_git({"rev-parse", "--absolute-git-dir"}, worktree));
  if (git_dir.empty()) return std::nullopt;

  // The extra status run is spent only on worktrees that have a `.gitmodules` file.
  if (regular_file_at(worktree / ".gitmodules") && submodule_holds_work(worktree)) {
    system::log_line("mission",
                     fmt::format("code of {} not fingerprinted: a submodule holds uncommitted work; its checks all run",
                                 system::display_path(worktree)));
    return std::nullopt;
  }

  auto index = temp_index(git_dir);
  if (!index) return std::nullopt;
  std::error_code error;
  fs::path own_index = fs::path(git_dir) / "index";
  // Starting from a copy of the real index lets git reuse its recorded file times and sizes and
  // skip hashing unchanged files.
  if (regular_file_at(own_index)) {
    bool copied = copy_into(own_index, index->fd.get());
    index->fd.reset();
    if (!copied) {
      fs::remove(index->path, error);
      return std::nullopt;
    }
  } else {
    // Git starts a fresh index at a path where no file is.
    index->fd.reset();
    fs::remove(index->path, error);
  }
  std::optional<std::string> tree;
  // `add -A` stages edits, deletions and new files, leaving out untracked files that git ignores;
  // `write-tree` then names exactly that content. It depends on the first step, so it runs only if
  // that one succeeded.
  if (git_with_temp_index(worktree, {"add", "-A", "--", "."}, index->path))
    tree = git_with_temp_index(worktree, {"write-tree"}, index->path);
  // The temporary index is removed before the result is examined, so the failure returns below
  // leave no file behind.
  fs::remove(index->path, error);
  if (!tree) return std::nullopt;
  std::string tree_id(system::trim(*tree));
  if (tree_id.empty()) return std::nullopt;

  std::string base_text = base.value_or("");
  std::string base_commit;
  // `^{commit}` follows a tag to its commit. A base that does not resolve leaves this part empty
  // and does not fail the fingerprint.
  if (!base_text.empty())
    base_commit = git::first_line(git::run_git({"rev-parse", "-q", "--verify", base_text + "^{commit}"}, worktree));

  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  system::log_line("mission", fmt::format("code of {} read as tree {} (base {}) in {:.2f}s", system::display_path(worktree),
                                          first12(tree_id), base_commit.empty() ? "-" : first12(base_commit), seconds));
  return fmt::format("{} {} {}", tree_id, base_text, base_commit);
}

// Gives the first word: "ab12 main 9f00" becomes "ab12". A text without blanks is returned whole.
std::string fingerprint_tree(std::string_view fingerprint) {
  fingerprint = system::trim(fingerprint);
  return std::string(fingerprint.substr(0, fingerprint.find_first_of(" \t\n")));
}

// The whole fingerprint goes in, so a moved base commit changes the key even when the tree is the
// same. Blanks around the check do not matter.
std::string pass_key_of(std::string_view fingerprint, std::string_view check) {
  std::string text(fingerprint);
  text += '\n';
  text += system::trim(check);
  return sha256_hex(text);
}

std::optional<std::string> worktree_state_digest(const fs::path& worktree) {
  auto head = git::run_git({"rev-parse", "HEAD"}, worktree);
  std::string head_id = git::first_line(head);
  if (!head.ok || head_id.empty()) return std::nullopt;
  auto status = git::run_git({"status", "--porcelain", "--untracked-files=all"}, worktree);
  if (!status.ok) return std::nullopt;
  // A clean worktree is fully described by its commit, so the plain id is returned instead of a
  // hash.
  if (status.stdout_text.empty()) return head_id;

  std::string material = head_id;
  // Zero bytes keep the parts apart, so text cannot shift from one part to the next and give the
  // same material.
  material += '\0';
  material += status.stdout_text;
  material += '\0';
  auto diff = git::run_git({"diff", "HEAD"}, worktree);
  if (diff.ok) material += diff.stdout_text;
  material += '\0';
  std::istringstream lines(status.stdout_text);
  std::string line;
  while (std::getline(lines, line)) {
    // `git diff HEAD` does not show untracked files, so their size and modification time stand in
    // for their content. A 5-byte `notes.txt` changed at second 2 adds "notes.txt:5:2000000000".
    if (!line.starts_with("?? ")) continue;
    std::string_view rel = system::trim(std::string_view(line).substr(3));
    while (!rel.empty() && rel.front() == '"') rel.remove_prefix(1);
    while (!rel.empty() && rel.back() == '"') rel.remove_suffix(1);
    struct stat info {};
    // `lstat` describes a symbolic link itself, not its target. A file that cannot be examined
    // adds no line here, though its name is already in the status text.
    if (::lstat((worktree / std::string(rel)).c_str(), &info) != 0) continue;
    long long nanos = static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000LL + info.st_mtim.tv_nsec;
    if (nanos < 0) nanos = 0;
    material += fmt::format("{}:{}:{}\n", rel, static_cast<long long>(info.st_size), nanos);
  }
  return sha256_hex(material);
}

}  // namespace bm::mission
