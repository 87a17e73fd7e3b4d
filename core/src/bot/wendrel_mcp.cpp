/*
 * Carries tool calls to an MCP server as JSON-RPC messages over plain HTTP/1.1. The endpoint comes
 * from the environment or the stored configuration, and a client built from it keeps the session
 * id, the next message id and the handshake flag between calls. mcp_call_tool does the handshake
 * if it is still due, sends the call through mcp_http_post, which opens a connection per message,
 * and unwraps the tool's value from what parse_http_reply made of the bytes. Failures come back as
 * text in the expected's error.
 */
#include "bot/wendrel_mcp.h"

#include <optional>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "agent/mcp_config.h"
#include "system/chunked_body.h"
#include "system/net_stream.h"
#include "system/text.h"
#include "system/url.h"

namespace bm::bot {
namespace {

// Counts the whole reply, headers included. Reading stops here without an error, so a longer reply
// is parsed as far as it came.
constexpr std::size_t kReplyLimit = 524288;

// A value that is not valid UTF-8 is treated as unset, while an empty one is returned as an empty
// string; wendrel_endpoint relies on that difference.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !system::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// For requests only, since it always sets an id; the notification in mcp_call_tool is built by
// hand for that reason.
Json post_message(std::uint64_t id, std::string_view method, Json params) {
  Json message = Json::object();
  message["jsonrpc"] = "2.0";
  message["id"] = id;
  message["method"] = std::string(method);
  message["params"] = std::move(params);
  return message;
}

}  // namespace

// Once the URL variable is set it decides alone: " OFF " is trimmed and lower-cased to "off" and
// gives no endpoint, without falling back to the configuration. The token follows its URL's
// origin, so a configured token is never sent to an address from the environment.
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

// "250" gives 250 ms, while "0", blank text or "abc" gives the default, so a zero limit cannot be
// set through the variable.
std::chrono::milliseconds env_duration_ms(const char* name, std::uint64_t default_ms) {
  auto value = env_text(name);
  if (!value) return std::chrono::milliseconds(default_ms);
  auto number = system::parse_plus_unsigned<std::uint64_t>(system::trim(*value));
  if (!number || *number == 0) return std::chrono::milliseconds(default_ms);
  return std::chrono::milliseconds(*number);
}

// Splits at the first blank line, takes the status and two headers from the part before it, and
// undoes chunking in the part after it. The status is only reported here; mcp_call_tool judges it.
std::expected<McpHttpReply, std::string> parse_http_reply(std::string_view bytes) {
  std::size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::unexpected(std::string("malformed HTTP response (no header terminator)"));
  std::string head = system::utf8_lossy(bytes.substr(0, end));
  std::string_view raw = bytes.substr(end + 4);
  std::vector<std::string> lines;
  // The `lines.empty()` test forces one pass even when the head is empty, so `lines.front()` below
  // has an element and the empty status line ends in an error.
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
  // Drops the protocol word, so "HTTP/1.1 200 OK" leaves "200" as the next word.
  system::next_word(words);
  auto status = system::parse_plus_unsigned<std::uint16_t>(system::next_word(words));
  if (!status) return std::unexpected(fmt::format("invalid HTTP status line: {}", status_line));
  reply.status = *status;
  bool chunked = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::size_t colon = lines[i].find(':');
    if (colon == std::string::npos) continue;
    // HTTP header names ignore case, hence the lower-casing; the session id's value keeps its case
    // because it must be sent back unchanged.
    std::string name = system::to_lower_ascii(system::trim(std::string_view(lines[i]).substr(0, colon)));
    std::string value(system::trim(std::string_view(lines[i]).substr(colon + 1)));
    if (name == "mcp-session-id" && !value.empty()) reply.session_id = value;
    if (name == "transfer-encoding" && system::to_lower_ascii(value).find("chunked") != std::string::npos) chunked = true;
  }
  if (!chunked) {
    reply.body = system::utf8_lossy(raw);
    return reply;
  }
  // The decoder gets the raw bytes, as chunk sizes count bytes and a character may be split
  // between two chunks. Conversion to UTF-8 waits until the chunks are joined.
  system::ChunkedDecoder decoder;
  decoder.feed(raw);
  if (decoder.end() == system::ChunkedEnd::bad_size) {
    // The offending line is quoted in the error only if it is valid UTF-8.
    if (!system::is_valid_utf8(decoder.bad_line())) return std::unexpected(std::string("invalid chunk size utf8"));
    return std::unexpected(fmt::format("invalid chunk size '{}'", system::chunk_size_text(decoder.bad_line())));
  }
  // A last chunk cut short keeps the bytes that came.
  std::string body = decoder.take_body();
  reply.body = system::utf8_lossy(body);
  return reply;
}

