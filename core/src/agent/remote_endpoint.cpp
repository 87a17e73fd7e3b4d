/*
 * Checks whether a remote URL may be contacted, sends one HTTP/1.1 request to it and parses the
 * answer. check_remote_endpoint turns the text into a CheckedEndpoint that carries the URL, the
 * port and the addresses it has judged. http_exchange connects to the first of those addresses
 * without a new lookup, since a second lookup could return a different one. The bytes it reads go
 * to parse_http_response, which unpacks a chunked body through decode_chunked_body. Failures come
 * back as text in the std::expected.
 */
#include "agent/remote_endpoint.h"

#include <fmt/format.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

#include "system/chunked_body.h"
#include "system/net_stream.h"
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
  // from_chars stops at the first character it cannot use, so the end must be compared too: "20x"
  // yields 20 but leaves "x", and gives none. A number too large for 64 bits sets the error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The most of an answer that is read; the rest is left unread.
constexpr std::size_t kAnswerLimit = 524288;

// The characters HTTP allows in a header name. Colon, space and line breaks are outside the set,
// so a name cannot end its field early or begin another line.
bool token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_|~`").find(c) != std::string_view::npos;
}

}  // namespace

std::vector<IpAddress> resolve_socket_addresses(const std::string& host, std::uint16_t port) {
  std::vector<IpAddress> out;
  auto resolved = system::resolve_host(host, port);
  // A failed lookup gives an empty list, which check_remote_endpoint reports as a host that could
  // not be resolved.
  if (!resolved) return out;
  for (const system::NetAddress& at : *resolved) {
    IpAddress ip;
    if (at.storage.ss_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&at.storage);
      // The bytes stay in network order, and http_exchange copies them back into a socket address
      // unchanged.
      std::memcpy(ip.bytes.data(), &v4->sin_addr, 4);
    } else if (at.storage.ss_family == AF_INET6) {
      ip.v6 = true;
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&at.storage);
      std::memcpy(ip.bytes.data(), &v6->sin6_addr, 16);
    } else {
      continue;
    }
    out.push_back(ip);
  }
  return out;
}

std::expected<CheckedEndpoint, std::string> check_remote_endpoint(std::string_view text, const NameResolution& resolve) {
  auto url = system::parse_url(system::trim(text));
  if (!url) return std::unexpected("is not a valid URL");
  if (!url->username.empty() || !url->password.empty()) return std::unexpected("URL must not contain credentials");
  if (url->scheme != "https") return std::unexpected("remote server must use https://");
  if (!url->host || url->host->empty()) return std::unexpected("URL has no host");
  // The default 443 goes only into endpoint.port. The URL's own port stays unset, and the Host
  // header later names a port only when the URL has one.
  CheckedEndpoint endpoint{*url, {}, url->port.value_or(443)};
  const std::string& host = *url->host;
  // A literal address is judged directly and needs no lookup.
  if (auto ip = ip_from_text(host)) {
    if (ip_is_not_public(*ip))
      return std::unexpected(fmt::format("IP {} is private, loopback or link-local", ip->text()));
    endpoint.addresses.push_back(*ip);
    return endpoint;
  }
  if (is_local_host_name(host)) return std::unexpected(fmt::format("host '{}' is local", host));
  // An empty resolver counts as finding no address, so the host is refused rather than let through
  // unchecked.
  std::vector<IpAddress> addresses = resolve ? resolve(host, endpoint.port) : std::vector<IpAddress>{};
  if (addresses.empty()) return std::unexpected(fmt::format("host '{}' could not be resolved", host));
  // One blocked address refuses the whole host, even if the others are public, so whichever entry
  // is used later has passed the check.
  for (const auto& ip : addresses)
    if (ip_is_not_public(ip)) return std::unexpected(fmt::format("host '{}' resolves to blocked IP {}", host, ip.text()));
  endpoint.addresses = std::move(addresses);
  return endpoint;
}

// http_exchange stops reading at kAnswerLimit, so the input may end inside a chunk. The result is
// then just the chunks that arrived whole, with no error.
std::string decode_chunked_body(std::string_view bytes) {
  system::ChunkedDecoder decoder;
  decoder.feed(bytes);
  std::string body = decoder.take_body();
  // An incomplete last chunk is not kept.
  body.resize(decoder.whole_chunks());
  return body;
}

std::expected<HttpAnswer, std::string> parse_http_response(std::string_view bytes) {
  std::size_t head_end = bytes.find("\r\n\r\n");
  if (bytes.size() <= 3 || head_end == std::string_view::npos) return std::unexpected("invalid HTTP response");
  // The lines and words below are views into this string, so it must outlive them; the headers are
  // copied out. The body is taken from the original bytes and is not altered by the UTF-8 repair.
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
  // "HTTP/1.1 200 OK" splits into three words and the second gives 200. The bound of 65535 keeps
  // the cast to 16 bits from cutting the number.
  auto status = words.size() >= 2 ? plain_number(words[1], 10) : std::nullopt;
  if (!status || *status > 65535 || words[1].find_first_not_of("+0123456789") != std::string_view::npos)
    return std::unexpected(fmt::format("invalid HTTP status: {}", status_line));
  answer.status = static_cast<std::uint16_t>(*status);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // Only the first colon separates, so a value that contains colons stays whole. A line without
    // one is skipped and does not fail the answer.
    std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    answer.headers.emplace_back(std::string(trim_ws(lines[i].substr(0, colon))),
                                std::string(trim_ws(lines[i].substr(colon + 1))));
  }
  bool chunked = false;
  // The first Transfer-Encoding header decides, and a list such as "gzip, chunked" counts as
  // chunked. Content-Length is not consulted: without chunks, the body is whatever followed the
  // head.
  for (const auto& [name, value] : answer.headers) {
    if (system::to_lower_ascii(name) != "transfer-encoding") continue;
    chunked = system::to_lower_ascii(value).find("chunked") != std::string::npos;
    break;
  }
  answer.body = chunked ? decode_chunked_body(rest) : std::string(rest);
  return answer;
}

// Validates and builds the whole head before connecting, so a bad header costs no network traffic.
// The limit is applied anew to the connection, the handshake, each write and each read, so the
// exchange as a whole can last longer than it.
std::expected<HttpAnswer, std::string> http_exchange(const CheckedEndpoint& endpoint, std::string_view method,
                                                     const std::vector<std::pair<std::string, std::string>>& headers,
                                                     std::string_view body, std::chrono::milliseconds limit) {
  if (!endpoint.url.host || endpoint.url.host->empty()) return std::unexpected("missing host");
  if (endpoint.addresses.empty()) return std::unexpected("no resolved address");
  const system::Url& url = endpoint.url;
  std::string target = url.path.empty() ? "/" : url.path;
  if (url.query) target += "?" + *url.query;
  // Connection: close asks the server to end the answer by closing, which is how the read loop
  // below learns that it is complete.
  std::string head = fmt::format("{} {} HTTP/1.1\r\nHost: {}{}\r\nConnection: close\r\n", method, target, *url.host,
                                 url.port ? fmt::format(":{}", *url.port) : "");
  // A POST without a body still states a length of 0, so the server need not guess whether one
  // follows.
  if (!body.empty() || method == "POST") head += fmt::format("Content-Length: {}\r\n", body.size());
  for (const auto& [name, value] : headers) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), token_char))
      return std::unexpected(fmt::format("invalid HTTP header name: {}", name));
    std::string lower = system::to_lower_ascii(name);
    // These headers are set above or decide where the body ends, so a second value from the caller
    // could contradict the request actually sent.
    if (lower == "host" || lower == "connection" || lower == "content-length" || lower == "transfer-encoding")
      return std::unexpected(fmt::format("forbidden HTTP header: {}", name));
    for (char c : value) {
      // Where char is signed, bytes from 0x80 up would be negative and fall under 0x20, so the
      // cast is what lets UTF-8 text pass. Carriage return and line feed are refused, which keeps
      // a value on its own line.
      auto byte = static_cast<unsigned char>(c);
      if (byte != '\t' && (byte < 0x20 || byte == 0x7f))
        return std::unexpected(fmt::format("invalid HTTP header value for {}", name));
    }
    head += fmt::format("{}: {}\r\n", name, value);
  }
  head += "\r\n";

  // Only the first checked address; nothing else is ever asked or connected to.
  const IpAddress& ip = endpoint.addresses.front();
  system::NetAddress address;
  if (ip.v6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(endpoint.port);
    std::memcpy(&v6->sin6_addr, ip.bytes.data(), 16);
    address.length = sizeof(sockaddr_in6);
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(endpoint.port);
    std::memcpy(&v4->sin_addr, ip.bytes.data(), 4);
    address.length = sizeof(sockaddr_in);
  }
  auto stream = system::NetStream::connect(std::span(&address, 1), limit, system::NetClock::time_point::max());
  if (!stream) return std::unexpected(stream.error().text);
  if (url.scheme == "https") {
    // The connection was opened by address, so the handshake has to be given the host name
    // separately.
    if (auto secured = stream->start_tls(*url.host, system::net_deadline(limit)); !secured) {
      const system::NetError& why = secured.error();
      if (why.fault == system::NetFault::timed_out) return std::unexpected("the handshake process was interrupted");
      return std::unexpected(why.verify.empty() ? why.text : why.verify);
    }
    stream->close_notify_on_close(true);
  }
  if (auto wrote = stream->write_all(head, system::net_deadline(limit)); !wrote) return std::unexpected(wrote.error().text);
  if (!body.empty())
    if (auto wrote = stream->write_all(body, system::net_deadline(limit)); !wrote)
      return std::unexpected(wrote.error().text);
  std::string raw;
  std::vector<char> buffer(16384);
  while (raw.size() < kAnswerLimit) {
    // The smaller size keeps raw from passing the limit: with 520000 bytes held, at most 4288 more
    // are asked for. Reaching the limit is not an error and what was read is parsed, whereas a
    // failed read discards it.
    auto got = stream->read_some(buffer.data(), std::min(buffer.size(), kAnswerLimit - raw.size()), system::net_deadline(limit));
    if (!got) return std::unexpected(got.error().text);
    if (*got == 0) break;
    raw.append(buffer.data(), *got);
  }
  return parse_http_response(raw);
}

}  // namespace bm::agent
