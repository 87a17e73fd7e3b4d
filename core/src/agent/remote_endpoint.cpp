#include "agent/remote_endpoint.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <optional>
#include <sys/socket.h>

#include <charconv>
#include <cstring>
#include <memory>

#include "system/text.h"

namespace bm::agent {
namespace {

std::string_view trim_ws(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Digits after an optional "+", in the given base; none for anything else.
std::optional<std::uint64_t> plain_number(std::string_view text, int base) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::size_t keep_bytes(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

std::vector<IpAddress> resolve_socket_addresses(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<IpAddress> out;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return out;
  for (addrinfo* at = found; at; at = at->ai_next) {
    IpAddress ip;
    if (at->ai_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(at->ai_addr);
      std::memcpy(ip.bytes.data(), &v4->sin_addr, 4);
    } else if (at->ai_family == AF_INET6) {
      ip.v6 = true;
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(at->ai_addr);
      std::memcpy(ip.bytes.data(), &v6->sin6_addr, 16);
    } else {
      continue;
    }
    out.push_back(ip);
  }
  ::freeaddrinfo(found);
  return out;
}

std::expected<CheckedEndpoint, std::string> check_remote_endpoint(std::string_view text, const NameResolution& resolve) {
  auto url = system::parse_url(system::trim(text));
  if (!url) return std::unexpected("is not a valid URL");
  if (!url->username.empty() || !url->password.empty()) return std::unexpected("URL must not contain credentials");
  if (url->scheme != "https") return std::unexpected("remote server must use https://");
  if (!url->host || url->host->empty()) return std::unexpected("URL has no host");
  CheckedEndpoint endpoint{*url, {}, url->port.value_or(443)};
  const std::string& host = *url->host;
  if (auto ip = ip_from_text(host)) {
    if (ip_is_not_public(*ip))
      return std::unexpected(fmt::format("IP {} is private, loopback or link-local", ip->text()));
    endpoint.addresses.push_back(*ip);
    return endpoint;
  }
  if (is_local_host_name(host)) return std::unexpected(fmt::format("host '{}' is local", host));
  std::vector<IpAddress> addresses = resolve ? resolve(host, endpoint.port) : std::vector<IpAddress>{};
  if (addresses.empty()) return std::unexpected(fmt::format("host '{}' could not be resolved", host));
  for (const auto& ip : addresses)
    if (ip_is_not_public(ip)) return std::unexpected(fmt::format("host '{}' resolves to blocked IP {}", host, ip.text()));
  endpoint.addresses = std::move(addresses);
  return endpoint;
}

std::string decode_chunked_body(std::string_view bytes) {
  std::string body;
  while (true) {
    std::size_t line_end = bytes.find("\r\n");
    if (line_end == std::string_view::npos) break;
    std::string_view size_line = bytes.substr(0, line_end);
    if (auto semicolon = size_line.find(';'); semicolon != std::string_view::npos) size_line = size_line.substr(0, semicolon);
    auto size = plain_number(trim_ws(size_line), 16);
    if (!size || *size == 0) break;
    bytes.remove_prefix(line_end + 2);
    if (*size > bytes.size()) break;
    body.append(bytes.substr(0, *size));
    bytes.remove_prefix(*size);
    if (bytes.starts_with("\r\n")) bytes.remove_prefix(2);
  }
  return body;
}

std::expected<HttpAnswer, std::string> parse_http_response(std::string_view bytes) {
  std::size_t head_end = bytes.find("\r\n\r\n");
  if (bytes.size() <= 3 || head_end == std::string_view::npos) return std::unexpected("invalid HTTP response");
  std::string head = system::utf8_lossy(bytes.substr(0, head_end));
  std::string_view rest = bytes.substr(head_end + 4);
  std::vector<std::string_view> lines;
  for (std::string_view view = head;;) {
    std::size_t end = view.find("\r\n");
    lines.push_back(view.substr(0, end));
    if (end == std::string_view::npos) break;
    view.remove_prefix(end + 2);
  }
  HttpAnswer answer;
  std::string_view status_line = lines.front();
  std::vector<std::string_view> words;
  for (std::string_view view = status_line; !view.empty();) {
    view = trim_ws(view);
    std::size_t end = view.find_first_of(" \t");
    if (!view.empty()) words.push_back(view.substr(0, end));
    if (end == std::string_view::npos) break;
    view.remove_prefix(end);
  }
  auto status = words.size() >= 2 ? plain_number(words[1], 10) : std::nullopt;
  if (!status || *status > 65535 || words[1].find_first_not_of("+0123456789") != std::string_view::npos)
    return std::unexpected(fmt::format("invalid HTTP status: {}", status_line));
  answer.status = static_cast<std::uint16_t>(*status);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    answer.headers.emplace_back(std::string(trim_ws(lines[i].substr(0, colon))),
                                std::string(trim_ws(lines[i].substr(colon + 1))));
  }
  bool chunked = false;
  for (const auto& [name, value] : answer.headers) {
    if (system::to_lower_ascii(name) != "transfer-encoding") continue;
    chunked = system::to_lower_ascii(value).find("chunked") != std::string::npos;
    break;
  }
  answer.body = chunked ? decode_chunked_body(rest) : std::string(rest);
  return answer;
}

std::expected<HttpAnswer, std::string> http_exchange(const CheckedEndpoint& endpoint, std::string_view method,
                                                     const std::vector<std::pair<std::string, std::string>>& headers,
                                                     std::string_view body, std::chrono::milliseconds limit) {
  if (endpoint.addresses.empty() || !endpoint.url.host) return std::unexpected("no checked address to connect to");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected("the HTTP client could not start");
  // The name resolves only to the checked addresses; nothing else is ever asked.
  std::string pinned = fmt::format("{}:{}:", *endpoint.url.host, endpoint.port);
  for (std::size_t i = 0; i < endpoint.addresses.size(); ++i) {
    const auto& ip = endpoint.addresses[i];
    pinned += (i ? "," : "") + (ip.v6 ? "[" + ip.text() + "]" : ip.text());
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolve(curl_slist_append(nullptr, pinned.c_str()),
                                                                       &curl_slist_free_all);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(nullptr, &curl_slist_free_all);
  auto add_header = [&](const std::string& line) { header_list.reset(curl_slist_append(header_list.release(), line.c_str())); };
  add_header("Connection: close");
  add_header("Expect:");
  for (const auto& [name, value] : headers) add_header(name + ": " + value);
  std::string url = endpoint.url.href();
  std::string method_text(method);
  std::string raw;
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_RESOLVE, resolve.get());
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method_text.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  // The raw answer, head and undecoded body, is parsed here like any other.
  curl_easy_setopt(handle, CURLOPT_HEADER, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTP_TRANSFER_DECODING, 0L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, keep_bytes);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &raw);
  if (!body.empty() || method == "POST") {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method_text.c_str());
  }
  if (CURLcode code = curl_easy_perform(handle); code != CURLE_OK) return std::unexpected(curl_easy_strerror(code));
  return parse_http_response(raw);
}

}  // namespace bm::agent
