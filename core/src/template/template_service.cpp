/*
 * Sends templates to the template service and fetches them back, with a small HTTP/1.1 client over
 * a network stream. For a download, parse_template_link reduces the user's text to an id and a
 * rebuilt download address, template_http_request checks the host, template_exchange talks to the
 * server, and the body goes to the payload parser. An upload serializes the template, posts it by
 * the same route and reads the reply into a share record. Nothing is kept between calls; each
 * exchange opens its own connection, and failures come back as text to show.
 */
#include "template/template_service.h"

#include <optional>

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <limits>

#include "mission/setup/add_project.h"
#include "system/chunked_body.h"
#include "system/log.h"
#include "system/net_stream.h"
#include "system/text.h"

// The service host is a setting of the build (pass -DBM_TEMPLATE_SERVICE_HOST=... to change it).
#ifndef BM_TEMPLATE_SERVICE_HOST
#define BM_TEMPLATE_SERVICE_HOST "brindlemor.app"
#endif

namespace bm::templates {
using mission::pick_text;

namespace {

// Room on top of the body limit for status line, headers and chunk framing while the raw reply is
// collected. With a body limit of 65,536 the raw cap is 81,920 bytes.
constexpr std::size_t kHeadRoom = 16'384;
constexpr std::size_t kReadChunk = 8'192;
constexpr std::chrono::milliseconds kConnectLimit{10'000};
// Applied afresh to the TLS handshake, to each write and to each read, not to the exchange as a
// whole; a reply that keeps arriving may take longer in total.
constexpr std::chrono::milliseconds kIoLimit{20'000};

// Looks for the header at the start of a line, with any letter case. The search begins after the
// first line break, so the status line is not examined; the last line has no break and runs to the
// end of the block.
bool response_is_chunked(std::string_view head) {
  std::size_t start = head.find('\n');
  while (start != std::string_view::npos && start < head.size()) {
    std::size_t end = head.find('\n', start + 1);
    std::string line = system::to_lower_ascii(head.substr(start + 1, end == std::string_view::npos ? end : end - start - 1));
    if (line.starts_with("transfer-encoding:") && line.find("chunked") != std::string::npos) return true;
    start = end;
  }
  return false;
}

// The id is put into an address path without escaping, so the permitted characters must leave out
// slashes, question marks and percent signs. Capital letters are refused, not lowered.
bool valid_template_id(std::string_view id) {
  if (id.size() < 8 || id.size() > 32) return false;
  for (char ch : id)
    if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_')) return false;
  return true;
}

// Takes only scheme, host and port from the origin; its path and query are dropped. Id "abcd1234"
// gives the path /template/v1/items/abcd1234/download.
std::string download_address(const system::Url& origin, std::string_view id) {
  return fmt::format("{}/template/v1/items/{}/download", url_origin(origin), id);
}

// Empty pieces are dropped, so "/product//x/" gives "product" and "x", and doubled or trailing
// slashes do not change the segment counts that parse_template_link tests.
std::vector<std::string> path_segments(std::string_view path) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    std::string_view piece = path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    if (!piece.empty()) out.emplace_back(piece);
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return out;
}

std::string strip_slashes(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  return std::string(path);
}

// Ten members, each present with its type; an integer must fit a signed 64-bit number.
std::expected<UploadedTemplateShare, std::string> read_share(const Json& reply) {
  if (!reply.is_object()) return std::unexpected(std::string("expected an object"));
  UploadedTemplateShare share;
  // Both helpers store the value and return nothing on success, or return the fault as text, so
  // the calls can be lined up in one list.
  auto text = [&](std::string_view key, std::string& into) -> std::optional<std::string> {
    auto it = reply.find(key);
    if (it == reply.end()) return fmt::format("missing field `{}`", key);
    if (!it->is_string()) return fmt::format("invalid type for `{}`, expected a string", key);
    into = it->get<std::string>();
    return std::nullopt;
  };
  auto number = [&](std::string_view key, std::int64_t& into) -> std::optional<std::string> {
    auto it = reply.find(key);
    if (it == reply.end()) return fmt::format("missing field `{}`", key);
    if (it->is_number_integer()) {
      into = it->get<std::int64_t>();
      return std::nullopt;
    }
    if (it->is_number_unsigned() &&
        it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      into = static_cast<std::int64_t>(it->get<std::uint64_t>());
      return std::nullopt;
    }
    return fmt::format("invalid type for `{}`, expected i64", key);
  };
  // The braces run all ten reads, left to right, before the loop looks at any result. With several
  // bad members, the first in this order is the one reported.
  for (auto fault : {text("id", share.id), text("url", share.url), text("downloadUrl", share.download_url),
                     text("deepLink", share.deep_link), number("createdAt", share.created_at),
                     text("createdAtIso", share.created_at_iso), number("expiresAt", share.expires_at),
                     text("expiresAtIso", share.expires_at_iso), number("ttlSeconds", share.ttl_seconds),
                     text("filename", share.filename)})
    if (fault) return std::unexpected(*fault);
  return share;
}

}  // namespace

std::string_view template_service_host() { return BM_TEMPLATE_SERVICE_HOST; }

// The environment variable wins over the built-in host, unless it is unset, not valid UTF-8, blank
// or made of slashes alone. Trailing slashes go because callers append a path that starts with
// one. The result is not checked here; the host test comes later.
std::string template_service_base() {
  const std::string fallback = fmt::format("https://{}", template_service_host());
  const char* set = std::getenv("BRINDLEMOR_TEMPLATE_BASE_URL");
  std::string base = set && system::is_valid_utf8(set) ? std::string(system::trim(set)) : fallback;
  while (base.ends_with('/')) base.pop_back();
  return base.empty() ? fallback : base;
}

bool template_host_allowed(const system::Url& url) {
  if (!url.host || url.host->empty()) return false;
  const std::string host = system::to_lower_ascii(*url.host);
  if (url.scheme == "http") return host == "localhost" || host == "127.0.0.1";
  if (url.scheme == "https") {
    const std::string own = system::to_lower_ascii(template_service_host());
    return host == own || host == "www." + own;
  }
  return false;
}

// The port is written only when the address named one, so a default port is not added.
std::string url_origin(const system::Url& url) {
  std::string out = url.scheme + "://" + url.host.value_or("");
  if (url.port) out += fmt::format(":{}", *url.port);
  return out;
}

// Fails on an unreadable chunk size, or when the bytes run out inside a chunk's data. Otherwise it
// returns the chunks joined, without their framing.
std::expected<std::string, std::string> decode_chunked_body(std::string_view bytes) {
  system::ChunkedDecoder decoder;
  decoder.feed(bytes);
  if (decoder.end() == system::ChunkedEnd::bad_size)
    return std::unexpected(std::string("Invalid chunked transfer encoding."));
  if (decoder.end() == system::ChunkedEnd::more && decoder.phase() == system::ChunkedPhase::data)
    return std::unexpected(std::string("Truncated chunked HTTP response."));
  return decoder.take_body();
}

// The way in for both upload and download: the host must pass template_host_allowed before a name
// is looked up or a connection opened. body_limit counts the body after chunks are decoded.
std::expected<TemplateHttpResponse, std::string> template_http_request(std::string_view method,
                                                                       std::string_view address,
                                                                       std::optional<std::string_view> content_type,
                                                                       std::optional<std::string_view> body,
                                                                       std::size_t body_limit) {
  auto url = system::parse_url(address);
  if (!url) return std::unexpected(std::string("Invalid URL"));
  if (!template_host_allowed(*url))
    return std::unexpected(pick_text("허용되지 않은 템플릿 서버 주소입니다.", "Template server host is not allowed."));
  return template_exchange(*url, method, content_type, body, body_limit);
}

// Makes one request on one connection. It does not test the host, so a direct caller must have
// done that. Any readable status counts as success here, a 404 included; judging it is left to the
// caller, and redirects are not followed.
std::expected<TemplateHttpResponse, std::string> template_exchange(const system::Url& url, std::string_view method,
                                                                   std::optional<std::string_view> content_type,
                                                                   std::optional<std::string_view> body,
                                                                   std::size_t body_limit) {
  if (!url.host || url.host->empty()) return std::unexpected(std::string("Invalid URL"));
  const std::string host = *url.host;
  const std::uint16_t port = url.port ? *url.port : (url.scheme == "https" ? 443 : 80);
  // The Host header carries a port only when the address spells one out.
  const std::string host_header = url.port ? fmt::format("{}:{}", host, port) : host;
  // The request line needs a path, so an empty one becomes "/"; the query is joined back on.
  std::string target = url.path.empty() ? "/" : url.path;
  if (url.query) target += "?" + *url.query;

  auto addresses = system::resolve_host(host, port);
  if (!addresses) return std::unexpected(pick_text("템플릿 서버에 연결하지 못했습니다.", "Could not resolve the template server."));
  auto stream = system::NetStream::connect(*addresses, kConnectLimit, system::NetClock::time_point::max());
  if (!stream) {
    // The cause goes to the log with host and port, while the user gets a short translated
    // sentence.
    system::log_line("template", fmt::format("connect {}:{} failed: {}", host, port, stream.error().text));
    return std::unexpected(pick_text("템플릿 서버에 연결하지 못했습니다.", "Could not connect to the template server."));
  }

  // "Connection: close" matters to the read loop below: it does not count Content-Length but reads
  // until the server ends the stream. With a connection kept open it would wait until the read
  // limit ran out.
  std::string head = fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: Brindlemor\r\nAccept: application/json\r\n"
                                 "Connection: close\r\n",
                                 method, target, host_header);
  if (content_type) head += fmt::format("Content-Type: {}\r\n", *content_type);
  if (body) head += fmt::format("Content-Length: {}\r\n", body->size());
  // The empty line ends the headers and must come after the optional ones above.
  head += "\r\n";

