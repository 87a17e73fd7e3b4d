// The user's web mail page ("mail site"), kept under "site" in mail.json of the data
// folder; the window and the phone open it when the user reads mail in the browser.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bm::mail {

// The host of an http:// or https:// address in lower case, without user and port.
std::optional<std::string> web_address_host(std::string_view address);
// The address as it is kept ("https://" put in front when no scheme was typed), or none
// when the text cannot be a mail site.
std::optional<std::string> normalize_mail_site(std::string_view text);
// The kept site; the default one whenever mail.json is missing, unreadable or wrong.
std::string read_mail_site(const std::filesystem::path& data_dir);
// Stores the typed site (other keys of mail.json stay) and answers it as stored.
std::expected<std::string, std::string> save_mail_site(const std::filesystem::path& data_dir, std::string_view typed);

}  // namespace bm::mail
