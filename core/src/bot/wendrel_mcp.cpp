#include "bot/wendrel_mcp.h"

#include <netdb.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <vector>

#include "agent/mcp_config.h"
#include "system/text.h"
#include "system/url.h"

namespace bm::bot {
namespace {

constexpr std::size_t kReplyLimit = 524288;

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !system::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string error_text(int code) { return std::strerror(code); }

class Socket {
 public:
  explicit Socket(int fd) : m_fd(fd) {}
  ~Socket() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return m_fd; }

 private:
  int m_fd;
};

// Connects within the time left; the error text when it cannot.
std::expected<int, std::string> connect_within(const addrinfo& address, std::chrono::milliseconds left) {
  int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol);
  if (fd < 0) return std::unexpected(error_text(errno));
  int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      int code = errno;
      ::close(fd);
      return std::unexpected(error_text(code));
    }
    pollfd waiting{fd, POLLOUT, 0};
    int ready = ::poll(&waiting, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 1)));
    int code = 0;
    socklen_t size = sizeof(code);
    if (ready <= 0) code = ready == 0 ? ETIMEDOUT : errno;
    else ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &size);
    if (code != 0) {
      ::close(fd);
      return std::unexpected(error_text(code));
    }
  }
  ::fcntl(fd, F_SETFL, flags);
  return fd;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::uint64_t> hex_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0 || value > (UINT64_MAX >> 4)) return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  return value;
}

Json post_message(std::uint64_t id, std::string_view method, Json params) {
  Json message = Json::object();
  message["jsonrpc"] = "2.0";
  message["id"] = id;
  message["method"] = std::string(method);
  message["params"] = std::move(params);
  return message;
}

}  // namespace

std::optional<WendrelEndpoint> wendrel_endpoint(const std::filesystem::path& data) {
  auto value = env_text("BRINDLEMOR_WENDREL_MCP_URL");
  if (!value) {
    auto server = agent::read_ontology_server_configs(data);
    if (!server) return std::nullopt;
    return WendrelEndpoint{server->url, server->token};
  }
  std::string url(system::trim(*value));
  if (url.empty() || system::to_lower_ascii(url) == "off") return std::nullopt;
  WendrelEndpoint endpoint{url, std::nullopt};
  if (auto token = env_text("BRINDLEMOR_WENDREL_MCP_TOKEN"))
    if (std::string t(system::trim(*token)); !t.empty()) endpoint.token = t;
  return endpoint;
}

std::chrono::milliseconds env_duration_ms(const char* name, std::uint64_t default_ms) {
  auto value = env_text(name);
  if (!value) return std::chrono::milliseconds(default_ms);
  auto number = system::parse_plus_unsigned<std::uint64_t>(system::trim(*value));
  if (!number || *number == 0) return std::chrono::milliseconds(default_ms);
  return std::chrono::milliseconds(*number);
}

