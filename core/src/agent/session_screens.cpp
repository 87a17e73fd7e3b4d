#include "agent/session_screens.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "agent/auto_answer.h"
#include "agent/host_processes.h"
#include "agent/session_host.h"
#include "agent/session_record.h"
#include "agent/state_file.h"
#include "system/log.h"
#include "system/threads.h"

namespace bm::agent {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Entry {
  SessionWatch watch;
  std::string attach_token;
};

struct CachedLines {
  std::optional<double> output_time;
  double fetched = 0;
  std::vector<std::string> lines;
  std::uint64_t version = 0;
};

// The three parts, each behind its own mutex, never held together.
struct Registry {
  std::mutex watches_mutex;
  std::map<std::string, Entry, std::less<>> watches;
  std::mutex cache_mutex;
  std::map<std::string, CachedLines, std::less<>> cache;
  std::mutex typing_mutex;
  std::set<std::string, std::less<>> typing;
};

Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

std::atomic<long long> g_quiet_ms{120};
std::atomic<long long> g_limit_ms{1500};

bool watch_ended(const ScreenWatch& watch) {
  std::lock_guard lock(watch.mutex);
  return watch.ended;
}

std::vector<std::string> last_lines(std::vector<std::string> lines, std::size_t n) {
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
  return lines;
}

bool host_alive(const fs::path& data, std::string_view id) {
  auto socket = session_socket_path(data, id);
  return socket && live_host_pid(*socket).has_value();
}

}  // namespace

void ScreenWatch::take(const TerminalEvent& event) {
  std::lock_guard lock(mutex);
  if (const auto* output = std::get_if<TerminalOutput>(&event)) {
    screen.feed(output->text);
    last_output = Clock::now();
  } else if (std::holds_alternative<TerminalExit>(event)) {
    ended = true;
  }
}

