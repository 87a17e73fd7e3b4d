// The agent inbox: `ipc/inbox` in the session folder, one file per message. The
// companion's inbox hook and the desktop's typing sweep take from the same folder;
// a rename to a name holding the taker's pid hands each message out once.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"

namespace bm::agent {

struct InboxMessage {
  std::uint64_t stamp = 0;
  std::string text;
  bool operator==(const InboxMessage&) const = default;
};

std::filesystem::path inbox_dir(const std::filesystem::path& session_folder);
// 64-bit FNV-1a as 16 lowercase hexadecimal digits.
std::string inbox_hash(std::string_view text);
// true: written; false: that message is already pending.
[[nodiscard]] std::expected<bool, std::string> queue_inbox_message(const std::filesystem::path& session_folder, std::uint64_t stamp,
                                                     std::string_view text);
bool inbox_has_messages(const std::filesystem::path& session_folder);
// The claimed messages, oldest first.
std::vector<InboxMessage> take_inbox_messages(const std::filesystem::path& session_folder);
// The stamp of "<number>-<16 hex>" or "<number>"; nothing for other stems.
std::optional<std::uint64_t> inbox_stamp(std::string_view stem);

// Starts the companion only when a message is pending.
std::string inbox_hook_command(const std::filesystem::path& zor, const std::filesystem::path& session_folder);
std::string inbox_hook_exec_command(const std::filesystem::path& zor, const std::filesystem::path& session_folder);
// Appends the inbox hook to PostToolUse, UserPromptSubmit and Stop.
void add_inbox_hooks(Json& document, const std::filesystem::path& zor, const std::filesystem::path& session_folder);

}  // namespace bm::agent
