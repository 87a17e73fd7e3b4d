#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bm::git::testing {

// A child of this test process running argv in cwd, in a process group of its own;
// constructed once the program is running. The group is killed when the object goes.
class Spawned {
 public:
  enum class Term { default_action, ignored };
  Spawned(const std::filesystem::path& cwd, const std::vector<std::string>& argv, Term term = Term::default_action);
  ~Spawned();
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;
  pid_t pid() const { return m_pid; }
  // The signal that ended it, waiting up to two seconds; nothing when it still runs or
  // exited by itself.
  std::optional<int> end_signal();

 private:
  pid_t m_pid = -1;
  std::optional<int> m_status;
};

// A process reparented to init (its starter has exited), running argv in cwd in a
// process group of its own; the group is killed when the object goes.
class Orphan {
 public:
  Orphan(const std::filesystem::path& cwd, const std::vector<std::string>& argv);
  ~Orphan();
  Orphan(const Orphan&) = delete;
  Orphan& operator=(const Orphan&) = delete;
  pid_t pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
};

// Whether the process still exists as something other than a zombie.
bool process_running(pid_t pid);

}  // namespace bm::git::testing