std::optional<SessionWatch> watch_session_screen(const fs::path& data, std::string_view id) {
  auto socket = session_socket_path(data, id);
  if (!socket) return std::nullopt;
  auto& r = registry();
  SessionWatch made;
  {
    std::lock_guard lock(r.watches_mutex);
    if (auto it = r.watches.find(id); it != r.watches.end() && !watch_ended(*it->second.watch.watch))
      return it->second.watch;
    if (!live_host_pid(*socket)) return std::nullopt;
    auto attached = attach_session_terminal(*socket);
    if (!attached) return std::nullopt;
    auto [cols, rows] = terminal_size(socket->parent_path());
    made.watch = std::make_shared<ScreenWatch>(std::clamp(cols, Screen::kMinSize, Screen::kMaxSize),
                                               std::clamp(rows, Screen::kMinSize, Screen::kMaxSize));
    made.connection = std::shared_ptr<SessionTerminal>(std::move(*attached));
    // The reader holds the watch but not the terminal: the entry's removal detaches it.
    auto started = system::spawn_detached(
        "brindlemor.host.read", 512 * 1024,
        [hold = made.connection->reader_hold(), watch = made.watch] {
          // The session has ended for the watch when the reader stops, however it stopped.
          run_terminal_reader(hold, [&watch](const TerminalEvent& event) { watch->take(event); });
          std::lock_guard lock(watch->mutex);
          watch->ended = true;
        });
    if (!started) return std::nullopt;
    r.watches[std::string(id)] = Entry{made, {}};
    system::log_line("asking", fmt::format("{}: reading its question", id));
  }
  auto quiet = std::chrono::milliseconds(g_quiet_ms.load());
  auto deadline = Clock::now() + std::chrono::milliseconds(g_limit_ms.load());
  while (Clock::now() < deadline) {
    {
      std::lock_guard lock(made.watch->mutex);
      if (made.watch->last_output && Clock::now() - *made.watch->last_output >= quiet) break;
      if (made.watch->ended) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return made;
}

std::optional<ScreenPrompt> watched_prompt(const ScreenWatch& watch) {
  std::vector<std::string> rows;
  {
    std::lock_guard lock(watch.mutex);
    rows = prompt_rows(watch.screen);
  }
  return read_screen_prompt(rows);
}

namespace {

// The agent waits on its question only once what its screen asks has stopped moving: a
// working tool redraws its spinner and timer several times a second, while a waiting one
// may still blink a mark beside the question, which changes nothing of what is asked.
constexpr std::chrono::milliseconds kSettled{1000};
constexpr std::chrono::milliseconds kSettleLimit{2500};

std::optional<ScreenPrompt> settled_prompt(const ScreenWatch& watch) {
  auto deadline = Clock::now() + kSettleLimit;
  std::optional<ScreenPrompt> last;
  auto since = Clock::now();
  for (;;) {
    bool quiet;
    {
      std::lock_guard lock(watch.mutex);
      if (watch.ended) return std::nullopt;
      quiet = !watch.last_output || Clock::now() - *watch.last_output >= kSettled;
    }
    auto prompt = watched_prompt(watch);
    if (quiet) return prompt;
    auto now = Clock::now();
    if (!last || !prompt || !(*prompt == *last)) {
      last = prompt;
      since = now;
    } else if (now - since >= kSettled) {
      return prompt;
    }
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::optional<ScreenQuestion> current_question(const fs::path& data, std::string_view id) {
  if (!is_session_id(id)) return std::nullopt;
  if (!session_is_asking(data / "sessions" / std::string(id))) return std::nullopt;
  return screen_question(data, id);
}

std::optional<ScreenQuestion> screen_question(const fs::path& data, std::string_view id) {
  if (!is_session_id(id)) return std::nullopt;
  auto watch = watch_session_screen(data, id);
  if (!watch) return std::nullopt;
  auto prompt = settled_prompt(*watch->watch);
  if (!prompt) return std::nullopt;
  return build_screen_question(*prompt);
}

std::optional<std::vector<std::string>> session_screen_lines(const fs::path& data, std::string_view id,
                                                             std::size_t n) {
  if (!is_session_id(id)) return std::nullopt;
  fs::path folder = data / "sessions" / std::string(id);
  auto output_time = last_output_time(folder);
  auto& r = registry();
  std::shared_ptr<ScreenWatch> watch;
  {
    std::lock_guard lock(r.watches_mutex);
    if (auto it = r.watches.find(id); it != r.watches.end()) watch = it->second.watch.watch;
  }
  if (watch) {
    std::lock_guard lock(watch->mutex);
    if (watch->ended) return std::nullopt;
    return watch->screen.tail_lines(static_cast<std::uint16_t>(std::min<std::size_t>(n, 65535)));
  }
  auto socket = session_socket_path(data, id);
  if (!socket || !live_host_pid(*socket)) {
    std::lock_guard lock(r.cache_mutex);
    if (auto it = r.cache.find(id); it != r.cache.end()) r.cache.erase(it);
    return std::nullopt;
  }
  std::optional<CachedLines> cached;
  {
    std::lock_guard lock(r.cache_mutex);
    if (auto it = r.cache.find(id); it != r.cache.end()) cached = it->second;
  }
  bool enough = cached && cached->lines.size() >= n;
  // A screen quiet for 6 s when it was fetched, whose output time has not moved since.
  if (enough && cached->output_time && output_time && std::abs(*cached->output_time - *output_time) < 0.000001 &&
      cached->fetched > *output_time + 6.0)
    return last_lines(cached->lines, n);
  auto count = static_cast<std::uint16_t>(std::min<std::size_t>(n, 65535));
  auto peek = peek_session_screen(*socket, count, enough ? cached->version : 0, std::chrono::milliseconds(500));
  if (!peek) return std::nullopt;
  if (const auto* same = std::get_if<PeekUnchanged>(&*peek)) {
    std::lock_guard lock(r.cache_mutex);
    auto it = r.cache.find(id);
    if (it == r.cache.end()) return std::nullopt;
    it->second.output_time = output_time;
    it->second.fetched = unix_now();
    it->second.version = same->generation;
    return last_lines(it->second.lines, n);
  }
  if (const auto* lines = std::get_if<PeekLines>(&*peek)) {
    std::lock_guard lock(r.cache_mutex);
    r.cache[std::string(id)] = CachedLines{output_time, unix_now(), lines->lines, lines->generation};
    return last_lines(lines->lines, n);
  }
  auto [cols, rows] = terminal_size(folder);
  Screen screen(cols, rows);
  screen.feed(std::get<PeekReplay>(*peek).text);
  return screen.tail_lines(count);
}

std::shared_ptr<SessionTerminal> session_connection(std::string_view id) {
  auto& r = registry();
  std::lock_guard lock(r.watches_mutex);
  auto it = r.watches.find(id);
  if (it == r.watches.end() || watch_ended(*it->second.watch.watch)) return nullptr;
  return it->second.watch.connection;
}

void forget_session_screen(std::string_view id) {
  auto& r = registry();
  {
    std::lock_guard lock(r.watches_mutex);
    if (auto it = r.watches.find(id); it != r.watches.end()) r.watches.erase(it);
  }
  std::lock_guard lock(r.cache_mutex);
  if (auto it = r.cache.find(id); it != r.cache.end()) r.cache.erase(it);
}

void resize_session_screen(std::string_view id, std::uint16_t cols, std::uint16_t rows) {
  auto& r = registry();
  std::lock_guard lock(r.watches_mutex);
  auto it = r.watches.find(id);
  if (it == r.watches.end()) return;
  std::lock_guard screen_lock(it->second.watch.watch->mutex);
  it->second.watch.watch->screen.resize(std::clamp(cols, Screen::kMinSize, Screen::kMaxSize),
                                        std::clamp(rows, Screen::kMinSize, Screen::kMaxSize));
}

void release_session_screen(std::string_view id, std::string_view token) {
  auto& r = registry();
  std::lock_guard lock(r.watches_mutex);
  if (auto it = r.watches.find(id); it != r.watches.end() && it->second.attach_token == token) r.watches.erase(it);
}

void adopt_session_screen(std::string_view id, std::string token, SessionWatch watch) {
  auto& r = registry();
  std::lock_guard lock(r.watches_mutex);
  r.watches[std::string(id)] = Entry{std::move(watch), std::move(token)};
}

std::expected<void, std::string> adopt_session_screen(
    std::string_view id, std::string token, const std::function<std::expected<SessionWatch, std::string>()>& connect) {
  auto& r = registry();
  std::lock_guard lock(r.watches_mutex);
  auto watch = connect();
  if (!watch) return std::unexpected(watch.error());
  r.watches[std::string(id)] = Entry{std::move(*watch), std::move(token)};
  return {};
}

bool session_screen_attached(std::string_view id) {
  auto& r = registry();
  std::lock_guard lock(r.watches_mutex);
  auto it = r.watches.find(id);
  return it != r.watches.end() && !it->second.attach_token.empty();
}

std::size_t evict_screen_watches(const fs::path& data) {
  auto& r = registry();
  std::size_t cached = 0, watches = 0;
  {
    std::lock_guard lock(r.cache_mutex);
    cached = std::erase_if(r.cache, [&](const auto& item) { return !host_alive(data, item.first); });
  }
  {
    std::lock_guard lock(r.watches_mutex);
    watches = std::erase_if(r.watches, [&](const auto& item) {
      if (!item.second.attach_token.empty()) return false;
      return watch_ended(*item.second.watch.watch) || !host_alive(data, item.first);
    });
  }
  if (watches > 0) system::log_line("memory", fmt::format("evicted {} dead or lost asking watch(es)", watches));
  return cached + watches;
}

void forget_unlisted_screens(const std::vector<std::string>& listed) {
  auto& r = registry();
  std::lock_guard lock(r.watches_mutex);
  std::erase_if(r.watches, [&](const auto& item) {
    return item.second.attach_token.empty() && std::find(listed.begin(), listed.end(), item.first) == listed.end();
  });
}

void forget_question_watches(const std::vector<std::string>& ids) {
  auto& r = registry();
  std::lock_guard lock(r.watches_mutex);
  std::erase_if(r.watches, [&](const auto& item) {
    return item.second.attach_token.empty() && std::find(ids.begin(), ids.end(), item.first) != ids.end();
  });
}

bool begin_typing(std::string_view id) {
  auto& r = registry();
  std::lock_guard lock(r.typing_mutex);
  return r.typing.emplace(id).second;
}

void end_typing(std::string_view id) {
  auto& r = registry();
  std::lock_guard lock(r.typing_mutex);
  if (auto it = r.typing.find(id); it != r.typing.end()) r.typing.erase(it);
}

void set_screen_wait_for_testing(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  g_quiet_ms = quiet.count();
  g_limit_ms = limit.count();
}

}  // namespace bm::agent
