/*
 * Prepares an agent session's environment so that its shells get the saved vault variables,
 * including those saved after the start. The variables known now go straight into the list,
 * together with the vault's revision; a script in the session folder compares that revision with
 * the current one whenever a shell starts and fetches the variables again if they differ. Bash and
 * sh reach the script through `BASH_ENV` and `ENV`, zsh through wrapper start files. As these
 * settings displace the user's own, the originals are remembered and sourced too.
 */
#include "agent/session_vault.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <optional>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "system/atomic_file.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"
#include "vault/master_key.h"
#include "vault/session_env_vars.h"
#include "vault/side_files.h"

namespace bm::agent {

namespace fs = std::filesystem;

std::string vault_env_revision(const fs::path& data) { return vault::read_vault_env_rev(data); }

// Only the value 1 rules the key store out; other results count as usable.
bool vault_key_store_usable() { return vault::keyring_lock_file() != 1; }

// A session started at revision 7 does nothing while the file says 7; once it says 8, the script
// runs `vault-env --sh` and evaluates its output. The user's displaced start file is sourced
// first, except under zsh, where the wrappers do that. The early exits return 0 and a failed fetch
// is swallowed, so a missing file or program does not end the shell that sources this.
std::string vault_loader_script() {
  return R"SH(# Live vault environment loader: brings in the vault variables saved after the session started.
# An agent tool's shell reads standard input from /dev/null, so a stray read of it ends at once.
case "${BASH_EXECUTION_STRING:-}${ZSH_EXECUTION_STRING:-}" in
  *shell-snapshots/snapshot-*) exec </dev/null ;;
esac
if [ -n "${BASH_VERSION:-}" ]; then
  if [ -n "${BRINDLEMOR_ORIG_BASH_ENV:-}" ] && [ -r "$BRINDLEMOR_ORIG_BASH_ENV" ] && [ "$BRINDLEMOR_ORIG_BASH_ENV" != "${BRINDLEMOR_VAULT_ENV_SH:-}" ]; then
    . "$BRINDLEMOR_ORIG_BASH_ENV"
  fi
elif [ -z "${ZSH_VERSION:-}" ] && [ -n "${BRINDLEMOR_ORIG_ENV:-}" ] && [ -r "$BRINDLEMOR_ORIG_ENV" ] && [ "$BRINDLEMOR_ORIG_ENV" != "${BRINDLEMOR_VAULT_ENV_SH:-}" ]; then
  . "$BRINDLEMOR_ORIG_ENV"
fi
_bm_load_vault_env() {
  [ -n "${_BM_VAULT_LOADING:-}" ] && return 0
  [ "${BRINDLEMOR_HOME:-}" != "${BRINDLEMOR_VAULT_HOME:-}" ] && return 0
  { [ -n "${BRINDLEMOR_VAULT_REV_FILE:-}" ] && [ -r "$BRINDLEMOR_VAULT_REV_FILE" ]; } || return 0
  _bm_rev=
  IFS= read -r _bm_rev < "$BRINDLEMOR_VAULT_REV_FILE" 2>/dev/null || return 0
  case "$_bm_rev" in *[!0-9]*) _bm_rev=${_bm_rev%"$(printf '\r')"} ;; esac
  if [ "$_bm_rev" = "${BRINDLEMOR_VAULT_REV:-}" ]; then unset _bm_rev; return 0; fi
  if [ -z "${BRINDLEMOR_ZOR:-}" ] || [ ! -x "$BRINDLEMOR_ZOR" ]; then unset _bm_rev; return 0; fi
  _BM_VAULT_LOADING=1
  _bm_out=$("$BRINDLEMOR_ZOR" vault-env --sh 2>/dev/null) || true
  unset _BM_VAULT_LOADING
  [ -n "$_bm_out" ] && eval "$_bm_out"
  unset _bm_out _bm_rev
  return 0
}
_bm_load_vault_env
unset -f _bm_load_vault_env
)SH";
}

// Points `ZDOTDIR` at the user's folder while the user's file runs, then back at the session's,
// since zsh looks there for its next start file. If the user's .zshenv sets `ZDOTDIR` to
// ~/.config/zsh, that is remembered and the .zshrc wrapper reads ~/.config/zsh/.zshrc. The text is
// a format string: doubled braces come out single, and {0} is the file name.
std::string zsh_wrapper_script(std::string_view file) {
  std::string script = fmt::format(R"SH(_bm_saved_zdotdir="${{ZDOTDIR:-}}"
if [ -n "${{BRINDLEMOR_USER_ZDOTDIR:-}}" ]; then
  ZDOTDIR="$BRINDLEMOR_USER_ZDOTDIR"
else
  unset ZDOTDIR
fi
_bm_prev_user_zdotdir="${{ZDOTDIR:-}}"
if [ -r "${{ZDOTDIR:-$HOME}}/{0}" ]; then
  . "${{ZDOTDIR:-$HOME}}/{0}"
fi
if [ "${{ZDOTDIR:-}}" != "$_bm_prev_user_zdotdir" ] && [ "${{ZDOTDIR:-}}" != "$_bm_saved_zdotdir" ]; then
  BRINDLEMOR_USER_ZDOTDIR="${{ZDOTDIR:-}}"
  export BRINDLEMOR_USER_ZDOTDIR
fi
if [ -n "$_bm_saved_zdotdir" ]; then
  ZDOTDIR="$_bm_saved_zdotdir"
fi
unset _bm_saved_zdotdir _bm_prev_user_zdotdir
)SH",
                                   file);
  // zsh reads .zshenv for scripts as well as interactive shells, so the loader is hooked in there
  // and once is enough. This part is not formatted, hence its single braces.
  if (file == ".zshenv")
    script += R"SH(if [ -n "${BRINDLEMOR_VAULT_ENV_SH:-}" ] && [ -r "$BRINDLEMOR_VAULT_ENV_SH" ]; then
  . "$BRINDLEMOR_VAULT_ENV_SH"
