/*
 * Provides the git tests with real repositories, direct git runs and a helper process that holds a
 * file open. Repo and SuperWithSub work through git_ok, which starts git by absolute path, so a
 * RecordingGit in front on PATH notes only runs that look git up by name. PATH belongs to the
 * whole process and each RecordingGit restores the value it found, so overlapping ones must go in
 * reverse order.
 */
#include "support/app_log.h"
#include "support/files.h"
#include "git_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "reliability/process.h"
#include "system/log.h"

namespace bm::git::testing {
namespace fs = std::filesystem;

namespace {

// HOME must be set, and it is read only on the first git run of the process.
void ensure_identity() {
  static bool done = false;
  if (done) return;
  done = true;
  // The test HOME is fresh: give git an identity and a default branch there.
  write_file(fs::path(std::getenv("HOME")) / ".gitconfig",
             "[user]\n\tname = Test User\n\temail = test@example.invalid\n"
             "[init]\n\tdefaultBranch = main\n[commit]\n\tgpgsign = false\n");
}

}  // namespace

std::pair<bool, std::string> git_try(const fs::path& dir, const std::vector<std::string>& args) {
  ensure_identity();
  reliability::ChildCommand command;
  command.program = "/usr/bin/git";
  command.args = args;
  command.cwd = dir;
  // Inherited values, which git sets for its hooks for example, would override the repository
  // found from dir.
  command.env_remove = {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE"};
  auto outcome = reliability::run_to_end(command);
  // The caller sees a git that couldn't start as a failed run, with the reason as its output.
  if (!outcome) return {false, outcome.error()};
  return {outcome->success, outcome->stdout_bytes + outcome->stderr_bytes};
}

std::string git_ok(const fs::path& dir, const std::vector<std::string>& args) {
  ensure_identity();
  reliability::ChildCommand command;
  command.program = "/usr/bin/git";
  command.args = args;
  command.cwd = dir;
  auto outcome = reliability::run_to_end(command);
  std::string joined;
  for (const auto& arg : args) joined += arg + " ";
  if (!outcome) {
    ADD_FAILURE() << "git " << joined << "could not start: " << outcome.error();
    return {};
  }
  // ADD_FAILURE marks the test as failed but doesn't stop it, so the caller goes on with whatever
  // stdout there was.
  if (!outcome->success) ADD_FAILURE() << "git " << joined << "failed: " << outcome->stderr_bytes;
  return outcome->stdout_bytes;
}

void write_file(const fs::path& path, std::string_view text) { bm::testing::write_file(path, text); }

std::string read_file(const fs::path& path) { return bm::testing::read_text(path); }

std::string log_text() { return bm::testing::app_log_text(); }

// The repository sits one level below the temporary folder, which leaves room beside it for
// worktrees and clones. m_root must stay declared before m_path, whose value is built from it.
Repo::Repo(std::string_view name) : m_root("bm-git"), m_path(m_root.path() / name) {
  fs::create_directories(m_path);
  git({"init", "-q", "-b", "main"});
  write("README", "hello\n");
  commit_all("first");
}

std::string Repo::commit_all(std::string_view message) const {
  git({"add", "-A"});
  git({"commit", "-q", "-m", std::string(message)});
  return head();
}

std::string Repo::head() const {
  std::string id = git({"rev-parse", "HEAD"});
  while (!id.empty() && id.back() == '\n') id.pop_back();
  return id;
}

SuperWithSub::SuperWithSub() {
  // Read before the second commit moves HEAD.
  older = sub.head();
  sub.write("more.txt", "more\n");
  newer = sub.commit_all("newer");
  // This setting stays in the superproject for later updates. The add below also needs -c, because
  // the clone it starts doesn't read the superproject's config but does inherit -c settings.
  super.git({"config", "protocol.file.allow", "always"});
  super.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.path().string(), "sub"});
  super.commit_all("sub at newer");
}

RecordingGit::RecordingGit(const char* seconds) : m_dir("bm-git-wrap"), m_old_path(std::getenv("PATH")) {
  // "$*" puts a run's arguments on one line, so lines count runs as long as no argument holds a
  // newline. The line is written before the sleep, so a run is counted while it is still under
  // way.
  write_file(m_dir / "git", "#!/bin/sh\necho \"$*\" >> \"" + (m_dir / "runs").string() + "\"\nsleep " + seconds +
                                "\nexec /usr/bin/git \"$@\"\n");
  ::chmod((m_dir / "git").c_str(), 0755);
  ::setenv("PATH", (m_dir.path().string() + ":" + m_old_path).c_str(), 1);
}

RecordingGit::~RecordingGit() { ::setenv("PATH", m_old_path.c_str(), 1); }

std::vector<std::string> RecordingGit::runs_args() const {
  std::vector<std::string> lines;
  std::istringstream in(read_file(m_dir / "runs"));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// There is no time limit, so the n runs must be under way or come from another thread.
void RecordingGit::wait_for_runs(size_t n) const {
  while (runs() < n) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The parent waits on the pipe until the child has tried to open the file, so the file is already
// held when the constructor returns.
FileHolder::FileHolder(const fs::path& path) {
  int ready[2];
  if (::pipe(ready) != 0) return;
  m_pid = ::fork();
  if (m_pid == 0) {
    ::close(ready[0]);
    ::setpgid(0, 0);
    int fd = ::open(path.c_str(), O_RDONLY);
    char byte = fd >= 0 ? 'y' : 'n';
    [[maybe_unused]] auto n = ::write(ready[1], &byte, 1);
    ::close(ready[1]);
    // The child must never return into the test code; the loop covers a pause ended by a signal
    // handler.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  // Stays 0 if the child dies before it writes. With the parent's write end closed, read then
  // meets the end of the pipe instead of waiting forever.
  char byte = 0;
  [[maybe_unused]] auto n = ::read(ready[0], &byte, 1);
  ::close(ready[0]);
  if (byte != 'y') ADD_FAILURE() << "holder could not open " << path;
}

FileHolder::~FileHolder() {
  // m_pid is -1 if the pipe or the fork failed, and kill(-1) would signal every process this user
  // may signal.
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGKILL);
  // Waiting after the kill reaps the child, so no zombie is left and the file is closed by the
  // time the destructor returns.
  int status;
  ::waitpid(m_pid, &status, 0);
}

}  // namespace bm::git::testing
