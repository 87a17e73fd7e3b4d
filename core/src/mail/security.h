// Account security mail (password resets, sign-ins, codes, links, connected apps) that
// the user did not ask for, told in one sentence after a sync.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::mail {

enum class SecurityKind { Reset, Changed, Code, Link, SignIn, App };
std::string_view security_kind_name(SecurityKind kind);

struct SecurityMail {
  std::int64_t id = 0;
  std::string subject;
  std::string from_name;
  std::string from_addr;
  std::int64_t date_ms = 0;
};

struct SecurityEvent {
  std::string service;
  std::string subject;  // white space collapsed
  std::string app;      // App events whose text names one
  std::int64_t mail_id = 0;
  SecurityKind kind = SecurityKind::SignIn;
};

// One line of state/account-asks.tsv: a request the user made of a service.
struct AccountAsk {
  std::int64_t time = 0;
  std::string text;
  std::string site;
  std::string matched;
};

std::optional<SecurityKind> security_mail_kind(std::string_view subject);
std::optional<std::string> security_mail_notice(const std::vector<SecurityEvent>& events);
// The app that account data was shared with, as the notice's text names it.
std::optional<std::string> connected_app_name(std::string_view text);
std::string service_of_domain(std::string_view text);
std::optional<AccountAsk> parse_account_ask_line(std::string_view line);
std::vector<AccountAsk> read_account_asks(const std::filesystem::path& data_dir);

struct SignInScan {
  std::vector<SecurityEvent> tell;
  std::size_t asked = 0;
};
// Sorts the mails into those the user asked for (a request to the same service from ten
// minutes before the mail to a minute after) and those to tell.
SignInScan scan_browser_sign_ins(const std::vector<SecurityMail>& mails, const std::filesystem::path& data_dir);

std::filesystem::path account_security_cursor_path(const std::filesystem::path& data_dir);
// Never fails: problems are logged.
std::optional<std::string> check_account_security_mail(const std::filesystem::path& data_dir, std::int64_t now_ms);

}  // namespace bm::mail
