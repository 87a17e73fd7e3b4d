// What agents of a project may read and save of the vault through the vault_list,
// vault_get and vault_put requests, and the worker that serves them. Secrets reach an
// agent only when it asks with reveal, and for secret kinds only after the owner agreed.
#pragma once
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "broker/session_requests.h"

namespace bm::app::broker {

using VaultArgs = std::map<std::string, std::string>;
using VaultAnswer = std::expected<std::string, std::string>;

VaultAnswer vault_list_text(std::string_view label, std::string_view project);
VaultAnswer vault_get_text(std::string_view name, bool reveal, std::string_view label, std::string_view project);
VaultAnswer vault_put_item(const VaultArgs& args, std::string_view label, std::string_view project);
// The stored name of the item whose secret a vault_get with reveal would show.
std::optional<std::string> reveal_needs_consent(std::string_view tool, const VaultArgs& args, std::string_view project);

// The vault-ipc body: one request served and answered.
void vault_ipc_worker(const std::filesystem::path& ipc_dir, const Request& request, const std::string& requester,
                      const std::optional<std::string>& project);

}  // namespace bm::app::broker
