/*
 * Serves a small HTTP/1.1 interface on the loopback address, one request per connection and one
 * thread per connection. accept_loop hands each socket to a worker running serve, which reads the
 * request, checks the token where needed and either answers and closes or keeps the socket as an
 * event stream. Commands pass through dispatch_in_turn, which restores the order in which a page
 * numbered them. Events arrive from the EventBus and broadcast writes them to the open streams.
 * m_mutex guards workers and streams; m_turn_mutex guards only the call order, so a waiting call
 * does not hold up events.
 */
#include "shell/loopback_transport.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>

#include "shell/assets.h"
#include "shell/events.h"
#include "system/json_writer.h"

namespace bm::app::shell {
namespace {

// Applied twice: to the bytes received while looking for the end of the headers, and to the
// declared body length.
constexpr size_t kMaxRequest = 4 * 1024 * 1024;

// send may take only part of the data, so the rest is sent in further rounds. MSG_NOSIGNAL turns a
// vanished peer into a false result instead of a SIGPIPE that would end the process.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

struct Request {
  std::string method;
  std::string path;
  std::string query;
  std::string token_header;
  std::string body;
};

std::string lower(std::string text) {
  // The cast matters: tolower is undefined for a negative char, which bytes above 127 can be.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Returns nothing for a closed connection, a receive timeout, an oversized request or a malformed
// request line; serve answers all of these with 400.
std::optional<Request> read_request(int fd) {
  std::string data;
  char buf[8192];
  size_t header_end = std::string::npos;
  // The blank line ending the headers may be split across receives, so the whole buffer is
  // searched again each time.
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || data.size() + static_cast<size_t>(n) > kMaxRequest) return std::nullopt;
    data.append(buf, static_cast<size_t>(n));
  }
  Request req;
  std::string_view head(data.data(), header_end);
  size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  // The target lies between the first and last space. "GET /events?token=ab HTTP/1.1" has them at
  // 3 and 20, which gives the path "/events" and the query "token=ab". A line with fewer than two
  // spaces is refused.
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 <= sp1) return std::nullopt;
  req.method = line.substr(0, sp1);
  std::string target(line.substr(sp1 + 1, sp2 - sp1 - 1));
  size_t q = target.find('?');
  req.path = target.substr(0, q);
  if (q != std::string::npos) req.query = target.substr(q + 1);
  size_t content_length = 0;
  // pos stands on the line break before a field, hence the steps of 2. A request without header
  // fields leaves it at npos and skips the loop.
  for (size_t pos = line_end; pos != std::string_view::npos && pos < head.size();) {
    size_t next = head.find("\r\n", pos + 2);
    std::string_view field = head.substr(pos + 2, next == std::string_view::npos ? head.npos : next - pos - 2);
    pos = next;
    size_t colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    // Header names are case-insensitive in HTTP, so they are compared in lower case.
    std::string name = lower(std::string(field.substr(0, colon)));
    std::string_view value = field.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // Text that does not start with a number gives 0, and the body then ends up empty. If the
    // header is repeated, the last one counts.
    if (name == "content-length") content_length = std::strtoull(std::string(value).c_str(), nullptr, 10);
    if (name == "x-brindlemor-token") req.token_header = value;
  }
  if (content_length > kMaxRequest) return std::nullopt;
  // The receive that completed the headers may already hold part of the body. With a length of 10
  // and 4 bytes here, the loop below waits for 6 more.
  req.body = data.substr(header_end + 4);
  while (req.body.size() < content_length) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    req.body.append(buf, static_cast<size_t>(n));
  }
  // Drops anything sent past the declared length; the connection carries no second request.
  req.body.resize(content_length);
  return req;
}

