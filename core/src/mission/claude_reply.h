#pragma once
#include <expected>
#include <string>

namespace bm::mission {

// One piece of text from Claude Code: the prompt run once, with no tools, no MCP server
// and no kept session, in the home folder. Blocks until it ends or its time limit passes.
[[nodiscard]] std::expected<std::string, std::string> claude_reply(std::string prompt);

}  // namespace bm::mission
