/*
 * Tracks the child processes of a unit of work and ends them group by group. A thread-local slot
 * names the current owner; register_pid puts a child into that owner's set and returns an OwnedPid
 * whose release takes it out, while cut_owner raises the flag and hands the registered pids to
 * end_process_group. Registration reads the flag under the mutex that guards the set, so a child
 * still registered is either in the cut's copy or ended by register_pid itself. The last functions
 * read /proc stat files into records.
 */
#include "reliability/process_owner.h"

#include <fmt/format.h>
#include <optional>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <thread>

#include "reliability/process.h"
#include "reliability/process_list.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::reliability {

namespace {
// A new thread starts with an empty slot: it must install the owner of the thread it works for, or
// its children go unregistered.
thread_local OwnerRef t_owner;
}  // namespace

// The owner's private parts, for the registration handle and the cut.
struct OwnerAccess {
  static std::mutex& mutex(ProcessOwner& owner) { return owner.m_mutex; }
  static std::set<std::int32_t>& pids(ProcessOwner& owner) { return owner.m_pids; }
  static std::atomic<bool>& cut(ProcessOwner& owner) { return owner.m_cut; }
};

ProcessOwner::Scope::Scope(std::shared_ptr<ProcessOwner> owner) : m_previous(install_owner(std::move(owner))) {}
// Writes to the slot of the thread it runs on, so scopes must nest and end on the thread that made
// them.
ProcessOwner::Scope::~Scope() { restore_owner(std::move(m_previous)); }

std::vector<std::int32_t> ProcessOwner::pids() const {
  std::lock_guard lock(m_mutex);
  return {m_pids.begin(), m_pids.end()};
}

OwnedPid::OwnedPid(OwnedPid&& other) noexcept
    : m_owner(std::move(other.m_owner)), m_pid(std::exchange(other.m_pid, 0)) {}

// The pid held so far leaves its owner before the other's is taken over; without the self check a
// self-assignment would drop the registration.
OwnedPid& OwnedPid::operator=(OwnedPid&& other) noexcept {
  if (this != &other) {
    reset();
    m_owner = std::move(other.m_owner);
    m_pid = std::exchange(other.m_pid, 0);
  }
  return *this;
}

// A second call finds no owner and does nothing. The inner block unlocks before m_owner is let go,
// because the last reference would otherwise destroy a locked mutex.
void OwnedPid::reset() {
  if (!m_owner) return;
  {
    std::lock_guard lock(OwnerAccess::mutex(*m_owner));
    OwnerAccess::pids(*m_owner).erase(m_pid);
  }
  m_owner.reset();
  m_pid = 0;
}

OwnerRef new_owner() { return std::make_shared<ProcessOwner>(); }

OwnerRef install_owner(OwnerRef owner) { return std::exchange(t_owner, std::move(owner)); }

void restore_owner(OwnerRef previous) { t_owner = std::move(previous); }

OwnerRef current_owner() { return t_owner; }

OwnedPid register_pid(std::int32_t pid) {
  if (!t_owner) return {};
  {
    std::unique_lock lock(OwnerAccess::mutex(*t_owner));
    if (!OwnerAccess::cut(*t_owner).load()) {
      OwnerAccess::pids(*t_owner).insert(pid);
      return OwnedPid(t_owner, pid);
    }
  }
  // The lock is already released here: ending a group runs ps and sleeps, which would hold up
  // everyone else using the owner's set.
  system::log_line("process_tree", fmt::format("owner already cut; terminating late-registered pid {}", pid));
  end_process_group(pid);
  return {};
}

bool owner_is_cut() { return t_owner && t_owner->cut(); }

std::size_t cut_owner(const OwnerRef& owner) {
  if (!owner) return 0;
  // The flag goes up before the copy: a registration that misses the copy sees it.
  OwnerAccess::cut(*owner).exchange(true);
  // Works on a copy, so children can still be released meanwhile. Groups are ended one after
  // another, with a 150 ms wait in each.
  std::vector<std::int32_t> pids = owner->pids();
  std::size_t signalled = 0;
  for (std::int32_t pid : pids) signalled += end_process_group(pid);
  return signalled;
}

