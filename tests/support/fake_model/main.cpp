// bm-fake-model: the stand-in for the agent tools' model services in tests. It answers
// the Anthropic Messages API and the OpenAI Responses API on 127.0.0.1 by following a
// script, and keeps every request it gets so a test can read what the agent tool sent.
//
//   bm-fake-model --script FILE --record DIR --port-file FILE [--idle-seconds N]
//
// It listens on an ephemeral port and writes the number to the port file (whole, by
// rename) once it accepts connections. Every request lands in DIR as NNNN.json:
// {"method","path","headers":{lowercase name: value},"body": parsed JSON or text}.
// It ends by itself after N seconds (default 600) without a request.
//
// The script is read again for every request, so a test may change it mid-run:
//   {"conversations": [{"match": "TEXT", "turns": [TURN, ...]}, ...]}
// A request that offers tools belongs to the first conversation whose "match" occurs
// in the text that opened it (no "match": any); the number of turns the model already
// took in it picks the turn, so a retried request gets the same answer. Past the last
// turn, and for requests without tools (titles, summaries), the answer is "Done.",
// unless a conversation marked "plain": true matches them: a one-shot run held to no
// tools (`claude -p --tools ""`) is answered by such a conversation alone.
// A turn is {"text": "...", "tool_use": {"name": "Bash", "input": {...}}}, either part
// optional (a tool_use ends the turn with stop_reason "tool_use"; its "id" is made up
// when not given; for the Responses API a "namespace" of the call may be given), or
// {"error": {"status": 400, "type": "invalid_request_error", "message": "..."}}. A turn's
// "move": {"from": PATH, "to": PATH} renames a file just before the answer goes out:
// something that arrives while the model is thinking.
// POST /v1/messages (claude) and POST /v1/responses (codex, whose turns' tool_use
// becomes a function call with the input as its arguments) answer as server-sent events
// when the body has "stream": true, as one JSON object otherwise;
// /v1/messages/count_tokens gives a count; anything else is answered 404.
// GET /api/oauth/usage (Claude Code's usage endpoint) answers the script's "usage": one
// answer {"status": 200, "body": JSON or text, "chunked": false}, or a list of them
// taken in turn (the last one repeats). With --tls-cert FILE --tls-key FILE every
// connection is served under TLS with that certificate.
#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../socket_send.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using bm::testing::send_all;

