// Small operations that starting, waking and managing sessions share.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/session_launch.h"

namespace bm::agent {

// `BRINDLEMOR_ZOR` when it names a regular file, else `brindlemor-zor` beside the
// running program; none (logged) when neither is there.
std::optional<std::filesystem::path> find_zor_binary();
// The PATH agent and tool programs get.
std::string agent_path();

// 8 upper-case hexadecimal digits; a prefix ending in a word of 4 hexadecimal digits
// gives the first 4.
std::string new_session_id(std::string_view prefix);
// The time value an id is made from; its low 16 bits are the last 4 digits.
std::string fresh_session_id(std::uint64_t unix_nanos, std::uint32_t pid);
// "Claude" ... "TAV"; "Shell" for any other text.
std::string session_kind_name(std::string_view engine);
// Byte-equal once plain and without trailing '/'; two empty texts never match.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// The user's shell: `SHELL` when absolute, else /bin/sh.
std::string user_shell();
// The configuration folder of the account the session runs under; may be empty.
std::string session_account_dir(const std::filesystem::path& data, const SessionLaunch& launch);
// When the engine's active account is spent and another signed-in one is free, makes
// that one active and gives its folder.
std::optional<std::string> switch_spent_account(const std::filesystem::path& data, std::string_view engine, double now);
// The agent's command line run through the user's login shell, so its profile applies.
std::vector<std::string> login_shell_command(const std::vector<std::string>& command);
// Where the tav tool keeps its conversation.
std::filesystem::path tav_conversation_dir(const std::filesystem::path& data,
                                           const std::optional<ToolContext>& context);

}  // namespace bm::agent
