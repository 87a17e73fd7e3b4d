#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bot/watch_record.h"
#include "system/json.h"

namespace bm::templates {

// Texts leaving a project lose this machine's folders and recognised secrets in favour
// of placeholders; the context counts what it changed.
inline constexpr std::string_view kRedactedSecret = "{{VAULT:REDACTED_SECRET}}";

struct NeutralizeContext {
  std::optional<std::string> project_root;
  std::optional<std::string> home;
  std::size_t secrets_redacted = 0;
  std::size_t paths_normalized = 0;
};

// Folder texts without trailing separators; one shorter than 3 bytes is never replaced.
NeutralizeContext make_neutralize_context(const std::optional<std::filesystem::path>& project,
                                          const std::filesystem::path& home);
std::string neutralize_text(NeutralizeContext& context, std::string_view text);
void neutralize_json_value(NeutralizeContext& context, Json& value);
void neutralize_bot_watch(NeutralizeContext& context, bot::BotWatch& watch);
// The text with private keys, vendor tokens, bearer tokens, JSON web tokens and webhook
// tokens replaced, and how many were.
std::pair<std::string, std::size_t> redact_secrets(std::string_view text);
// Whether a query key names a secret (after ASCII lower-casing).
bool is_secret_query_key(std::string_view key);

}  // namespace bm::templates