// The character after the key must be '=', so looking for "token" passes over "tokens=1". In
// "a=1&token=ff" the first pair is skipped and "ff" is returned. Values are not percent-decoded,
// which the hexadecimal token does not need. A missing key gives an empty string.
std::string query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (pair.starts_with(key) && pair.size() > key.size() && pair[key.size()] == '=')
      return std::string(pair.substr(key.size() + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

// Zero lets a receive wait for as long as the peer stays.
void set_receive_timeout(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  // 1500 ms becomes 1 second and 500000 microseconds; tv_usec has to stay below one million.
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Statuses other than 200, 403 and 404 get the reason "Bad Request". Write errors are ignored, as
// serve closes the connection right afterwards.
void respond(int fd, int status, std::string_view type, std::string_view body) {
  const char* reason = status == 200 ? "OK" : status == 403 ? "Forbidden" : status == 404 ? "Not Found" : "Bad Request";
  write_all(fd, fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
                            "Connection: close\r\n\r\n",
                            status, reason, type, body.size()));
  write_all(fd, body);
}

}  // namespace

LoopbackTransport::LoopbackTransport(Invoker invoke, const AssetTable& assets, LoopbackLimits limits, PageProbe probe)
    : m_invoke(std::move(invoke)), m_probe(std::move(probe)), m_assets(assets), m_limits(limits) {}

[[nodiscard]] std::expected<std::unique_ptr<LoopbackTransport>, std::string> LoopbackTransport::start(Invoker invoke,
                                                                                       EventBus& events,
                                                                                       const AssetTable& assets,
                                                                                       LoopbackLimits limits,
                                                                                       PageProbe probe) {
  std::unique_ptr<LoopbackTransport> t(new LoopbackTransport(std::move(invoke), assets, limits, std::move(probe)));
  unsigned char raw[24];
  if (RAND_bytes(raw, sizeof raw) != 1) return std::unexpected("No random bytes for the test transport token.");
  // Two hex digits per byte make a token of 48 characters, which fits in a header or a query
  // without escaping.
  for (unsigned char b : raw) t->m_token += fmt::format("{:02x}", b);

  t->m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (t->m_listen_fd < 0) return std::unexpected(fmt::format("socket: {}", std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname below reads back which one it was.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(t->m_listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(t->m_listen_fd, 64) != 0 ||
      ::getsockname(t->m_listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return std::unexpected(fmt::format("bind 127.0.0.1: {}", std::strerror(errno)));
  t->m_port = ntohs(addr.sin_port);

  // Handing over the unique_ptr does not move the object, so this address stays right for both
  // lambdas.
  LoopbackTransport* raw_t = t.get();
  events.attach([raw_t](std::string_view name, const Json& payload) {
    Json frame = {{"name", name}, {"payload", payload}};
    // The blank line at the end marks the end of one server-sent event.
    raw_t->broadcast("data: " + system::json_text(frame) + "\n\n");
  });
  // Started last, so that the token, the socket and the port are in place before the first request
  // is served.
  t->m_acceptor = std::jthread([raw_t] { raw_t->accept_loop(); });
  return t;
}

// The order matters. Shutting the socket down wakes the blocked accept, and joining the acceptor
// before the close ensures that no new worker appears and that the descriptor is not reused under
// it. Shutting down the streams then ends the receives their workers are blocked in.
LoopbackTransport::~LoopbackTransport() {
  m_stopping = true;
  ::shutdown(m_listen_fd, SHUT_RDWR);
  if (m_acceptor.joinable()) m_acceptor.join();
  ::close(m_listen_fd);
  std::list<std::jthread> workers;
  {
    std::lock_guard lock(m_mutex);
    for (int fd : m_streams) ::shutdown(fd, SHUT_RDWR);
    // Moved out so the joins happen without m_mutex, which each worker needs to report itself
    // finished. Moving a list keeps its iterators valid, so the ones the workers hold still work.
    workers = std::move(m_workers);
  }
  workers.clear();  // joins
}

void LoopbackTransport::accept_loop() {
  while (!m_stopping) {
    int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard lock(m_mutex);
    // Done before the count, so finished workers do not use up the cap. Threads that have ended
    // stay in the list until the next connection arrives.
    reap_finished_workers();
    // Open event streams count as well, since each keeps its worker for as long as it lasts.
    if (m_workers.size() >= m_limits.max_connections) {
      ::close(fd);
      continue;
    }
    set_receive_timeout(fd, m_limits.receive_timeout);
    // An empty entry comes first because the thread needs its own list position to report later.
    // List iterators stay valid while other entries come and go.
    auto worker = m_workers.emplace(m_workers.end());
    // Started under the lock, so the worker's own entry is in place before it can finish.
    *worker = std::jthread([this, fd, worker] {
      serve(fd);
      std::lock_guard done(m_mutex);
      m_finished.push_back(worker);
    });
  }
}

void LoopbackTransport::reap_finished_workers() {
  for (auto worker : m_finished) {
    worker->join();  // it has nothing left to do but return
    m_workers.erase(worker);
  }
  // These iterators point at erased entries now and must not be used again.
  m_finished.clear();
}

void LoopbackTransport::broadcast(const std::string& frame) {
  std::lock_guard lock(m_mutex);
  for (auto it = m_streams.begin(); it != m_streams.end();) {
    // A stream that fails is shut down and forgotten but not closed here. Its worker still owns
    // the descriptor, wakes from its receive and closes it.
    if (write_all(*it, frame)) {
      ++it;
    } else {
      ::shutdown(*it, SHUT_RDWR);
      it = m_streams.erase(it);
    }
  }
}

void LoopbackTransport::dispatch_in_turn(const Json& call, const std::string& name, Json args, Reply reply) {
  auto hand_on = [&] {
    // A false result means no such command exists, so the reply is settled here; otherwise the
    // caller would wait for an answer that nobody gives.
    if (!m_invoke(name, std::move(args), reply)) reply(std::unexpected(command_not_found(name)));
  };
  const Json* page = call.contains("page") ? &call["page"] : nullptr;
  const Json* seq = call.contains("seq") ? &call["seq"] : nullptr;
  // Without a string page and an integer seq there is no order to keep.
  if (!page || !page->is_string() || !seq || !seq->is_number_integer()) return hand_on();
  std::string key = page->get<std::string>();
  std::int64_t place = seq->get<std::int64_t>();
  {
    std::unique_lock lock(m_turn_mutex);
    // A page counts its calls from 1. Pages come and go with reloads: past 64 the others
    // are forgotten.
    if (m_next_call.try_emplace(key, 1).second && m_next_call.size() > 64)
      std::erase_if(m_next_call, [&](const auto& entry) { return entry.first != key; });
    // A call that never comes (its fetch gave up) holds the later ones only briefly.
    m_turn_moved.wait_for(lock, std::chrono::seconds(2), [&] {
      // Call 3 arriving first finds 1 due and waits; calls 1 and 2 move the mark to 2 and then 3,
      // which releases it. A page that has been forgotten meanwhile does not wait.
      auto next = m_next_call.find(key);
      return next == m_next_call.end() || next->second >= place;
    });
  }
  // Runs without m_turn_mutex, so other calls can queue up or move on meanwhile. Only the handing
  // on is ordered; answers may come in another order.
  hand_on();
  {
    std::lock_guard lock(m_turn_mutex);
    auto next = m_next_call.find(key);
    // The entry may have been dropped while unlocked, hence the new search. max keeps the mark
    // from going back: if call 3 gave up waiting and set it to 4, a late call 2 leaves it at 4.
    if (next != m_next_call.end()) next->second = std::max(next->second, place + 1);
  }
  m_turn_moved.notify_all();
}

void LoopbackTransport::serve(int fd) {
  auto token_ok = [this](const std::string& given) {
    // The lengths are compared first because CRYPTO_memcmp reads the same number of bytes from
    // both. Its running time does not depend on where the bytes differ.
    return given.size() == m_token.size() && CRYPTO_memcmp(given.data(), m_token.data(), m_token.size()) == 0;
  };
  auto req = read_request(fd);
  if (!req) {
    respond(fd, 400, "text/plain", "bad request");
  } else if (req->method == "POST" && req->path == "/invoke") {
    if (!token_ok(req->token_header)) {
      respond(fd, 403, "text/plain", "forbidden");
    } else {
      // With exceptions turned off, broken JSON gives a discarded value, which fails the is_object
      // test and leads to 400.
      Json call = Json::parse(req->body, nullptr, false);
      if (!call.is_object() || !call.contains("name") || !call["name"].is_string()) {
        respond(fd, 400, "text/plain", "bad request");
      } else {
        Json args = call.value("args", Json::object());
        std::string name = call["name"].get<std::string>();
        // Shared because Reply is a std::function and must be copyable, which a promise is not.
        // Sharing also keeps the promise alive for a reply from another thread.
        auto settled = std::make_shared<std::promise<CommandResult>>();
        Reply reply = [settled](CommandResult r) { settled->set_value(std::move(r)); };
        dispatch_in_turn(call, name, std::move(args), reply);
        // Blocks this worker until the command has replied. A reply given during the dispatch is
        // already stored in the promise.
        CommandResult answer = settled->get_future().get();
        // A command that fails still gets status 200 with "ok" false; the error statuses are kept
        // for requests that never reach a command.
        Json body = answer ? Json{{"ok", true}, {"value", *answer}} : Json{{"ok", false}, {"value", answer.error()}};
        respond(fd, 200, "application/json", system::json_text(body));
      }
    }
  } else if (req->method == "POST" && req->path == "/page") {
    Json call = Json::parse(req->body, nullptr, false);
    if (!token_ok(req->token_header)) {
      respond(fd, 403, "text/plain", "forbidden");
    } else if (!m_probe) {
      respond(fd, 404, "text/plain", "no page here");
    } else if (!call.is_object() || !call.contains("script") || !call["script"].is_string()) {
      respond(fd, 400, "text/plain", "bad request");
    } else {
      auto settled = std::make_shared<std::promise<std::expected<std::string, std::string>>>();
      auto answer = settled->get_future();
      m_probe(call["script"].get<std::string>(),
              [settled](std::expected<std::string, std::string> r) { settled->set_value(std::move(r)); });
      // A page that never answers must not hold the connection for ever.
      Json body;
      // After a timeout the callback still holds the shared promise, so a late answer has
      // somewhere to go and is dropped.
      if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        body = {{"ok", false}, {"value", "the page did not answer in time"}};
      } else {
        auto result = answer.get();
        // The result is JSON text and is parsed again, so a list such as [1,2] reaches the client
        // as a list and not as a quoted string.
        if (result)
          body = {{"ok", true}, {"value", Json::parse(*result, nullptr, false)}};
        else
          body = {{"ok", false}, {"value", result.error()}};
      }
      respond(fd, 200, "application/json", system::json_text(body));
    }
  } else if (req->method == "GET" && req->path == "/events") {
    // The token comes in the query here because a browser's EventSource cannot set request
    // headers.
    if (!token_ok(query_value(req->query, "token"))) {
      respond(fd, 403, "text/plain", "forbidden");
    } else {
      // The opening line and the registration happen under the lock every event
      // takes: a peer that has seen the line cannot miss a later event.
      {
        std::lock_guard lock(m_mutex);
        // There is no Content-Length, so the body lasts until the connection closes. The line
        // starting with a colon is a comment that event-stream clients ignore.
        if (!write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n\r\n: open\n\n")) {
          ::close(fd);
          return;
        }
        m_streams.push_back(fd);
      }
      // The stream's peer sends nothing more; it stays until it goes.
      set_receive_timeout(fd, std::chrono::milliseconds(0));
      // Hold the connection until the peer goes; writes happen in broadcast().
      char sink[256];
      // Received bytes are thrown away. The loop ends when the peer leaves or when broadcast or
      // the destructor shuts the socket down.
      while (::recv(fd, sink, sizeof sink, 0) > 0) {
      }
      std::lock_guard lock(m_mutex);
      // Must come before the close below: a descriptor number still listed could be reused, and
      // broadcast would write events into another connection. If broadcast has already dropped it,
      // this does nothing.
      m_streams.remove(fd);
    }
  } else if (req->method == "GET") {
    // The path no longer carries its query, so a page opened with a token in the address finds the
    // same asset.
    ServedAsset served = serve_asset(m_assets, req->path);
    if (!served.asset)
      respond(fd, 404, "text/plain", "not found");
    else
      respond(fd, 200, served.content_type,
              std::string_view(reinterpret_cast<const char*>(served.asset->bytes.data()), served.asset->bytes.size()));
  } else {
    respond(fd, 400, "text/plain", "bad request");
  }
  ::close(fd);
}

}  // namespace bm::app::shell
