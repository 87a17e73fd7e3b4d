// The action ledger external-actions.json: one receipt per key of an action that reaches
// outside (a sent mail), so a retried or interrupted action is never done twice blindly.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace bm::reliability {

enum class ActionState { pending, ambiguous, succeeded, failed };
std::string_view action_state_text(ActionState state);  // "pending", ...

struct ActionReceipt {
  std::string action_id;
  std::string kind;
  std::string project;
  ActionState state = ActionState::pending;
  std::uint32_t attempt = 1;
  std::string agent;
  std::optional<std::string> result_summary;
  std::optional<std::string> provider_ref;
  std::uint64_t updated_at = 0;
};

struct LedgerFile {
  std::uint32_t version = 1;
  std::map<std::string, ActionReceipt> entries;  // in byte order of the keys
};

// external-actions.json in the data folder's reliability folder.
std::filesystem::path action_ledger_path(const std::filesystem::path& data);
// No file is an empty ledger of version 1; text out of shape is "corrupt action ledger ...".
[[nodiscard]] std::expected<LedgerFile, std::string> read_action_ledger(const std::filesystem::path& path);
[[nodiscard]] std::expected<void, std::string> write_action_ledger(const std::filesystem::path& path,
                                                                   const LedgerFile& ledger);
std::string action_ledger_text(const LedgerFile& ledger);

struct ActionBegin {
  enum class Answer { go_ahead, skip, reconcile };
  Answer answer = Answer::go_ahead;
  std::uint32_t attempt = 1;  // go ahead
  ActionReceipt receipt;      // skip and reconcile: the stored one
};

// Each runs read, change one receipt, write under one process-wide lock.
[[nodiscard]] std::expected<ActionBegin, std::string> begin_external_action(const std::filesystem::path& path,
                                                                            std::string_view key, std::string_view kind,
                                                                            std::string_view project,
                                                                            std::string_view agent, std::uint64_t now);
[[nodiscard]] std::expected<void, std::string> record_action_succeeded(const std::filesystem::path& path,
                                                                       std::string_view key,
                                                                       const std::optional<std::string>& provider_ref,
                                                                       std::string_view summary, std::uint64_t now);
[[nodiscard]] std::expected<void, std::string> record_action_failed(const std::filesystem::path& path,
                                                                    std::string_view key, std::string_view error,
                                                                    std::uint64_t now);

}  // namespace bm::reliability