fi
)SH";
  return script;
}

// An already saved original wins, as when this process itself runs inside a session. Otherwise the
// variable's current value is used unless it ends in the suffix: "/home/me/env.sh" is returned,
// "/s/1/vault-env.sh" gives nothing, so the loader is not made to source a loader.
std::optional<std::string> inherited_loader_target(const char* saved_name, const char* name, std::string_view suffix) {
  if (const char* saved = std::getenv(saved_name)) {
    std::string_view value = system::trim(saved);
    if (!value.empty()) return std::string(value);
  }
  if (const char* own = std::getenv(name)) {
    std::string value(system::trim(own));
    if (!value.empty()) {
      // Slashes are unified on a copy for the comparison; the value returned keeps its own
      // spelling.
      std::string slashed = value;
      std::replace(slashed.begin(), slashed.end(), '\\', '/');
      if (slashed.ends_with(suffix)) return std::nullopt;
      return value;
    }
  }
  return std::nullopt;
}

void add_session_vault_env(const fs::path& data, const fs::path& session_folder, std::string_view project,
                           EnvList& env) {
  // With the key store unusable the vault is not read and the revision stays empty. A revision in
  // the file, say 3, then differs from it, so the loader asks for the variables later.
  const bool usable = vault_key_store_usable();
  std::string revision = usable ? vault_env_revision(data) : std::string();
  std::vector<std::string> names;
  std::error_code error;
  if (usable && !project.empty() && fs::is_regular_file(data / "vault.sealed", error)) {
    EnvList saved;
    for (auto& [name, value] : vault::project_env_variables(project)) {
      // The name is copied before the pair is taken over, since it is needed again for the log and
      // the loader. Values are not logged.
      names.push_back(name);
      saved.emplace_back(name, std::move(value));
    }
    if (!saved.empty()) {
      system::log_line("session", fmt::format("interactive session gets {} saved vault variable(s): {}", saved.size(),
                                              fmt::join(names, ", ")));
      env.insert(env.begin(), std::make_move_iterator(saved.begin()), std::make_move_iterator(saved.end()));
    }
  }
  // Runs even when no variable was found, so that ones saved later still reach the session.
  write_vault_env_loader(data, session_folder, revision, names, env);
}

void write_vault_env_loader(const fs::path& data, const fs::path& session_folder, std::string_view revision,
                            const std::vector<std::string>& names, EnvList& env) {
  fs::path loader = session_folder / "vault-env.sh";
  // Must succeed before a pair is added; on failure the list stays as it was, and no shell is
  // pointed at a script that does not exist.
  if (auto written = system::write_file_atomic(loader, vault_loader_script()); !written) {
    system::log_line("session",
                     fmt::format("live vault env hook not written to {}: {}", loader.string(), written.error().text()));
    return;
  }
  std::string loader_text = system::utf8_lossy(system::strip_verbatim_prefix(loader).string());
  env.emplace_back("BRINDLEMOR_VAULT_HOME", system::utf8_lossy(system::strip_verbatim_prefix(data).string()));
  env.emplace_back("BRINDLEMOR_VAULT_REV_FILE", system::utf8_lossy((data / "vault-env.rev").string()));
  env.emplace_back("BRINDLEMOR_VAULT_REV", std::string(revision));
  env.emplace_back("BRINDLEMOR_VAULT_NAMES", fmt::format("{}", fmt::join(names, " ")));
  env.emplace_back("BRINDLEMOR_VAULT_ENV_SH", loader_text);
  if (auto bash = inherited_loader_target("BRINDLEMOR_ORIG_BASH_ENV", "BASH_ENV", "/vault-env.sh"))
    env.emplace_back("BRINDLEMOR_ORIG_BASH_ENV", *bash);
  if (auto sh = inherited_loader_target("BRINDLEMOR_ORIG_ENV", "ENV", "/vault-env.sh"))
    env.emplace_back("BRINDLEMOR_ORIG_ENV", *sh);
  env.emplace_back("BASH_ENV", loader_text);
  env.emplace_back("ENV", loader_text);
  fs::path zdotdir = session_folder / "zdotdir";
  // Once `ZDOTDIR` is set, zsh looks for all its start files there, so each needs a wrapper or the
  // user's own would be skipped. If one cannot be written, `ZDOTDIR` is not added and zsh keeps
  // its usual files, while the bash and sh pairs stay.
  for (const char* file : {".zshenv", ".zprofile", ".zshrc", ".zlogin", ".zlogout"}) {
    if (auto written = system::write_file_atomic(zdotdir / file, zsh_wrapper_script(file)); !written) {
      system::log_line("session", fmt::format("live vault zsh hook {} not written: {}", (zdotdir / file).string(),
                                              written.error().text()));
      return;
    }
  }
  // Added even when empty: the wrappers then unset `ZDOTDIR` and read the user's files from the
  // home folder.
  env.emplace_back("BRINDLEMOR_USER_ZDOTDIR",
                   inherited_loader_target("BRINDLEMOR_USER_ZDOTDIR", "ZDOTDIR", "/zdotdir").value_or(""));
  env.emplace_back("ZDOTDIR", system::utf8_lossy(zdotdir.string()));
}

}  // namespace bm::agent