  // The handshake has to come before the first write, or the request would leave unencrypted. The
  // host name is passed in as written in the address, without the port.
  if (url.scheme == "https") {
    if (auto secured = stream->start_tls(host, system::net_deadline(kIoLimit)); !secured) {
      const system::NetError& why = secured.error();
      system::log_line("template", fmt::format("TLS connect {} failed: {}{}", host, why.text,
                                               why.verify.empty() ? "" : " (" + why.verify + ")"));
      return std::unexpected(pick_text("템플릿 서버 보안 연결에 실패했습니다.", "TLS connection to template server failed."));
    }
    stream->close_notify_on_close(true);
  }
  if (auto wrote = stream->write_all(head, system::net_deadline(kIoLimit)); !wrote)
    return std::unexpected(wrote.error().text);
  if (body)
    if (auto wrote = stream->write_all(*body, system::net_deadline(kIoLimit)); !wrote)
      return std::unexpected(wrote.error().text);

  std::string reply;
  char buffer[kReadChunk];
  for (;;) {
    auto got = stream->read_some(buffer, sizeof buffer, system::net_deadline(kIoLimit));
    if (!got) {
      // A timeout gets a fixed text of its own; other faults pass on the stream's text.
      if (got.error().fault == system::NetFault::timed_out)
        return std::unexpected(std::string("Resource temporarily unavailable (read timed out)"));
      return std::unexpected(got.error().text);
    }
    // Zero bytes mean the server has closed its side, which is the normal end of a reply.
    if (*got == 0) break;
    // Tested before appending, so the buffer does not grow past the cap however much the server
    // sends.
    if (reply.size() + *got > body_limit + kHeadRoom)
      return std::unexpected(std::string("response exceeded size limit"));
    reply.append(buffer, *got);
  }

