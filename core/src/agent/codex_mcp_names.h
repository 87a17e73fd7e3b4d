// The MCP server names of a Codex-style `config.toml` (Codex and Grok keep one table per
// server under `mcp_servers`). A small line reader: it never fails and never reads values.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bm::agent {

// A dotted key split into its segments, and the text after it; none when the text does
// not start with a key.
std::optional<std::pair<std::vector<std::string>, std::string_view>> toml_key_path(std::string_view text);
// The servers the text declares, ascending byte order, each once.
std::vector<std::string> codex_mcp_server_names(std::string_view toml);
// The same names in the order the text first names them.
std::vector<std::string> mcp_server_names_in_order(std::string_view toml);
// Letters, digits, '-' and '_' only: what a Codex `-c` key can name.
bool is_switchable_server_name(std::string_view name);
// The file's servers other than "brindlemor" that a `-c` override cannot turn off.
std::vector<std::string> codex_unswitchable_mcp_servers(const std::filesystem::path& config);

}  // namespace bm::agent
