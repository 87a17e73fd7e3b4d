/*
 * Turns the text arguments of an agent's request into calls on the helper registry, the spawn and
 * the stop, and words the outcome as text for that agent. dispatch_helper_request picks the branch
 * by operation name; the value of a HelperAnswer is a normal reply and its error is a refusal.
 * Waiting works on copies of the records taken again at each round, so the registry's lock is free
 * while the thread sleeps.
 */
#include "agent/helper_requests.h"

#include <algorithm>
#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <optional>
#include <thread>

#include "agent/helper_spawn.h"
#include "agent/helper_stop.h"
#include "system/text.h"

namespace bm::agent {
namespace {

// A missing argument and a blank one are the same to the callers, and values come back trimmed.
std::optional<std::string> argument(const std::map<std::string, std::string>& args, const std::string& key) {
  auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  std::string value(system::trim(it->second));
  if (value.empty()) return std::nullopt;
  return value;
}

// Decimal digits with an optional leading '+' (and '-' when signed); nothing else.
template <typename T>
std::optional<T> read_number(std::string_view text) {
  // from_chars does not accept a plus sign, so one is removed here. "+5" gives 5, while "+-5" and
  // "++5" are refused rather than read as a number with two signs.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  if (text.empty() || text.starts_with('+')) return std::nullopt;
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be used up, so "5x" is refused. So are values too large for the type,
  // and "-5" when the type is unsigned.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string helper_report_line(const HelperRecord& record) {
  std::string line = fmt::format("agent {} \"{}\" ({}): {}, {}s", record.number, record.name, record.engine,
                                 record.status, helper_seconds(record, HelperClock::now()));
  // An ended helper shows its result on the next line. A running one reads like: agent 2 "mail"
  // (codex): running, 12s, followed by its current step if it has one.
  if (record.status != "running")
    line += "\n" + record.result;
  else if (!record.now.empty())
    line += "\n  now: " + record.now;
  return line;
}

HelperAnswer wait_for_helpers(const std::string& caller, const std::vector<std::uint32_t>& numbers,
                              std::chrono::seconds timeout) {
  std::vector<std::uint32_t> known;
  for (const auto& record : helper_snapshots(caller)) known.push_back(record.number);
  std::vector<std::uint32_t> wanted = numbers;
  if (wanted.empty()) {
    if (known.empty()) return std::string("No helper agents have been started.");
    wanted = known;
  } else {
    // One unknown number refuses the whole request before any waiting starts.
    for (auto number : wanted)
      if (std::find(known.begin(), known.end(), number) == known.end())
        return std::unexpected(fmt::format("No helper agent {}.", number));
  }
  // The cap of 50 seconds also holds for callers that bypass the dispatcher.
  auto deadline = HelperClock::now() + std::min<std::chrono::seconds>(timeout, std::chrono::seconds(50));
  std::vector<HelperRecord> copies;
  std::size_t running = 0;
  while (true) {
    copies.clear();
    running = 0;
    // A record removed during the wait drops out of the answer without an error. Both counters are
    // rebuilt each round, so the reports and the running count describe the same pass.
    for (auto number : wanted)
      if (auto record = helper_snapshot(caller, number)) {
        running += record->status == "running";
        copies.push_back(std::move(*record));
      }
    // Tested after the records are read, so a timeout of 0 still gives one full report. The wait
    // ends when all wanted helpers have ended, not at the first.
    if (running == 0 || HelperClock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::vector<std::string> blocks;
  for (const auto& record : copies) blocks.push_back(helper_report_line(record));
  if (running > 0) blocks.push_back(fmt::format("{} still running. Call agent_wait again to keep waiting.", running));
  return fmt::format("{}", fmt::join(blocks, "\n\n"));
}

HelperAnswer stop_helper_on_request(const std::string& caller, std::uint32_t number) {
  auto record = helper_snapshot(caller, number);
  if (!record) return std::unexpected(fmt::format("No helper agent {}.", number));
  if (record->status != "running") return fmt::format("agent {} had already ended ({}).", number, record->status);
  stop_helper(caller, number, kStoppedByMainAgent);
  return fmt::format("stopped agent {} \"{}\".", number, record->name);
}

HelperAnswer dispatch_helper_request(const std::string& caller, const std::string& op,
                                     const std::map<std::string, std::string>& args,
                                     const std::optional<std::filesystem::path>& zor) {
  if (op == "agent_wait") {
    std::vector<std::uint32_t> numbers;
    if (auto list = argument(args, "agents")) {
      std::string_view rest = *list;
      while (true) {
        auto comma = rest.find(',');
        // Entries that are not numbers are skipped: "1, x, 3" gives 1 and 3. If none can be read
        // the list stays empty, which wait_for_helpers takes as all of the caller's helpers.
        if (auto number = read_number<std::uint32_t>(system::trim(rest.substr(0, comma)))) numbers.push_back(*number);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
    std::uint64_t seconds = 40;
    if (auto text = argument(args, "timeout_seconds"))
      if (auto number = read_number<std::uint64_t>(*text)) seconds = *number;
    // Capped while still a plain integer, so that a huge request never reaches the signed seconds
    // type.
    seconds = std::min<std::uint64_t>(seconds, 50);
    return wait_for_helpers(caller, numbers, std::chrono::seconds(seconds));
  }
  if (op == "agent_stop") {
    auto text = argument(args, "agent");
    auto number = text ? read_number<std::uint32_t>(*text) : std::nullopt;
    if (!number) return std::unexpected(std::string("agent_stop needs agent, the helper's number."));
    return stop_helper_on_request(caller, *number);
  }
  if (op == "agent_spawn") {
    if (!zor) return std::unexpected(std::string("Helper agents need brindlemor-zor beside the Brindlemor app."));
    auto name = argument(args, "name");
    auto task = argument(args, "task");
    if (!name || !task) return std::unexpected(std::string("agent_spawn needs name and task."));
    HelperSpawnRequest request;
    request.caller = caller;
    request.zor = *zor;
    request.name = *name;
    request.task = *task;
    if (auto engine = argument(args, "engine")) {
      request.engine = *engine;
    } else {
      auto fallback = argument(args, "default_engine").value_or("");
      // An engine named outright is passed on as it is, and spawn_helper refuses an unknown one.
      // An unknown default is not refused; it falls back to claude.
      request.engine = (fallback == "grok" || fallback == "codex" || fallback == "claude" || fallback == "antigravity")
                           ? fallback
                           : std::string("claude");
    }
    // Without the argument the request keeps its own default. Text that can't be read becomes 15,
    // and launch_helper later clamps the value to 1 to 60.
    if (auto text = argument(args, "max_minutes")) request.max_minutes = read_number<std::uint64_t>(*text).value_or(15);
    if (auto text = argument(args, "owner")) request.owner = read_number<std::int64_t>(*text);
    request.model = argument(args, "model");
    auto spawned = spawn_helper(request);
    if (!spawned) return std::unexpected(spawned.error());
    std::string note;
    // Set when the engine was replaced, so that the asking agent learns which one is really at
    // work.
    if (spawned->requested_engine)
      note = fmt::format(" (requested {} is at its usage limit; switched to {})", *spawned->requested_engine,
                         spawned->engine);
    return fmt::format("started agent {} \"{}\" ({}){}. It is working in its own tabs; call agent_wait for its report.",
                       spawned->number, spawned->name, spawned->engine, note);
  }
  return std::unexpected(std::string("Unknown request."));
}

}  // namespace bm::agent
