// The model service's stand-in (bm-fake-model) for tests that run the real agent
// command-line tools, and what those tools need to be run against it.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"
#include "system/json.h"

namespace bm::testing {

// One bm-fake-model on 127.0.0.1 following a script (see tests/support/fake_model),
// started for a test and ended with it.
class ModelStandIn {
 public:
  explicit ModelStandIn(const Json& script);
  // The same served under TLS for "localhost" and 127.0.0.1, with a certificate signed
  // by a CA made for this stand-in alone (point SSL_CERT_FILE at ca_file() to trust it).
  struct Tls {};
  ModelStandIn(const Json& script, Tls);
  ~ModelStandIn();
  ModelStandIn(const ModelStandIn&) = delete;
  ModelStandIn& operator=(const ModelStandIn&) = delete;

  int port() const { return m_port; }
  std::string base_url() const;
  // With Tls: "https://localhost:PORT".
  std::string https_url() const;
  std::filesystem::path ca_file() const { return m_dir / "ca.pem"; }
  // The script is read again for every request, so a test may change it mid-run.
  void set_script(const Json& script);
  // Every request so far, oldest first: {"method","path","headers","body"}.
  std::vector<Json> requests() const;
  // The bodies of the Messages and Responses requests that offered tools: the agents'
  // own turns.
  std::vector<Json> turns() const;

 private:
  void start(std::vector<std::string> extra);

  TempDir m_dir{"bm-model"};
  pid_t m_pid = -1;
  int m_port = 0;
};

// Every string in the value (keys left out), each followed by a line end.
std::string all_text(const Json& value);

// The result the agent sent back for its tool call `tool_use_id` (a call id in the
// Responses API): the text of its content and whether it was marked as an error (never,
// in the Responses API); none when no request carries it.
struct ToolResult {
  std::string text;
  bool is_error = false;
};
std::optional<ToolResult> find_tool_result(const std::vector<Json>& turns, std::string_view tool_use_id);

// An agent command-line tool installed from tests/support/agents by scripts/setup
// (`claude`, `codex`); throws when it is not there.
std::filesystem::path agent_cli(std::string_view name);

// The environment an agent tool runs in against the stand-in: a plain PATH, HOME as
// given (with BRINDLEMOR_HOME under it), the service's address and a dummy key, and its
// updates, telemetry and other outside traffic off. Nothing else is inherited.
std::vector<std::string> agent_cli_env(const ModelStandIn& model, const std::filesystem::path& home);

}  // namespace bm::testing
