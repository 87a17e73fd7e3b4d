#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/socket_send.h"

namespace bm::mail::testing {

// A raw TCP peer on 127.0.0.1 that plays one scripted conversation with the first
// client: for the misbehaving servers a real one never is (over-long lines, silence).
class RawServer {
 public:
  explicit RawServer(std::function<void(int fd)> script) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen, 1) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("raw server could not listen");
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this, script = std::move(script)] {
      int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      script(fd);
      ::close(fd);
    });
  }
  ~RawServer() {
    ::shutdown(m_listen, SHUT_RDWR);
    m_thread.join();
    ::close(m_listen);
  }
  std::uint16_t port() const { return m_port; }

  static bool send(int fd, std::string_view bytes) { return bm::testing::send_all(fd, bytes); }
  // One line from the client without its CR LF; empty when the client went.
  static std::string read_line(int fd) {
    std::string line;
    char c = 0;
    while (::recv(fd, &c, 1, 0) == 1) {
      if (c == '\n') break;
      line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

 private:
  int m_listen = -1;
  std::uint16_t m_port = 0;
  std::thread m_thread;
};

}  // namespace bm::mail::testing
