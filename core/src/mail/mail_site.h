// The user's web mail page ("mail site"), kept under "site" in mail.json of the data
// folder; the window and the phone open it when the user reads mail in the browser.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "system/json_extra_keys.h"

namespace bm::mail {

// mail.json: the site, then every other key of the file in its order.
struct Kept {
  std::string site;
  system::ExtraKeys extra;
};
// The text of mail.json: an object whose `site` is a string, given once; the error is the
// reader's.
[[nodiscard]] std::expected<Kept, std::string> parse_mail_site_file(std::string_view text);
// The file's text, indented by two spaces per level: `site` first, the other keys after it.
std::string mail_site_file_text(const Kept& kept);

// The host of an http:// or https:// address in lower case, without user and port.
std::optional<std::string> web_address_host(std::string_view address);
// The address as it is kept ("https://" put in front when no scheme was typed), or none
// when the text cannot be a mail site.
std::optional<std::string> normalize_mail_site(std::string_view text);
// The kept site; the default one whenever mail.json is missing, unreadable or wrong.
std::string read_mail_site(const std::filesystem::path& data_dir);
// Stores the typed site (other keys of mail.json stay) and answers it as stored; a
// mail.json that is there but does not read is left as it is and the save refused.
std::expected<std::string, std::string> save_mail_site(const std::filesystem::path& data_dir, std::string_view typed);

}  // namespace bm::mail