namespace {

struct Options {
  fs::path script;
  fs::path record;
  fs::path port_file;
  int idle_seconds = 600;
  fs::path tls_cert;
  fs::path tls_key;
};

std::atomic<std::size_t> g_usage_count{0};

std::mutex g_record_mutex;
int g_request_count = 0;
std::atomic<std::int64_t> g_last_request{0};
std::atomic<std::size_t> g_reply_count{0};

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_whole(const fs::path& path, const std::string& bytes) {
  fs::path temporary = path;
  temporary += ".part";
  std::ofstream(temporary, std::ios::binary | std::ios::trunc) << bytes;
  fs::rename(temporary, path);
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

struct Request {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;
  std::string body;
};

// Reads from the connection into `buffer` until it holds at least `size` bytes; false
// at the end of input or after a minute of silence.
bool fill(int fd, std::string& buffer, std::size_t size) {
  char chunk[65536];
  while (buffer.size() < size) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) return false;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until `delimiter` is in the buffer; its position, or none.
std::optional<std::size_t> fill_until(int fd, std::string& buffer, std::string_view delimiter, std::size_t from = 0) {
  while (true) {
    std::size_t at = buffer.find(delimiter, from);
    if (at != std::string::npos) return at;
    if (!fill(fd, buffer, buffer.size() + 1)) return std::nullopt;
  }
}

std::optional<Request> read_request(int fd, std::string& buffer) {
  auto end = fill_until(fd, buffer, "\r\n\r\n");
  if (!end) return std::nullopt;
  std::istringstream head(buffer.substr(0, *end));
  buffer.erase(0, *end + 4);
  Request request;
  std::string line;
  std::getline(head, line);
  std::istringstream first(line);
  first >> request.method >> request.path;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    request.headers[lower(line.substr(0, colon))] = value;
  }
  if (lower(request.headers["transfer-encoding"]).find("chunked") != std::string::npos) {
    while (true) {
      auto size_end = fill_until(fd, buffer, "\r\n");
      if (!size_end) return std::nullopt;
      std::size_t size = std::strtoul(buffer.substr(0, *size_end).c_str(), nullptr, 16);
      buffer.erase(0, *size_end + 2);
      if (size == 0) {
        if (!fill_until(fd, buffer, "\r\n")) return std::nullopt;
        buffer.erase(0, buffer.find("\r\n") + 2);
        break;
      }
      if (!fill(fd, buffer, size + 2)) return std::nullopt;
      request.body.append(buffer, 0, size);
      buffer.erase(0, size + 2);
    }
  } else if (auto length = request.headers.find("content-length"); length != request.headers.end()) {
    std::size_t size = std::strtoul(length->second.c_str(), nullptr, 10);
    if (!fill(fd, buffer, size)) return std::nullopt;
    request.body = buffer.substr(0, size);
    buffer.erase(0, size);
  }
  return request;
}

bool respond(int fd, int status, std::string_view type, const std::string& body) {
  const char* reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Error";
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + std::string(type) +
                     "\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nrequest-id: req_fake\r\nConnection: keep-alive\r\n\r\n";
  return send_all(fd, head) && send_all(fd, body);
}

void record(const Options& options, const Request& request) {
  Json entry = {{"method", request.method}, {"path", request.path}};
  entry["headers"] = Json::object();
  for (const auto& [name, value] : request.headers) entry["headers"][name] = value;
  Json body = Json::parse(request.body, nullptr, false);
  entry["body"] = body.is_discarded() ? Json(request.body) : body;
  std::lock_guard lock(g_record_mutex);
  char name[32];
  std::snprintf(name, sizeof name, "%04d.json", ++g_request_count);
  write_whole(options.record / name, entry.dump(2) + "\n");
}

// All the text of one message: its string content or its text blocks.
std::string message_text(const Json& message) {
  if (!message.is_object()) return {};
  const Json& content = message.contains("content") ? message["content"] : Json();
  if (content.is_string()) return content.get<std::string>();
  std::string text;
  if (content.is_array())
    for (const auto& block : content)
      if (block.is_object() && block.value("type", "") == "text" && block.contains("text") && block["text"].is_string())
        text += block["text"].get<std::string>() + "\n";
  return text;
}

Json done_turn() { return Json{{"text", "Done."}}; }

// The turn of the conversation whose opening text is given, after `answered` turns;
// its "move" done.
Json script_turn(const Options& options, const std::string& opening, std::size_t answered, bool plain) {
  Json script = Json::parse(read_whole(options.script), nullptr, false);
  if (!script.is_object() || !script.contains("conversations") || !script["conversations"].is_array())
    return done_turn();
  Json turn = done_turn();
  for (const auto& conversation : script["conversations"]) {
    if (!conversation.is_object()) continue;
    if (conversation.value("plain", false) != plain) continue;
    std::string match = conversation.value("match", "");
    if (!match.empty() && opening.find(match) == std::string::npos) continue;
    const Json& turns = conversation.contains("turns") ? conversation["turns"] : Json();
    if (turns.is_array() && answered < turns.size() && turns[answered].is_object()) turn = turns[answered];
    break;
  }
  if (turn.contains("move") && turn["move"].is_object()) {
    std::error_code ignored;  // a retried turn finds the file moved already
    fs::rename(turn["move"].value("from", ""), turn["move"].value("to", ""), ignored);
  }
  return turn;
}

bool offers_tools(const Json& body) {
  return body.contains("tools") && body["tools"].is_array() && !body["tools"].empty();
}

// Messages API: the first message opens the conversation; each assistant message was a turn.
Json pick_turn(const Options& options, const Json& body) {
  const Json& messages = body.contains("messages") ? body["messages"] : Json();
  if (!messages.is_array() || messages.empty()) return done_turn();
  std::size_t answered = static_cast<std::size_t>(std::count_if(
      messages.begin(), messages.end(), [](const Json& m) { return m.is_object() && m.value("role", "") == "assistant"; }));
  return script_turn(options, message_text(messages[0]), answered, !offers_tools(body));
}

// The content blocks of a turn, in the order the service sends them.
Json turn_blocks(const Json& turn, std::size_t number) {
  Json blocks = Json::array();
  if (turn.contains("text") && turn["text"].is_string()) blocks.push_back({{"type", "text"}, {"text", turn["text"]}});
  if (turn.contains("tool_use") && turn["tool_use"].is_object()) {
    const Json& use = turn["tool_use"];
    blocks.push_back({{"type", "tool_use"},
                      {"id", use.value("id", "toolu_fake_" + std::to_string(number))},
                      {"name", use.value("name", "Bash")},
                      {"input", use.contains("input") ? use["input"] : Json::object()}});
  }
  if (blocks.empty()) blocks.push_back({{"type", "text"}, {"text", "Done."}});
  return blocks;
}

Json usage(int output_tokens) {
  return {{"input_tokens", 10},
          {"cache_creation_input_tokens", 0},
          {"cache_read_input_tokens", 0},
          {"output_tokens", output_tokens}};
}

std::string event(std::string_view name, const Json& data) {
  return "event: " + std::string(name) + "\ndata: " + data.dump() + "\n\n";
}

std::string stream_body(const Json& message) {
  Json start = message;
  start["content"] = Json::array();
  start["stop_reason"] = nullptr;
  start["usage"] = usage(1);
  std::string out = event("message_start", {{"type", "message_start"}, {"message", start}});
  std::size_t index = 0;
  for (const auto& block : message["content"]) {
    Json opening = block;
    Json delta;
    if (block["type"] == "text") {
      opening["text"] = "";
      delta = {{"type", "text_delta"}, {"text", block["text"]}};
    } else {
      opening["input"] = Json::object();
      delta = {{"type", "input_json_delta"}, {"partial_json", block["input"].dump()}};
    }
    out += event("content_block_start", {{"type", "content_block_start"}, {"index", index}, {"content_block", opening}});
    out += event("content_block_delta", {{"type", "content_block_delta"}, {"index", index}, {"delta", delta}});
    out += event("content_block_stop", {{"type", "content_block_stop"}, {"index", index}});
    ++index;
  }
  out += event("message_delta", {{"type", "message_delta"},
                                 {"delta", {{"stop_reason", message["stop_reason"]}, {"stop_sequence", nullptr}}},
                                 {"usage", {{"output_tokens", message["usage"]["output_tokens"]}}}});
  out += event("message_stop", {{"type", "message_stop"}});
  return out;
}

Json error_body(std::string_view type, std::string_view message) {
  return {{"type", "error"}, {"error", {{"type", std::string(type)}, {"message", std::string(message)}}}};
}

bool answer_messages(int fd, const Options& options, const Request& request) {
  Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object())
    return respond(fd, 400, "application/json", error_body("invalid_request_error", "body is not JSON").dump());
  Json turn = pick_turn(options, body);
  if (turn.contains("error") && turn["error"].is_object()) {
    const Json& error = turn["error"];
    return respond(fd, error.value("status", 400), "application/json",
                   error_body(error.value("type", "invalid_request_error"), error.value("message", "refused")).dump());
  }
  std::size_t number = ++g_reply_count;
  Json content = turn_blocks(turn, number);
  bool uses_tool = content.back()["type"] == "tool_use";
  Json message = {{"id", "msg_fake_" + std::to_string(number)},
                  {"type", "message"},
                  {"role", "assistant"},
                  {"model", body.value("model", "claude-fake")},
                  {"content", content},
                  {"stop_reason", uses_tool ? "tool_use" : "end_turn"},
                  {"stop_sequence", nullptr},
                  {"usage", usage(5)}};
  if (body.value("stream", false)) return respond(fd, 200, "text/event-stream", stream_body(message));
  return respond(fd, 200, "application/json", message.dump());
}

