/*
 * Takes each phone request through its checks in order and picks who answers it. Requests that
 * come directly, not through the relay, must first pass the Origin and Host checks; after that the
 * path decides between webhooks, the retired v1 paths and v2. Under v2 a sealed POST goes to the
 * dispatch and hello is answered in plain form. The reply is turned into HTTP bytes separately, by
 * write_http_reply.
 */
#include "phone/phone_gate.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <cstdlib>

#include "phone/phone_hooks.h"
#include "phone/phone_link.h"
#include "phone/phone_sealed.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::phone {

namespace {

// Log lines get no control characters and at most 80 characters of outside text.
std::string cleaned(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size() && chars < 80;) {
    auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte tells how many bytes the UTF-8 character has, and the next line shortens that
    // at the end of the text so a cut-off character can't read past it.
    std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    len = std::min(len, text.size() - i);
    bool c1 = len == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    // Dropped control characters don't count towards the 80, but the loop still steps over them.
    if (!(lead < 0x20 || lead == 0x7F || c1)) {
      out.append(text.substr(i, len));
      ++chars;
    }
    i += len;
  }
  return out;
}

bool is_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Five digits reach at most 99999, so the sum can't overflow before the range check.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

bool local_ipv4_text(std::string_view text) {
  in_addr address{};
  if (::inet_pton(AF_INET, std::string(text).c_str(), &address) != 1) return false;
  std::uint32_t a = ntohl(address.s_addr);
  return (a >> 24) == 10 || (a >> 24) == 127 || (a & 0xFFC00000u) == 0x64400000u || (a >> 16) == 0xA9FE ||
         (a & 0xFFF00000u) == 0xAC100000u || (a >> 16) == 0xC0A8;
}

bool local_ipv6_text(std::string_view text) {
  in6_addr address{};
  if (::inet_pton(AF_INET6, std::string(text).c_str(), &address) != 1) return false;
  const unsigned char* b = address.s6_addr;
  if (IN6_IS_ADDR_LOOPBACK(&address)) return true;
  if ((b[0] & 0xFE) == 0xFC) return true;                  // fc00::/7
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;  // fe80::/10
  // An IPv4 address written as ::ffff:a.b.c.d is judged by its last four bytes, put together with
  // the first octet on top.
  if (IN6_IS_ADDR_V4MAPPED(&address)) {
    std::uint32_t a = (std::uint32_t(b[12]) << 24) | (std::uint32_t(b[13]) << 16) | (std::uint32_t(b[14]) << 8) | b[15];
    return (a >> 24) == 10 || (a >> 24) == 127 || (a & 0xFFF00000u) == 0xAC100000u || (a >> 16) == 0xC0A8;
  }
  return false;
}

// Accepts "localhost" and names ending in ".localhost" or ".local", ignoring ASCII case. What
// stands before the ending must be non-empty labels of letters, digits and dashes: "my-mac.local"
// passes, while ".local" and "a..local" fail on an empty label.
bool local_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "localhost") return true;
  std::string_view stem;
  if (lower.ends_with(".localhost")) stem = std::string_view(lower).substr(0, lower.size() - 10);
  else if (lower.ends_with(".local")) stem = std::string_view(lower).substr(0, lower.size() - 6);
  else return false;
  if (stem.empty()) return false;
  for (std::size_t start = 0;;) {
    std::size_t dot = stem.find('.', start);
    std::string_view label = stem.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty()) return false;
    for (char c : label)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

bool is_local_host(std::string_view value) {
  std::string_view host = system::trim(value);
  // An IPv6 address is accepted only in brackets. A bare "::1" goes to the branch below, where "1"
  // is taken for a port and the remaining ":" is no address or name.
  if (host.starts_with('[')) {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = host.substr(close + 1);
    // After the bracket comes either nothing or a colon and a port, so "[::1]" and "[::1]:80" pass
    // and "[::1]x" doesn't.
    if (!rest.empty() && !(rest.starts_with(':') && is_port(rest.substr(1)) && !rest.substr(1).starts_with('+')))
      return false;
    return local_ipv6_text(host.substr(1, close - 1));
  }
  if (std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = host.substr(colon + 1);
    if (port.starts_with('+') || !is_port(port)) return false;
    host = host.substr(0, colon);
  }
  return local_ipv4_text(host) || local_name(host);
}

PhoneReply answer_hello(PhoneHost& host) {
  // One lock covers the whole answer, so the name, the linked flag and the relay address belong to
  // the same state.
  auto guard = lock_phone_state(host);
  Json answer = Json::object();
  answer["name"] = host.computer_name;
  answer["version"] = 2;
  answer["linked"] = !host.account.identities.empty();
  answer["key"] = computer_public_key_text(host);
  if (auto relay = relay_address_locked(host)) answer["relay"] = *relay;
  return json_reply(200, answer);
}

