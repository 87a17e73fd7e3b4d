/*
 * Follows a launched helper from its first output line to its settled record. One thread gathers
 * the tail of the error output while another reads the output line by line, keeps the latest
 * message, report and error, and shows the current step in the registry. When the output closes,
 * that second thread reaps the child, closes the helper's windows, removes its folder and only
 * then settles the record. A record that was stopped in the meantime keeps its status and result.
 */
#include "agent/helper_run.h"

#include <fmt/format.h>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "agent/helper_events.h"
#include "agent/helper_stop.h"
#include "agent/helpers_state.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::agent {
namespace {

constexpr std::size_t kTailChars = 600;

// Keeps the last `count` characters (not bytes) of UTF-8 text.
void keep_last_chars(std::string& text, std::size_t count) {
  std::size_t chars = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so counting the others counts
  // characters.
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  if (chars <= count) return;
  std::size_t drop = chars - count, i = 0;
  while (i < text.size()) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Stops at the first byte of a character that stays, so no character is split. For "aéb" and
      // a count of 2, one character is dropped and "éb" remains.
      if (drop == 0) break;
      --drop;
    }
    ++i;
  }
  text.erase(0, i);
}

std::size_t char_count(std::string_view text) {
  std::size_t chars = 0;
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  return chars;
}

void set_now(const HelperSpawn& spawn, const std::string& now) {
  auto& registry = helper_registry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.callers.find(caller_table_key(spawn.caller));
  if (it == registry.callers.end()) return;
  auto record = it->second.find(spawn.number);
  // A line that arrives after the helper was stopped must not give the ended record a current step
  // again.
  if (record != it->second.end() && record->second.status == "running") record->second.now = now;
}

void apply(const HelperEvent& event, const HelperSpawn& spawn, HelperKept& kept) {
  if (event.now) set_now(spawn, *event.now);
  // Each kind overwrites its own earlier value, and a line that lacks a kind leaves that value
  // alone.
  if (event.message) kept.last_message = *event.message;
  if (event.report) kept.report = event.report;
  if (event.error) kept.error = event.error;
}

}  // namespace

void collect_helper_stderr(system::UniqueFd pipe, std::shared_ptr<HelperErrTail> tail) {
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
    // A signal that interrupts the read is not the end of the output. Zero (the pipe closed) and
    // other errors are.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string chunk = system::utf8_lossy(std::string_view(buffer, static_cast<std::size_t>(n)));
    std::lock_guard lock(tail->mutex);
    tail->text += chunk;
    keep_last_chars(tail->text, kTailChars);
  }
  tail->finished = true;
}

bool finish_helper(HelperRecord& record, const HelperKept& kept, std::optional<int> exit_code,
                   const std::string& error_tail) {
  if (!record.ended) record.ended = HelperClock::now();
  // The helper was already settled, for example by a stop. That outcome stands, and the false
  // result keeps the caller from waking the waiters again.
  if (record.status != "running") return false;
  record.now.clear();
  // An error reported by the tool outweighs a report and even exit code 0.
  if (kept.error) {
    record.status = "failed";
    record.result = *kept.error;
    return true;
  }
  std::optional<std::string> report = kept.report;
  // A tool that sent no separate report is judged by its last message.
  if (!report && !kept.last_message.empty()) report = kept.last_message;
  // An empty exit code, as after death by a signal, does not equal 0, so even a helper with a
  // report counts as failed then.
  if (report && exit_code == 0) {
    record.status = "done";
    record.result = *report;
    return true;
  }
  record.status = "failed";
  record.result = fmt::format("The helper ended without a report (exit code {}).",
                              exit_code ? std::to_string(*exit_code) : std::string("none"));
  if (!error_tail.empty()) record.result += "\n" + error_tail;
  if (!kept.last_message.empty()) record.result += "\nLast message: " + kept.last_message;
  return true;
}

void run_helper_output(reliability::RunningChild child, HelperSpawn spawn, std::shared_ptr<HelperErrTail> tail) {
  HelperKept kept;
  if (child.out) {
    std::string pending;
    char buffer[8192];
    bool reading = true;
    while (reading) {
      ssize_t n = ::read(child.out.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
        std::string_view line(pending.data() + start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        start = end + 1;
        // Invalid UTF-8 ends the reading, but what earlier lines left is kept and still decides
        // the outcome.
        if (!system::is_valid_utf8(line)) {
          reading = false;
          break;
        }
        apply(read_helper_event(line), spawn, kept);
      }
      // The lines are views into this buffer, so it is cut after the loop. From "a\nb\nc" the
      // lines a and b are handled and c waits for the next read.
      pending.erase(0, start);
    }
    // A last line without its line feed still counts.
    if (reading && !pending.empty() && system::is_valid_utf8(pending)) {
      std::string_view line = pending;
      if (line.ends_with('\r')) line.remove_suffix(1);
      apply(read_helper_event(line), spawn, kept);
    }
    // Closed before the wait: if reading stopped early, a child that still writes gets an error
    // instead of blocking on a full pipe, which would hang waitpid.
    child.out.reset();
  }
  child.in.reset();

  std::optional<int> exit_code;
  int status = 0;
  pid_t waited;
  do waited = ::waitpid(child.pid, &status, 0);
  while (waited < 0 && errno == EINTR);
  if (waited == child.pid && WIFEXITED(status)) exit_code = WEXITSTATUS(status);

  // A process the helper left behind can hold the error pipe open, so the wait for the last text
  // is limited to one second. Without a collecting thread there is nothing to wait for.
  if (tail && tail->started) {
    auto until = HelperClock::now() + std::chrono::seconds(1);
    while (!tail->finished && HelperClock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::string error_tail;
  if (tail) {
    std::lock_guard lock(tail->mutex);
    error_tail = std::string(system::trim(tail->text));
  }

  // Done while the record still says running, so a waiter woken by the settling below finds the
  // windows handled and the folder cleared.
  run_helper_closed_hook(helper_id(spawn.caller, spawn.number));
  remove_helper_folder(spawn);

  auto& registry = helper_registry();
  std::optional<HelperRecord> copy;
  bool settled = false;
  {
    std::lock_guard lock(registry.mutex);
    auto it = registry.callers.find(caller_table_key(spawn.caller));
    if (it != registry.callers.end()) {
      auto record = it->second.find(spawn.number);
      if (record != it->second.end()) {
        settled = finish_helper(record->second, kept, exit_code, error_tail);
        // Copied before the sweep, which may erase entries, and used for the log line after the
        // lock is gone.
        copy = record->second;
        if (copy->status != "running") sweep_helpers(registry, HelperClock::now());
      }
    }
  }
  if (settled) registry.changed.notify_all();
  save_helpers_state(spawn.caller);
  if (copy)
    system::log_line(
        "helper", fmt::format("agent {} ended: {} after {}s (exit {}, report {} chars); its folder was removed",
                              spawn.number, copy->status, helper_seconds(*copy, HelperClock::now()),
                              exit_code ? std::to_string(*exit_code) : std::string("none"), char_count(copy->result)));
}

}  // namespace bm::agent