// Responses API (codex): the user's messages open the conversation; each function call,
// and each assistant message that no call follows, was a turn.
Json pick_response_turn(const Options& options, const Json& body) {
  const Json& input = body.contains("input") ? body["input"] : Json();
  if (!offers_tools(body) || !input.is_array()) return done_turn();
  std::string opening;
  std::size_t answered = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const Json& item = input[i];
    if (!item.is_object()) continue;
    std::string type = item.value("type", "message");
    std::string role = item.value("role", "");
    if (type == "function_call") ++answered;
    if (type != "message") continue;
    if (role == "user" && item.contains("content") && item["content"].is_array())
      for (const auto& part : item["content"])
        if (part.is_object() && part.contains("text") && part["text"].is_string())
          opening += part["text"].get<std::string>() + "\n";
    bool call_follows = i + 1 < input.size() && input[i + 1].is_object() && input[i + 1].value("type", "") == "function_call";
    if (role == "assistant" && !call_follows) ++answered;
  }
  return script_turn(options, opening, answered, false);
}

bool answer_responses(int fd, const Options& options, const Request& request) {
  Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object())
    return respond(fd, 400, "application/json", error_body("invalid_request_error", "body is not JSON").dump());
  Json turn = pick_response_turn(options, body);
  if (turn.contains("error") && turn["error"].is_object()) {
    const Json& error = turn["error"];
    Json answer = {{"error", {{"type", error.value("type", "invalid_request_error")}, {"message", error.value("message", "refused")}}}};
    return respond(fd, error.value("status", 400), "application/json", answer.dump());
  }
  std::size_t number = ++g_reply_count;
  std::string id = "resp_fake_" + std::to_string(number);
  Json output = Json::array();
  for (const auto& block : turn_blocks(turn, number)) {
    if (block["type"] == "text")
      output.push_back({{"type", "message"},
                        {"id", "msg_fake_" + std::to_string(number)},
                        {"role", "assistant"},
                        {"status", "completed"},
                        {"content", Json::array({{{"type", "output_text"}, {"text", block["text"]}, {"annotations", Json::array()}}})}});
    else {
      Json call = {{"type", "function_call"},
                   {"id", "fc_fake_" + std::to_string(number)},
                   {"call_id", block["id"]},
                   {"name", block["name"]},
                   {"arguments", block["input"].dump()},
                   {"status", "completed"}};
      // Codex offers MCP tools grouped under a namespace, and calls them by it.
      if (turn["tool_use"].contains("namespace")) call["namespace"] = turn["tool_use"]["namespace"];
      output.push_back(std::move(call));
    }
  }
  Json usage = {{"input_tokens", 10}, {"input_tokens_details", {{"cached_tokens", 0}}}, {"output_tokens", 5},
                {"output_tokens_details", {{"reasoning_tokens", 0}}}, {"total_tokens", 15}};
  Json response = {{"id", id}, {"object", "response"}, {"status", "completed"}, {"model", body.value("model", "fake")},
                   {"output", output}, {"usage", usage}};
  if (!body.value("stream", false)) return respond(fd, 200, "application/json", response.dump());
  Json started = response;
  started["status"] = "in_progress";
  started["output"] = Json::array();
  std::string out = event("response.created", {{"type", "response.created"}, {"response", started}});
  for (std::size_t i = 0; i < output.size(); ++i) {
    out += event("response.output_item.added", {{"type", "response.output_item.added"}, {"output_index", i}, {"item", output[i]}});
    out += event("response.output_item.done", {{"type", "response.output_item.done"}, {"output_index", i}, {"item", output[i]}});
  }
  out += event("response.completed", {{"type", "response.completed"}, {"response", response}});
  return respond(fd, 200, "text/event-stream", out);
}

