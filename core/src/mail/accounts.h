// The connected mail accounts, kept whole in the sealed file mail-accounts.sealed of the
// data folder. Every caller loads the list, looks its account up by id and saves the list.
#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mail_account.h"

namespace bm::mail {

std::filesystem::path mail_accounts_path(const std::filesystem::path& folder);
// The plaintext of the file: a pretty-printed JSON array.
std::string mail_accounts_json(const std::vector<AccountFile>& accounts);
// Strict: unknown keys ride along, anything else out of shape is an error naming its place.
std::expected<std::vector<AccountFile>, std::string> parse_mail_accounts(std::string_view text);

std::expected<std::vector<AccountFile>, std::string> load_mail_accounts(const std::filesystem::path& folder);
std::expected<void, std::string> save_mail_accounts(const std::filesystem::path& folder,
                                                    const std::vector<AccountFile>& accounts);
// Loads, changes and saves the list while no other change of this process runs, so
// that two changes made at once both stay.
std::expected<void, std::string> update_mail_accounts(const std::filesystem::path& folder,
                                                      const std::function<void(std::vector<AccountFile>&)>& change);
// Each account's address, trimmed and lower-cased, in list order.
std::vector<std::string> account_emails(const std::vector<AccountFile>& accounts);
// True when an account went (its rows leave the mail cache too), false when none had the id.
std::expected<bool, std::string> remove_mail_account(const std::filesystem::path& folder, std::string_view id);

}  // namespace bm::mail
