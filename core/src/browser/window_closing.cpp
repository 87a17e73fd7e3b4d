/*
 * Closes agent Chrome windows, hands them over to the user, and keeps trying in the background
 * when a close fails. Work that cannot finish at once goes into two lists in the driver, pending
 * closes and watches for windows that show up late. Adding to either list bumps a wake counter,
 * and the upkeep worker then ticks until both are empty. These lists and the window table are used
 * here under driver.registry, while the calls that talk to the X server work on copies after the
 * lock is released. When the last registered window goes, the captured Chrome profile is written
 * back as the last used one.
 */
#include <cmath>
#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <unistd.h>

#include <thread>

#include "browser/chrome_driver.h"
#include "browser/chrome_profiles.h"
#include "browser/driver_support.h"
#include "browser/target_window.h"
#include "browser/window_control.h"
#include "system/log.h"
#include "system/posix.h"

namespace bm::browser {

namespace fs = std::filesystem;

namespace {

using namespace tool_support;
using Clock = std::chrono::steady_clock;
constexpr auto kRetryEvery = std::chrono::seconds(30);
// Six hours. With a retry about every 30 seconds, a stubborn window gets roughly 720 attempts
// before its entry is dropped.
constexpr auto kGiveUpAfter = std::chrono::seconds(21600);
constexpr std::uint64_t kLateWatchSecs = 600;

std::string_view flag(bool value) { return value ? "true" : "false"; }

// Call this after the new entry is in its list and the registry lock is released. The worker
// samples the counter while it sees both lists empty, so a bump that follows the push cannot be
// missed.
void wake_worker(ChromeDriver& driver) {
  driver.worker_wake.fetch_add(1);
  driver.worker_wake.notify_all();
}

// The window the caller named itself, used to tell a named close from an unnamed one and to word
// the answer. "window" wins over "tab": if "window" is present but is not an unsigned number,
// "tab" is not tried. Negative numbers, strings and non-object arguments give nullopt. The low 32
// bits are kept, the width of the ids used here.
std::optional<std::uint32_t> explicit_window(const Json& args) {
  if (!args.is_object()) return std::nullopt;
  auto key = args.find("window");
  if (key == args.end()) key = args.find("tab");
  if (key == args.end() || !key->is_number_unsigned()) return std::nullopt;
  return static_cast<std::uint32_t>(key->get<std::uint64_t>() & 0xffffffffu);
}

// Relies on the exact wording of the "window N is not open" error that close_agent_window builds.
// Changing that text means changing this test too, or browser_close would report an already closed
// window as a failure.
bool ends_with_not_open(std::string_view text) { return text.ends_with("is not open"); }

// The bytes go to a temporary file that is then renamed over the target, so a reader finds either
// the old content or the new, not half of each. Both paths must be on the same file system for the
// rename to work.
bool write_whole(const fs::path& temp, const fs::path& file, std::string_view bytes) {
  auto fd = system::posix::open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (!fd) return false;
  if (!system::posix::write_all(fd->get(), bytes)) return false;
  fd->reset();
  return system::posix::rename(temp, file).has_value();
}

}  // namespace

// ---- closing and handing over ----

std::expected<void, std::string> close_agent_window(ChromeDriver& driver, std::uint32_t window,
                                                    bool queue_on_failure) {
  // pid and agent are copied out here because forget_window runs before queue_window_close, which
  // still needs them.
  std::uint32_t pid = 0;
  std::string agent;
  {
    std::lock_guard lock(driver.registry);
    auto found = driver.windows.find(window);
    if (found == driver.windows.end()) return std::unexpected(fmt::format("window {} is not open", window));
    // Marks a running handoff as done before the close is tried, and the notify below wakes
    // whoever waits on window_changed. This holds even if the close then fails.
    if (found->second.handoff) found->second.handoff->done = true;
    pid = found->second.pid;
    agent = found->second.agent;
  }
  driver.window_changed.notify_all();
  auto closed = close_window(window);
  if (!closed) {
    system::log_line("browser", fmt::format("chrome window close failed id={}: {}", window, closed.error()));
    // With queue_on_failure the window leaves the table and the pending list takes over. Without
    // it the entry stays registered, and the caller decides what to do next, as browser_close
    // does.
    if (queue_on_failure) {
      forget_window(driver, window);
      queue_window_close(driver, static_cast<std::int32_t>(pid), window, agent, 30);
    }
    return std::unexpected(closed.error());
  }
  forget_window(driver, window);
  std::optional<std::string> captured;
  {
    std::lock_guard lock(driver.registry);
    // Taking the profile out and clearing it in one step under the lock means that only one of
    // several closing threads restores it. While other windows remain registered it stays where it
    // is.
    if (driver.windows.empty()) captured = std::exchange(driver.captured_profile, std::nullopt);
  }
  if (captured) {
    const fs::path folder = chrome_user_data_dir();
    if (!folder.empty()) {
      auto restored = restore_chrome_last_used(folder, *captured);
      // A result of false also covers a file that already names the right profile. The second look
      // 600 ms later corrects the value if it was changed in the meantime.
      if (!restored || !*restored) restore_chrome_last_used_later(folder, *captured);
    }
  }
  return {};
}

// Treats a window that is already gone as success, so repeating a close does no harm. An unnamed
// close with no window open is a success too, while other resolve errors are passed on. A close
// that fails for a window still on record is queued for the worker, and the error text tells the
// caller not to retry.
std::expected<BrowserToolOutput, std::string> browser_close(ChromeDriver& driver, const Json& args,
                                                            std::optional<std::string_view> caller) {
  const auto named = explicit_window(args);
  auto id = resolve_target_window(driver, args, caller);
  if (!id) {
    if (ends_with_not_open(id.error())) {
      system::log_line("browser", fmt::format("browser_close: {}; answered as already closed", id.error()));
      return text_answer(fmt::format("window {} was already closed; nothing to do", named.value_or(0)));
    }
    if (!named && id.error().starts_with("no agent Chrome window is open")) {
      system::log_line("browser", "browser_close with no window open: answered as nothing to close");
      return text_answer("no agent Chrome window is open; nothing to close");
    }
    return std::unexpected(id.error());
  }
  // Read before closing, since the pid and agent are needed to queue the window if the close
  // fails. It stays empty if the window left the table in the meantime, and then the plain error
  // is returned.
  std::optional<std::pair<std::uint32_t, std::string>> record;
  {
    std::lock_guard lock(driver.registry);
    if (auto found = driver.windows.find(*id); found != driver.windows.end())
      record = {{found->second.pid, found->second.agent}};
  }
  // Passes false because this function does the queueing itself, and because the error has to come
  // back for the wording below.
  auto closed = close_agent_window(driver, *id, false);
  if (closed) return text_answer(fmt::format("closed window {}", *id));
  if (ends_with_not_open(closed.error()))
    return text_answer(fmt::format("window {} was already closed; nothing to do", *id));
  if (!record) return std::unexpected(closed.error());
  queue_window_close(driver, static_cast<std::int32_t>(record->first), *id, record->second, 30);
  return std::unexpected(
      fmt::format("{}; Brindlemor keeps closing it in the background, nothing more to do", closed.error()));
}

// The window is forgotten only after the release worked. If the release fails it stays registered
// and remains under the agent's control. Once forgotten, the idle and orphan passes no longer find
// it, so they leave the user's window alone.
std::expected<void, std::string> open_in_chrome(ChromeDriver& driver, std::uint32_t window) {
  if (auto refused = display_refusal(driver)) return std::unexpected(*refused);
  {
    std::lock_guard lock(driver.registry);
    if (!driver.windows.contains(window)) return std::unexpected(fmt::format("window {} not found", window));
  }
  if (auto released = release_window_to_user(window); !released) return std::unexpected(released.error());
  forget_window(driver, window);
  return {};
}

// ---- background closing ----

void queue_window_close(ChromeDriver& driver, std::int32_t pid, std::uint32_t window, std::string caller,
                        std::uint64_t first_retry_secs) {
  const auto now = Clock::now();
  {
    std::lock_guard lock(driver.registry);
    // One entry per window: a second request changes nothing, so the first one's retry time and
    // six-hour limit stand.
    for (const auto& pending : driver.pending_closes)
      if (pending.window == window) return;
    PendingClose entry;
    entry.caller = caller;
    entry.next_try = now + std::chrono::seconds(first_retry_secs);
    entry.give_up = now + kGiveUpAfter;
    entry.chrome_pid = static_cast<std::uint32_t>(pid);
    entry.window = window;
    driver.pending_closes.push_back(std::move(entry));
  }
  system::log_line("browser",
                   fmt::format("chrome window id={} pid={} of caller={} stayed open; trying to close it again every {}s",
                               window, pid, caller, 30));
  wake_worker(driver);
}

// Drops expired entries first, even when force is set, then tries those that are due, or all
// remaining ones with force. The count covers windows that were still listed and whose close
// request went out. A window that vanished by itself is cleared from the list but not counted.
std::size_t retry_pending_closes(ChromeDriver& driver, Instant now, bool force) {
  // Copies, because closing happens without the lock and other threads may add to pending_closes
  // meanwhile. Results are matched back by window id, not by position.
  std::vector<PendingClose> due;
  {
    std::lock_guard lock(driver.registry);
    std::erase_if(driver.pending_closes, [&](const PendingClose& entry) {
      if (entry.give_up > now) return false;
      system::log_line("browser",
                       fmt::format("gave up closing chrome window id={} of caller={}", entry.window, entry.caller));
      return true;
    });
    for (const auto& entry : driver.pending_closes)
      if (force || entry.next_try <= now) due.push_back(entry);
  }
  std::size_t count = 0;
  for (const auto& entry : due) {
    bool open_before = false;
    for (const auto& listed : list_chrome_windows())
      if (listed.id == entry.window) open_before = true;
    // A window that is no longer listed counts as done, so its entry is removed without sending
    // anything.
    bool ok = true;
    if (open_before) ok = close_window(entry.window).has_value();
    system::log_line("browser", fmt::format("retried closing chrome window id={} of caller={} still_open_before={} "
                                            "ok={}",
                                            entry.window, entry.caller, flag(open_before), flag(ok)));
    {
      std::lock_guard lock(driver.registry);
      if (ok) {
        std::erase_if(driver.pending_closes, [&](const PendingClose& p) { return p.window == entry.window; });
      } else {
        // A failed try is put off by 30 seconds from the time passed in, while give_up stays as
        // first set.
        for (auto& pending : driver.pending_closes)
          if (pending.window == entry.window) pending.next_try = now + kRetryEvery;
      }
    }
    if (ok) {
      forget_window(driver, entry.window);
      if (open_before) ++count;
    }
  }
  return count;
}

// For a window that came up although its open was reported as failed. It is closed directly,
// without a lookup in the window table, and queued under the caller name "orphan" if that fails.
// The driver's display is released in either case.
void close_orphan_after_failed_open(ChromeDriver& driver, std::int32_t pid, std::uint32_t window,
                                    std::string_view failure) {
  const bool ok = close_window(window).has_value();
  system::log_line("browser",
                   fmt::format("chrome window open failed ({}); closed orphan window id={} ok={}", failure, window,
                               flag(ok)));
  if (!ok) queue_window_close(driver, pid, window, "orphan", 30);
  release_driver_display(driver);
}

// Closes windows that appeared after their open had given up. Watches are remembered by index,
// which works because watch_for_late_window only appends and upkeep_tick holds late_window_scan
// during the sweep. Removing watches elsewhere without that lock would make the indices point at
// the wrong ones.
std::size_t sweep_late_windows(ChromeDriver& driver, Instant now) {
  struct Noted {
    std::size_t position;
    std::uint32_t pid;
  };
  std::vector<Noted> noted;
  std::set<std::uint32_t> registered;
  {
    std::lock_guard lock(driver.registry);
    const auto before = driver.late_window_watches.size();
    std::erase_if(driver.late_window_watches, [&](const LateWindowWatch& w) { return w.deadline <= now; });
    if (const auto removed = before - driver.late_window_watches.size(); removed > 0)
      system::log_line("browser", fmt::format("stopped watching {} late chrome window(s): none showed in {}s", removed,
                                              kLateWatchSecs));
    if (driver.late_window_watches.empty()) return 0;
    for (std::size_t i = 0; i < driver.late_window_watches.size(); ++i)
      noted.push_back({i, driver.late_window_watches[i].chrome_pid});
    for (const auto& [id, window] : driver.windows) registered.insert(id);
  }
  std::set<std::uint32_t> claimed;
  std::set<std::size_t> done;
  std::size_t count = 0;
  for (const auto& entry : noted) {
    // Listed anew for each watch, so a window that appeared during an earlier close is still seen.
    auto listed = list_chrome_windows();
    std::optional<ChromeWindowEntry> chosen;
    {
      std::lock_guard lock(driver.registry);
      if (entry.position >= driver.late_window_watches.size()) continue;
      const LateWindowWatch& watch = driver.late_window_watches[entry.position];
      for (const auto& w : listed) {
        // Skips windows the watch was told to ignore, windows registered to an agent when the
        // sweep began, and windows already taken by another watch in this sweep. Without the last
        // check, two watches could claim the same window.
        if (watch.ignore.contains(w.id) || registered.contains(w.id) || claimed.contains(w.id)) continue;
        if (w.width < 200 || w.height < 200) continue;
        // Strict comparisons, so touching edges do not count. A watch at x 100 with width 800 ends
        // at 900: a window starting at 899 can overlap, one starting at 900 cannot.
        const bool overlaps = w.x + w.width > watch.x && watch.x + watch.width > w.x && watch.y + watch.height > w.y &&
                              w.y + w.height > watch.y;
        // Catches a window of about the expected size that came up somewhere else. For an expected
        // width of 1280, 1300 fits (20 off) and 1310 does not (30 off). The height must fit as
        // well.
        const bool sized = std::abs(w.width - watch.expected_width) <= 24 &&
                           std::abs(w.height - watch.expected_height) <= 24;
        if (overlaps || sized) {
          chosen = w;
          break;
        }
      }
    }
    if (!chosen) continue;
    claimed.insert(chosen->id);
    const bool ok = close_window(chosen->id).has_value();
    std::string caller;
    {
      std::lock_guard lock(driver.registry);
      if (entry.position < driver.late_window_watches.size())
        caller = driver.late_window_watches[entry.position].caller;
    }
    system::log_line("browser", fmt::format("closed chrome window id={} pid={} of caller={} that showed after its "
                                            "open gave up, at {},{} {}x{} ok={}",
                                            chosen->id, entry.pid, caller, chosen->x, chosen->y, chosen->width,
                                            chosen->height, flag(ok)));
    // A watch ends only when its close request succeeded. Otherwise it stays, and the next sweep
    // may pick the window again until the deadline passes.
    if (ok) {
      done.insert(entry.position);
      ++count;
    }
  }
  {
    std::lock_guard lock(driver.registry);
    std::vector<LateWindowWatch> kept;
    for (std::size_t i = 0; i < driver.late_window_watches.size(); ++i)
      if (!done.contains(i)) kept.push_back(std::move(driver.late_window_watches[i]));
    driver.late_window_watches = std::move(kept);
  }
  return count;
}

// Cleans up windows listed in a file by an app process that has since ended. A missing path, or a
// file that cannot be read or parsed, gives 0 and leaves the file as it is.
std::size_t reap_persisted_orphans(const std::optional<fs::path>& persisted) {
  if (!persisted) return 0;
  auto text = system::posix::read_file(*persisted);
  if (!text) return 0;
  auto list = parse_agent_windows(*text);
  if (!list) return 0;
  const auto own = static_cast<std::uint32_t>(::getpid());
  std::vector<PersistedAgentWindow> kept;
  std::size_t count = 0;
  for (const auto& entry : *list) {
    if (entry.agent == "user") continue;
    // Another live app still owns this window, so its entry must survive the rewrite below. An
    // entry with our own pid or with 0 does not count as owned by another app and is treated as
    // left over.
    if (entry.app_pid != own && entry.app_pid != 0 && process_exists(entry.app_pid)) {
      kept.push_back(entry);
      continue;
    }
    // If the Chrome process is gone too there is nothing to close, and the entry is simply
    // dropped.
    if (entry.pid > 0 && process_exists(static_cast<std::uint32_t>(entry.pid))) {
      const bool ok = close_window(entry.id).has_value();
      system::log_line("browser", fmt::format("reaped persisted orphan chrome window id={} pid={} caller={} "
                                              "dead_app_pid={} ok={}",
                                              entry.id, entry.pid, entry.agent, entry.app_pid, flag(ok)));
      if (ok) ++count;
    }
  }
  std::error_code ec;
  if (kept.empty()) {
    fs::remove(*persisted, ec);
  } else {
    fs::path temp = *persisted;
    // Replaces the last extension, so "windows.json" becomes "windows.json.tmp" in the same
    // folder, which keeps the rename on one file system.
    temp.replace_extension("json.tmp");
    (void)write_whole(temp, *persisted, encode_agent_windows(kept));
  }
  return count;
}

// ---- upkeep ----

std::size_t reap_orphan_and_idle_windows(ChromeDriver& driver) {
  // Two passes, each gathering ids under the lock and closing after it is released, because
  // close_agent_window locks the registry itself. The first takes windows whose calling process
  // has died, the second those quiet for longer than idle_limit. Failed closes are queued and not
  // counted.
  std::size_t closed = 0;
  std::vector<std::tuple<std::uint32_t, std::string, std::uint32_t>> orphans;
  {
    std::lock_guard lock(driver.registry);
    for (auto id : driver.window_order) {
      auto found = driver.windows.find(id);
      if (found == driver.windows.end() || !found->second.caller_pid) continue;
      if (!process_exists(*found->second.caller_pid))
        orphans.emplace_back(id, found->second.agent, *found->second.caller_pid);
    }
  }
  for (const auto& [id, agent, pid] : orphans) {
    const bool ok = close_agent_window(driver, id, true).has_value();
    system::log_line("browser", fmt::format("reaped orphaned chrome window id={} caller={} dead_pid={} ok={}", id,
                                            agent, pid, flag(ok)));
    if (ok) ++closed;
  }
  std::vector<std::tuple<std::uint32_t, std::string, std::uint64_t>> idle;
  {
    const auto now = Clock::now();
    std::lock_guard lock(driver.registry);
    for (auto id : driver.window_order) {
      auto found = driver.windows.find(id);
      // Windows of the agent "user" and windows in a handoff are exempt however long they have
      // been quiet.
      if (found == driver.windows.end() || found->second.agent == "user" || found->second.handoff) continue;
      const auto quiet = now - found->second.last_activity;
      if (quiet > driver.idle_limit)
        idle.emplace_back(id, found->second.agent,
                          static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(quiet).count()));
    }
  }
  for (const auto& [id, agent, seconds] : idle) {
    const bool ok = close_agent_window(driver, id, true).has_value();
    system::log_line("browser",
                     fmt::format("closed idle chrome window id={} caller={} idle={}s ok={}", id, agent, seconds,
                                 flag(ok)));
    if (ok) ++closed;
  }
  return closed;
}

