/*
 * Serves the app tools over JSON-RPC, one message per line in each direction. The serve loop cuts
 * lines from the descriptor, parses them and hands each request to handle_app_mcp_request, which
 * returns a reply or nothing. One AppToolState is passed along for the whole run, and requests are
 * taken strictly in turn, so a slow tool call holds up those behind it. The loop ends at end of
 * input, on a read error, on invalid UTF-8 or when writing fails.
 */
#include "computer/app_mcp.h"

#include <optional>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>

#include "system/log.h"
#include "system/memory_release.h"
#include "system/paths.h"
#include "system/text.h"
#include "system/usage_ledger.h"

namespace bm::mcp {

namespace {

Json rpc_result(const Json& id, Json result) { return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}; }

Json rpc_error(const Json& id, int code, std::string message) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", Json{{"code", code}, {"message", std::move(message)}}}};
}

// A tool's failure travels inside a successful RPC result, marked by `isError`; the RPC error form
// is kept for unknown methods and unreadable input.
Json text_result(const std::string& text, bool error) {
  Json result{{"content", Json::array({Json{{"type", "text"}, {"text", text}}})}};
  if (error) result["isError"] = true;
  return result;
}

// Reads one line at a time, keeping what follows a line feed for the next call.
bool read_line(int fd, std::string& pending, std::string& line) {
  for (;;) {
    // One read may bring several lines: after "a\nb" the first call returns "a\n", and "b" waits
    // in `pending` for its line feed.
    if (auto end = pending.find('\n'); end != std::string::npos) {
      line.assign(pending, 0, end + 1);
      pending.erase(0, end + 1);
      return true;
    }
    char buffer[4096];
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal cut the read short; this isn't the end of input.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // At end of input a last line without a line feed is still handed out. A read error drops
      // it.
      if (got < 0 || pending.empty()) return false;
      line.swap(pending);
      pending.clear();
      return true;
    }
    pending.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

std::optional<Json> handle_app_mcp_request(computer::AppToolState& state, const Json& request, const AfterToolCall& after_call) {
  // A message without an id is a notification, which JSON-RPC leaves unanswered. Anything but an
  // object, an array included, gets no reply either.
  if (!request.is_object() || !request.contains("id")) return std::nullopt;
  const Json id = request["id"];
  std::string method;
  if (auto found = request.find("method"); found != request.end() && found->is_string()) method = found->get<std::string>();
  const Json* params = nullptr;
  if (auto found = request.find("params"); found != request.end() && found->is_object()) params = &*found;

  if (method == "initialize") {
    // Used when the client names no version; otherwise the client's own is sent back unchecked.
    std::string version = "2025-06-18";
    if (params)
      if (auto found = params->find("protocolVersion"); found != params->end() && found->is_string()) version = found->get<std::string>();
    return rpc_result(id, Json{{"protocolVersion", version},
                               {"capabilities", Json{{"tools", Json::object()}}},
                               {"serverInfo", Json{{"name", "brindlemor-apps"}, {"version", "0.1.0"}}}});
  }
  if (method == "ping") return rpc_result(id, Json::object());
  if (method == "tools/list") return rpc_result(id, Json{{"tools", computer::app_tool_definitions()}});
  if (method == "tools/call") {
    std::string name;
    Json arguments = Json::object();
    if (params) {
      if (auto found = params->find("name"); found != params->end() && found->is_string()) name = found->get<std::string>();
      if (auto found = params->find("arguments"); found != params->end() && found->is_object()) arguments = *found;
    }
    if (!computer::is_app_tool(name)) {
      // The hook runs for unknown tools as well, but such a call isn't recorded in the ledger.
      if (after_call) after_call(state);
      return rpc_result(id, text_result("Unknown tool " + name + ".", true));
    }
    computer::ToolReply reply = computer::call_app_tool(state, name, arguments);
    if (after_call) after_call(state);
    std::optional<std::string> failure;
    if (reply.error) failure = reply.text;
    system::record_tool_call(system::data_dir(), name, failure);
    return rpc_result(id, text_result(reply.text, reply.error));
  }
  return rpc_error(id, -32601, "unknown method " + method);
}

void app_mcp_serve(int input_fd, std::ostream& out, computer::AppToolState& state, const AfterToolCall& after_call) {
  system::log_line("mcp", "app MCP server started");
  std::string pending, line;
  while (read_line(input_fd, pending, line)) {
    if (!system::is_valid_utf8(line)) break;
    std::string_view trimmed = system::trim(line);
    if (trimmed.empty()) continue;
    std::string answer;
    auto parsed = parse_json(trimmed);
    // The id can't be known when the text doesn't parse, so it is null, as JSON-RPC asks; -32700
    // is its code for a parse error.
    if (!parsed) answer = rpc_error(nullptr, -32700, parsed.error()).dump();
    else if (auto reply = handle_app_mcp_request(state, *parsed, after_call)) answer = reply->dump(-1, ' ', false, Json::error_handler_t::replace);
    // Still empty after a notification, for which nothing may be written.
    if (!answer.empty()) {
      answer += '\n';
      out.write(answer.data(), static_cast<std::streamsize>(answer.size()));
      // The client waits for this line, so it can't be left in the stream's buffer.
      out.flush();
      if (!out) break;
    }
    system::release_memory_now();
  }
  (void)system::flush_telemetry();
  system::log_line("mcp", "app MCP server stopped");
}

}  // namespace bm::mcp
