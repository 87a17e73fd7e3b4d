// Unix stream sockets by path, for the host and its clients.
#pragma once
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "system/unique_fd.h"

namespace bm::agent {

// A close-on-exec socket listening on the path with the largest backlog.
std::expected<system::UniqueFd, std::string> listen_unix(const std::string& path);
// A close-on-exec socket connected to the path.
std::expected<system::UniqueFd, std::string> connect_unix(const std::string& path);

void set_send_timeout(int fd, std::chrono::milliseconds limit);
void set_receive_timeout(int fd, std::chrono::milliseconds limit);
void set_nonblocking(int fd);
// Sends every byte without SIGPIPE, retrying interruptions; the error text on failure.
std::expected<void, std::string> send_all(int fd, std::string_view bytes);
// Writes every byte, retrying interruptions; false on a failure.
bool write_all_fd(int fd, std::string_view bytes);

}  // namespace bm::agent
