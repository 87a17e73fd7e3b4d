// The desktop side of a session's terminal socket: attaching, typing, resizing,
// detaching, reading the host's frames as events, and peeking at its screen.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/host_client.h"
#include "agent/terminal_client_typing.h"

namespace bm::agent {

// An attached view of one session's host. Dropping the owner's handle detaches it:
// the socket is shut down so the reader thread ends with a "detached" line.
class SessionTerminal {
 public:
  SessionTerminal(std::shared_ptr<TerminalConnection> connection, std::string label);
  ~SessionTerminal();
  SessionTerminal(const SessionTerminal&) = delete;
  SessionTerminal& operator=(const SessionTerminal&) = delete;

  const std::string& label() const { return m_label; }
  TerminalConnection& connection() const { return *m_connection; }
  bool detached() const { return m_detached->load(); }
  // Ends the connection from this side; later calls change nothing.
  void detach();

  // What a reader thread holds: the same socket and flag, never detaching by itself.
  struct ReaderHold {
    std::shared_ptr<TerminalConnection> connection;
    std::shared_ptr<std::atomic<bool>> detached;
    std::string label;
  };
  ReaderHold reader_hold() const { return {m_connection, m_detached, m_label}; }

 private:
  std::shared_ptr<TerminalConnection> m_connection;
  std::shared_ptr<std::atomic<bool>> m_detached = std::make_shared<std::atomic<bool>>(false);
  std::string m_label;
};

// Connects to the host on the socket: the attached terminal, or the no-terminal sentence.
[[nodiscard]] std::expected<std::unique_ptr<SessionTerminal>, std::string> attach_session_terminal(const std::filesystem::path& socket);

// One frame whole; "Could not send that to the session." on failure (logged).
[[nodiscard]] std::expected<void, std::string> send_terminal_frame(const SessionTerminal& terminal, FrameKind kind,
                                                     std::string_view payload);
// Keyboard input in frames of at most 32768 bytes.
[[nodiscard]] std::expected<void, std::string> send_session_input(const SessionTerminal& terminal, std::string_view bytes);
[[nodiscard]] std::expected<void, std::string> resize_session_terminal(const SessionTerminal& terminal, uint16_t cols,
                                                         uint16_t rows);

struct TerminalOutput {
  std::string text;
  bool operator==(const TerminalOutput&) const = default;
};
struct TerminalHistoryDone {
  bool operator==(const TerminalHistoryDone&) const = default;
};
struct TerminalExit {
  std::optional<int32_t> code;  // none when the host never reported the end
  bool operator==(const TerminalExit&) const = default;
};
using TerminalEvent = std::variant<TerminalOutput, TerminalHistoryDone, TerminalExit>;

// Cuts received bytes into frames and events; keeps an unfinished character for later.
class TerminalDecoder {
 public:
  std::vector<TerminalEvent> decode(std::string_view bytes);

 private:
  void flush(std::string& buffer, std::vector<TerminalEvent>& events);
  bool m_history_announced = false;
  uint64_t m_history_left = 0;
  std::string m_pending;
  std::string m_carry;
};

using TerminalSink = std::function<void(const TerminalEvent&)>;
// Reads the host until the program exits or the connection ends; the sink may be empty.
void run_terminal_reader(const SessionTerminal::ReaderHold& hold, const TerminalSink& sink);
// Starts the reader on its own detached thread; the system error's text on failure.
[[nodiscard]] std::expected<void, std::string> start_terminal_reader(const SessionTerminal& terminal, TerminalSink sink);

struct PeekUnchanged {
  uint64_t generation = 0;
  bool operator==(const PeekUnchanged&) const = default;
};
struct PeekLines {
  std::vector<std::string> lines;
  uint64_t generation = 0;
  bool operator==(const PeekLines&) const = default;
};
struct PeekReplay {
  std::string text;
  bool operator==(const PeekReplay&) const = default;
};
using ScreenPeek = std::variant<PeekUnchanged, PeekLines, PeekReplay>;

// Asks the host for its screen's last lines; nothing when it does not answer in time.
std::optional<ScreenPeek> peek_session_screen(const std::filesystem::path& socket, uint16_t lines, uint64_t known,
                                              std::chrono::duration<double> timeout);

// Types one request into a session through a short-lived connection of its own.
[[nodiscard]] std::expected<void, std::string> type_request_into_session(const std::filesystem::path& data, std::string_view id,
                                                           std::string_view text, TypedPart* done = nullptr);

}  // namespace bm::agent
