// IPC folders through which agents and tool runs reach the desktop program: the folder's
// registration `hub.json`, and the owner record in `ipc-owners` that vouches the
// desktop program made it.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "system/io_error.h"
#include "system/json.h"

namespace bm::agent {

// The owner record as the broker reads it.
struct Pointer {
  std::string directory;
  std::string author;
  std::optional<std::string> project;
  std::optional<std::string> approval;
  bool operator==(const Pointer&) const = default;
};

// Writes `hub.json`, then the owner record; sweeps stale records at most once a minute.
[[nodiscard]] std::expected<void, system::IoError> write_ipc_registration(const std::filesystem::path& data,
                                                            const std::filesystem::path& folder, const Json& value);
// `<data>/ipc-owners/<32 hex>.json`, named by the folder (relative to the data folder
// when inside it), so moving the data folder keeps the names.
std::filesystem::path ipc_owner_path(const std::filesystem::path& data, const std::filesystem::path& folder);
// This process's token: 64 lowercase hexadecimal digits, made once.
const std::string& ipc_token();
std::string ipc_token_hash(std::string_view token);
// Nothing when the record is missing, not a plain file or unreadable (logged).
std::optional<Pointer> read_ipc_owner(const std::filesystem::path& data, const std::filesystem::path& folder);
// Removes owner records whose folder is gone; gives how many.
std::size_t sweep_ipc_owners(const std::filesystem::path& data);

// Lets the next registration sweep again.
void reset_ipc_sweep_clock_for_testing();

}  // namespace bm::agent