  // The first empty line separates headers from body. A reply that ends before one is malformed.
  const std::size_t split = reply.find("\r\n\r\n");
  if (split == std::string::npos) return std::unexpected(std::string("Malformed HTTP response from template server."));
  std::string_view header_block = std::string_view(reply).substr(0, split);
  // Only the headers must be UTF-8; the body is handed on as it came.
  if (!system::is_valid_utf8(header_block)) return std::unexpected(std::string("Invalid HTTP response headers."));
  std::string_view status_line = header_block.substr(0, header_block.find('\n'));
  if (status_line.ends_with('\r')) status_line.remove_suffix(1);
  // Splits the status line on runs of white space: "HTTP/1.1 200 OK" gives three words, of which
  // the second is the code.
  std::vector<std::string> words;
  {
    std::size_t at = 0;
    while (at < status_line.size()) {
      while (at < status_line.size() && std::isspace(static_cast<unsigned char>(status_line[at]))) ++at;
      std::size_t end = at;
      while (end < status_line.size() && !std::isspace(static_cast<unsigned char>(status_line[end]))) ++end;
      if (end > at) words.emplace_back(status_line.substr(at, end - at));
      at = end;
    }
  }
  std::optional<std::uint16_t> status;
  // Digits only and at most five of them, so stoul can neither throw nor overflow. 99999 passes
  // this test but is refused by the next one, where it would otherwise wrap in 16 bits.
  if (words.size() >= 2 && !words[1].empty() && words[1].size() <= 5 &&
      words[1].find_first_not_of("0123456789") == std::string::npos) {
    const unsigned long value = std::stoul(words[1]);
    if (value <= 65'535) status = static_cast<std::uint16_t>(value);
  }
  if (!status) return std::unexpected(std::string("Missing HTTP status code."));
  std::string content = reply.substr(split + 4);
  // Decoding comes before the size test, since chunk framing is not part of the body.
  if (response_is_chunked(header_block)) {
    auto decoded = decode_chunked_body(content);
    if (!decoded) return std::unexpected(decoded.error());
    content = std::move(*decoded);
  }
  // The exact limit. The raw cap above lets through up to kHeadRoom bytes more, for example when
  // the headers are short.
  if (content.size() > body_limit)
    return std::unexpected(
        pick_text("템플릿 데이터가 최대 크기(4MB)를 넘습니다.", "Template response exceeds the 4 MB limit."));
  return TemplateHttpResponse{*status, std::move(content)};
}

// Understands the app's own deep link, two forms of the product page and the service's item
// address. The given path is not reused: an accepted link comes back as a checked id plus a
// download address built from it.
std::expected<TemplateLink, std::string> parse_template_link(std::string_view text) {
  std::string_view trimmed = system::trim(text);
  if (trimmed.empty()) return std::unexpected(pick_text("템플릿 웹 주소나 딥링크를 입력하세요.", "Enter a template URL or deep link."));
  auto url = system::parse_url(trimmed);
  if (!url) return std::unexpected(pick_text("올바른 템플릿 주소 형식이 아닙니다.", "Invalid template URL format."));
  if (url->scheme == "brindlemor") {
    if (!url->host || system::to_lower_ascii(*url->host) != "template")
      return std::unexpected(pick_text("지원하지 않는 Brindlemor 딥링크입니다.", "Unsupported Brindlemor deep link."));
    std::optional<std::string> id;
    std::optional<std::string> inner;
    // Blank values are ignored, and when a key is repeated the last filled one counts.
    for (auto& [key, value] : system::parse_form_urlencoded(url->query.value_or(""))) {
      std::string_view kept = system::trim(value);
      if (kept.empty()) continue;
      if (key == "id") id = std::string(kept);
      if (key == "url") inner = std::string(kept);
    }
    // An embedded address takes precedence and goes through this same function, so it meets the
    // same host and id rules. An id given beside it must agree, otherwise the link is refused
    // instead of one being picked.
    if (inner) {
      auto nested = parse_template_link(*inner);
      if (!nested) return nested;
      if (id && *id != nested->id)
        return std::unexpected(pick_text("딥링크의 템플릿 ID와 주소가 일치하지 않습니다.",
                                         "Deep link template ID does not match the URL."));
      return nested;
    }
    // Without an id parameter the first path segment is used: "/abcd1234/x" gives "abcd1234". An
    // empty path gives an empty id, which fails the length test next.
    if (!id) {
      const std::string path = strip_slashes(url->path);
      id = path.substr(0, path.find('/'));
    }
    if (!valid_template_id(*id))
      return std::unexpected(pick_text("올바른 템플릿 ID가 들어 있지 않습니다.", "Missing or invalid template ID."));
    // A deep link with only an id names no server, so the configured base supplies it, and that
    // base must pass the host test too.
    auto base = system::parse_url(template_service_base());
    if (!base) return std::unexpected(std::string("Invalid BRINDLEMOR_TEMPLATE_BASE_URL"));
    if (!template_host_allowed(*base))
      return std::unexpected(pick_text("허용되지 않은 템플릿 서버 주소입니다.", "Template server host is not allowed."));
    return TemplateLink{*id, download_address(*base, *id)};
  }
  // From here on it is a web address; the host is settled before the path is looked at.
  if (!template_host_allowed(*url))
    return std::unexpected(pick_text(fmt::format("{} 템플릿 주소만 불러올 수 있습니다.", template_service_host()),
                                     fmt::format("Only {} template URLs are supported.", template_service_host())));
  const auto segments = path_segments(url->path);
  const std::string no_id = pick_text("템플릿 ID를 찾을 수 없는 주소입니다.", "Could not find a valid template ID in this URL.");
  std::string id;
  if (segments.size() == 3 && segments[0] == "product" && segments[1] == "brindlemor" && segments[2] == "template") {
    // Here the first id parameter decides, even a blank one, and later ones are not read.
    for (auto& [key, value] : system::parse_form_urlencoded(url->query.value_or(""))) {
      if (key != "id") continue;
      id = std::string(system::trim(value));
      break;
    }
  } else if (segments.size() == 4 && segments[0] == "product" && segments[1] == "brindlemor" &&
             segments[2] == "template") {
    id = segments[3];
  } else if (segments.size() >= 4 && segments[0] == "template" && segments[1] == "v1" && segments[2] == "items") {
    // Segments after the id are ignored, so an address ending in /download works as well as one
    // ending in the id.
    id = segments[3];
    // The ending ".brindlemor" is 11 characters long: "abcd1234.brindlemor" has 19 and is cut to
    // the 8 of "abcd1234".
    if (id.size() >= 11 && id.ends_with(".brindlemor")) id.resize(id.size() - 11);
  } else {
    return std::unexpected(no_id);
  }
  // All accepted shapes meet here; a product page without an id parameter arrives with an empty id
  // and is refused.
  if (!valid_template_id(id)) return std::unexpected(no_id);
  // The origin is the link's own, so a link to a local server downloads from that server and not
  // from the configured base.
  return TemplateLink{id, download_address(*url, id)};
}

// Uses the same ten keys that read_share expects in the server's reply.
Json uploaded_share_json(const UploadedTemplateShare& share) {
  Json out = Json::object();
  out["id"] = share.id;
  out["url"] = share.url;
  out["downloadUrl"] = share.download_url;
  out["deepLink"] = share.deep_link;
  out["createdAt"] = share.created_at;
  out["createdAtIso"] = share.created_at_iso;
  out["expiresAt"] = share.expires_at;
  out["expiresAtIso"] = share.expires_at_iso;
  out["ttlSeconds"] = share.ttl_seconds;
  out["filename"] = share.filename;
  return out;
}

// Size is tested on the compact text, which is exactly what is posted, before any connection is
// made. The reply is a small record, hence its much lower limit of 65,536 bytes.
std::expected<UploadedTemplateShare, std::string> upload_template(const SystemTemplate& tmpl) {
  auto json = template_compact_json(tmpl);
  if (!json) return std::unexpected(fmt::format("Failed to serialize template: {}", json.error()));
  if (json->size() > kTemplateMaxBytes)
    return std::unexpected(pick_text("템플릿 데이터가 너무 큽니다 (최대 4MB).", "The template payload is too large (max 4 MB)."));
  auto reply = template_http_request("POST", template_service_base() + "/template/v1/upload", "application/json",
                                     *json, 65'536);
  if (!reply) return std::unexpected(reply.error());
  // Parsing without exceptions: a body that is not JSON becomes null. A failing status can then
  // still be reported by its code, and a successful one ends in read_share's "expected an object".
  Json parsed = Json::parse(reply->body, nullptr, false);
  if (parsed.is_discarded()) parsed = nullptr;
  if (reply->status != 200 && reply->status != 201) {
    // The server's own "error" text replaces the general one when it is a string: status 429 with
    // "quota" reads "HTTP 429: quota".
    std::string message = "Upload failed.";
    if (parsed.is_object())
      if (auto it = parsed.find("error"); it != parsed.end() && it->is_string()) message = it->get<std::string>();
    return std::unexpected(fmt::format("HTTP {}: {}", reply->status, message));
  }
  auto share = read_share(parsed);
  if (!share) return std::unexpected(fmt::format("Invalid response from template server: {}", share.error()));
  system::log_line("template", fmt::format("uploaded template '{}' -> {} (expires {})", tmpl.meta.name, share->url,
                                           share->expires_at_iso));
  return share;
}

// The link may be anything parse_template_link accepts. Only a 200 body reaches the payload
// parser, whose own error text is passed on unchanged.
std::expected<SystemTemplate, std::string> download_template(std::string_view link) {
  auto parsed = parse_template_link(link);
  if (!parsed) return std::unexpected(parsed.error());
  auto reply = template_http_request("GET", parsed->download_url, std::nullopt, std::nullopt, kTemplateMaxBytes);
  if (!reply) return std::unexpected(reply.error());
  switch (reply->status) {
    case 200:
      return parse_template_payload(reply->body);
    case 404:
      return std::unexpected(pick_text("템플릿을 찾지 못했습니다. 만료되었거나 삭제된 링크입니다.",
                                       "Template not found. It may have expired or been deleted."));
    case 410:
      return std::unexpected(pick_text("이 템플릿은 90일이 지나 만료되어 삭제되었습니다.",
                                       "This template expired after 90 days and has been deleted."));
    // Any other status lands here, redirects and server errors included, and the code itself is
    // not shown.
    default:
      return std::unexpected(pick_text("웹에서 템플릿을 내려받지 못했습니다.", "Could not download the template from the web."));
  }
}

}  // namespace bm::templates