bool answer_usage(int fd, const Options& options) {
  Json script = Json::parse(read_whole(options.script), nullptr, false);
  Json usage = script.is_object() && script.contains("usage") ? script["usage"] : Json();
  if (usage.is_array()) {
    if (usage.empty()) usage = Json();
    else usage = usage[std::min(g_usage_count++, usage.size() - 1)];
  }
  if (!usage.is_object()) return respond(fd, 404, "application/json", error_body("not_found_error", "Not found").dump());
  int status = usage.value("status", 200);
  const Json& body = usage.contains("body") ? usage["body"] : Json::object();
  std::string text = body.is_string() ? body.get<std::string>() : body.dump();
  if (!usage.value("chunked", false)) return respond(fd, status, "application/json", text);
  std::string head = "HTTP/1.1 " + std::to_string(status) +
                     " OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  std::string chunks;
  for (std::size_t at = 0; at < text.size(); at += 7) {
    std::string piece = text.substr(at, 7);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", piece.size());
    chunks += std::string(size) + "\r\n" + piece + "\r\n";
  }
  chunks += "0\r\n\r\n";
  return send_all(fd, head) && send_all(fd, chunks);
}

void serve_connection(int fd, const Options& options) {
  std::string buffer;
  while (auto request = read_request(fd, buffer)) {
    g_last_request = now_seconds();
    record(options, *request);
    std::string path = request->path.substr(0, request->path.find('?'));
    bool sent;
    if (request->method == "POST" && path == "/v1/messages")
      sent = answer_messages(fd, options, *request);
    else if (request->method == "POST" && path == "/v1/responses")
      sent = answer_responses(fd, options, *request);
    else if (request->method == "GET" && path == "/api/oauth/usage")
      sent = answer_usage(fd, options);
    else if (request->method == "POST" && path == "/v1/messages/count_tokens")
      sent = respond(fd, 200, "application/json", Json{{"input_tokens", 10}}.dump());
    else
      sent = respond(fd, 404, "application/json", error_body("not_found_error", "Not found").dump());
    if (!sent || lower(request->headers["connection"]) == "close") break;
  }
  ::close(fd);
}

