/*
 * Keeps the user's web mail address in mail.json and checks it on the way in and on the way out. A
 * save normalises the typed text, reads the file so that its other keys are carried along, and
 * writes the whole object again. Reading parses the same file and falls back to a default page
 * when the file or its address does not pass. Both paths share one parser and one normaliser, so
 * an address that a save would refuse is not handed out when it stands in the file.
 */
#include "mail/mail_site.h"

#include <fmt/format.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "mail/provider_presets.h"
#include "system/atomic_file.h"
#include "system/expected.h"
#include "system/json.h"
#include "system/json_reader.h"
#include "system/language.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::mail {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kGoogleSearchHost = "www.google.com";

std::string default_site() {
  auto gmail = mail_preset_by_id("gmail");
  return gmail ? std::string(gmail->web_mail) : std::string("https://mail.google.com/");
}

enum class SiteFile { missing, refused, read };

// mail.json as its record; a file that is there but does not read is told apart from a
// missing one, so a save never replaces it with a default.
std::pair<SiteFile, Kept> read_site_file(const fs::path& data_dir) {
  auto text = system::posix::read_file(data_dir / "mail.json");
  // Only ENOENT means missing. A permission error, say, is refused, since the file may hold keys
  // that a save would lose.
  if (!text) return {text.error().os_error == ENOENT ? SiteFile::missing : SiteFile::refused, {}};
  auto kept = parse_mail_site_file(*text);
  if (!kept) return {SiteFile::refused, {}};
  return {SiteFile::read, std::move(*kept)};
}

}  // namespace

std::optional<std::string> web_address_host(std::string_view address) {
  std::string_view rest;
  if (address.starts_with("https://"))
    rest = address.substr(8);
  else if (address.starts_with("http://"))
    rest = address.substr(7);
  else
    return std::nullopt;
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  authority = authority.substr(0, authority.find(':'));
  std::string host = system::to_lower_ascii(authority);
  if (host.empty()) return std::nullopt;
  return host;
}

std::optional<std::string> normalize_mail_site(std::string_view text) {
  std::string_view trimmed = system::trim(text);
  if (trimmed.empty() || system::has_unicode_space(trimmed)) return std::nullopt;
  std::string lower = system::to_lower_ascii(trimmed);
  std::string address = lower.starts_with("http://") || lower.starts_with("https://")
                            ? std::string(trimmed)
                            : fmt::format("https://{}", trimmed);
  auto host = web_address_host(address);
  // A dot inside the name is required, so localhost or a single typed word is refused.
  // web_address_host gives no empty host, which keeps front() and back() valid.
  if (!host || host->find('.') == std::string::npos || host->front() == '.' || host->back() == '.')
    return std::nullopt;
  // A page of search results is a well-formed address but no mailbox. The scheme was checked
  // above, so the double slash is found.
  if (*host == kGoogleSearchHost) {
    std::string_view after = address;
    after.remove_prefix(after.find("//") + 2);
    auto slash = after.find('/');
    if (slash != std::string_view::npos && after.substr(slash + 1).starts_with("search")) return std::nullopt;
  }
  return address;
}

std::expected<Kept, std::string> parse_mail_site_file(std::string_view text) {
  system::JsonReader r(text);
  Kept kept;
  bool seen = false;
  BM_TRY(r.begin_object());
  while (true) {
    std::optional<std::string_view> key;
    key = BM_TRY(r.next_key());
    if (!key) break;
    if (*key != "site") {
      // Other keys are kept with their values so that mail_site_file_text can write them back.
      BM_TRY(system::read_extra_value(r, *key, kept.extra));
      continue;
    }
    if (seen) return std::unexpected(r.error(system::duplicate_field("site")));
    seen = true;
    kept.site = BM_TRY(r.read_string());
  }
  if (!seen) return std::unexpected(r.error(system::missing_field("site")));
  // Text after the closing brace makes the file invalid too.
  BM_TRY(r.expect_end());
  return kept;
}

std::string mail_site_file_text(const Kept& kept) {
  Json out = Json::object();
  out["site"] = kept.site;
  for (const auto& [key, value] : kept.extra) out[key] = value;
  return out.dump(2);
}

std::string read_mail_site(const fs::path& data_dir) {
  auto [state, kept] = read_site_file(data_dir);
  if (state != SiteFile::read) return default_site();
  // The kept site passes the same test as typed text, as the file can be changed by other hands;
  // when it fails, the default is returned and the file is not touched.
  auto normal = normalize_mail_site(kept.site);
  return normal ? *normal : default_site();
}

std::expected<std::string, std::string> save_mail_site(const fs::path& data_dir, std::string_view typed) {
  auto address = normalize_mail_site(typed);
  if (!address) {
    system::log_line("mail", fmt::format("mail site not changed: '{}' is no address", system::trim(typed)));
    return std::unexpected(std::string(system::ui_is_korean() ? "메일 사이트 주소가 아닙니다."
                                                              : "That is not a mail site address."));
  }
  std::error_code error;
  fs::create_directories(data_dir, error);
  if (error) return std::unexpected(error.message());
  // The file's other keys survive the new site; a file that does not read is left as it is.
  auto [state, kept] = read_site_file(data_dir);
  if (state == SiteFile::refused) {
    system::log_line("mail", fmt::format("mail site not changed: {} does not read", (data_dir / "mail.json").string()));
    return std::unexpected(std::string(system::ui_is_korean() ? "mail.json 파일을 읽지 못해 그대로 두었습니다."
                                                              : "mail.json could not be read; it was left as it is."));
  }
  // With a missing file, kept is empty here, so a new mail.json holds the site alone.
  kept.site = *address;
  system::AtomicWrite how;
  how.temp = data_dir / "mail.json.tmp";
  if (auto written = system::write_file_atomic(data_dir / "mail.json", mail_site_file_text(kept), how); !written)
    return std::unexpected(written.error().text());
  // Only the host is logged, which leaves out the path and any user part.
  system::log_line("mail", fmt::format("mail site set to {}", web_address_host(*address).value_or("")));
  return *address;
}

}  // namespace bm::mail