std::vector<std::int32_t> process_group_members(std::int32_t pgid) {
  // The listing is no part of the unit of work that asks: a cut owner would end it.
  ProcessOwner::Scope none(nullptr);
  std::vector<std::int32_t> members;
  auto listed = list_processes("", std::chrono::seconds(20)).rows;
  if (!listed) return members;
  for (const auto& row : *listed)
    if (row.group == pgid) members.push_back(row.pid);
  return members;
}

std::size_t end_process_group(std::int32_t pgid) {
  // Group 0 holds the kernel's threads, group 1 the init process's; ours is ourselves.
  if (pgid <= 1 || pgid == ::getpgrp()) return 0;
  std::vector<std::int32_t> pids = process_group_members(pgid);
  // The leader is signalled even when ps failed or no longer lists it.
  if (std::find(pids.begin(), pids.end(), pgid) == pids.end()) pids.push_back(pgid);
  const pid_t self = ::getpid();
  auto may_signal = [&](std::int32_t pid) { return pid > 1 && pid != self; };
  for (std::int32_t pid : pids)
    if (may_signal(pid)) ::kill(pid, SIGTERM);
  // sleep_for resumes after a signal for the time that is left.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // This list was read before the wait; the group kill after it also reaches members that joined
  // since.
  for (std::int32_t pid : pids)
    if (may_signal(pid)) ::kill(pid, SIGKILL);
  ::kill(-pgid, SIGKILL);
  return pids.size();
}

std::optional<ProcStat> parse_proc_stat(std::uint32_t pid, std::string_view text) {
  // The command name stands in parentheses and may hold blanks or ")" itself, so fields count from
  // the last one: "7 (a) b) S 1 7" gives S, 1 and 7.
  std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> fields;
  std::string_view rest = text.substr(close + 1);
  std::size_t at = 0;
  while (at < rest.size()) {
    while (at < rest.size() && std::isspace(static_cast<unsigned char>(rest[at]))) ++at;
    std::size_t start = at;
    while (at < rest.size() && !std::isspace(static_cast<unsigned char>(rest[at]))) ++at;
    if (at > start) fields.push_back(rest.substr(start, at - start));
  }
  if (fields.size() < 3) return std::nullopt;
  auto parent = system::parse_plus_unsigned<std::uint32_t>(fields[1]);
  auto group = system::parse_plus_unsigned<std::uint32_t>(fields[2]);
  if (!parent || !group) return std::nullopt;
  ProcStat stat;
  stat.pid = pid;
  stat.parent = *parent;
  stat.group = *group;
  stat.zombie = fields[0] == "Z";
  stat.state = fields[0].empty() ? '?' : fields[0][0];
  // The start time is field 22 of the whole line; with pid and name cut off, the state is index 0
  // and this is 22 - 3 = 19.
  if (fields.size() >= 20) stat.start_time = system::parse_plus_unsigned<std::uint64_t>(fields[19]).value_or(0);
  return stat;
}

[[nodiscard]] std::expected<std::vector<ProcStat>, std::string> scan_proc_stat() {
  std::error_code error;
  std::filesystem::directory_iterator entries("/proc", error);
  if (error) return std::unexpected(error.message());
  std::vector<ProcStat> out;
  for (const auto& entry : entries) {
    // Folder names that are no number, such as "self", are skipped.
    auto pid = system::parse_plus_unsigned<std::uint32_t>(entry.path().filename().string());
    if (!pid) continue;
    auto text = system::posix::read_file(entry.path() / "stat");
    if (!text) continue;  // gone since the listing
    if (auto stat = parse_proc_stat(*pid, *text)) out.push_back(*stat);
  }
  return out;
}

}  // namespace bm::reliability
