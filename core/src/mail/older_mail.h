// On-demand fills of the mail cache beyond the folder sync: the next older messages of
// a folder, and a search of the servers for a text, each storing what is not cached.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"
#include "system/sqlite.h"

namespace bm::mail {

struct OlderMailOutcome {
  std::vector<std::string> errors;  // "{email}: {error}", one per failed account
  std::size_t kept = 0;
  bool nothing_older_left = true;
};
// The window's keys: added, reachedStart, errors.
void to_json(Json& j, const OlderMailOutcome& outcome);

// "inbox", "sent", "drafts", "trash" or "archive" alone; anything else inbox, sent, archive.
std::vector<std::string> search_roles(std::string_view role);
std::expected<std::set<std::uint32_t>, std::string> cached_uids(system::SqliteDb& db, std::string_view account_id,
                                                                std::string_view folder);

std::expected<OlderMailOutcome, std::string> fetch_older_mail(const std::filesystem::path& data_dir,
                                                              const std::optional<std::string>& account_id,
                                                              std::string_view role, unsigned per_folder);
std::expected<OlderMailOutcome, std::string> search_mail_on_server(const std::filesystem::path& data_dir,
                                                                   const std::optional<std::string>& account_id,
                                                                   std::string_view role, std::string_view query,
                                                                   unsigned limit);

}  // namespace bm::mail
