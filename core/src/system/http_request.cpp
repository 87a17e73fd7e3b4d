/*
 * Carries out one HTTP exchange on a connection of its own. http_request checks its inputs, builds
 * the head, connects, adds TLS for https, writes head and body, then reads until the other side
 * closes and passes the bytes to parse_http_answer. Asking for "Connection: close" is what lets
 * the close mark the end of the answer. Failures come back as a sentence of text, while an error
 * status such as 404 is an ordinary response, and redirects are not followed.
 */
#include "system/http_request.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "system/chunked_body.h"
#include "system/net_stream.h"
#include "system/text.h"
#include "system/url.h"

namespace bm::system {
namespace {

// The explicit length 3 matters: the literal begins with a NUL, so without it the set would be
// empty and nothing would ever be found.
bool has_line_bytes(std::string_view text) { return text.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos; }

// Everything up to the close, at most the answer limit; each read waits at most the limit.
std::expected<std::string, std::string> read_all(NetStream& stream, std::chrono::milliseconds limit) {
  std::string answer;
  // On the heap: the relay and push threads run this on small stacks.
  std::vector<char> buffer(32768);
  while (answer.size() < kHttpAnswerLimit) {
    // Shrinks the last read so that the answer cannot grow past kHttpAnswerLimit.
    std::size_t want = std::min(buffer.size(), kHttpAnswerLimit - answer.size());
    auto got = stream.read_some(buffer.data(), want, net_deadline(limit));
    if (!got) return std::unexpected(got.error().text);
    if (*got == 0) break;
    answer.append(buffer.data(), *got);
  }
  return answer;
}

bool loopback_host(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "[::1]" || host == "::1"; }

}  // namespace

std::expected<HttpResponse, std::string> parse_http_answer(std::string_view answer) {
  std::size_t end = answer.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::unexpected(std::string("Malformed HTTP response."));
  std::string head = utf8_lossy(answer.substr(0, end));
  // The body is cut from the original bytes, not from the lossily decoded head, so binary content
  // stays unchanged.
  std::string_view raw = answer.substr(end + 4);
  std::string_view rest = head;
  std::string_view status_line = next_line(rest);
  if (status_line.ends_with('\r')) status_line.remove_suffix(1);
  std::string_view words = status_line;
  // Drops the version word unchecked: "HTTP/1.1 404 Not Found" leaves 404 as the next word.
  next_word(words);
  std::string_view code = next_word(words);
  auto status = parse_plus_unsigned<std::uint16_t>(code);
  if (!status) return std::unexpected(std::string("Malformed HTTP status line."));
  bool chunked = false;
  while (!rest.empty()) {
    std::string_view line = next_line(rest);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (to_lower_ascii(trim(line.substr(0, colon))) != "transfer-encoding") continue;
    // A search rather than a comparison, so a list such as "gzip, chunked" counts too.
    // Content-Length is not consulted: an unchunked body is whatever arrived after the head.
    if (to_lower_ascii(line.substr(colon + 1)).find("chunked") != std::string::npos) chunked = true;
  }
  return HttpResponse{*status, chunked ? decode_chunked_body(raw) : std::string(raw)};
}

std::string decode_chunked_body(std::string_view bytes) {
  ChunkedDecoder decoder;
  decoder.feed(bytes);
  std::string body = decoder.take_body();
  // A chunk cut short by the end of the bytes is left out.
  body.resize(decoder.whole_chunks());
  return body;
}

std::expected<HttpResponse, std::string> http_request(std::string_view method, std::string_view url,
                                                      const HttpHeaders& headers,
                                                      const std::optional<std::string>& body,
                                                      std::chrono::milliseconds time_limit) {
  if (has_line_bytes(method) || has_line_bytes(url))
    return std::unexpected(std::string("Refusing HTTP request with control characters in method or URL."));
  // A line break in a name or value would start a new header line, and a colon in a name would
  // move the split: "A:B" with value "c" would be read as header "A" with value "B: c".
  for (const auto& [name, value] : headers)
    if (name.empty() || has_line_bytes(name) || name.find(':') != std::string::npos || has_line_bytes(value))
      return std::unexpected(std::string("Refusing HTTP request with unsafe header characters."));
  auto parsed = parse_url(url);
  if (!parsed) return std::unexpected(std::string("Invalid URL: not a valid absolute URL"));
  if (!parsed->host || parsed->host->empty()) return std::unexpected(std::string("URL missing host."));
  const std::string& host = *parsed->host;
  std::optional<std::uint16_t> port = parsed->port;
  // Schemes refused further down get a default port as well, so ftp fails as an unsupported
  // scheme, while an unknown scheme without a port fails here.
  if (!port) {
    if (parsed->scheme == "http" || parsed->scheme == "ws") port = 80;
    else if (parsed->scheme == "https" || parsed->scheme == "wss") port = 443;
    else if (parsed->scheme == "ftp") port = 21;
    else return std::unexpected(std::string("URL missing port."));
  }
  std::string target = parsed->path.empty() ? "/" : parsed->path;
  if (parsed->query) target += "?" + *parsed->query;
  // The port appears in Host only when the URL spells it out: "localhost:8080", but plain
  // "localhost" for the default.
  std::string host_value = parsed->port ? fmt::format("{}:{}", host, *parsed->port) : host;
  std::size_t length = body ? body->size() : 0;
  std::string head = fmt::format(
      "{} {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: Brindlemor\r\nConnection: close\r\nContent-Length: {}\r\n", method,
      target, host_value, length);
  // These are appended to the fixed headers, not merged with them, so a caller passing its own
  // Host sends two.
  for (const auto& [name, value] : headers) head += fmt::format("{}: {}\r\n", name, value);
  head += "\r\n";

  bool tls = parsed->scheme == "https";
  if (!tls && parsed->scheme != "http") return std::unexpected(fmt::format("Unsupported URL scheme: {}", parsed->scheme));
  // Plain HTTP stays on this computer. The check comes before the stream is opened, so a refused
  // request makes no connection.
  if (!tls && !loopback_host(host))
    return std::unexpected(std::string("Refusing insecure HTTP request to non-loopback host."));

  // The limit applies to each stage, with a new deadline for the handshake, each write and each
  // read, so the whole exchange may last longer than time_limit.
  auto stream = NetStream::open(host, *port, time_limit, NetClock::time_point::max());
  if (!stream) return std::unexpected(fmt::format("{} connect failed: {}", tls ? "HTTPS" : "HTTP", stream.error().text));
  if (tls) {
    if (auto secured = stream->start_tls(host, net_deadline(time_limit)); !secured) {
      const NetError& why = secured.error();
      // The certificate check's own message, when there is one, is preferred to the general error
      // text.
      return std::unexpected("TLS handshake failed: " + (why.verify.empty() ? why.text : why.verify));
    }
    stream->close_notify_on_close(true);
  }
  const char* write_failed = tls ? "HTTPS write failed: " : "HTTP write failed: ";
  if (auto wrote = stream->write_all(head, net_deadline(time_limit)); !wrote)
    return std::unexpected(write_failed + wrote.error().text);
  if (body && !body->empty())
    if (auto wrote = stream->write_all(*body, net_deadline(time_limit)); !wrote)
      return std::unexpected(write_failed + wrote.error().text);
  auto answer = read_all(*stream, time_limit);
  if (!answer) return std::unexpected("HTTP read failed: " + answer.error());
  return parse_http_answer(*answer);
}

}  // namespace bm::system
