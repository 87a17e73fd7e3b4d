// The usage readers of Claude Code and Codex: how much of an account's limits is spent.
#pragma once
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/usage_records.h"
#include "system/json.h"

namespace bm::agent {

// RFC 3339 date-time (offset required, fraction allowed) as Unix seconds in whole
// milliseconds; trimmed first.
std::optional<double> rfc3339_seconds(std::string_view text);
// Seconds rounded to the nearest whole minute, halves away from zero.
double round_to_minute(double seconds);

// ---- Claude Code: the vendor's OAuth usage endpoint.

// The endpoint asked; BRINDLEMOR_CLAUDE_USAGE_URL replaces it when it is an https address.
std::string claude_usage_url();
std::filesystem::path claude_credentials_path(std::string_view account_folder);
// The access token, or "no access token in credentials" / "token expired".
std::variant<std::string, std::string> claude_access_token(std::string_view bytes, double now);
std::optional<double> resets_at_seconds(const Json& object);
std::optional<UsageWindow> claude_window(const Json& answer, std::string_view member);
std::optional<EngineReading> parse_claude_usage(std::string_view body, double now);

struct ReaderResults {
  std::mutex mutex;
  std::vector<ReaderResult> items;
};
void read_claude_usage(const std::string& account_folder, double now, const Account& account, std::size_t index,
                       ReaderResults& results);

// ---- Codex: its own session files and its login check.

enum class CodexLogin { logged_in, not_logged_in };
using CodexLoginAnswer = std::variant<CodexLogin, std::string>;

std::optional<EngineReading> codex_windows(const Json& record, std::string_view name, double base, double now);
CodexLoginAnswer codex_login_status(const std::optional<std::string>& program, const std::string& account_folder);
// The file's last 64 KiB, invalid UTF-8 replaced; none when it cannot be read.
std::optional<std::string> read_session_tail(const std::filesystem::path& path);
// The `rate_limits` member of the value or of an object up to three levels below it.
const Json* find_rate_limits(const Json& value);
std::filesystem::path codex_home(std::string_view account_folder);

struct CodexSlot {
  std::mutex mutex;
  std::optional<ReadOutcome> outcome;
};
struct CodexInput {
  std::string account_folder;
  std::string account_id;
  std::optional<std::string> program;
  const std::vector<EngineReading>* earlier = nullptr;
  SignInFilter sign_in;
  double now = 0;
};
void read_codex_usage(const CodexInput& input, CodexSlot& slot);

}  // namespace bm::agent
