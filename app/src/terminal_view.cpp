#include "terminal_view.h"

#include <algorithm>
#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "agent/auto_answer.h"
#include "agent/screen_model.h"
#include "agent/session_screens.h"
#include "agent/session_record.h"
#include "agent/terminal_client.h"
#include "system/atomic_file.h"
#include "system/json_writer.h"
#include "system/language.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"
#include "threads.h"
#include "window_events.h"

namespace bm::app {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBatchLimit = 65'535;

std::string no_terminal() {
  return system::ui_is_korean() ? "이 세션은 지금 실행 중인 터미널이 없습니다." : "This session has no running terminal now.";
}

std::string could_not_send() {
  return system::ui_is_korean() ? "세션에 보내지 못했습니다." : "Could not send that to the session.";
}

void log(std::string_view text) { system::log_line("terminal", text); }

// Events from one session's reader to its relay; closes when the reader lets go.
class RelayChannel {
 public:
  void push(agent::TerminalEvent event) {
    std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(event));
    m_changed.notify_one();
  }
  void close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_changed.notify_one();
  }
  enum class Got { event, timeout, closed };
  Got pop(std::optional<Clock::time_point> deadline, agent::TerminalEvent& out) {
    std::unique_lock lock(m_mutex);
    auto ready = [&] { return !m_events.empty() || m_closed; };
    if (deadline) {
      if (!m_changed.wait_until(lock, *deadline, ready)) return Got::timeout;
    } else {
      m_changed.wait(lock, ready);
    }
    if (m_events.empty()) return Got::closed;
    out = std::move(m_events.front());
    m_events.pop_front();
    return Got::event;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<agent::TerminalEvent> m_events;  // guarded by m_mutex
  bool m_closed = false;                      // guarded by m_mutex
};

struct Writer {
  std::string id;
  std::string token;
  std::shared_ptr<agent::SessionTerminal> connection;
};

std::mutex g_writers_mutex;
std::vector<Writer> g_writers;  // guarded by g_writers_mutex

std::shared_ptr<agent::SessionTerminal> find_terminal_writer(std::string_view id) {
  std::lock_guard lock(g_writers_mutex);
  for (const auto& writer : g_writers)
    if (writer.id == id) return writer.connection;
  return nullptr;
}

void emit(const TerminalEventPayload& event) { emit_window_event("terminal", to_json(event)); }

// The relay: output batched for 8 ms or 64 KiB, markers and the end sent as they come.
void relay_events(const std::shared_ptr<RelayChannel>& channel, const std::string& token) {
  agent::TerminalEvent event;
  for (;;) {
    if (channel->pop(std::nullopt, event) != RelayChannel::Got::event) return;
    if (std::holds_alternative<agent::TerminalHistoryDone>(event)) {
      emit({.token = token, .replay_done = true});
      continue;
    }
    if (auto* exit = std::get_if<agent::TerminalExit>(&event)) {
      emit({.token = token, .ended = true, .status = exit->code});
      return;
    }
    std::string batch = std::get<agent::TerminalOutput>(event).text;
    auto deadline = Clock::now() + std::chrono::milliseconds(8);
    for (;;) {
      if (batch.size() > kBatchLimit) {
        emit({.token = token, .text = std::move(batch)});
        break;
      }
      auto got = channel->pop(deadline, event);
      if (got == RelayChannel::Got::timeout) {
        emit({.token = token, .text = std::move(batch)});
        break;
      }
      if (got == RelayChannel::Got::closed) {
        emit({.token = token, .text = std::move(batch)});
        return;
      }
      if (auto* more = std::get_if<agent::TerminalOutput>(&event)) {
        batch += more->text;
        continue;
      }
      if (std::holds_alternative<agent::TerminalHistoryDone>(event)) {
        emit({.token = token, .text = std::move(batch), .replay_done = true});
        break;
      }
      auto& exit = std::get<agent::TerminalExit>(event);
      emit({.token = token, .text = std::move(batch), .ended = true, .status = exit.code});
      return;
    }
  }
}