std::size_t upkeep_tick(ChromeDriver& driver) {
  std::size_t count = retry_pending_closes(driver, Clock::now(), false);
  // Held for the whole sweep so that two ticks cannot remove watches under each other. The retries
  // before it do not need this lock.
  std::lock_guard scan(driver.late_window_scan);
  return count + sweep_late_windows(driver, Clock::now());
}

// Loops for good, and the shared pointer keeps the driver alive meanwhile. With both lists empty
// it sleeps on the counter, otherwise it ticks about twice a second.
void run_upkeep_worker(std::shared_ptr<ChromeDriver> driver) {
  for (;;) {
    for (;;) {
      std::uint32_t noted = 0;
      {
        std::lock_guard lock(driver->registry);
        if (!driver->pending_closes.empty() || !driver->late_window_watches.empty()) break;
        // Must be read under the same lock as the emptiness check. If 7 is read here and a push
        // then bumps the counter to 8, wait(7) returns at once instead of sleeping through the new
        // entry.
        noted = driver->worker_wake.load();
      }
      driver->worker_wake.wait(noted);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    upkeep_tick(*driver);
  }
}

// The rectangle and the expected size are two separate ways for sweep_late_windows to recognise
// the window, and either is enough. ignore should hold the windows that must not be mistaken for
// it.
void watch_for_late_window(ChromeDriver& driver, std::string caller, std::uint32_t chrome_pid,
                           std::set<std::uint32_t> ignore, double x, double y, double width, double height,
                           double expected_width, double expected_height) {
  {
    std::lock_guard lock(driver.registry);
    LateWindowWatch watch;
    watch.caller = caller;
    watch.deadline = Clock::now() + std::chrono::seconds(kLateWatchSecs);
    watch.ignore = std::move(ignore);
    watch.x = x;
    watch.y = y;
    watch.width = width;
    watch.height = height;
    watch.expected_width = expected_width;
    watch.expected_height = expected_height;
    watch.chrome_pid = chrome_pid;
    driver.late_window_watches.push_back(std::move(watch));
  }
  system::log_line("browser", fmt::format("chrome window of caller={} pid={} did not show in time; watching {}s to "
                                          "close it if it shows late",
                                          caller, chrome_pid, kLateWatchSecs));
  wake_worker(driver);
}

// The flag has to be set before the join, since the guard loop ends only when it sees it.
void WindowGuard::finish() {
  if (stop) stop->store(true);
  if (thread) thread->join();
}

WindowGuard spawn_window_guard(std::set<std::uint32_t> ignored, std::int32_t x, std::int32_t y) {
  WindowGuard guard;
  guard.stop = std::make_shared<std::atomic<bool>>(false);
  auto started = system::spawn_joinable("x11-nofocus-guard", 0, [stop = guard.stop, ignored, x, y] {
    run_window_guard(stop, ignored, x, y);
  });
  // If the thread could not be started the guard is still returned, without a thread, and finish()
  // then just sets the flag.
  if (started) guard.thread = std::move(*started);
  return guard;
}

// ---- Chrome's last-used profile ----

std::expected<bool, std::string> restore_chrome_last_used(const fs::path& user_data_dir, std::string_view profile) {
  static std::atomic<std::uint64_t> counter{0};
  if (!is_chrome_profile_folder_name(profile)) return false;
  const fs::path file = user_data_dir / "Local State";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return false;
  auto text = system::posix::read_file(file);
  if (!text) return std::unexpected(fmt::format("failed to read Chrome Local State: {}", text.error().text()));
  Json root;
  try {
    root = Json::parse(*text);
  } catch (const Json::parse_error& e) {
    return std::unexpected(fmt::format("failed to parse Chrome Local State JSON: {}", e.what()));
  }
  std::string current;
  if (root.is_object()) {
    if (auto p = root.find("profile"); p != root.end() && p->is_object()) {
      if (auto last = p->find("last_used"); last != p->end() && last->is_string()) current = last->get<std::string>();
    }
  }
  if (current == profile) return false;
  if (!root.is_object()) return std::unexpected(std::string("Chrome Local State root is not a JSON object"));
  Json& section = root["profile"];
  // Indexing creates a missing "profile" as null, which is turned into an object here. Any other
  // type is refused rather than overwritten.
  if (section.is_null()) section = Json::object();
  if (!section.is_object()) return std::unexpected(std::string("Chrome Local State 'profile' is not a JSON object"));
  section["last_used"] = std::string(profile);
  std::string bytes;
  // dump() throws on strings that are not valid UTF-8, so it needs its own handler apart from the
  // parse.
  try {
    bytes = root.dump();
  } catch (const Json::exception& e) {
    return std::unexpected(fmt::format("failed to serialize Chrome Local State JSON: {}", e.what()));
  }
  // The process id and the counter keep temporary names apart when the direct and the delayed
  // restore overlap, for instance "Local State.bm-tmp-4242-0" and "Local State.bm-tmp-4242-1".
  const fs::path temp = user_data_dir / fmt::format("Local State.bm-tmp-{}-{}", ::getpid(), counter.fetch_add(1));
  auto fd = system::posix::open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (!fd) {
    fs::remove(temp, ec);
    return std::unexpected(fmt::format("failed to write temporary Chrome Local State: {}", fd.error().text()));
  }
  if (auto written = system::posix::write_all(fd->get(), bytes); !written) {
    fd->reset();
    fs::remove(temp, ec);
    return std::unexpected(fmt::format("failed to write temporary Chrome Local State: {}", written.error().text()));
  }
  fd->reset();
  if (auto renamed = system::posix::rename(temp, file); !renamed) {
    fs::remove(temp, ec);
    return std::unexpected(fmt::format("failed to replace Chrome Local State: {}", renamed.error().text()));
  }
  system::log_line("browser", fmt::format("chrome last_used profile restored old={} new={}", current, profile));
  return true;
}

// Runs on its own thread so the closing caller is not held up for the delay. The result is
// dropped, as nobody is left to receive it.
void restore_chrome_last_used_later(fs::path user_data_dir, std::string profile) {
  (void)system::spawn_detached("chrome-last-used-restore", 64 * 1024, [user_data_dir, profile] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    (void)restore_chrome_last_used(user_data_dir, profile);
  });
}

}  // namespace bm::browser
