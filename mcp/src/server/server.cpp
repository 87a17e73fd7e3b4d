#include "server/server.h"

#include <fmt/format.h>

#include <optional>
#include <ostream>

#include "server/instructions.h"
#include "server/tools.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/text.h"
#include "system/version.h"

namespace bm::mcp {
namespace {

constexpr std::string_view kDefaultProtocolVersion = "2025-06-18";
constexpr std::size_t kMaxDepth = 128;

// The reader's nesting limit, checked on the raw text so a hostile line never
// builds a deep tree.
bool nesting_within_limit(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::optional<Json> parse_request(std::string_view line) {
  if (!nesting_within_limit(line)) return std::nullopt;
  Json request = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!request.is_object()) return std::nullopt;  // a failed parse is "discarded", not an object
  return request;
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

void answer_initialize(const ServerState& state, const Json& id, const Json& params, std::ostream& stream) {
  std::string_view version = kDefaultProtocolVersion;
  if (auto it = params.find("protocolVersion"); it != params.end() && it->is_string()) {
    version = it->get_ref<const std::string&>();
  }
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

bool handle_line(ServerState& state, std::string_view line, std::ostream& out) {
  if (system::trim_ascii_space(line).empty()) return false;
  auto request = parse_request(line);
  if (!request) {
    // The line may carry secrets; only its size is logged.
    system::log_line("mcp", fmt::format("a request line of {} bytes is not valid JSON", line.size()));
    write_error(out, nullptr, -32700, "Parse error");
    return true;
  }
  auto id = request->find("id");
  if (id == request->end() || id->is_null()) return false;  // a notification gets no answer

  std::string method;
  if (auto it = request->find("method"); it != request->end() && it->is_string()) method = it->get<std::string>();
  Json params = Json::object();
  if (auto it = request->find("params"); it != request->end() && it->is_object()) params = std::move(*it);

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

}  // namespace bm::mcp