// Removes the session's attachment and writer when they still belong to the token; the
// connection is let go outside the locks.
void detach_if_token(std::string_view id, std::string_view token) {
  agent::release_session_screen(id, token);
  std::lock_guard lock(g_writers_mutex);
  std::erase_if(g_writers, [&](const Writer& w) { return w.id == id && w.token == token; });
}

// A session's program ended: its attachment and writer go, when they are still this view's.
void terminal_ended(const std::string& id, const std::string& token) {
  detach_if_token(id, token);
  log(fmt::format("{}: ended, its connection let go", id));
}

// Closes the relay's channel once the reader's last hold on it goes.
struct ChannelSender {
  explicit ChannelSender(std::shared_ptr<RelayChannel> to) : channel(std::move(to)) {}
  ChannelSender(const ChannelSender&) = delete;
  ChannelSender& operator=(const ChannelSender&) = delete;
  ~ChannelSender() { channel->close(); }
  std::shared_ptr<RelayChannel> channel;
};

}  // namespace

Json to_json(const TerminalEventPayload& event) {
  Json out = Json::object();
  out["token"] = event.token;
  if (event.text) out["text"] = system::utf8_lossy(*event.text);
  if (event.cols) out["cols"] = *event.cols;
  if (event.rows) out["rows"] = *event.rows;
  if (event.replay_done) out["replayDone"] = true;
  out["ended"] = event.ended;
  out["status"] = event.status ? Json(*event.status) : Json(nullptr);
  return out;
}

[[nodiscard]] std::expected<void, std::string> attach_terminal(const fs::path& data, std::string_view id, std::string_view token) {
  auto socket = agent::session_socket_path(data, id);
  if (!socket) {
    log(fmt::format("attach refused: {} is not a session id", system::json_text(Json(std::string(id)))));
    return std::unexpected(no_terminal());
  }
  auto [cols, rows] = agent::terminal_size(socket->parent_path());
  auto channel = std::make_shared<RelayChannel>();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::string id_text(id), token_text(token);

  // The view's watch of the session goes into the process-wide registry under its token,
  // so the asking flow reads and types through this same connection.
  std::shared_ptr<agent::SessionTerminal> connection;
  auto adopted = agent::adopt_session_screen(id_text, token_text, [&]() -> std::expected<agent::SessionWatch, std::string> {
    auto attached = agent::attach_session_terminal(*socket);
    if (!attached) return std::unexpected(no_terminal());
    connection = std::shared_ptr<agent::SessionTerminal>(std::move(*attached));
    auto watch = std::make_shared<agent::ScreenWatch>(
        std::clamp<std::uint16_t>(cols, agent::Screen::kMinSize, agent::Screen::kMaxSize),
        std::clamp<std::uint16_t>(rows, agent::Screen::kMinSize, agent::Screen::kMaxSize));
    auto sender = std::make_shared<ChannelSender>(channel);
    auto started = agent::start_terminal_reader(
        *connection, [sender, watch, ended, id_text, token_text](const agent::TerminalEvent& event) {
          watch->take(event);
          if (std::holds_alternative<agent::TerminalExit>(event)) {
            ended->store(true);
            spawn_or_log("terminal-ended", 256 * 1024, [id_text, token_text] { terminal_ended(id_text, token_text); });
          }
          sender->channel->push(event);
        });
    if (!started) return std::unexpected(started.error());
    return agent::SessionWatch{watch, connection};
  });
  if (!adopted) return std::unexpected(adopted.error());
  {
    std::lock_guard lock(g_writers_mutex);
    std::erase_if(g_writers, [&](const Writer& w) { return w.id == id; });
    if (!ended->load()) g_writers.push_back({id_text, token_text, connection});
  }
  log(fmt::format("{}: attached relay at initial size {}x{}", id, cols, rows));
  emit({.token = token_text, .cols = cols, .rows = rows});
  auto relay = spawn_detached("terminal-relay", 256 * 1024, [channel, token_text] { relay_events(channel, token_text); });
  if (!relay) system::log_line("app", fmt::format("no thread for {}: {}", "terminal-relay", relay.error()));
  return {};
}

void detach_terminal(std::string_view id, std::string_view token) { detach_if_token(id, token); }

