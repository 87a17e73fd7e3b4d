#include "agent/host_client.h"

#include <fmt/format.h>

#include <filesystem>

#include "agent/host_socket.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"

namespace bm::agent {

[[nodiscard]] std::expected<void, std::string> TerminalConnection::send_frame(FrameKind kind, std::string_view payload) {
  std::string frame = encode_frame(kind, payload);
  std::lock_guard lock(m_write);
  return send_all(m_fd.get(), frame);
}

[[nodiscard]] std::expected<std::shared_ptr<TerminalConnection>, std::string> connect_session_terminal(const std::string& socket) {
  std::string session_id = system::display_path(std::filesystem::path(socket).parent_path().filename());
  auto fd = connect_unix(socket);
  if (!fd) {
    system::log_line("terminal", fmt::format("{}: no host answers on {}: {}", session_id, socket, fd.error()));
    return std::unexpected(system::ui_is_korean() ? "이 세션은 지금 실행 중인 터미널이 없습니다."
                                                  : "This session has no running terminal now.");
  }
  set_send_timeout(fd->get(), std::chrono::seconds(2));
  system::log_line("terminal", fmt::format("{}: attached to its host on {}", session_id, socket));
  return std::make_shared<TerminalConnection>(std::move(*fd));
}

}  // namespace bm::agent
