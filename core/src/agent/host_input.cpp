#include "agent/host_input.h"

#include <unistd.h>

#include <cerrno>

namespace bm::agent {

void InputBacklog::append(std::string_view bytes) { m_bytes.append(bytes); }

void InputBacklog::consume(std::size_t n) {
  m_taken += n;
  if (m_taken >= m_bytes.size()) {
    clear();
  } else if (m_taken >= 65536 && m_taken * 2 >= m_bytes.size()) {
    // Moving the rest forward once half is gone keeps each byte's copies few.
    m_bytes.erase(0, m_taken);
    m_taken = 0;
  }
}

void InputBacklog::clear() {
  m_bytes.clear();
  m_taken = 0;
  if (m_bytes.capacity() > 65536) std::string().swap(m_bytes);
}

bool write_backlog(int fd, InputBacklog& backlog) {
  while (!backlog.empty()) {
    std::string_view bytes = backlog.front();
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (written <= 0) {
      backlog.clear();
      return false;
    }
    backlog.consume(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace bm::agent