void drop_terminal_attachment(std::string_view id) {
  agent::forget_session_screen(id);
  std::lock_guard lock(g_writers_mutex);
  std::erase_if(g_writers, [&](const Writer& w) { return w.id == id; });
}

bool terminal_attached(std::string_view id) { return agent::session_screen_attached(id); }

[[nodiscard]] std::expected<void, std::string> terminal_type(std::string_view id, std::string_view text) {
  auto writer = find_terminal_writer(id);
  if (!writer) return std::unexpected(no_terminal());
  if (text.empty()) return {};
  if (!agent::send_session_input(*writer, text)) return std::unexpected(could_not_send());
  return {};
}

[[nodiscard]] std::expected<void, std::string> terminal_resize_to(const fs::path& data, std::string_view id, std::uint16_t cols,
                                                    std::uint16_t rows) {
  // The id comes from the page: it is checked before it reaches the log.
  if (!agent::is_session_id(id)) return std::unexpected(no_terminal());
  log(fmt::format("{}: resized to {}x{}", id, cols, rows));
  agent::resize_session_screen(id, cols, rows);
  remember_terminal_size(data, cols, rows);
  auto writer = find_terminal_writer(id);
  if (!writer) return std::unexpected(no_terminal());
  if (!agent::resize_session_terminal(*writer, cols, rows)) return std::unexpected(could_not_send());
  return {};
}

void remember_terminal_size(const fs::path& data, std::uint16_t cols, std::uint16_t rows) {
  static std::mutex mutex;
  static std::optional<std::pair<std::uint16_t, std::uint16_t>> kept;
  if (cols < 20 || cols > 500 || rows < 5 || rows > 300) return;
  std::lock_guard lock(mutex);
  if (kept == std::pair{cols, rows}) return;
  auto written = system::write_file_atomic(data / "terminal-size", fmt::format("{} {}\n", cols, rows));
  if (!written) {
    system::log_line("session",
                     fmt::format("could not keep the center pane size {}x{}: {}", cols, rows, written.error().text()));
    return;
  }
  kept = {cols, rows};
  system::log_line("session", fmt::format("center pane size {}x{} kept for new sessions", cols, rows));
}

std::string safe_drop_name(std::string_view name) {
  std::string slashed(name);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  auto slash = slashed.rfind('/');
  std::string last = slash == std::string::npos ? slashed : slashed.substr(slash + 1);
  if (last.empty() || !system::is_valid_utf8(last)) return "pasted-image.png";
  std::string cleaned;
  for (std::size_t at = 0; at < last.size();) {
    unsigned char c = static_cast<unsigned char>(last[at]);
    std::size_t width = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    std::string_view piece = std::string_view(last).substr(at, width);
    bool c1_control = piece.size() == 2 && c == 0xC2 && static_cast<unsigned char>(piece[1]) <= 0x9F;
    bool bad = c < 0x20 || c == 0x7F || c1_control || (width == 1 && std::string_view("\"*/:<>?|\\").find(c) != std::string_view::npos);
    cleaned += bad ? std::string("_") : std::string(piece);
    at += width;
  }
  std::string_view trimmed = system::trim(cleaned);
  while (trimmed.starts_with('.')) trimmed.remove_prefix(1);
  while (!trimmed.empty() && (trimmed.back() == '.' || trimmed.back() == ' ')) trimmed.remove_suffix(1);
  if (trimmed.empty()) return "pasted-image.png";
  return std::string(trimmed);
}

[[nodiscard]] std::expected<fs::path, std::string> save_terminal_drop_file(const fs::path& data, std::string_view name,
                                                             std::string_view bytes) {
  std::string safe = safe_drop_name(name);
  fs::path folder = data / "drops";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(fmt::format("could not create {}: {}", folder.string(), error.message()));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  fs::path path = folder / fmt::format("{}-{}", ms.count(), safe);
  auto written = system::write_file_atomic(path, bytes);
  if (!written) return std::unexpected(fmt::format("could not save {}: {}", path.string(), written.error().text()));
  log(fmt::format("saved dropped file {} ({} bytes)", path.string(), bytes.size()));
  return path;
}

}  // namespace bm::app
