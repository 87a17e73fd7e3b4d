// Unix stream sockets by path, for the host and its clients.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "system/unique_fd.h"

namespace bm::agent {

// A close-on-exec socket listening on the path with the largest backlog; the socket
// file is made readable and writable by this account alone.
[[nodiscard]] std::expected<system::UniqueFd, std::string> listen_unix(const std::string& path);
// A close-on-exec socket connected to the path.
[[nodiscard]] std::expected<system::UniqueFd, std::string> connect_unix(const std::string& path);

// The account of the process at the other end of a connected socket, when known.
std::optional<uid_t> peer_uid(int fd);
// Whether the peer runs as this process's own account (root is no exception).
bool peer_is_own_account(int fd);

void set_send_timeout(int fd, std::chrono::milliseconds limit);
void set_receive_timeout(int fd, std::chrono::milliseconds limit);
void set_nonblocking(int fd);
// Sends every byte without SIGPIPE, retrying interruptions; the error text on failure.
[[nodiscard]] std::expected<void, std::string> send_all(int fd, std::string_view bytes);

}  // namespace bm::agent
