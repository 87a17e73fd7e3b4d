// What the Zoderiz UD's agent finds before it answers an order: the rules file that tells
// it who it is and what the system knows now, and its workspace (IPC folder and MCP
// configuration) through which it reaches the desktop program.
#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

#include "bot/hq_tav/tav_turn.h"

namespace bm::bot {

inline constexpr std::size_t kHqRulesChars = 24000;

std::filesystem::path hq_agents_file_path(const std::filesystem::path& data);
std::filesystem::path tav_mcp_config_path(const std::filesystem::path& data);
// The document as `write_hq_agents_file` writes it, before the length cut.
std::string hq_agents_document(const std::filesystem::path& data, const std::optional<std::string>& order_text);
// `hqs/.tav-hq-agents.md`, written fresh; none (logged) when it could not be written.
std::optional<std::filesystem::path> write_hq_agents_file(const std::filesystem::path& data,
                                                          const std::optional<std::string>& order_text);
// None when the companion program is missing or the IPC folder or MCP configuration
// could not be set up.
std::optional<TavWorkspace> prepare_tav_workspace(const std::filesystem::path& data);

}  // namespace bm::bot
