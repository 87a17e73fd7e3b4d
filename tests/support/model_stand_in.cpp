#include "support/model_stand_in.h"

#include <optional>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "reliability/process.h"
#include "support/env.h"
#include "support/files.h"
#include "support/test_ca.h"

namespace bm::testing {
namespace fs = std::filesystem;

ModelStandIn::ModelStandIn(const Json& script) {
  write_file(m_dir / "script.json", script.dump(2));
  start({});
}

ModelStandIn::ModelStandIn(const Json& script, Tls) {
  write_file(m_dir / "script.json", script.dump(2));
  make_test_certificate(m_dir.path());
  start({"--tls-cert", (m_dir / "cert.pem").string(), "--tls-key", (m_dir / "key.pem").string()});
}

void ModelStandIn::start(std::vector<std::string> extra) {
  std::vector<std::string> args = {"--script", (m_dir / "script.json").string(), "--record", (m_dir / "requests").string(),
                                   "--port-file", (m_dir / "port").string(),
                                   // A stand-in a crashed test leaves behind ends by itself.
                                   "--idle-seconds", "300"};
  args.insert(args.end(), extra.begin(), extra.end());
  reliability::ChildCommand command{built_program("bm-fake-model").string(), std::move(args), {}, {}, {}};
  command.stdout_mode = reliability::ChildCommand::Output::null;
  command.stderr_mode = reliability::ChildCommand::Output::null;
  auto child = reliability::start_child(command);
  if (!child) throw std::runtime_error("bm-fake-model did not start: " + child.error());
  m_pid = child->pid;
  // Looks for the port up to 400 times, 25 ms apart, so it gives up after about 10 seconds. Text
  // that is not a number yet reads as 0 and is tried again.
  for (int i = 0; i < 400 && m_port == 0; ++i) {
    m_port = std::atoi(read_text(m_dir / "port").c_str());
    if (m_port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (m_port == 0) throw std::runtime_error("bm-fake-model wrote no port");
}

// Writes to the same path the child was given at launch, so no restart is needed.
void ModelStandIn::set_script(const Json& script) { write_file(m_dir / "script.json", script.dump(2)); }

std::string ModelStandIn::https_url() const { return "https://localhost:" + std::to_string(m_port); }

ModelStandIn::~ModelStandIn() {
  // Without this check an unset m_pid of -1 would make the call below kill(1, SIGKILL). The
  // negated id addresses the child's whole process group, so processes it started in that group
  // end too, and waitpid then reaps the child.
  if (m_pid <= 0) return;
  ::kill(-m_pid, SIGKILL);
  ::waitpid(m_pid, nullptr, 0);
}

std::string ModelStandIn::base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

std::vector<Json> ModelStandIn::requests() const {
  std::vector<fs::path> files;
  std::error_code error;
  // With the error code passed, a folder that does not exist yet gives an empty range instead of
  // an exception: no requests so far.
  for (const auto& entry : fs::directory_iterator(m_dir / "requests", error))
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  // A directory is listed in no particular order. Oldest first therefore depends on the file names
  // sorting in the order of arrival.
  std::sort(files.begin(), files.end());
  std::vector<Json> out;
  for (const auto& file : files) {
    // Parsing without exceptions lets a file that is not whole JSON, such as one still being
    // written, be skipped; a later call can pick it up.
    Json request = Json::parse(read_text(file), nullptr, false);
    if (!request.is_discarded()) out.push_back(std::move(request));
  }
  return out;
}

std::vector<Json> ModelStandIn::turns() const {
  std::vector<Json> out;
  for (const auto& request : requests()) {
    std::string path = request.value("path", "");
    // Cuts off the query, so "/v1/messages?beta=true" compares as "/v1/messages". Without a '?'
    // find gives npos and the whole path stays.
    path = path.substr(0, path.find('?'));
    if (request.value("method", "") != "POST" || (path != "/v1/messages" && path != "/v1/responses")) continue;
    const Json& body = request["body"];
    if (body.is_object() && body.contains("tools") && body["tools"].is_array() && !body["tools"].empty())
      out.push_back(body);
  }
  return out;
}

// Walks arrays and objects depth first: {"a": "x", "b": ["y", 1]} gives "x\ny\n". Numbers,
// booleans and null add nothing.
std::string all_text(const Json& value) {
  std::string out;
  if (value.is_string()) {
    out = value.get<std::string>() + "\n";
  } else if (value.is_structured()) {
    for (const auto& item : value) out += all_text(item);
  }
  return out;
}

// The bodies are searched in the order given and the first match wins, so a result repeated in a
// later turn's history is taken from its earliest appearance. Both API forms are tried on each
// body, and items of an unexpected shape are passed over.
std::optional<ToolResult> find_tool_result(const std::vector<Json>& turns, std::string_view tool_use_id) {
  for (const auto& body : turns) {
    // The Responses API's form: one input item per call output.
    if (body.contains("input") && body["input"].is_array())
      for (const auto& item : body["input"])
        if (item.is_object() && item.value("type", "") == "function_call_output" && item.value("call_id", "") == tool_use_id)
          return ToolResult{all_text(item.contains("output") ? item["output"] : Json()), false};
    if (!body.contains("messages") || !body["messages"].is_array()) continue;
    for (const auto& message : body["messages"]) {
      if (!message.is_object() || !message.contains("content") || !message["content"].is_array()) continue;
      for (const auto& block : message["content"]) {
        if (!block.is_object() || block.value("type", "") != "tool_result" || block.value("tool_use_id", "") != tool_use_id)
          continue;
        // A block without content gives empty text, and one without is_error counts as a success.
        return ToolResult{all_text(block.contains("content") ? block["content"] : Json()), block.value("is_error", false)};
      }
    }
  }
  return std::nullopt;
}

fs::path agent_cli(std::string_view name) {
  // The entries in .bin are links and exists() follows them, so a link whose package is gone also
  // counts as missing.
  fs::path program = source_path("tests/support/agents/node_modules/.bin") / name;
  if (!fs::exists(program)) throw std::runtime_error(program.string() + " is missing: run scripts/setup");
  return program;
}

std::vector<std::string> agent_cli_env(const ModelStandIn& model, const fs::path& home) {
  return {
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "HOME=" + home.string(),
      "BRINDLEMOR_HOME=" + (home / ".brindlemor").string(),
      "LANG=C.UTF-8",
      "ANTHROPIC_BASE_URL=" + model.base_url(),
      "ANTHROPIC_API_KEY=test",
      "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1",
      "DISABLE_AUTOUPDATER=1",
      "DISABLE_TELEMETRY=1",
      "DISABLE_ERROR_REPORTING=1",
      // Tests run as root on CI; claude takes its skip-permissions flag there only in a
      // sandbox, which a throwaway home and checkout are.
      "IS_SANDBOX=1",
  };
}

}  // namespace bm::testing
