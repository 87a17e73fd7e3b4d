/*
 * Holds one driver's agent windows in memory under the `registry` mutex and mirrors them to a JSON
 * file that other running instances may share. A window enters through register_agent_window and
 * leaves through forget_window; both update the map, the opening order and the last-used id in one
 * locked step, then drop the lock before persist_agent_windows takes it again. Removal also gives
 * back the display and wakes threads waiting on the two condition variables. The listing functions
 * copy data out under the lock, so callers hold no reference into the map. Clean-up of an earlier
 * run's display state hangs on the keeper's factory, ahead of the first monitor.
 */
#include "browser/window_registry.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "browser/display_gate.h"
#include "browser/virtual_display.h"
#include "system/expected.h"
#include "system/json.h"
#include "system/json_reader.h"
#include "system/posix.h"

namespace bm::browser {

namespace fs = std::filesystem;

namespace {

// Plain unsigned decimal, one optional leading "+", no blanks; 0 is accepted.
std::chrono::seconds seconds_from_env(const char* name, std::chrono::seconds fallback) {
  const char* text = std::getenv(name);
  if (!text) return fallback;
  std::string_view value(text);
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return fallback;
  std::uint64_t seconds = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return fallback;
    unsigned digit = static_cast<unsigned>(c - '0');
    // The test comes before the multiplication so that `seconds` cannot wrap. A number too big for
    // 64 bits gives the fallback, while one that fits but exceeds kMost is clamped: 99999999999
    // becomes 9223372036, the most whole seconds that 64-bit nanoseconds can hold.
    if (seconds > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return fallback;
    seconds = seconds * 10 + digit;
  }
  // Past what a duration holds reads as the largest one.
  constexpr auto kMost = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1'000'000'000);
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, kMost)));
}

std::uint32_t rounded_size(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  double rounded = std::round(value);
  if (rounded >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(rounded);
}

}  // namespace

