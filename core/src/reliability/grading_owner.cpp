/*
 * Ties threads to a shared owner that collects process ids, so one call can kill them all. A Scope
 * sets the calling thread's owner and puts the previous one back when it ends, so scopes nest.
 */
#include "reliability/grading_owner.h"

#include <fmt/format.h>
#include <signal.h>

#include "system/log.h"

namespace bm::reliability {

namespace {
thread_local std::shared_ptr<GradingOwner> t_owner;
}

GradingOwner::Scope::Scope(std::shared_ptr<GradingOwner> owner) : m_previous(std::move(t_owner)) {
  t_owner = std::move(owner);
}

GradingOwner::Scope::~Scope() { t_owner = std::move(m_previous); }

std::shared_ptr<GradingOwner> current_grading_owner() { return t_owner; }

bool GradingOwner::cut() const {
  std::lock_guard lock(m_mutex);
  return m_cut;
}

std::set<pid_t> GradingOwner::pids() const {
  std::lock_guard lock(m_mutex);
  return m_pids;
}

// The flag is set and the ids copied under one lock, so a concurrent add_pid either lands in the
// copy or is refused. The signals go out after the lock is released.
void GradingOwner::cut_as_hung() {
  std::set<pid_t> pids;
  {
    std::lock_guard lock(m_mutex);
    m_cut = true;
    pids = m_pids;
  }
  // Checks lead their own process groups: the whole group goes.
  for (pid_t pid : pids)
    if (pid > 1 && ::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

bool GradingOwner::add_pid(pid_t pid) {
  std::lock_guard lock(m_mutex);
  if (m_cut) return false;
  m_pids.insert(pid);
  return true;
}

void GradingOwner::remove_pid(pid_t pid) {
  std::lock_guard lock(m_mutex);
  m_pids.erase(pid);
}

bool grading_cut_as_hung() { return t_owner && t_owner->cut(); }

GradingPidRegistration register_grading_pid(pid_t pid) {
  if (!t_owner) return {};
  if (!t_owner->add_pid(pid)) {
    system::log_line("mission", fmt::format("owner already cut; terminating late-registered pid {}", pid));
    // The registration came after the cut took its copy, so this is the pid's only kill; the pid
    // alone is signalled when no such group exists.
    if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
  }
  return {t_owner, pid};
}

void unregister_grading_pid(const GradingPidRegistration& registration) {
  if (registration.owner) registration.owner->remove_pid(registration.pid);
}

}  // namespace bm::reliability
