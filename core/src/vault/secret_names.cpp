/*
 * Two independent name checks. env_name_problem decides whether a name can serve as an environment
 * variable without touching a reserved one, and secret_kind_word tells whether a file name
 * suggests settings or secrets. Both ignore ASCII case and work on the name alone, without looking
 * at the environment or the disk.
 */
#include "vault/secret_names.h"

#include <algorithm>
#include <array>
#include <optional>

#include "system/text.h"

namespace bm::vault {
namespace {

// Compared with the upper-cased name, so entries must be in capitals. "GIT_CONFIG" has no closing
// underscore and so covers both GIT_CONFIG itself and GIT_CONFIG_COUNT.
constexpr std::array<std::string_view, 8> kReservedPrefixes = {
    "ZOR_", "BRINDLEMOR_", "CLAUDE_CODE", "TAV_", "CARGO_TARGET_", "LD_", "DYLD_", "GIT_CONFIG"};

// Entries must be in capitals here too. More names than the stated size do not compile; with
// fewer, the rest would be empty views, which match nothing because the empty name is refused
// earlier.
constexpr std::array<std::string_view, 138> kReservedNames = {
    "PATH", "HOME", "SHELL", "USER", "LOGNAME", "TERM", "COLORTERM", "COLORFGBG", "LANG", "PWD", "OLDPWD",
    "TMPDIR", "ZDOTDIR", "SHLVL", "CLAUDE_CONFIG_DIR", "BRINDLEMOR_HOME", "BRINDLEMOR_USER_ZDOTDIR",
    "ZOR_ENGINE", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "CARGO_HOME",
    "RUSTUP_HOME", "CODEX_HOME", "GROK_HOME", "ANTIGRAVITY_APP_DATA_DIR", "APPDATA", "LOCALAPPDATA",
    "USERPROFILE", "PSMODULEPATH", "LD_PRELOAD", "LD_AUDIT", "DYLD_INSERT_LIBRARIES", "LD_LIBRARY_PATH",
    "DYLD_LIBRARY_PATH", "DYLD_FRAMEWORK_PATH", "DYLD_FALLBACK_LIBRARY_PATH", "BASH_ENV", "ENV",
    "PROMPT_COMMAND", "COMSPEC", "PATHEXT", "IFS", "CDPATH", "NODE_OPTIONS", "NODE_PATH",
    "NODE_EXTRA_CA_CERTS", "NODE_TLS_REJECT_UNAUTHORIZED", "VELMORA_MCP_HOME", "VELMORIN_MCP_HOME",
    "TAV_WORKSPACE", "NPM_CONFIG_USERCONFIG", "NPM_CONFIG_GLOBALCONFIG", "PYTHONSTARTUP", "PYTHONPATH",
    "PYTHONHOME", "PERL5OPT", "PERL5LIB", "PERLLIB", "RUBYOPT", "RUBYLIB", "JAVA_TOOL_OPTIONS",
    "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS", "RUSTC_WRAPPER", "RUSTC_WORKSPACE_WRAPPER",
    "CARGO_BUILD_RUSTC_WRAPPER", "RUSTC", "CARGO_BUILD_RUSTC", "GIT_SSH", "GIT_SSH_COMMAND", "GIT_EXEC_PATH",
    "GIT_CONFIG_PARAMETERS", "GIT_ASKPASS", "SSH_ASKPASS", "SUDO_ASKPASS", "GIT_PROXY_COMMAND", "GIT_EDITOR",
    "GIT_PAGER", "GIT_TEMPLATE_DIR", "GIT_DIR", "GIT_WORK_TREE", "GIT_EXTERNAL_DIFF", "GIT_SEQUENCE_EDITOR",
    "GIT_INDEX_FILE", "GIT_COMMON_DIR", "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES", "EDITOR",
    "VISUAL", "PAGER", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR",
    "REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE", "ANTHROPIC_BASE_URL", "OPENAI_BASE_URL", "GOOGLE_GEMINI_BASE_URL",
    "GEMINI_BASE_URL", "OPENSSL_CONF", "OPENSSL_MODULES", "OPENSSL_ENGINES", "GCONV_PATH",
    "NPM_CONFIG_SCRIPT_SHELL", "NPM_CONFIG_REGISTRY", "PIP_INDEX_URL", "PIP_CONFIG_FILE", "UV_PYTHON",
    "RUSTFLAGS", "CC", "CXX", "MAKEFLAGS", "SSH_AUTH_SOCK", "CURL_HOME", "WGETRC", "AWS_ENDPOINT_URL",
    "AWS_SHARED_CREDENTIALS_FILE", "KUBECONFIG", "DOCKER_HOST", "GH_HOST", "GH_CONFIG_DIR", "GOENV", "GOPATH",
    "TYPESAFE_URL", "OPENROUTER_CHAT_URL", "OPENROUTER_DECISIONS_URL", "OPENAI_DECISIONS_URL", "UID", "EUID",
    "GID", "EGID", "PPID", "STATUS"};

// Written out instead of using isdigit and isalpha, which may depend on the locale and are
// undefined for negative char values.
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// Gives "variable" for a malformed name, "reserved" for a taken one and nothing for a usable one.
// "1A" and "my-key" are malformed, "path" is reserved as PATH, "Ld_Foo" by the prefix LD_, and
// "API_KEY" passes.
std::optional<std::string> env_name_problem(std::string_view name) {
  if (name.empty() || ascii_digit(name.front())) return "variable";
  for (char c : name)
    if (!ascii_letter(c) && !ascii_digit(c) && c != '_') return "variable";
  // Upper-casing is for the comparison only, so "Path" cannot slip past the entry PATH on account
  // of its case.
  std::string upper(name);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (std::find(kReservedNames.begin(), kReservedNames.end(), upper) != kReservedNames.end()) return "reserved";
  for (std::string_view prefix : kReservedPrefixes)
    if (upper.starts_with(prefix)) return "reserved";
  return std::nullopt;
}

// Goes from whole names to a leading part, then words anywhere, then endings. "Memory.md" matches
// by its start and "server.key" by its ending, while plain "key" does not match.
bool secret_kind_word(std::string_view file_name) {
  std::string name = system::to_lower_ascii(file_name);
  if (name == "issue-files" || name == "soul.md" || name == "claude.md" || name == "agents.md") return true;
  if (name.size() >= 5 && name.starts_with("memor")) return true;
  // Found anywhere in the name, even inside a longer word: "author.txt" matches through "auth".
  for (std::string_view word : {"setting", "config", "auth", "credential", "token", "secret", "vault"})
    if (name.find(word) != std::string::npos) return true;
  return name.ends_with(".key") || name.ends_with(".pem");
}

}  // namespace bm::vault
