/*
 * Answers HTTP requests on a loopback port with plain sockets, one connection at a time, on a
 * thread the constructor starts once the port is open. serve() accepts a client, reads its
 * request, gets the reply as text from reply_to(), sends it and closes the connection. Replies set
 * by a test come first; otherwise uploads and downloads are served from a map in memory. That map,
 * the scripted replies and the request log are shared between the test's thread and the serving
 * one, so m_mutex guards them.
 */
#include "support/template_service_stand_in.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace bm::testing {
namespace {

std::string http_reply(int status, std::string_view reason, std::string_view body) {
  return fmt::format("HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                     status, reason, body.size(), body);
}

// Reads a whole request: the head, then as many body bytes as Content-Length names.
std::string read_request(int fd) {
  std::string in;
  char buffer[8192];
  for (;;) {
    // Searched from the start on every round, so a blank line split between two receives is still
    // found.
    const std::size_t split = in.find("\r\n\r\n");
    if (split != std::string::npos) {
      std::size_t length = 0;
      // The name, colon and space take 16 characters; a match past the head is body text and does
      // not count. With the head ending at 60 and a length of 10, the request is whole at 74
      // bytes.
      const std::size_t at = in.find("Content-Length: ");
      if (at != std::string::npos && at < split) length = std::stoul(in.substr(at + 16));
      if (in.size() >= split + 4 + length) return in;
    }
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 5000) <= 0) return in;
    const long got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return in;
    in.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

TemplateServiceStandIn::TemplateServiceStandIn() {
  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0, from the zeroed address, lets the kernel pick a free one, which getsockname reads back
  // below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int on = 1;
  ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 8) != 0)
    return;
  socklen_t length = sizeof address;
  ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
  m_port = ntohs(address.sin_port);
  m_thread = std::thread([this] { serve(); });
}

TemplateServiceStandIn::~TemplateServiceStandIn() {
  // serve() sees the flag between clients, within about 50 ms when idle. The join comes before the
  // close so that the thread cannot poll a descriptor already closed.
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  if (m_listener >= 0) ::close(m_listener);
}

std::string TemplateServiceStandIn::base() const { return fmt::format("http://127.0.0.1:{}", m_port); }

void TemplateServiceStandIn::answer_next_with(std::string raw_reply) {
  std::lock_guard lock(m_mutex);
  m_scripted.push_back(std::move(raw_reply));
}

std::vector<std::string> TemplateServiceStandIn::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

void TemplateServiceStandIn::keep(const std::string& id, std::string payload) {
  std::lock_guard lock(m_mutex);
  m_kept[id] = std::move(payload);
}

void TemplateServiceStandIn::serve() {
  while (!m_stop) {
    pollfd ready{m_listener, POLLIN, 0};
    if (::poll(&ready, 1, 50) <= 0) continue;
    const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const std::string request = read_request(client);
    const std::string reply = reply_to(request);
    std::size_t sent = 0;
    while (sent < reply.size()) {
      const long wrote = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (wrote <= 0) break;
      sent += static_cast<std::size_t>(wrote);
    }
    ::shutdown(client, SHUT_WR);
    ::close(client);
  }
}

// Uploads are kept under ids "tpl" and a running number padded to eight characters,
// answered with the share record; downloads give the kept payload or 404.
std::string TemplateServiceStandIn::reply_to(const std::string& request) {
  std::lock_guard lock(m_mutex);
  // Logged before a reply is chosen, so requests answered from the script show up in requests()
  // too.
  m_requests.push_back(request);
  // A scripted reply is used once, whatever the request; an upload answered this way is not kept.
  if (!m_scripted.empty()) {
    std::string raw = std::move(m_scripted.front());
    m_scripted.pop_front();
    return raw;
  }
  const std::size_t line_end = request.find("\r\n");
  const std::string line = request.substr(0, line_end);
  const std::size_t split = request.find("\r\n\r\n");
  const std::string body = split == std::string::npos ? "" : request.substr(split + 4);
  if (line.starts_with("POST /template/v1/upload ")) {
    // The first upload becomes "tpl00001".
    const std::string id = fmt::format("tpl{:05d}", ++m_uploads);
    m_kept[id] = body;
    const std::string page = fmt::format("{}/product/brindlemor/template/{}", base(), id);
    const std::string record = fmt::format(
        R"({{"id":"{0}","url":"{1}","downloadUrl":"{2}/template/v1/items/{0}/download",)"
        R"("deepLink":"brindlemor://template/{0}","createdAt":1798000000,"createdAtIso":"2026-12-28T10:00:00Z",)"
        R"("expiresAt":1805776000,"expiresAtIso":"2027-03-28T10:00:00Z","ttlSeconds":7776000,)"
        R"("filename":"{0}.brindlemor"}})",
        id, page, base());
    return http_reply(201, "Created", record);
  }
  const std::string prefix = "GET /template/v1/items/";
  if (line.starts_with(prefix)) {
    const std::string rest = line.substr(prefix.size());
    // A rest of "tpl00001/download HTTP/1.1" gives "tpl00001".
    const std::string id = rest.substr(0, rest.find('/'));
    auto found = m_kept.find(id);
    if (found != m_kept.end()) return http_reply(200, "OK", found->second);
  }
  return http_reply(404, "Not Found", R"({"error":"not found"})");
}

}  // namespace bm::testing
