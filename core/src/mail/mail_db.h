#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "system/sqlite.h"

namespace bm::mail {

// The mail cache `mail.sqlite` in the folder, created when missing and brought to the
// current schema; the caller owns the connection.
std::expected<system::SqliteDb, std::string> ensure_mail_schema(const std::filesystem::path& folder);
// Adds messages.auth_verified to a cache made before it existed; nothing otherwise.
void add_auth_verified_column(system::SqliteDb& db);

}  // namespace bm::mail
