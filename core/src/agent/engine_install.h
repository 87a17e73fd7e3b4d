#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace bm::agent {

// How an agent tool is installed with one click: a command run in a terminal tab, or
// the vendor's page to open in the browser.
struct InstallCommand {
  std::vector<std::string> argv;
};
struct InstallPage {
  std::string address;
};
using InstallPlan = std::variant<InstallCommand, InstallPage>;

// Nothing for an engine without a one-click install; the id is compared exactly.
std::optional<InstallPlan> agent_install_command(std::string_view engine);

// The text a start fails with when the engine's program is on no folder of the agent
// PATH: "[agent-missing:<engine>]" and a sentence, which the window reads to offer the
// install.
std::string agent_missing_text(std::string_view engine);
bool is_agent_missing_text(std::string_view text);
// The sentence of such a text, without its mark.
std::string agent_missing_sentence(std::string_view text);

// Whether a regular executable file of that name is in one of the folders.
// Whether the user's login shell, whose profile a session's agent runs under, finds the
// program by name.
bool found_by_login_shell(std::string_view program);

bool program_on_search_path(std::string_view search_path, std::string_view program);

// The missing-program text when the engine's program is not on the search path; nothing
// for a program that is there, and for `shell` and ids without a program.
std::optional<std::string> missing_agent_program(std::string_view search_path, std::string_view engine);

}  // namespace bm::agent
