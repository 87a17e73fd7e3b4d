/*
 * Accepts IMAP clients on loopback and plays one chosen kind of excessive or endless reply to
 * each, to test the client's limits. The constructor binds and starts the accept thread, which
 * gives each socket to serve() on its own thread. m_lock guards the stop flag, the sockets and the
 * hang-up count, while m_changed wakes both dripping threads and a test in wait_for_hang_up().
 * Stopping depends on shutdown to unblock accept, recv and send before the threads are joined.
 */
#include "support/hostile_imap_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "support/socket_send.h"

namespace bm::testing {
namespace {

// One command line from the client without its CR LF; empty when the client went.
std::string read_command(int fd) {
  std::string line;
  char c = 0;
  // Reads one byte at a time so nothing past the line end is taken and no buffer must be kept
  // between commands. A blank line also comes back empty, and serve() then ends the connection.
  while (::recv(fd, &c, 1, 0) == 1) {
    if (c == '\n') break;
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

HostileImapServer::HostileImapServer(Answer answer, std::uint64_t total, std::chrono::milliseconds drip)
    : m_answer(answer), m_total(total), m_drip(drip) {
  m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so the kernel picks a free one and getsockname reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("hostile IMAP server could not listen");
  m_port = ntohs(address.sin_port);
  m_accept = std::thread([this] {
    for (;;) {
      int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      // The stop check and the registration share one lock hold, so a late client is either closed
      // here or seen by the destructor's shutdown loop.
      std::lock_guard hold(m_lock);
      if (m_stop) {
        ::close(fd);
        return;
      }
      m_clients.push_back(fd);
      m_threads.emplace_back([this, fd] { serve(fd); });
    }
  });
}

HostileImapServer::~HostileImapServer() {
  {
    std::lock_guard hold(m_lock);
    m_stop = true;
    // Only shut down here: closing now could let the descriptor number be reused while serve()
    // still works with it.
    for (int fd : m_clients) ::shutdown(fd, SHUT_RDWR);
  }
  m_changed.notify_all();
  ::shutdown(m_listen, SHUT_RDWR);
  // Joined first, because this thread adds to m_threads; after it the list no longer changes.
  m_accept.join();
  for (std::thread& thread : m_threads) thread.join();
  for (int fd : m_clients) ::close(fd);
  ::close(m_listen);
}

bool HostileImapServer::wait_for_hang_up(std::chrono::milliseconds within) {
  std::unique_lock hold(m_lock);
  // A stop ends the wait early, and the second test keeps that from passing for a hang-up.
  return m_changed.wait_for(hold, within, [&] { return m_hang_ups > 0 || m_stop; }) && m_hang_ups > 0;
}

bool HostileImapServer::send_counted(int fd, const char* data, std::size_t size) {
  if (!send_all(fd, std::string_view(data, size))) return false;
  // Counted after the whole piece is sent; a send that fails adds nothing.
  m_sent += size;
  return true;
}

bool HostileImapServer::drip_wait() {
  std::unique_lock hold(m_lock);
  // A timeout leaves the predicate false and so gives true, which means send the next byte; a stop
  // cuts the wait short.
  return !m_changed.wait_for(hold, m_drip, [&] { return m_stop; });
}

void HostileImapServer::serve(int fd) {
  auto drip_forever = [&](std::string_view start) {
    if (!send_all(fd, start)) return;
    while (drip_wait())
      if (!send_counted(fd, "x", 1)) return;
  };
  // The answer runs until the client stops reading it or the test ends.
  auto stream_lines = [&](const std::string& tag, auto&& next_line) {
    std::string chunk;
    std::uint64_t sent = 0;
    std::uint64_t n = 0;
    // The total is checked between chunks of at least 64 KiB, so the answer may run past it by
    // part of a chunk.
    while (sent < m_total) {
      chunk.clear();
      while (chunk.size() < 65536) next_line(chunk, n++);
      if (!send_counted(fd, chunk.data(), chunk.size())) return false;
      sent += chunk.size();
    }
    // The last line is ended before the tagged reply.
    return send_all(fd, "\r\n" + tag + " OK done\r\n");
  };
  // Wrapped in a lambda called at once, so each return inside still reaches the hang-up count
  // below.
  [&] {
    if (m_answer == Answer::drip_greeting) return drip_forever("* OK ");
    if (!send_all(fd, "* OK hostile IMAP ready\r\n")) return;
    for (;;) {
      std::string command = read_command(fd);
      if (command.empty()) return;
      std::string tag = command.substr(0, command.find(' '));
      // The min covers a command without a space: for "A1" the start would be 3, past the end, and
      // substr would throw; 2 gives an empty verb.
      std::string verb = upper(command.substr(std::min(command.size(), tag.size() + 1)));
      if (verb.starts_with("LOGIN") || verb.starts_with("LOGOUT")) {
        if (!send_all(fd, tag + " OK done\r\n")) return;
        if (verb.starts_with("LOGOUT")) return;
        continue;
      }
      if (m_answer == Answer::drip_reply) return drip_forever("* ");
      if (m_answer == Answer::endless_literal) {
        if (!send_all(fd, "* 1 FETCH (UID 1 BODY[] {1099511627776}\r\n")) return;
        // Lines just under the 64 KiB a reply line may have, so only the bytes add up.
        std::string line(65000, 'x');
        line += "\r\n";
        // Ends only when a send fails, through the client's closing or the destructor's shutdown.
        for (;;)
          if (!send_counted(fd, line.data(), line.size())) return;
      }
      if (verb.starts_with("SELECT") || verb.starts_with("EXAMINE")) {
        if (!send_all(fd, "* 3 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n" + tag + " OK [READ-WRITE] done\r\n")) return;
      } else if (m_answer == Answer::huge_search && verb.starts_with("UID SEARCH")) {
        // Lines of just under 4 MiB, each one a search line a client may take.
        std::uint64_t in_line = 0;
        bool ok = stream_lines(tag, [&](std::string& chunk, std::uint64_t n) {
          if (in_line == 0) {
            chunk += "* SEARCH";
            in_line = 8;
          }
          // Runs from 1 to 4000000000 and starts over, so each number fits an unsigned 32-bit UID.
          std::string number = std::to_string(n % 4000000000u + 1);
          chunk += ' ';
          chunk += number;
          in_line += number.size() + 1;
          // A number and its space add at most 11 bytes, so a line ends by 4190011 plus CR LF,
          // below the 4194304 of 4 MiB.
          if (in_line > 4190000) {
            chunk += "\r\n";
            in_line = 0;
          }
        });
        if (!ok) return;
      } else if (m_answer == Answer::huge_list && verb.starts_with("LIST")) {
        // Folder names just under the 64 KiB a reply line may have.
        const std::string name(65000, 'f');
        // The running number at the end makes each folder name distinct.
        if (!stream_lines(tag, [&](std::string& chunk, std::uint64_t n) {
              chunk += "* LIST (\\HasNoChildren) \"/\" \"" + name + std::to_string(n) + "\"\r\n";
            }))
          return;
      } else if (verb.starts_with("LIST")) {
        if (!send_all(fd, "* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n" + tag + " OK done\r\n")) return;
      } else if (!send_all(fd, tag + " OK done\r\n")) {
        return;
      }
    }
  }();
  // Tell a waiting test once the client has hung up (or the answer ended).
  std::lock_guard hold(m_lock);
  // Every ended connection counts, one closed by LOGOUT too. The descriptor stays open until the
  // destructor closes it.
  ++m_hang_ups;
  m_changed.notify_all();
}

}  // namespace bm::testing
