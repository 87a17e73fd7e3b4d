#include "agent/usage_fetch.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "system/chunked_body.h"
#include "system/log.h"
#include "system/net_stream.h"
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
    system::ChunkedDecoder decoder(kUsageBodyCap);
    decoder.feed(cursor.rest);
    switch (decoder.end()) {
      case system::ChunkedEnd::bad_size:
      case system::ChunkedEnd::over_limit:
        return std::unexpected("unexpected response");
      case system::ChunkedEnd::more:
        if (decoder.phase() == system::ChunkedPhase::data)
          return std::unexpected("request failed: body the answer ended early");
        break;
      default:
        break;
    }
    body = decoder.take_body();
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

  auto addresses = system::resolve_host(host, port);
  if (!addresses) {
    if (addresses.error().text == "no resolved address") return std::unexpected("request failed: no address");
    return std::unexpected("request failed: resolve " + addresses.error().text);
  }
  // Only the first address is tried.
  auto stream = system::NetStream::connect(std::span(addresses->data(), 1), limit, system::NetClock::time_point::max());
  if (!stream) return std::unexpected("request failed: connect " + stream.error().text);
  if (auto secured = stream->start_tls(host, system::net_deadline(limit)); !secured) {
    const system::NetError& why = secured.error();
    return std::unexpected("request failed: handshake " + (why.verify.empty() ? why.text : why.verify));
  }
  stream->close_notify_on_close(true);
  if (auto wrote = stream->write_all(http_request_text(host, target, headers), system::net_deadline(limit)); !wrote)
    return std::unexpected("request failed: send " + wrote.error().text);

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
    auto got = stream->read_some(buffer.data(), std::min(buffer.size(), kReadCap - raw.size()), system::net_deadline(limit));
    if (!got) {
      if (got.error().fault == system::NetFault::timed_out) {
        if (raw.find('\n') == std::string::npos) return std::unexpected("timed out");
        return std::unexpected(phase_text("timed out"));
      }
      return std::unexpected(phase_text(got.error().text));
    }
    if (*got == 0) break;
    raw.append(buffer.data(), *got);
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