std::expected<McpHttpReply, std::string> parse_http_reply(std::string_view bytes) {
  std::size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::unexpected(std::string("malformed HTTP response (no header terminator)"));
  std::string head = system::utf8_lossy(bytes.substr(0, end));
  std::string_view raw = bytes.substr(end + 4);
  std::vector<std::string> lines;
  for (std::string_view rest = head; !rest.empty() || lines.empty();) {
    std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  McpHttpReply reply;
  std::string_view status_line = lines.front();
  std::string_view words = status_line;
  system::next_word(words);
  auto status = system::parse_plus_unsigned<std::uint16_t>(system::next_word(words));
  if (!status) return std::unexpected(fmt::format("invalid HTTP status line: {}", status_line));
  reply.status = *status;
  bool chunked = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::size_t colon = lines[i].find(':');
    if (colon == std::string::npos) continue;
    std::string name = system::to_lower_ascii(system::trim(std::string_view(lines[i]).substr(0, colon)));
    std::string value(system::trim(std::string_view(lines[i]).substr(colon + 1)));
    if (name == "mcp-session-id" && !value.empty()) reply.session_id = value;
    if (name == "transfer-encoding" && system::to_lower_ascii(value).find("chunked") != std::string::npos) chunked = true;
  }
  if (!chunked) {
    reply.body = system::utf8_lossy(raw);
    return reply;
  }
  std::string body;
  std::string_view rest = raw;
  while (rest.size() >= 2) {
    std::size_t crlf = rest.find("\r\n");
    if (crlf == std::string_view::npos) break;
    std::string_view size_line = rest.substr(0, crlf);
    if (!system::is_valid_utf8(size_line)) return std::unexpected(std::string("invalid chunk size utf8"));
    std::string_view size_text = system::trim(size_line.substr(0, size_line.find(';')));
    auto size = hex_number(size_text);
    if (!size) return std::unexpected(fmt::format("invalid chunk size '{}'", size_text));
    if (*size == 0) break;
    rest.remove_prefix(crlf + 2);
    if (rest.size() < *size) {
      body.append(rest);
      break;
    }
    body.append(rest.substr(0, *size));
    rest.remove_prefix(*size);
    if (rest.starts_with("\r\n")) rest.remove_prefix(2);
  }
  reply.body = system::utf8_lossy(body);
  return reply;
}

