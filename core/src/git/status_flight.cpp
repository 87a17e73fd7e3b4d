/*
 * Lets callers that ask for the same git status at the same time share one git process.
 * git_status_flight turns arguments and folder into a key and, under the table's lock, decides
 * whether the caller joins a slot, leads a new one or queues behind the running one. A leader runs
 * git through lead, and finish_status_flight takes the slot out of the table before publishing its
 * result to the waiters. Arguments that yield no key return nothing and start no git.
 */
#include "git/status_flight.h"

#include <fmt/format.h>

#include <map>
#include <optional>

#include "git/runner.h"
#include "system/log.h"

namespace bm::git {
namespace {

using Clock = std::chrono::steady_clock;
using SlotPtr = std::shared_ptr<FlightSlot>;

// For one key at most one status runs and one waits its turn. The queued one starts only after the
// running one has ended, so callers that share it see changes made before they asked.
struct FlightEntry {
  SlotPtr running;
  SlotPtr queued;
};

struct FlightTable {
  std::mutex mutex;
  std::map<std::string, FlightEntry> entries;  // guarded by mutex
};

FlightTable& table() {
  static FlightTable instance;
  return instance;
}

void set_result(FlightSlot& slot, GitOutput output) {
  {
    std::lock_guard lock(slot.mutex);
    // The first result stays; a later one is ignored, so waiters can't see different answers.
    if (slot.result) return;
    slot.result = std::move(output);
  }
  slot.done.notify_all();
}

// Waits for the slot's result; nothing when the deadline passes first.
std::optional<GitOutput> wait_for(FlightSlot& slot, std::optional<Clock::time_point> deadline) {
  std::unique_lock lock(slot.mutex);
  if (deadline) {
    // The predicate is checked before sleeping, so a result set before this call is not missed.
    if (!slot.done.wait_until(lock, *deadline, [&] { return slot.result.has_value(); })) return std::nullopt;
  } else {
    slot.done.wait(lock, [&] { return slot.result.has_value(); });
  }
  return *slot.result;
}

GitOutput waiting_timed_out(std::chrono::nanoseconds limit, const std::filesystem::path& dir) {
  return failed_output(fmt::format("git status timed out after {:.1f}s waiting for the status already running in {}",
                                   std::chrono::duration<double>(limit).count(), dir.string()));
}

std::string folder_text(const std::filesystem::path& dir) {
  // "/repo/" and "/repo" give the same key, while "/" alone is kept.
  std::string text = plain_path_string(dir);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

GitOutput lead(const std::string& key, const SlotPtr& slot, const Args& args, const std::filesystem::path& dir,
               std::optional<Clock::time_point> deadline) {
  std::string text = plain_path_string(dir);
  auto start = Clock::now();
  std::optional<GitOutput> output;
  try {
    if (deadline) {
      // The deadline was fixed on entry, so time spent queueing counts: a 10 s limit after a 4 s
      // wait leaves git 6 s.
      auto left = std::max(std::chrono::nanoseconds::zero(), *deadline - Clock::now());
      output = spawn_git_timed(args, dir, left);
    } else {
      output = spawn_git(args, dir);
    }
  } catch (...) {
    // The waiters must still be woken; they get "ended without a result".
    finish_status_flight(key, text, slot, start, std::nullopt);
    throw;
  }
  finish_status_flight(key, text, slot, start, output);
  return *output;
}

}  // namespace

std::optional<std::string> status_flight_key(const Args& args, const std::filesystem::path& dir) {
  std::vector<std::string> prefix;
  size_t i = 0;
  for (;;) {
    if (i >= args.size()) return std::nullopt;
    // Left out of the key, so callers with and without this option meet in the same entry. The -c
    // settings do go in, as they can change the output.
    if (args[i] == "--no-optional-locks") {
      ++i;
    } else if (args[i] == "-c") {
      if (i + 1 >= args.size()) return std::nullopt;
      prefix.push_back(args[i]);
      prefix.push_back(args[i + 1]);
      i += 2;
    } else if (args[i] == "status") {
      break;
    } else {
      return std::nullopt;
    }
  }
  std::vector<std::string> rest;
  // Both spellings ask git for the same format, so they can share a result.
  for (size_t k = i + 1; k < args.size(); ++k) rest.push_back(args[k] == "--porcelain" ? "--porcelain=v1" : args[k]);
  std::string key = folder_text(dir);
  key += '\0';
  key += join_texts(prefix, "\x01");
  key += '\0';
  key += "status";
  key += '\0';
  key += join_texts(rest, "\x01");
  return key;
}

std::optional<GitOutput> git_status_flight(const Args& args, const std::filesystem::path& dir,
                                           std::optional<std::chrono::nanoseconds> limit) {
  auto key = status_flight_key(args, dir);
  if (!key) return std::nullopt;
  std::optional<Clock::time_point> deadline;
  if (limit) deadline = Clock::now() + *limit;
  bool may_join_running = false;
  // Only callers passing this option accept a status that began before they asked; the others need
  // one that starts later.
  for (const auto& arg : args) may_join_running = may_join_running || arg == "--no-optional-locks";

  enum class Role { join, lead, queued_lead } role;
  SlotPtr slot, running;
  {
    auto& flights = table();
    std::lock_guard lock(flights.mutex);
    FlightEntry& entry = flights.entries[*key];
    if (may_join_running && entry.running) {
      role = Role::join;
      slot = entry.running;
    } else if (entry.queued) {
      role = Role::join;
      slot = entry.queued;
    } else if (entry.running) {
      role = Role::queued_lead;
      slot = std::make_shared<FlightSlot>();
      entry.queued = slot;
      running = entry.running;
    } else {
      role = Role::lead;
      slot = std::make_shared<FlightSlot>();
      entry.running = slot;
    }
  }

  if (role == Role::join) {
    ++slot->waiters;
    if (auto result = wait_for(*slot, deadline)) return result;
    // Without a limit the wait ends only with a result, so `limit` is set here.
    return waiting_timed_out(*limit, dir);
  }
  if (role == Role::queued_lead) {
    if (!wait_for(*running, deadline)) {
      {
        auto& flights = table();
        std::lock_guard lock(flights.mutex);
        auto it = flights.entries.find(*key);
        if (it != flights.entries.end() && it->second.queued == slot) it->second.queued.reset();
      }
      GitOutput timed_out = waiting_timed_out(*limit, dir);
      // Callers may have joined this queued slot, and its git will now never start; without a
      // result they would go on waiting.
      set_result(*slot, timed_out);
      return timed_out;
    }
    {
      auto& flights = table();
      std::lock_guard lock(flights.mutex);
      FlightEntry& entry = flights.entries[*key];
      // The slot stays queued until this point, so a caller arriving between the two runs joins it
      // instead of starting another git.
      if (entry.queued == slot) entry.queued.reset();
      entry.running = slot;
    }
  }
  return lead(*key, slot, args, dir, deadline);
}

void finish_status_flight(const std::string& key, const std::string& folder, const SlotPtr& slot,
                          std::chrono::steady_clock::time_point start, std::optional<GitOutput> output) {
  GitOutput result = output ? std::move(*output) : failed_output("git status ended without a result");
  {
    auto& flights = table();
    std::lock_guard lock(flights.mutex);
    auto it = flights.entries.find(key);
    if (it != flights.entries.end()) {
      if (it->second.running == slot) it->second.running.reset();
      // The entry must outlive this run while a queued leader still waits to take over.
      if (!it->second.running && !it->second.queued) flights.entries.erase(it);
    }
  }
  unsigned long long waiters = slot->waiters.load();
  // The leader isn't counted as a waiter, hence the plus one: two waiters are logged as three
  // callers.
  if (waiters > 0) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    system::log_line("git", fmt::format("status in {} shared by {} caller(s) from one git process in {} ms", folder,
                                        waiters + 1, ms));
  }
  // Comes after the slot has left the table, so a queued leader that wakes here finds the running
  // place free.
  set_result(*slot, std::move(result));
}

}  // namespace bm::git
