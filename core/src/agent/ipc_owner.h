#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/session_ipc.h"

namespace bm::agent {

// The owner file of a session's IPC folder: written by the desktop program when it
// prepares the folder, read by the companion's MCP server to learn whom the session
// works for. It lives outside the IPC folder so an agent cannot forge it.

// The owner record (`Pointer`), its path (`ipc_owner_path`) and the token digest
// (`ipc_token_hash`) are the session area's; this adds what the companion reads.

// Put before the IPC token when its digest is stored as "tokenHash"; both programs use it.
inline constexpr std::string_view kIpcTokenHashPrefix = "brindlemor-ipc-token:";

// The record of the IPC folder's owner file, or none (logged under "ipc" with why).
std::optional<Pointer> read_owner_record(const std::filesystem::path& data, const std::filesystem::path& ipc_dir);

// BRINDLEMOR_IPC_TOKEN of this process, else of the nearest ancestor process that has it.
std::optional<std::string> read_ipc_token();

// Whether the owner file's "tokenHash" is the digest of the given token; compares
// every byte.
bool ipc_token_matches(const std::filesystem::path& data, const std::filesystem::path& ipc_dir,
                       const std::optional<std::string>& token);

}  // namespace bm::agent