PhoneReply phone_server(PhoneHost& host, std::string_view method, std::string_view path, const PhoneHeaders& headers,
                        std::string_view body, bool via_relay, std::string_view source) {
  // Relayed requests skip both header checks, which are about who can reach the local address
  // directly.
  if (!via_relay) {
    if (auto origin = headers.find("origin"); origin != headers.end() && !system::trim(origin->second).empty()) {
      system::log_line("mobile", fmt::format("refused a browser request from origin {}", cleaned(origin->second)));
      return json_error_reply(403, "Browsers cannot talk to this computer's phone connection.");
    }
    auto host_header = headers.find("host");
    std::string_view value = host_header == headers.end() ? std::string_view() : system::trim(host_header->second);
    if (value.empty()) {
      system::log_line("mobile", "refused a request without a Host header");
      return json_error_reply(403, "This computer answers only on its local address.");
    }
    bool own = false;
    // Lets through the address local_ipv4 reports even when it is outside the ranges is_local_host
    // knows. The character after it must be a colon, so a longer address that merely begins with
    // the same digits doesn't match.
    if (auto mine = local_ipv4()) {
      std::string_view v = value;
      own = v == *mine || (v.starts_with(*mine) && v.size() > mine->size() && v[mine->size()] == ':' &&
                           is_port(v.substr(mine->size() + 1)));
    }
    if (!own && !is_local_host(value)) {
      system::log_line("mobile", fmt::format("refused a request for host {}: not a local address", cleaned(value)));
      return json_error_reply(403, "This computer answers only on its local address.");
    }
  }
  // Webhooks are handed over unsealed, from either route, after the header checks for direct
  // requests. With no receiver set the path looks like any unknown one. The receiver gets the
  // parent of the phone folder as its data folder, and the path after the nine-character prefix.
  if (path.size() >= 9 && path.starts_with("/hook/v1/")) {
    auto receive = webhook_receiver();
    if (!receive) return json_error_reply(404, "Not found.");
    std::filesystem::path data = host.phone_folder.has_parent_path() ? host.phone_folder.parent_path() : host.phone_folder;
    HookAnswer answer = receive(data, std::string(method), std::string(path.substr(9)), headers, std::string(body));
    return json_reply(static_cast<std::uint16_t>(answer.status), answer.body);
  }
  if (path.size() >= 11 && path.starts_with("/mobile/v1/")) {
    system::log_line("mobile", "refused a phone app from before sealed requests: asked it to update");
    return json_error_reply(426, "Update the Brindlemor app on this phone to connect to this computer.");
  }
  if (path.starts_with("/mobile/v2/")) {
    // The prefix is 11 characters long, so the rest may be empty but the cut is in range.
    std::string_view rest = path.substr(11);
    if (method == "POST" && rest == "sealed") return phone_dispatch(host, body, via_relay, source);
    if (method == "GET" && rest == "hello") return answer_hello(host);
    system::log_line("mobile", fmt::format("refused a plain {} request: only hello is answered unsealed", method));
    return json_error_reply(403, "Requests to this computer are sealed. Update the Brindlemor app on this phone.");
  }
  return json_error_reply(404, "Not found.");
}

std::string write_http_reply(const PhoneReply& reply) {
  // A status not listed below is sent with this neutral word; the number itself is still exact.
  const char* reason = "Status";
  switch (reply.status) {
    case 200: reason = "OK"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 409: reason = "Conflict"; break;
    case 426: reason = "Upgrade Required"; break;
    case 500: reason = "Internal Server Error"; break;
    default: break;
  }
  // Control bytes are removed because a line break in the content type would end its header line
  // and start another.
  std::string type;
  for (char c : reply.content_type) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) type += c;
  }
  // C1 controls arrive as the two bytes C2 80..C2 9F.
  std::string kept;
  // The pair C2 85 is skipped whole, while a C2 followed by any byte outside that range is kept,
  // since it begins an ordinary character.
  for (std::size_t i = 0; i < type.size(); ++i) {
    if (static_cast<unsigned char>(type[i]) == 0xC2 && i + 1 < type.size() &&
        static_cast<unsigned char>(type[i + 1]) >= 0x80 && static_cast<unsigned char>(type[i + 1]) <= 0x9F) {
      ++i;
      continue;
    }
    kept += type[i];
  }
  // The length counts bytes of the body, not characters, and the body is appended unchanged after
  // the blank line.
  return fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
                     "Connection: close\r\n\r\n",
                     reply.status, reason, kept, reply.body.size()) +
         reply.body;
}

}  // namespace bm::phone
