#include "agent/host_end.h"

#include <fmt/format.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include "agent/terminal_client.h"
#include "system/log.h"

namespace bm::agent {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kSocketPoll = 20ms;

// The reader's one message: the host reported the end, or the connection was lost.
struct EndSignal {
  std::mutex mutex;
  std::condition_variable arrived;
  bool ended = false;  // guarded by mutex
};

bool socket_exists(const fs::path& socket) {
  std::error_code error;
  return fs::symlink_status(socket, error).type() != fs::file_type::not_found;
}

}  // namespace

[[nodiscard]] std::expected<bool, std::string> ask_host_end(const fs::path& socket, std::chrono::nanoseconds waiting) {
  auto terminal = attach_session_terminal(socket);
  if (!terminal) return std::unexpected(terminal.error());
  auto signal = std::make_shared<EndSignal>();
  auto started = start_terminal_reader(**terminal, [signal](const TerminalEvent& event) {
    if (!std::holds_alternative<TerminalExit>(event)) return;
    std::lock_guard lock(signal->mutex);
    signal->ended = true;
    signal->arrived.notify_all();
  });
  if (!started) return std::unexpected(started.error());
  system::log_line("terminal", fmt::format("{}: end asked", (*terminal)->label()));
  if (auto sent = send_terminal_frame(**terminal, FrameKind::End, ""); !sent) return std::unexpected(sent.error());

  bool ended = false;
  {
    std::unique_lock lock(signal->mutex);
    ended = signal->arrived.wait_for(lock, waiting, [&] { return signal->ended; });
  }
  (*terminal)->detach();

  auto deadline = std::chrono::steady_clock::now() + waiting;
  while (socket_exists(socket) && std::chrono::steady_clock::now() < deadline) {
    auto left = deadline - std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(kSocketPoll, left));
  }
  return ended || !socket_exists(socket);
}

}  // namespace bm::agent