bool process_exists(std::uint32_t pid) {
  // kill() reads pid 0 as the caller's own process group, and a value above the pid_t maximum
  // would turn negative and also address a group, so neither may reach it.
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Members initialise in declaration order, so the keeper exists before the body wraps its factory.
// The wrapper captures `this`, which stays valid because the mutex members make a driver
// impossible to copy or move.
ChromeDriver::ChromeDriver(std::optional<fs::path> persisted, DisplayHooks display)
    : persisted_path(std::move(persisted)),
      hooks(std::move(display)),
      display_keeper(new_display_keeper()),
      handoff_timeout(seconds_from_env("BRINDLEMOR_HANDOFF_TIMEOUT_SECS", std::chrono::seconds(1800))),
      idle_limit(seconds_from_env("BRINDLEMOR_AGENT_WINDOW_IDLE_SECS", std::chrono::seconds(300))) {
  // The keeper lives inside the driver, so the driver outlives every call of its factory.
  display_keeper.factory = [this, make = std::move(display_keeper.factory)] {
    clear_display_leftovers(*this);
    return make();
  };
}

// Fills in the two hooks that work without a driver. An empty release_display stays empty, because
// its default needs the driver's own keeper; release_driver_display picks that at call time.
std::shared_ptr<ChromeDriver> new_chrome_driver(std::optional<fs::path> persisted, DisplayHooks hooks) {
  if (!hooks.refusal)
    hooks.refusal = []() -> std::optional<std::string> {
      if (wayland_unsupported()) return std::string(kWaylandUnsupported);
      return std::nullopt;
    };
  if (!hooks.clean_leftovers) hooks.clean_leftovers = linux_startup_cleanup;
  return std::make_shared<ChromeDriver>(std::move(persisted), std::move(hooks));
}

void clear_display_leftovers(ChromeDriver& driver) {
  // A refusal uses up the one run too, so this driver does not try the clean-up again later. Only
  // an exception from a hook leaves the flag unset for the next caller.
  std::call_once(driver.leftovers_cleared, [&driver] {
    if (driver.hooks.refusal && driver.hooks.refusal()) return;
    if (driver.hooks.clean_leftovers) driver.hooks.clean_leftovers();
  });
}

std::optional<std::string> display_refusal(const ChromeDriver& driver) {
  return driver.hooks.refusal ? driver.hooks.refusal() : std::nullopt;
}

void release_driver_display(ChromeDriver& driver) {
  if (driver.hooks.release_display)
    driver.hooks.release_display();
  else
    release_display(driver.display_keeper);
}

void register_agent_window(ChromeDriver& driver, AgentWindow window) {
  {
    std::lock_guard lock(driver.registry);
    // The id and the address are read before the move below, which leaves `window` without its
    // contents.
    const std::uint32_t id = window.id;
    if (!window.url.empty()) driver.tab_addresses[id][1] = window.url;
    driver.windows[id] = std::move(window);
    driver.window_order.push_back(id);
    driver.last_used_window = id;
  }
  // Called after the block has released `registry`: persist_agent_windows locks the same
  // non-recursive mutex and would deadlock inside it.
  persist_agent_windows(driver);
}

std::vector<AgentWindowView> list_agent_windows(const ChromeDriver& driver) {
  const Instant now = std::chrono::steady_clock::now();
  std::vector<AgentWindowView> views;
  std::lock_guard lock(driver.registry);
  for (std::uint32_t id : driver.window_order) {
    auto found = driver.windows.find(id);
    if (found == driver.windows.end()) continue;
    const AgentWindow& window = found->second;
    AgentWindowView view;
    view.title = window.title;
    view.url = window.url;
    view.agent = window.agent;
    view.action = window.action;
    // A finished hand-off stays in the record with `done` set, so it has to be filtered out here.
    if (window.handoff && !window.handoff->done)
      view.handoff = {{window.handoff->reason, window.handoff->started_at_ms}};
    view.id = window.id;
    view.pid = window.pid;
    view.width = rounded_size(window.width);
    view.height = rounded_size(window.height);
    view.user_priority_active = window.user_priority_until && *window.user_priority_until > now;
    views.push_back(std::move(view));
  }
  return views;
}

void set_window_action(ChromeDriver& driver, std::uint32_t id, std::string action) {
  std::lock_guard lock(driver.registry);
  if (auto found = driver.windows.find(id); found != driver.windows.end()) found->second.action = std::move(action);
}

// An unknown id still clears stray tab addresses and joins the watches' ignore sets, but saves
// nothing and wakes nobody.
void forget_window(ChromeDriver& driver, std::uint32_t id) {
  bool removed = false;
  {
    std::lock_guard lock(driver.registry);
    removed = driver.windows.erase(id) > 0;
    driver.tab_addresses.erase(id);
    std::erase(driver.window_order, id);
    for (auto& watch : driver.late_window_watches) watch.ignore.insert(id);
    // The newest window still open takes over: with order 5, 7, 9 and 9 last used, forgetting 9
    // makes 7 the last used.
    if (driver.last_used_window == id) {
      if (driver.window_order.empty())
        driver.last_used_window.reset();
      else
        driver.last_used_window = driver.window_order.back();
    }
  }
  // A second call for the same id stops here, so the display is released once for each registered
  // window and not twice.
  if (!removed) return;
  persist_agent_windows(driver);
  release_driver_display(driver);
  driver.slot_freed.notify_all();
  driver.window_changed.notify_all();
}

std::set<std::uint32_t> agent_window_ids(const ChromeDriver& driver) {
  std::lock_guard lock(driver.registry);
  std::set<std::uint32_t> ids;
  for (const auto& [id, window] : driver.windows) ids.insert(id);
  return ids;
}

void set_handoff_listener(ChromeDriver& driver, HandoffListener listener) {
  auto shared = std::make_shared<const HandoffListener>(std::move(listener));
  std::lock_guard lock(driver.handoff_listener_lock);
  driver.handoff_listener = std::move(shared);
}

std::expected<void, std::string> mark_handoff_done(ChromeDriver& driver, std::uint32_t id) {
  {
    std::lock_guard lock(driver.registry);
    auto found = driver.windows.find(id);
    if (found == driver.windows.end()) return std::unexpected(fmt::format("window {} not found", id));
    // A window without a hand-off counts as success; only an unknown id is an error. The record is
    // kept, and waiters see the change through `done` after the notify below.
    if (found->second.handoff) found->second.handoff->done = true;
  }
  driver.window_changed.notify_all();
  return {};
}

std::vector<std::uint32_t> caller_window_ids(const ChromeDriver& driver, std::string_view caller,
                                             std::optional<std::uint32_t> caller_pid) {
  std::lock_guard lock(driver.registry);
  std::vector<std::uint32_t> ids;
  for (std::uint32_t id : driver.window_order) {
    auto found = driver.windows.find(id);
    if (found == driver.windows.end() || found->second.agent != caller) continue;
    // Both sides are optionals, so a window with a recorded pid is also withheld from a caller
    // that gives none. Recorded 41 matches only 41; a window without a pid matches on the agent
    // name alone.
    if (found->second.caller_pid && found->second.caller_pid != caller_pid) continue;
    ids.push_back(id);
  }
  return ids;
}

std::string encode_agent_windows(const std::vector<PersistedAgentWindow>& list) {
  Json out = Json::array();
  for (const auto& entry : list)
    out.push_back(Json{{"id", entry.id}, {"pid", entry.pid}, {"agent", entry.agent}, {"app_pid", entry.app_pid}});
  // With the `replace` handler, invalid UTF-8 in an agent name becomes the replacement character;
  // the default handler would throw.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::expected<std::vector<PersistedAgentWindow>, std::string> parse_agent_windows(std::string_view text) {
  // The order here is the contract for three places: the case numbers in read_field, the positions
  // in the array form and the marks in `seen`. Reordering one means reordering all.
  static constexpr std::string_view kKeys[] = {"id", "pid", "agent", "app_pid"};
  system::JsonReader r(text);
  auto read_field = [&](PersistedAgentWindow& entry, int index) -> system::JsonReader::Result<void> {
    switch (index) {
      case 0: entry.id = BM_TRY(r.read_u32()); break;
      case 1: {
        // The offset is noted before the number is consumed, so a range error points at the value
        // itself and not past it.
        std::size_t at = (r.peek(), r.offset());
        std::int64_t pid = BM_TRY(r.read_i64());
        if (pid < std::numeric_limits<std::int32_t>::min() || pid > std::numeric_limits<std::int32_t>::max())
          return std::unexpected(r.error_at(at, fmt::format("invalid value: integer `{}`, expected i32", pid)));
        entry.pid = static_cast<std::int32_t>(pid);
        break;
      }
      case 2: entry.agent = BM_TRY(r.read_string()); break;
      case 3: entry.app_pid = BM_TRY(r.read_u32()); break;
    }
    return {};
  };
  auto read_entry = [&](system::JsonReader&) -> system::JsonReader::Result<PersistedAgentWindow> {
    PersistedAgentWindow entry;
    if (r.peek() == '[') {
      BM_TRY(r.begin_array());
      // The array form has no names, so position decides the field: [7,4242,"a",99] is window 7,
      // Chrome 4242, agent "a", app 99. Fewer than four values or a fifth one is an error.
      for (int index = 0; index < 4; ++index) {
        bool more = false;
        more = BM_TRY(r.next_element());
        if (!more)
          return std::unexpected(r.error(fmt::format("invalid length {}, expected struct PersistedAgentWindow with 4 elements", index)));
        BM_TRY(read_field(entry, index));
      }
      bool more = false;
      more = BM_TRY(r.next_element());
      if (more) return std::unexpected(r.error("trailing characters"));
      return entry;
    }
    system::SeenKeys seen;
    BM_TRY(r.begin_object());
    while (true) {
      std::optional<std::string_view> key;
      key = BM_TRY(r.next_key());
      if (!key) break;
      int index = system::key_index(kKeys, *key);
      if (index < 0) {
        BM_TRY(r.skip_value());
        continue;
      }
      if (!seen.mark(index)) return std::unexpected(r.error(system::duplicate_field(*key)));
      BM_TRY(read_field(entry, index));
    }
    for (int index = 0; index < 4; ++index)
      if (!seen.has(index)) return std::unexpected(r.error(system::missing_field(kKeys[index])));
    return entry;
  };
  // One bad entry or any text after the list fails the whole parse; no partial list is returned.
  auto list = system::read_array_of(r, read_entry);
  if (!list) return std::unexpected(std::move(list.error()));
  if (auto end = r.expect_end(); !end) return std::unexpected(std::move(end.error()));
  return std::move(*list);
}

// Rewrites the whole file by merging: entries of other live processes are carried over, those of
// dead ones or with app_pid 0 are dropped, and this process's come from the registry. Must be
// called without `registry` held. File errors are swallowed, so callers cannot tell that a save
// failed.
void persist_agent_windows(ChromeDriver& driver) {
  if (!driver.persisted_path) return;
  const fs::path& file = *driver.persisted_path;
  const auto own = static_cast<std::uint32_t>(::getpid());
  std::vector<PersistedAgentWindow> list;
  if (auto text = system::posix::read_file(file)) {
    if (auto parsed = parse_agent_windows(*text)) {
      // Another live run's entries stay; this run's are written afresh.
      for (auto& entry : *parsed)
        if (entry.app_pid != 0 && entry.app_pid != own && process_exists(entry.app_pid))
          list.push_back(std::move(entry));
    }
  }
  {
    // The lock covers only the copying; reading and writing the file happen outside it, so slow
    // storage does not block other users of the registry.
    std::lock_guard lock(driver.registry);
    for (std::uint32_t id : driver.window_order) {
      auto found = driver.windows.find(id);
      if (found == driver.windows.end() || found->second.agent == "user") continue;
      list.push_back({id, static_cast<std::int32_t>(found->second.pid), found->second.agent, own});
    }
  }
  std::error_code ec;
  // No entries means no file, rather than a file with an empty array.
  if (list.empty()) {
    fs::remove(file, ec);
    return;
  }
  fs::create_directories(file.parent_path(), ec);
  fs::path temp = file;
  // The new text goes to a sibling first, agent-windows.json.tmp for agent-windows.json, and is
  // then renamed over the old file. Readers see the old list or the new one, and a failed write
  // leaves the old one in place.
  temp.replace_extension("json.tmp");
  auto fd = system::posix::open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (!fd) return;
  if (!system::posix::write_all(fd->get(), encode_agent_windows(list))) return;
  fd->reset();
  (void)system::posix::rename(temp, file);
}

}  // namespace bm::browser
