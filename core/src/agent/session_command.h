// What a session start adds to an agent's command line: the conversation it runs on,
// and the ticket it is named by.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::agent {

// 1 to 128 bytes, no "..", a letter or digit first, then letters, digits, '-', '.', '_':
// an id that can never climb out of a folder or pass for an option.
bool is_conversation_id(std::string_view id);
// A random version-4 UUID in lower case.
std::string new_conversation_id();
// The engine's resume options for the conversation; a refused id changes nothing.
std::vector<std::string> append_resume_args(std::string_view engine, std::vector<std::string> args, bool prompt_is_last,
                                            std::string_view id, std::string_view cwd, bool resume);
// "--name <ticket>" for a Claude session working on an issue.
std::vector<std::string> add_session_name_flag(std::string_view engine, std::vector<std::string> args, bool has_request,
                                               const std::optional<std::string>& ticket);
// The text around trimmed Unicode white space when it is one word, else nothing.
std::optional<std::string> single_word(std::string_view text);

// Tells an agent on a guarded main or integration checkout not to change it directly.
extern const std::string_view main_checkout_rule;
// Codex's hook settings as configuration override texts (no "-c"): given the IPC folder,
// and the companion and guard folder when the checkout is guarded.
using CodexHookOverrides = std::function<std::vector<std::string>(
    const std::filesystem::path& ipc_dir, const std::optional<std::pair<std::filesystem::path, std::filesystem::path>>&)>;
// The rule added where the engine takes it; Codex always gets its hook overrides.
std::vector<std::string> add_main_checkout_rule(std::string_view engine, std::vector<std::string> args, bool has_request,
                                                const std::filesystem::path& zor, const std::filesystem::path& ipc_dir,
                                                const std::optional<std::filesystem::path>& guard_dir,
                                                const CodexHookOverrides& codex_hooks = {});
// Codex's workspace-write sandbox leaves a linked worktree's git folder, which lies in the
// main checkout's .git, read-only, so no commit could be made there: codex gets that
// folder and the shared objects, refs and logs as writable roots of its own sandbox.
std::vector<std::string> add_codex_git_roots(std::string_view engine, std::vector<std::string> args, bool has_request,
                                             const std::filesystem::path& cwd);
// "-c" before each override text.
std::vector<std::string> codex_override_args(const std::vector<std::string>& overrides);
// An interactive tav session: makes and enters the folder, sends the first request with
// `tav ask`, then becomes an interactive tav.
std::vector<std::string> tav_session_command(const std::filesystem::path& conversation_dir, std::string_view request);

// "<ticket prefix>-<issue>".
std::string issue_ticket(const std::filesystem::path& hub, std::int64_t issue);

}  // namespace bm::agent
