#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bm::agent {

// The owner file of a session's IPC folder: written by the desktop program when it
// prepares the folder, read by the companion's MCP server to learn whom the session
// works for. It lives outside the IPC folder so an agent cannot forge it.

// The session's owner record.
struct Pointer {
  std::string directory;  // the session's hub folder
  std::string author;     // the name the agent signs with
  std::optional<std::string> project;
  std::optional<std::string> approval;
  bool operator==(const Pointer&) const = default;
};

// Put before the IPC token when its digest is stored as "tokenHash"; both programs use it.
inline constexpr std::string_view kIpcTokenHashPrefix = "brindlemor-ipc-token:";

// <data>/ipc-owners/<32 hex>.json, the hex being the first 16 bytes of the SHA-256 of
// "brindlemor-ipc:" and the folder (relative to the data folder when inside it).
std::filesystem::path ipc_owner_path(const std::filesystem::path& data, const std::filesystem::path& ipc_dir);

// The record of the IPC folder's owner file, or none (logged under "ipc" with why).
std::optional<Pointer> read_owner_record(const std::filesystem::path& data, const std::filesystem::path& ipc_dir);

// BRINDLEMOR_IPC_TOKEN of this process, else of the nearest ancestor process that has it.
std::optional<std::string> read_ipc_token();

// Whether the owner file's "tokenHash" is the digest of the given token; compares
// every byte.
bool ipc_token_matches(const std::filesystem::path& data, const std::filesystem::path& ipc_dir,
                       const std::optional<std::string>& token);

// 64 lower-case hex digits of the SHA-256 of the prefix and the token.
std::string ipc_token_hash(std::string_view token);

}  // namespace bm::agent
