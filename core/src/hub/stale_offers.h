// Offers of the CRM that nobody answered for over a week, for the briefing. The CRM sits
// above the hub, so it hands its reader in at start-up; until then there are no offers.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bm::hub {

// The few CRM members the offers are made from.
struct OfferSource {
  struct Account {
    std::string id;
    std::string name;
  };
  struct Deal {
    std::string id;
    std::string title;
    std::string account;
    std::string stage;
    std::optional<std::string> topic;
  };
  struct Activity {
    std::string deal;
    std::string source;
    double at = 0;  // seconds since 2001
  };
  std::vector<Account> accounts;
  std::vector<Deal> deals;
  std::vector<Activity> activities;
};

// Loads the CRM store of a folder that holds crm.json.
using OfferSourceReader = std::function<OfferSource(const std::filesystem::path& folder)>;
void set_offer_source_reader(OfferSourceReader reader);

struct StaleOffer {
  std::string deal;
  std::string label;  // the account's name, else the deal's title
  std::int64_t offered_at_ms = 0;
  bool job = true;
  bool operator==(const StaleOffer&) const = default;
};

// The lead deals whose first offer is more than 7 and at most 30 days old, oldest
// offer first (ties by deal id). Empty when the folder has no crm.json.
std::vector<StaleOffer> stale_offer_deals(const std::filesystem::path& folder, std::int64_t now_ms);

// "{} job offer(s) unanswered for over a week: {}" (or proposals), up to three names;
// none for an empty list.
std::optional<std::string> stale_offer_line(const std::vector<StaleOffer>& offers);

}  // namespace bm::hub