// Each write and each read gets a fresh deadline, so `time_limit` bounds single steps and the
// whole exchange may take longer.
std::expected<McpHttpReply, std::string> mcp_http_post(std::string_view url_text, const std::optional<std::string>& token,
                                                       const std::optional<std::string>& session_id,
                                                       std::chrono::milliseconds time_limit, const Json& message) {
  auto url = system::parse_url(url_text);
  if (!url) return std::unexpected(fmt::format("invalid URL: {}", url_text));
  // The request is written to the stream as plain text, so "https" and other schemes are refused.
  if (url->scheme != "http") return std::unexpected(fmt::format("unsupported scheme '{}'", url->scheme));
  if (!url->host || url->host->empty()) return std::unexpected(std::string("missing host in MCP URL"));
  const std::string host = *url->host;
  const std::uint16_t port = url->port.value_or(80);
  auto resolved = system::resolve_host(host, port);
  if (!resolved) {
    if (resolved.error().text == "no resolved address") return std::unexpected(fmt::format("no address for {}:{}", host, port));
    return std::unexpected(fmt::format("resolve {}:{}: {}", host, port, resolved.error().text));
  }
  // IPv4 addresses first, each family in the resolver's order.
  std::stable_partition(resolved->begin(), resolved->end(),
                        [](const system::NetAddress& address) { return address.storage.ss_family == AF_INET; });
  const auto deadline = system::net_deadline(time_limit);
  auto stream = system::NetStream::connect(*resolved, time_limit, deadline);
  if (!stream) return std::unexpected(fmt::format("connect {}:{}: {}", host, port, stream.error().text));

  std::string target = url->path.empty() ? "/" : url->path;
  if (url->query) target += "?" + *url->query;
  std::string body = message.dump();
  // Both reply types are accepted because mcp_call_tool reads either. "Connection: close" asks the
  // server to end the stream after its reply, which is how the read loop knows it is complete.
  std::string head = fmt::format(
      "POST {} HTTP/1.1\r\nHost: {}:{}\r\nContent-Type: application/json\r\nAccept: application/json, "
      "text/event-stream\r\nConnection: close\r\nContent-Length: {}\r\n",
      target, host, port, body.size());
  if (token) head += fmt::format("Authorization: Bearer {}\r\n", *token);
  if (session_id) head += fmt::format("Mcp-Session-Id: {}\r\n", *session_id);
  head += "\r\n";
  if (auto wrote = stream->write_all(head, system::net_deadline(time_limit)); !wrote)
    return std::unexpected(fmt::format("write HTTP request: {}", wrote.error().text));
  if (auto wrote = stream->write_all(body, system::net_deadline(time_limit)); !wrote)
    return std::unexpected(fmt::format("write HTTP request: {}", wrote.error().text));
  std::string bytes;
  char buffer[16384];
  while (bytes.size() < kReplyLimit) {
    // The smaller of buffer and remaining room is asked for, so `bytes` can reach kReplyLimit but
    // not pass it.
    auto got = stream->read_some(buffer, std::min(sizeof(buffer), kReplyLimit - bytes.size()), system::net_deadline(time_limit));
    if (!got) return std::unexpected(fmt::format("read HTTP response: {}", got.error().text));
    if (*got == 0) break;
    bytes.append(buffer, *got);
  }
  return parse_http_reply(bytes);
}

// Transport failures, statuses outside 200 to 299, JSON-RPC errors and results flagged `isError`
// all become the error text; a returned Json is the tool's own value where one can be found.
std::expected<Json, std::string> mcp_call_tool(McpHttpClient& client, std::string_view tool, const Json& arguments) {
  if (!client.initialized) {
    // Set before the exchange, so the handshake is tried once per client whatever comes of it.
    client.initialized = true;
    Json params = Json::object();
    params["protocolVersion"] = "2025-03-26";
    params["capabilities"] = Json::object();
    params["clientInfo"] = Json{{"name", "brindlemor"}, {"version", "1.0"}};
    // On a new client this message takes id 1 and the first tool call id 2.
    auto shaken = mcp_http_post(client.url, client.token, client.session_id, client.time_limit,
                                post_message(client.next_id++, "initialize", std::move(params)));
    if (!shaken) return std::unexpected(shaken.error());
    if (shaken->session_id) {
      // Stored before the notification goes out, so that it and all later calls carry the session.
      client.session_id = shaken->session_id;
      // A JSON-RPC notification has no id and expects no answer, so the outcome of its post is
      // dropped.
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
  // An opening brace means one plain JSON body; anything else is read as an event stream.
  if (body.starts_with('{')) {
    try {
      message = Json::parse(body);
    } catch (const Json::exception& e) {
      return std::unexpected(fmt::format("invalid MCP JSON body: {}", e.what()));
    }
  } else {
    bool found = false;
    // Every `data:` line is parsed by itself and the last one holding a JSON object wins, so a
    // result that follows progress messages replaces them. Other lines, and data that does not
    // parse, are passed over.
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
    // `isError` is tested first, because a failed tool may still send content that would otherwise
    // pass for its value.
    if (auto e = result.find("isError"); e != result.end() && e->is_boolean() && e->get<bool>())
      return std::unexpected(fmt::format("MCP tool {} returned error", tool));
    // Structured content is preferred as it needs no further parsing; null counts as absent.
    if (auto s = result.find("structuredContent"); s != result.end() && !s->is_null()) return *s;
    // Only the first content item is looked at. With {"text": "{\"hits\":[]}"} there, the caller
    // gets the object {"hits": []}, and text that is not JSON is an error.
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
  // Reached when the result has none of those shapes; the caller gets it whole and must check its
  // type.
  return result;
}

}  // namespace bm::bot