// One TLS connection: the handshake, then its plain bytes pumped to and from a socket
// pair whose other end the ordinary request loop serves.
void serve_tls_connection(int fd, SSL_CTX* ctx, const Options& options) {
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  int pair[2];
  if (SSL_accept(ssl) != 1 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    SSL_free(ssl);
    ::close(fd);
    return;
  }
  std::thread(serve_connection, pair[1], std::cref(options)).detach();
  char buffer[16384];
  for (;;) {
    pollfd polls[2] = {{fd, POLLIN, 0}, {pair[0], POLLIN, 0}};
    if (SSL_pending(ssl) == 0 && ::poll(polls, 2, 60000) <= 0) break;
    if (SSL_pending(ssl) > 0 || (polls[0].revents & (POLLIN | POLLHUP))) {
      int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) break;
      if (!send_all(pair[0], std::string_view(buffer, static_cast<std::size_t>(n)))) break;
    }
    if (polls[1].revents & (POLLIN | POLLHUP)) {
      ssize_t n = ::recv(pair[0], buffer, sizeof buffer, 0);
      if (n <= 0) break;
      if (SSL_write(ssl, buffer, static_cast<int>(n)) <= 0) break;
    }
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
  ::close(pair[0]);
  ::close(fd);
}

int usage_error() {
  std::fprintf(stderr, "usage: bm-fake-model --script FILE --record DIR --port-file FILE [--idle-seconds N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    if (flag == "--script")
      options.script = argv[i + 1];
    else if (flag == "--record")
      options.record = argv[i + 1];
    else if (flag == "--port-file")
      options.port_file = argv[i + 1];
    else if (flag == "--tls-cert")
      options.tls_cert = argv[i + 1];
    else if (flag == "--tls-key")
      options.tls_key = argv[i + 1];
    else if (flag == "--idle-seconds")
      options.idle_seconds = std::atoi(argv[i + 1]);
    else
      return usage_error();
  }
  if (options.script.empty() || options.record.empty() || options.port_file.empty() || argc % 2 == 0)
    return usage_error();
  fs::create_directories(options.record);
  SSL_CTX* tls = nullptr;
  if (!options.tls_cert.empty()) {
    std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the stand-in
    tls = SSL_CTX_new(TLS_server_method());
    if (!tls || SSL_CTX_use_certificate_chain_file(tls, options.tls_cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls, options.tls_key.c_str(), SSL_FILETYPE_PEM) != 1) {
      std::fprintf(stderr, "bm-fake-model: the TLS certificate does not load\n");
      return 3;
    }
  }

  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("bm-fake-model: listen");
    return 3;
  }
  write_whole(options.port_file, std::to_string(ntohs(address.sin_port)) + "\n");

  g_last_request = now_seconds();
  while (now_seconds() - g_last_request < options.idle_seconds) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    if (tls)
      std::thread(serve_tls_connection, connection, tls, std::cref(options)).detach();
    else
      std::thread(serve_connection, connection, std::cref(options)).detach();
  }
  return 0;
}
