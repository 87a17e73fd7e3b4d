#pragma once
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "subcommands/subcommand.h"

namespace bm::mcp {

// `vault-env [--ps1]`: the session's saved vault variables as shell settings for the
// calling shell to evaluate, asked of the desktop program. Always ends with 0; every
// problem leaves the shell as it was (no output) and is told only to the app log.
int vault_env_command(const Invocation& call);

enum class ShellForm { posix, powershell };

// The desktop program's answer to "vault_env": the variables by name and the revision.
struct VaultEnvReply {
  std::map<std::string, std::string> vars;
  std::string rev;
};
// The reply text; the error says why it cannot be read.
[[nodiscard]] std::expected<VaultEnvReply, std::string> parse_vault_env_reply(std::string_view text);

// The lines that bring a shell from the names it set last (`previous_names`, blank
// separated) to the reply: removals, settings, then the revision and the names set.
std::string vault_env_script(const VaultEnvReply& reply, std::string_view previous_names, ShellForm form);

// What the subcommand prints for the request's outcome; a failed request or an
// unreadable reply prints nothing and is logged under "vault".
std::string vault_env_output(const std::expected<std::string, std::string>& answer, std::string_view previous_names,
                             ShellForm form);

// Single quotes around the text, NULs dropped, each ' written as '\''.
std::string shell_quote_single(std::string_view text);
// Single quotes around the text, NULs dropped, each ' and U+2018..U+201B written twice.
std::string powershell_quote(std::string_view text);

}  // namespace bm::mcp