std::expected<McpHttpReply, std::string> mcp_http_post(std::string_view url_text, const std::optional<std::string>& token,
                                                       const std::optional<std::string>& session_id,
                                                       std::chrono::milliseconds time_limit, const Json& message) {
  auto url = system::parse_url(url_text);
  if (!url) return std::unexpected(fmt::format("invalid URL: {}", url_text));
  if (url->scheme != "http") return std::unexpected(fmt::format("unsupported scheme '{}'", url->scheme));
  if (!url->host || url->host->empty()) return std::unexpected(std::string("missing host in MCP URL"));
  const std::string host = *url->host;
  const std::uint16_t port = url->port.value_or(80);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string lookup = host.starts_with('[') && host.ends_with(']') ? host.substr(1, host.size() - 2) : host;
  if (int code = ::getaddrinfo(lookup.c_str(), std::to_string(port).c_str(), &hints, &found); code != 0)
    return std::unexpected(fmt::format("resolve {}:{}: {}", host, port, ::gai_strerror(code)));
  std::vector<const addrinfo*> addresses;
  for (const addrinfo* a = found; a; a = a->ai_next)
    if (a->ai_family == AF_INET) addresses.push_back(a);
  for (const addrinfo* a = found; a; a = a->ai_next)
    if (a->ai_family != AF_INET) addresses.push_back(a);
  if (addresses.empty()) {
    ::freeaddrinfo(found);
    return std::unexpected(fmt::format("no address for {}:{}", host, port));
  }
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  int fd = -1;
  std::string last = "timed out";
  for (const addrinfo* address : addresses) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto connected = connect_within(*address, left);
    if (connected) {
      fd = *connected;
      break;
    }
    last = connected.error();
  }
  ::freeaddrinfo(found);
  if (fd < 0) return std::unexpected(fmt::format("connect {}:{}: {}", host, port, last));
  Socket socket(fd);
  timeval limit{static_cast<time_t>(time_limit.count() / 1000), static_cast<suseconds_t>((time_limit.count() % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));

  std::string target = url->path.empty() ? "/" : url->path;
  if (url->query) target += "?" + *url->query;
  std::string body = message.dump();
  std::string head = fmt::format(
      "POST {} HTTP/1.1\r\nHost: {}:{}\r\nContent-Type: application/json\r\nAccept: application/json, "
      "text/event-stream\r\nConnection: close\r\nContent-Length: {}\r\n",
      target, host, port, body.size());
  if (token) head += fmt::format("Authorization: Bearer {}\r\n", *token);
  if (session_id) head += fmt::format("Mcp-Session-Id: {}\r\n", *session_id);
  head += "\r\n";
  if (!write_all(fd, head) || !write_all(fd, body))
    return std::unexpected(fmt::format("write HTTP request: {}", error_text(errno)));
  std::string bytes;
  char buffer[16384];
  while (bytes.size() < kReplyLimit) {
    ssize_t n = ::recv(fd, buffer, std::min(sizeof(buffer), kReplyLimit - bytes.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(fmt::format("read HTTP response: {}", error_text(errno)));
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return parse_http_reply(bytes);
}

std::expected<Json, std::string> mcp_call_tool(McpHttpClient& client, std::string_view tool, const Json& arguments) {
  if (!client.initialized) {
    client.initialized = true;
    Json params = Json::object();
    params["protocolVersion"] = "2025-03-26";
    params["capabilities"] = Json::object();
    params["clientInfo"] = Json{{"name", "brindlemor"}, {"version", "1.0"}};
    auto shaken = mcp_http_post(client.url, client.token, client.session_id, client.time_limit,
                                post_message(client.next_id++, "initialize", std::move(params)));
    if (!shaken) return std::unexpected(shaken.error());
    if (shaken->session_id) {
      client.session_id = shaken->session_id;
      Json note = Json::object();
      note["jsonrpc"] = "2.0";
      note["method"] = "notifications/initialized";
      note["params"] = Json::object();
      (void)mcp_http_post(client.url, client.token, client.session_id, client.time_limit, note);
    }
  }
  Json params = Json::object();
  params["name"] = std::string(tool);
  params["arguments"] = arguments;
  auto reply = mcp_http_post(client.url, client.token, client.session_id, client.time_limit,
                             post_message(client.next_id++, "tools/call", std::move(params)));
  if (!reply) return std::unexpected(reply.error());
  if (reply->status < 200 || reply->status > 299)
    return std::unexpected(fmt::format("HTTP {} from MCP endpoint", reply->status));
  std::string_view body = system::trim(reply->body);
  if (body.empty()) return std::unexpected(std::string("empty MCP response body"));
  Json message;
  if (body.starts_with('{')) {
    try {
      message = Json::parse(body);
    } catch (const Json::exception& e) {
      return std::unexpected(fmt::format("invalid MCP JSON body: {}", e.what()));
    }
  } else {
    bool found = false;
    for (std::string_view rest = body; !rest.empty();) {
      std::string_view line = system::next_line(rest);
      if (line.ends_with('\r')) line.remove_suffix(1);
      line = system::trim(line);
      if (!line.starts_with("data:")) continue;
      std::string_view data = system::trim(line.substr(5));
      if (data.empty() || !data.starts_with('{')) continue;
      Json parsed = Json::parse(data, nullptr, false);
      if (parsed.is_discarded()) continue;
      message = std::move(parsed);
      found = true;
    }
    if (!found) return std::unexpected(std::string("no JSON payload found in MCP SSE response"));
  }
  if (message.is_object() && message.contains("error"))
    return std::unexpected(fmt::format("MCP error: {}", message["error"].dump()));
  if (!message.is_object() || !message.contains("result"))
    return std::unexpected(std::string("missing result in MCP response"));
  const Json& result = message["result"];
  if (result.is_object()) {
    if (auto e = result.find("isError"); e != result.end() && e->is_boolean() && e->get<bool>())
      return std::unexpected(fmt::format("MCP tool {} returned error", tool));
    if (auto s = result.find("structuredContent"); s != result.end() && !s->is_null()) return *s;
    if (auto c = result.find("content"); c != result.end() && c->is_array() && !c->empty()) {
      const Json& first = c->front();
      if (first.is_object())
        if (auto t = first.find("text"); t != first.end() && t->is_string()) {
          try {
            return Json::parse(t->get<std::string>());
          } catch (const Json::exception& e) {
            return std::unexpected(fmt::format("invalid JSON in MCP tool text: {}", e.what()));
          }
        }
    }
  }
  return result;
}

}  // namespace bm::bot
