// A viewer's side of a session's terminal socket.
#pragma once
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "agent/host_frame.h"
#include "system/unique_fd.h"

namespace bm::agent {

// One connection to a host, shared by threads; each frame is written whole.
class TerminalConnection {
 public:
  explicit TerminalConnection(system::UniqueFd fd) : m_fd(std::move(fd)) {}

  int fd() const { return m_fd.get(); }
  // The frame as one buffer, under the write mutex; the error text on failure.
  [[nodiscard]] std::expected<void, std::string> send_frame(FrameKind kind, std::string_view payload);

 private:
  system::UniqueFd m_fd;
  std::mutex m_write;  // held for each whole frame
};

// Connects to the session's host: the connection, or "This session has no running
// terminal now." (in Korean when the interface speaks Korean).
[[nodiscard]] std::expected<std::shared_ptr<TerminalConnection>, std::string> connect_session_terminal(const std::string& socket);

}  // namespace bm::agent
