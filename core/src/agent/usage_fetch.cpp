#include "agent/usage_fetch.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <poll.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "system/log.h"
#include "system/text_scan.h"
#include "system/url.h"

namespace bm::agent {
namespace {

std::string_view trim_blank(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

template <typename Number>
std::optional<Number> whole_number(std::string_view text, int base, bool plus_allowed) {
  if (plus_allowed && text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A cursor over the raw answer that reads it line by line, as a buffered reader would.
struct Cursor {
  std::string_view rest;
  // The next line with its ending; none at the end of the bytes.
  std::optional<std::string_view> line() {
    if (rest.empty()) return std::nullopt;
    auto end = rest.find('\n');
    std::size_t take = end == std::string_view::npos ? rest.size() : end + 1;
    auto out = rest.substr(0, take);
    rest.remove_prefix(take);
    return out;
  }
};

}  // namespace

std::string_view failure_kind(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kExact = {{
      {"http 401", "sign_in"},
      {"http 403", "sign_in"},
      {"not signed in", "sign_in"},
      {"not logged in", "sign_in"},
      {"no credentials", "sign_in"},
      {"no access token", "sign_in"},
      {"no access token in credentials", "sign_in"},
      {"auth file is not an object", "sign_in"},
      {"token expired", "expired"},
      {"no session files", "no_record"},
      {"no rate_limits in latest sessions", "no_record"},
      {"timed out", "network"},
  }};
  for (const auto& [exact, kind] : kExact)
    if (text == exact) return kind;
  if (text == "no response") return "network";
  if (text.starts_with("rate_limits empty")) return "sign_in";
  if (text.starts_with("request failed")) return "network";
  if (text.starts_with("http ")) {
    if (auto status = whole_number<std::uint16_t>(text.substr(5), 10, true))
      return *status == 429 || *status >= 500 ? "network" : "failed";
  }
  return "failed";
}

std::string http_request_text(std::string_view host, std::string_view target, const HeaderList& headers) {
  std::string head = fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\n", target, host);
  bool own_agent = false;
  for (const auto& header : headers) own_agent = own_agent || lower_ascii(header.first) == "user-agent";
  if (!own_agent) head += "User-Agent: Brindlemor\r\n";
  head += "Accept-Encoding: identity\r\nConnection: close\r\n";
  for (const auto& [name, value] : headers) head += fmt::format("{}: {}\r\n", name, value);
  head += "\r\n";
  return head;
}

std::expected<std::string, std::string> usage_answer_body(std::string_view raw) {
  Cursor cursor{raw};
  auto status_line = cursor.line();
  if (!status_line) return std::unexpected("no response");
  auto words = system::white_space_words(*status_line);
  std::optional<std::uint16_t> status;
  if (words.size() >= 2) status = whole_number<std::uint16_t>(words[1], 10, false);
  if (!status) return std::unexpected("no response");
  std::optional<std::size_t> length;
  bool chunked = false;
  while (auto line = cursor.line()) {
    if (*line == "\n" || *line == "\r\n") break;
    auto colon = line->find(':');
    if (colon == std::string_view::npos) continue;
    auto name = lower_ascii(trim_blank(line->substr(0, colon)));
    auto value = trim_blank(line->substr(colon + 1));
    if (name == "content-length")
      length = whole_number<std::size_t>(value, 10, false);
    else if (name == "transfer-encoding" && lower_ascii(value).find("chunked") != std::string::npos)
      chunked = true;
  }
  if (*status != 200) return std::unexpected(fmt::format("http {}", *status));
  std::string body;
  if (chunked) {
    for (;;) {
      auto size_line = cursor.line();
      if (!size_line) break;
      auto size_text = trim_blank(size_line->substr(0, size_line->find(';')));
      auto size = whole_number<std::size_t>(size_text, 16, false);
      if (!size) return std::unexpected("unexpected response");
      if (*size == 0) break;
      if (body.size() + *size > kUsageBodyCap) return std::unexpected("unexpected response");
      if (cursor.rest.size() < *size) return std::unexpected("request failed: body the answer ended early");
      body.append(cursor.rest.substr(0, *size));
      cursor.rest.remove_prefix(*size);
      (void)cursor.line();
    }
  } else if (length) {
    if (*length > kUsageBodyCap) return std::unexpected("unexpected response");
    if (cursor.rest.size() < *length) return std::unexpected("request failed: body the answer ended early");
    body = std::string(cursor.rest.substr(0, *length));
  } else {
    body = std::string(cursor.rest.substr(0, kUsageBodyCap));
  }
  return body;
}

std::expected<std::string, std::string> https_get(const std::string& url, const HeaderList& headers,
                                                  std::chrono::milliseconds limit) {
  auto parsed = system::parse_url(url);
  if (!parsed) return std::unexpected("request failed: url the address does not parse");
  if (!parsed->host || parsed->host->empty()) return std::unexpected("request failed: missing host");
  // Only TLS carries the account's token; the address is the system's own, never the user's.
  if (parsed->scheme != "https") return std::unexpected("request failed: url only https addresses are asked");
  std::uint16_t port = parsed->port.value_or(443);
  std::string host = *parsed->host;
  std::string target = parsed->path.empty() ? "/" : parsed->path;
  if (parsed->query) target += "?" + *parsed->query;

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected("request failed: tls the client could not start");
  CURL* handle = curl.get();
  std::string address = fmt::format("https://{}:{}/", host.find(':') != std::string::npos ? "[" + host + "]" : host, port);
  curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
  curl_easy_setopt(handle, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limit.count()));
  // The TLS library's own default roots, as OpenSSL reads them (SSL_CERT_FILE included).
  if (const char* roots = std::getenv("SSL_CERT_FILE"); roots && *roots) curl_easy_setopt(handle, CURLOPT_CAINFO, roots);
  if (CURLcode code = curl_easy_perform(handle); code != CURLE_OK) {
    std::string why = curl_easy_strerror(code);
    switch (code) {
      case CURLE_COULDNT_RESOLVE_HOST: return std::unexpected("request failed: resolve " + why);
      case CURLE_COULDNT_CONNECT:
      case CURLE_OPERATION_TIMEDOUT: return std::unexpected("request failed: connect " + why);
      case CURLE_OUT_OF_MEMORY: return std::unexpected("request failed: tls " + why);
      default: return std::unexpected("request failed: handshake " + why);
    }
  }
  curl_socket_t socket = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD)
    return std::unexpected("request failed: connect no socket");
  auto wait_for = [&](short events) {
    pollfd entry{static_cast<int>(socket), events, 0};
    int ready = 0;
    do {
      ready = ::poll(&entry, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
  };

  std::string head = http_request_text(host, target, headers);
  for (std::size_t sent_total = 0; sent_total < head.size();) {
    std::size_t sent = 0;
    CURLcode code = curl_easy_send(handle, head.data() + sent_total, head.size() - sent_total, &sent);
    if (code == CURLE_AGAIN) {
      if (!wait_for(POLLOUT)) return std::unexpected("request failed: send timed out");
      continue;
    }
    if (code != CURLE_OK) return std::unexpected(std::string("request failed: send ") + curl_easy_strerror(code));
    sent_total += sent;
  }

  // What can be read: the head, the body up to its cap and the chunk lines around it.
  constexpr std::size_t kReadCap = 2 * kUsageBodyCap + 65'536;
  std::string raw;
  std::array<char, 16'384> buffer{};
  auto phase_text = [&](std::string_view why) -> std::string {
    if (raw.find('\n') == std::string::npos) return raw.empty() && why == "timed out" ? "timed out" : "request failed: status " + std::string(why);
    if (raw.find("\r\n\r\n") == std::string::npos && raw.find("\n\n") == std::string::npos)
      return "request failed: headers " + std::string(why);
    return "request failed: body " + std::string(why);
  };
  while (raw.size() < kReadCap) {
    std::size_t got = 0;
    CURLcode code = curl_easy_recv(handle, buffer.data(), buffer.size(), &got);
    if (code == CURLE_AGAIN) {
      if (!wait_for(POLLIN)) {
        if (raw.find('\n') == std::string::npos) return std::unexpected("timed out");
        return std::unexpected(phase_text("timed out"));
      }
      continue;
    }
    if (code != CURLE_OK) return std::unexpected(phase_text(curl_easy_strerror(code)));
    if (got == 0) break;
    raw.append(buffer.data(), got);
  }
  return usage_answer_body(raw);
}

std::expected<std::string, std::string> fetch_usage(const std::string& url, const HeaderList& headers) {
  using namespace std::chrono_literals;
  auto first = https_get(url, headers, 10s);
  if (first || failure_kind(first.error()) != "network") return first;
  system::log_line("limits", fmt::format("read failed ({}), retrying once", first.error()));
  std::this_thread::sleep_for(1500ms);
  return https_get(url, headers, 10s);
}

}  // namespace bm::agent
