// The live vault loader: every shell an agent starts sources `vault-env.sh` from the
// session folder, which asks the companion for the vault variables saved since the
// session started. zsh reaches it through wrappers in the session's `zdotdir`.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/session_launch.h"

namespace bm::agent {

// The trimmed `vault-env.rev` of the data folder when it is digits only, else "0".
std::string vault_env_revision(const std::filesystem::path& data);
// Whether the vault's key store can be used without a prompt.
bool vault_key_store_usable();

// An agent session's saved vault variables: those of the project's folder go to the
// front of the list (every pair built for the session wins over an item of the same
// name), then the live loader is written with their names and the vault's revision.
void add_session_vault_env(const std::filesystem::path& data, const std::filesystem::path& session_folder,
                           std::string_view project, EnvList& env);

// Writes the loader and the zsh wrappers and appends their pairs to the list.
void write_vault_env_loader(const std::filesystem::path& data, const std::filesystem::path& session_folder,
                            std::string_view revision, const std::vector<std::string>& names, EnvList& env);
// The user's own start file behind one of the loader's variables, never our own loader.
std::optional<std::string> inherited_loader_target(const char* saved_name, const char* name, std::string_view suffix);

std::string vault_loader_script();
std::string zsh_wrapper_script(std::string_view file);

}  // namespace bm::agent
