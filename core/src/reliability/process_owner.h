// The owner of a unit of work's child processes (a grading round, a merge step, a
// workflow step): every child a thread starts while an owner is current there is
// registered, and cutting the owner ends every registered process group, including
// children that register after the cut.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace bm::reliability {

class ProcessOwner {
 public:
  // Makes an owner (or none) current on the calling thread for the scope's life and
  // gives the previous one back on every way out.
  class Scope {
   public:
    explicit Scope(std::shared_ptr<ProcessOwner> owner);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    std::shared_ptr<ProcessOwner> m_previous;
  };

  // Set once by a cut, never cleared.
  bool cut() const { return m_cut.load(); }
  // The pids registered now, ascending.
  std::vector<std::int32_t> pids() const;

 private:
  friend struct OwnerAccess;  // registration, release and the cut, in process_owner.cpp

  mutable std::mutex m_mutex;
  std::set<std::int32_t> m_pids;  // guarded by m_mutex
  std::atomic<bool> m_cut{false};
};

using OwnerRef = std::shared_ptr<ProcessOwner>;

// The registration of one child; dropping it takes the pid out of its owner. Empty
// when the thread had no owner, or when the owner was already cut.
class OwnedPid {
 public:
  OwnedPid() = default;
  OwnedPid(OwnerRef owner, std::int32_t pid) : m_owner(std::move(owner)), m_pid(pid) {}
  OwnedPid(OwnedPid&& other) noexcept;
  OwnedPid& operator=(OwnedPid&& other) noexcept;
  OwnedPid(const OwnedPid&) = delete;
  OwnedPid& operator=(const OwnedPid&) = delete;
  ~OwnedPid() { reset(); }

  bool empty() const { return !m_owner; }
  std::int32_t pid() const { return m_pid; }
  const OwnerRef& owner() const { return m_owner; }
  void reset();

 private:
  OwnerRef m_owner;
  std::int32_t m_pid = 0;
};

OwnerRef new_owner();
// Puts an owner (or none) in the calling thread's slot and returns what it held; give
// that back with restore_owner when the unit of work ends (ProcessOwner::Scope does both).
OwnerRef install_owner(OwnerRef owner);
void restore_owner(OwnerRef previous);
// The calling thread's owner, empty when it works for none.
OwnerRef current_owner();

// Registers a child that was just started and leads its own process group with the
// calling thread's owner. After a cut the child's group is ended at once instead.
OwnedPid register_pid(std::int32_t pid);
// True when the calling thread's owner was cut; code under it then starts nothing more.
bool owner_is_cut();
// Marks the owner cut and ends every registered process group; the number of
// processes signalled.
std::size_t cut_owner(const OwnerRef& owner);

// SIGTERM to every member of the group and its leader, 150 ms, SIGKILL to each and to
// the group; the number of pids signalled one by one. Ids of 1 or less are never
// signalled, and groups of 1 or less and the program's own group not at all (0).
std::size_t end_process_group(std::int32_t pgid);
// The pids whose process group is pgid, read with ps under a 20-second limit; empty
// when ps fails or times out.
std::vector<std::int32_t> process_group_members(std::int32_t pgid);

// One process of /proc.
struct ProcStat {
  std::uint64_t start_time = 0;  // clock ticks since boot; 0 when unknown
  std::uint32_t pid = 0;
  std::uint32_t parent = 0;
  std::uint32_t group = 0;
  bool zombie = false;
  char state = '?';  // the state letter ("R", "S", "Z", ...)
};

// One /proc/<pid>/stat text read into a record; nothing when it has too few fields.
std::optional<ProcStat> parse_proc_stat(std::uint32_t pid, std::string_view text);
// Every process of /proc in the folder's order; an error when /proc cannot be read.
[[nodiscard]] std::expected<std::vector<ProcStat>, std::string> scan_proc_stat();

}  // namespace bm::reliability
