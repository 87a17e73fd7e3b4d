// Job offers and business proposals in new inbox mail, kept as CRM leads.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::mail {

struct OfferMailRow {
  std::int64_t id = 0;
  std::string message_id;
  std::string subject;
  std::string from_name;
  std::string from_addr;
  std::string body;  // the cached text body, or the snippet when it is empty
  std::int64_t date_ms = 0;
  std::string account_id;
};

struct OfferCandidate {
  std::string title;
  std::string company;
  std::string contact;
  std::string display;
  std::string kind;  // job, partnership, investment, project, speaking, purchase
  std::string sender;
};

// The two career platforms whose mail is automated.
inline constexpr std::string_view kCareerPlatformDomain = "rememberapp.co.kr";
inline constexpr std::string_view kCareerPlatformLabel = "rememberapp";
inline constexpr std::string_view kLinkedInDomain = "linkedin.com";

std::optional<OfferCandidate> classify_offer_mail(const OfferMailRow& row);
bool is_person_address(std::string_view address);
std::string clean_company_name(std::string_view text);
std::optional<std::string> labelled_value(std::string_view line, std::string_view label);
std::optional<std::string> quoted_text(std::string_view line);

std::filesystem::path offers_cursor_path(const std::filesystem::path& data_dir);
// The leads made; never fails (problems are logged).
int scan_offer_mail(const std::filesystem::path& data_dir, std::int64_t now_ms);

}  // namespace bm::mail
