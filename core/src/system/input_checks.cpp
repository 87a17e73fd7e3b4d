/*
 * Trims what comes from outside, then takes it whole or refuses it. A refused file name brings a
 * message in the interface language; the other two checks give an empty optional without a reason.
 */
#include "system/input_checks.h"

#include <fmt/format.h>

#include <system_error>

#include "system/language.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::system {

std::expected<InstructionFileKind, std::string> instruction_file_kind(std::string_view name) {
  std::string_view trimmed = trim(name);
  if (trimmed == "AGENTS.md" || trimmed == "agents.md" || trimmed == "AGENTS" || trimmed == "agents")
    return InstructionFileKind::agents;
  if (trimmed == "CLAUDE.md" || trimmed == "claude.md" || trimmed == "CLAUDE" || trimmed == "claude")
    return InstructionFileKind::claude;
  return std::unexpected(
      fmt::format("{}: {}", ui_is_korean() ? "지원하지 않는 지침 파일입니다" : "Unsupported instruction file", trimmed));
}

std::optional<std::string> read_run_token(const std::filesystem::path& file) {
  std::error_code ec;
  // With ec passed, a missing file counts as not regular instead of throwing, and a directory or
  // pipe is never read.
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  auto bytes = posix::read_file(file);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  std::string_view token = trim(*bytes);
  // Measured after trimming, so 64 digits and a line feed pass.
  if (token.size() != 64) return std::nullopt;
  for (char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return std::nullopt;
  return std::string(token);
}

std::optional<std::string> normalize_email(std::string_view text) {
  std::string address = to_lower(trim(text));
  std::size_t at = address.find('@');
  // Refuses "name", "@b.c" and "a@b@c".
  if (at == std::string::npos || at == 0 || address.find('@', at + 1) != std::string::npos) return std::nullopt;
  // The search starts behind the "@", so the dot in "a.b@c" does not count.
  if (address.find('.', at + 1) == std::string::npos) return std::nullopt;
  if (has_unicode_space(address)) return std::nullopt;
  return address;
}

}  // namespace bm::system
