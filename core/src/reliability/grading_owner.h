// A grading of one mission owns the processes its threads start, so that cutting the
// grading as hung can stop them all.
#pragma once
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <set>

namespace bm::reliability {

class GradingOwner {
 public:
  // Makes the owner current on the calling thread for the scope's life.
  class Scope {
   public:
    explicit Scope(std::shared_ptr<GradingOwner> owner);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    std::shared_ptr<GradingOwner> m_previous;
  };

  bool cut() const;
  // The processes registered now.
  std::set<pid_t> pids() const;
  // Marks the grading cut and ends every process registered under it.
  void cut_as_hung();
  // False, keeping nothing, once the grading was cut.
  bool add_pid(pid_t pid);
  void remove_pid(pid_t pid);

 private:
  mutable std::mutex m_mutex;
  bool m_cut = false;        // guarded by m_mutex
  std::set<pid_t> m_pids;    // guarded by m_mutex
};

struct GradingPidRegistration {
  std::shared_ptr<GradingOwner> owner;  // empty when the thread had no owner
  pid_t pid = 0;
};

// The grading owner of the calling thread, empty when it works for none; threads a
// grading starts take it over with a Scope.
std::shared_ptr<GradingOwner> current_grading_owner();
// True when the calling thread works for a grading that was cut as hung.
bool grading_cut_as_hung();
// Records the process under the thread's grading owner; a process registered after the
// cut is ended at once.
GradingPidRegistration register_grading_pid(pid_t pid);
void unregister_grading_pid(const GradingPidRegistration& registration);

}  // namespace bm::reliability
