/*
 * Turns a path into a socket address, makes a close-on-exec stream socket and then binds or
 * connects it, handing any failure back as the system's error text. The descriptor has an owner
 * from the moment it exists, so each early return closes it. The remaining functions work on a
 * descriptor that stays the caller's: they name the peer's account, set limits and modes, and
 * send.
 */
#include "agent/host_socket.h"

#include <fcntl.h>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bm::agent {
namespace {

[[nodiscard]] std::expected<sockaddr_un, std::string> unix_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The kernel reads the path up to its first null byte, so a name with one inside would reach
  // another file, and a leading one would leave the file system altogether.
  if (path.find('\0') != std::string::npos) return std::unexpected("paths must not contain interior null bytes");
  // The comparison keeps one byte for the ending zero, which the zeroed structure already holds:
  // of 108 bytes, 107 may be path.
  if (path.size() >= sizeof address.sun_path) return std::unexpected("path must be shorter than SUN_LEN");
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

[[nodiscard]] std::expected<system::UniqueFd, std::string> unix_socket() {
  system::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(std::strerror(errno));
  return fd;
}

void set_timeout(int fd, int option, std::chrono::milliseconds limit) {
  timeval tv{};
  // 1500 ms becomes 1 second and 500000 microseconds.
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

}  // namespace

[[nodiscard]] std::expected<system::UniqueFd, std::string> listen_unix(const std::string& path) {
  auto address = unix_address(path);
  if (!address) return std::unexpected(address.error());
  auto fd = unix_socket();
  if (!fd) return fd;
  // The file takes its mode from the umask when it is bound; anyone who may write to
  // it could type into the program, so it is born private.
  mode_t before = ::umask(077);
  // Binding fails when the path already exists, since nothing here removes an older socket file.
  int bound = ::bind(fd->get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  int bind_error = errno;
  ::umask(before);
  if (bound != 0) return std::unexpected(std::strerror(bind_error));
  if (::listen(fd->get(), SOMAXCONN) != 0) return std::unexpected(std::strerror(errno));
  return fd;
}

[[nodiscard]] std::expected<system::UniqueFd, std::string> connect_unix(const std::string& path) {
  auto address = unix_address(path);
  if (!address) return std::unexpected(address.error());
  auto fd = unix_socket();
  if (!fd) return fd;
  int rc;
  do {
    rc = ::connect(fd->get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(std::strerror(errno));
  return fd;
}

std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred) return std::nullopt;
  return cred.uid;
}

bool peer_is_own_account(int fd) {
  auto uid = peer_uid(fd);
  // A peer whose account cannot be read counts as a stranger.
  return uid && *uid == ::geteuid();
}

void set_send_timeout(int fd, std::chrono::milliseconds limit) { set_timeout(fd, SO_SNDTIMEO, limit); }
void set_receive_timeout(int fd, std::chrono::milliseconds limit) { set_timeout(fd, SO_RCVTIMEO, limit); }

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

[[nodiscard]] std::expected<void, std::string> send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    // A send limit that runs out also ends here, as EAGAIN, possibly after part of the bytes has
    // gone out.
    if (sent < 0) return std::unexpected(std::strerror(errno));
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

}  // namespace bm::agent
