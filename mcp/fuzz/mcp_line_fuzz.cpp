// libFuzzer target: one request line through the MCP server's line handler, in an
// agent session with a real hub. Whatever the line, the handler answers with at
// most one line that is a JSON-RPC 2.0 object, and never crashes or throws.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "agent/ipc_owner.h"
#include "server/server.h"
#include "system/json.h"

namespace fs = std::filesystem;

namespace {

bm::mcp::ServerState* g_state = nullptr;
char g_folder[] = "/tmp/bm-fuzz-XXXXXX";

// libFuzzer ends with exit(), so the run's folder goes with it.
void remove_folder() {
  std::error_code ec;
  fs::remove_all(g_folder, ec);
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A private data folder with a hub of two issues, owned by the session.
void prepare_session() {
  if (!::mkdtemp(g_folder)) std::abort();
  std::atexit(remove_folder);
  const char* folder = g_folder;
  fs::path data = fs::path(folder) / "data";
  fs::path hub = data / "hub" / "demo-0000abcd";
  fs::path ipc = data / "sessions" / "s1" / "ipc";
  fs::create_directories(ipc);
  // Requests to the app fail at once instead of waiting for an answer.
  write(ipc / "requests", "not a folder");
  ::setenv("HOME", folder, 1);
  ::setenv("BRINDLEMOR_HOME", data.c_str(), 1);
  ::setenv("ZOR_IPC_DIR", ipc.c_str(), 1);
  ::unsetenv("BRINDLEMOR_HELPER");
  write(hub / "folder.json", bm::Json{{"path", (fs::path(folder) / "repo").string()}}.dump());
  write(hub / "issues" / "1.json", R"({"id":1,"title":"One","status":"todo","comments":[{"author":"a","text":"b"}]})");
  write(hub / "issues" / "2.json", R"({"id":2,"title":"Two","status":"done","updated":0})");
  write(data / "approval", "all");  // the HQ tools read too
  write(data / "hqs" / ".memory.json", R"([{"id":1,"at":0,"text":"tea"}])");
  write(bm::agent::ipc_owner_path(data, ipc), bm::Json{{"directory", hub.string()}, {"author", "fuzz"}}.dump());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  prepare_session();
  g_state = new bm::mcp::ServerState;
  g_state->ipc = bm::mcp::open_ipc_context();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  std::ostringstream out;
  bool answered = bm::mcp::handle_line(*g_state, line, out);
  std::string reply = out.str();
  if (!answered) {
    if (!reply.empty()) std::abort();  // no answer writes nothing
    return 0;
  }
  if (reply.find('\n') != std::string::npos) std::abort();
  bm::Json parsed = bm::Json::parse(reply, nullptr, false);
  // A batch is answered with an array of responses, never an empty one.
  auto response_ok = [](const bm::Json& r) {
    return r.is_object() && r.value("jsonrpc", "") == "2.0" && (r.contains("result") || r.contains("error"));
  };
  if (parsed.is_array()) {
    if (parsed.empty()) std::abort();
    for (const auto& r : parsed)
      if (!response_ok(r)) std::abort();
  } else if (!response_ok(parsed)) {
    std::abort();
  }
  return 0;
}
