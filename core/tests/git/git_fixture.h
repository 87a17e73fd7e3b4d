#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace bm::git::testing {

// Runs the real git (by absolute path, outside our runner) and fails the test when it
// fails; gives its stdout.
std::string git_ok(const std::filesystem::path& dir, const std::vector<std::string>& args);
// Runs the real git and gives (exit status 0, stdout + stderr).
std::pair<bool, std::string> git_try(const std::filesystem::path& dir, const std::vector<std::string>& args);

void write_file(const std::filesystem::path& path, std::string_view text);
std::string read_file(const std::filesystem::path& path);
// The app log so far.
std::string log_text();

// A fresh repository on branch main with one commit of README.
class Repo {
 public:
  explicit Repo(std::string_view name = "repo");
  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(std::string_view rel) const { return m_path / rel; }
  std::string git(const std::vector<std::string>& args) const { return git_ok(m_path, args); }
  void write(std::string_view rel, std::string_view text) const { write_file(m_path / rel, text); }
  // Stages everything and commits; gives the new commit id.
  std::string commit_all(std::string_view message) const;
  std::string head() const;

 private:
  bm::testing::TempDir m_root;
  std::filesystem::path m_path;
};

// A superproject "super" recording a submodule "sub" cloned from a local repository
// with two commits; the superproject records the newer one and allows the file
// protocol, so that updates from the local path work.
struct SuperWithSub {
  Repo sub{"subrepo"};
  std::string older;
  std::string newer;
  Repo super{"super"};
  SuperWithSub();
};

// A git in front of the real one on PATH that notes each run's arguments and takes its
// time first, so that calls can overlap and be counted.
class RecordingGit {
 public:
  explicit RecordingGit(const char* seconds = "0");
  ~RecordingGit();
  // The argument lines of the runs so far.
  std::vector<std::string> runs_args() const;
  size_t runs() const { return runs_args().size(); }
  void wait_for_runs(size_t n) const;

 private:
  bm::testing::TempDir m_dir;
  std::string m_old_path;
};

// A process of our own making (not this test process) that holds the file open until
// the object goes.
class FileHolder {
 public:
  explicit FileHolder(const std::filesystem::path& path);
  ~FileHolder();
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;
  int pid() const { return m_pid; }

 private:
  int m_pid = -1;
};

}  // namespace bm::git::testing
