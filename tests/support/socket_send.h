#pragma once
// Header-only, so that the stand-in programs that link nothing of ours can share it.
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace bm::testing {

// Sends every byte on the socket; false when the peer goes or a send fails.
inline bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace bm::testing
