// The adversary runner a grading round shares among its adversarial passes.
#pragma once
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace bm::mission {

struct AdversaryOutput {
  std::string text;                // invalid UTF-8 replaced
  std::optional<int> exit_code;    // 128 + the signal when a signal ended the process
};
struct AdversaryTimedOut {};
struct AdversaryStartFailed {
  std::string error;
};
using AdversaryRunResult = std::variant<AdversaryOutput, AdversaryTimedOut, AdversaryStartFailed>;

class AdversaryRunner {
 public:
  AdversaryRunner(std::filesystem::path data_folder, std::string agent_path)
      : m_data(std::move(data_folder)), m_agent_path(std::move(agent_path)) {}
  // The runner of this process: its data folder and the PATH given to agent tools.
  static AdversaryRunner for_this_process();

  const std::filesystem::path& data_folder() const { return m_data; }
  const std::string& agent_path() const { return m_agent_path; }

  // The engines in the user's agent priority order.
  std::vector<std::string> adversary_candidates() const;
  bool adversary_engine_usable(const std::string& engine) const;
  AdversaryRunResult run_adversary(std::string_view engine, const std::filesystem::path& worktree,
                                   std::string_view prompt, std::chrono::nanoseconds limit,
                                   const std::atomic<bool>& stop) const;

 private:
  std::filesystem::path m_data;
  std::string m_agent_path;
};

// `brindlemor-zor` beside the running program, when it is a regular file there.
std::optional<std::filesystem::path> companion_beside_program();

}  // namespace bm::mission
