#include "server/server.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <optional>
#include <ostream>
#include <sstream>
#include <vector>

#include "server/instructions.h"
#include "server/tools.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/text.h"
#include "system/version.h"

namespace bm::mcp {
namespace {

// The protocol versions this server speaks, newest first. A client that asks for
// another one is answered with the newest, as the handshake asks; it may then end
// the session. Only 2025-03-26 carries JSON-RPC batches.
constexpr std::array<std::string_view, 3> kProtocolVersions = {"2025-06-18", "2025-03-26", "2024-11-05"};
constexpr std::string_view kBatchVersion = "2025-03-26";

// A request line as a JSON value; none when it is no JSON text (bad UTF-8, a NUL
// byte, trailing bytes, nesting past the reader's limit).
std::optional<Json> parse_message(std::string_view line) {
  auto parsed = parse_json(line);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

void write_result(std::ostream& out, const Json& id, Json result) {
  out << json_response_line(Json{{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}});
}

void write_error(std::ostream& out, const Json& id, int code, std::string message) {
  out << json_response_line(
      Json{{"error", {{"code", code}, {"message", std::move(message)}}}, {"id", id}, {"jsonrpc", "2.0"}});
}

Json tool_result(std::string text, bool is_error) {
  return Json{{"content", Json::array({Json{{"text", std::move(text)}, {"type", "text"}}})}, {"isError", is_error}};
}

// Large answers go out piecewise, with their keys written in sorted order. The id
// is written first on its own, so an id that cannot be written falls back to the
// internal-error line before any byte.
bool begin_result(system::JsonWriter& out, const Json& id) {
  system::JsonWriter id_text(system::kSortedStyle);
  id_text.value(id);
  if (id_text.failed()) {
    out.raw(kInternalErrorLine);
    return false;
  }
  out.begin_object();
  out.key("id");
  out.raw(id_text.text());
  out.key("jsonrpc");
  out.string("2.0");
  out.key("result");
  return true;
}

void answer_initialize(ServerState& state, const Json& id, const Json& params, std::ostream& stream) {
  std::string_view version = kProtocolVersions.front();
  if (auto it = params.find("protocolVersion"); it != params.end() && it->is_string()) {
    const auto& asked = it->get_ref<const std::string&>();
    if (std::ranges::find(kProtocolVersions, asked) != kProtocolVersions.end()) version = asked;
  }
  state.protocol_version = std::string(version);
  system::JsonWriter out(stream, system::kSortedStyle);
  if (!begin_result(out, id)) return;
  out.begin_object();
  out.key("capabilities");
  out.begin_object();
  out.key("tools");
  out.begin_object();
  out.end_object();
  out.end_object();
  out.key("instructions");
  out.string(instructions_text(session_kind(state.ipc)));
  out.key("protocolVersion");
  out.string(version);
  out.key("serverInfo");
  out.begin_object();
  out.key("name");
  out.string("brindlemor");
  out.key("version");
  out.string(system::kVersion);
  out.end_object();
  out.end_object();
  out.end_object();
}

void answer_tools_list(const ServerState& state, const Json& id, std::ostream& stream) {
  system::JsonWriter out(stream, system::kSortedStyle);
  if (!begin_result(out, id)) return;
  out.begin_object();
  out.key("tools");
  out.begin_array();
  out.raw(tool_listing(session_kind(state.ipc)));
  out.end_array();
  out.end_object();
  out.end_object();
}

void answer_tools_call(ServerState& state, const Json& id, const Json& params, std::ostream& out) {
  std::string name;
  if (auto it = params.find("name"); it != params.end() && it->is_string()) name = it->get<std::string>();
  Json arguments = Json::object();
  if (auto it = params.find("arguments"); it != params.end() && it->is_object()) arguments = *it;

  // Checked here as well as in the dispatcher, so no family sees a helper's call.
  if (is_helper_session() && !is_browser_tool(name)) {
    system::log_line("tool", fmt::format("{} refused: helper agent sessions may only call browser_* tools", name));
    write_result(out, id, tool_result(std::string(kHelperRefusal), true));
    return;
  }
  auto answer = dispatch_tool_call(state, name, arguments);
  if (answer) {
    write_result(out, id, tool_result(std::move(*answer), false));
  } else {
    write_result(out, id, tool_result(std::move(answer.error()), true));
  }
}

}  // namespace

std::string json_response_line(const Json& response) {
  system::JsonWriter line(system::kSortedStyle);
  line.value(response);
  if (line.failed()) return std::string(kInternalErrorLine);
  return line.take();
}

namespace {

// An id this server answers under: MCP allows a string or an integer, never null.
bool usable_id(const Json& id) { return id.is_string() || id.is_number_integer(); }

void invalid_request(std::ostream& out, const Json& id, std::string_view why) {
  write_error(out, id, -32600, fmt::format("Invalid Request: {}", why));
}

// One message of a line: a request is answered, a notification and a response from
// the client (the server sends no requests of its own) are not.
bool handle_message(ServerState& state, Json& message, std::ostream& out) {
  if (!message.is_object()) {
    invalid_request(out, nullptr, "a message must be a JSON object");
    return true;
  }
  auto id = message.find("id");
  const bool has_id = id != message.end();
  const Json& answer_id = has_id && usable_id(*id) ? *id : Json(nullptr);
  auto method_it = message.find("method");
  if (method_it == message.end() && has_id && (message.contains("result") || message.contains("error")))
    return false;  // a response: nothing waits for one, and answering it could loop

  auto version = message.find("jsonrpc");
  if (version == message.end() || !version->is_string() || *version != "2.0") {
    invalid_request(out, answer_id, "\"jsonrpc\" must be \"2.0\"");
    return true;
  }
  if (method_it == message.end() || !method_it->is_string()) {
    invalid_request(out, answer_id, "\"method\" must be a string");
    return true;
  }
  if (has_id && !usable_id(*id)) {
    invalid_request(out, nullptr, "\"id\" must be a string or an integer");
    return true;
  }
  Json params = Json::object();
  if (auto it = message.find("params"); it != message.end()) {
    if (it->is_object()) {
      params = std::move(*it);
    } else if (!it->is_array()) {
      invalid_request(out, answer_id, "\"params\" must be an object");
      return true;
    }
  }
  if (!has_id) return false;  // a notification gets no answer, whatever its method

  const std::string& method = method_it->get_ref<const std::string&>();
  if (method == "initialize") {
    answer_initialize(state, *id, params, out);
  } else if (method == "tools/list") {
    answer_tools_list(state, *id, out);
  } else if (method == "tools/call") {
    answer_tools_call(state, *id, params, out);
  } else if (method == "ping") {
    write_result(out, *id, Json::object());
  } else {
    write_error(out, *id, -32601, "Method not found: " + method);
  }
  return true;
}

// A batch: answered as one array when the session's protocol version has batches,
// else refused as a whole, since later versions took them out.
bool handle_batch(ServerState& state, Json& batch, std::ostream& out) {
  if (batch.empty()) {
    invalid_request(out, nullptr, "an empty batch");
    return true;
  }
  if (state.protocol_version != kBatchVersion) {
    invalid_request(out, nullptr,
                    fmt::format("batches are not part of protocol version {}",
                                state.protocol_version.empty() ? kProtocolVersions.front()
                                                               : std::string_view(state.protocol_version)));
    return true;
  }
  std::vector<std::string> answers;
  for (Json& message : batch) {
    std::ostringstream one;
    if (handle_message(state, message, one)) answers.push_back(std::move(one).str());
  }
  if (answers.empty()) return false;
  out << '[' << fmt::format("{}", fmt::join(answers, ",")) << ']';
  return true;
}

}  // namespace

bool handle_line(ServerState& state, std::string_view line, std::ostream& out) {
  if (system::trim_ascii_space(line).empty()) return false;
  auto message = parse_message(line);
  if (!message) {
    // The line may carry secrets; only its size is logged.
    system::log_line("mcp", fmt::format("a request line of {} bytes is not valid JSON", line.size()));
    write_error(out, nullptr, -32700, "Parse error");
    return true;
  }
  if (message->is_array()) return handle_batch(state, *message, out);
  return handle_message(state, *message, out);
}

}  // namespace bm::mcp
