/*
 * Builds the phone's view of the CRM as one JSON reply from the cached store and the contacts.
 * Deals, contacts and accounts each pass through newest_first, which sorts and caps them, while
 * the pipeline stages and the counts per account are worked out from the full records. Accounts
 * are joined to deals and contacts by id.
 */
#include "phone/phone_crm.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <vector>

#include "crm/contacts_db.h"
#include "crm/crm_cache.h"
#include "crm/deal_stages.h"
#include "system/log.h"
#include "system/text.h"
#include "system/time.h"

namespace bm::app::phone_tools {

namespace fs = std::filesystem;

namespace {

// The cap holds for each list separately.
constexpr std::size_t kListed = 200;

// JSON has no form for NaN or infinity, so those are sent as null.
Json number_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// An id that matches no account gives an empty name instead of dropping the deal or contact.
std::string account_name(const std::vector<crm::Account>& accounts, const std::string& id) {
  for (const crm::Account& account : accounts)
    if (account.id == id) return account.name;
  return std::string();
}

// Newest `updated` first; equal times keep the stored order.
template <typename Record>
std::vector<const Record*> newest_first(const std::vector<Record>& records) {
  // Holds pointers into `records`, which must stay alive and unchanged while the result is used.
  std::vector<const Record*> out;
  for (const Record& record : records) out.push_back(&record);
  // strong_order ranks even NaN, which a plain comparison of floating-point values would not, and
  // the sort needs a consistent order.
  std::ranges::stable_sort(
      out, [](const Record* a, const Record* b) { return std::strong_order(a->updated, b->updated) > 0; });
  // Cut after sorting, so of 250 records the 50 oldest are left out.
  if (out.size() > kListed) out.resize(kListed);
  return out;
}

// The local calendar day of a CRM time.
std::string local_day(double crm_seconds) {
  // CRM times count from 2001, so the constant shifts them to Unix time. Floor rounds down before
  // 1970 too: -0.5 becomes -1, where a plain cast would give 0.
  auto unix = static_cast<std::int64_t>(std::floor(crm_seconds + crm::kUnixAt2001));
  // The offset is asked for that very moment, so summer time is respected; the first ten
  // characters are the date, as in "2024-03-09".
  return system::format_local_time(unix, system::local_utc_offset(unix)).substr(0, 10);
}

bool is_open(const std::string& stage) {
  return stage == "lead" || stage == "qualified" || stage == "proposal" || stage == "negotiation";
}

}  // namespace

phone::PhoneReply phone_crm_view(const fs::path& data, const std::string& computer_name) {
  crm::CrmStore store = crm::load_crm_cached(data);
  std::vector<crm::Contact> contacts = crm::load_crm_contacts(data);

  Json stages = Json::array();
  // Taken over all deals, so the stage totals can exceed what the capped list below adds up to.
  for (const crm::PipelineStage& stage : crm::deal_pipeline(store.deals))
    stages.push_back(Json{{"stage", stage.stage},
                          {"count", stage.count},
                          {"amount", number_or_null(stage.amount)},
                          {"weighted", number_or_null(stage.weighted)}});

  Json deals = Json::array();
  for (const crm::Deal* deal : newest_first(store.deals)) {
    Json item = Json::object();
    item["id"] = deal->id;
    item["title"] = deal->title;
    item["account"] = account_name(store.accounts, deal->account);
    item["amount"] = number_or_null(deal->amount);
    // A stage that does not parse is shown as "lead".
    item["stage"] = crm::parse_deal_stage(deal->stage).value_or("lead");
    // Cut by characters and not bytes, so a multi-byte character is not split.
    item["note"] = std::string(system::utf8_first_chars(deal->note, 300));
    // Without a closing time the key is absent, not null.
    if (deal->close) item["close"] = local_day(*deal->close);
    deals.push_back(std::move(item));
  }

  Json contact_list = Json::array();
  for (const crm::Contact* contact : newest_first(contacts))
    contact_list.push_back(Json{{"id", contact->id},
                                {"name", contact->name},
                                {"role", contact->role},
                                {"account", account_name(store.accounts, contact->account)},
                                {"email", contact->email},
                                {"phone", contact->phone}});

  Json accounts = Json::array();
  for (const crm::Account* account : newest_first(store.accounts)) {
    // Counted over all contacts, so the number may be higher than the contacts this reply lists
    // for the account.
    auto people = std::ranges::count_if(contacts, [&](const crm::Contact& c) { return c.account == account->id; });
    auto open = std::ranges::count_if(store.deals,
                                      [&](const crm::Deal& d) { return d.account == account->id && is_open(d.stage); });
    accounts.push_back(Json{
        {"id", account->id}, {"name", account->name}, {"site", account->site}, {"contacts", people}, {"deals", open}});
  }

  // These are the stored totals, not the capped numbers sent.
  system::log_line("mobile", fmt::format("sent the CRM to a phone: {} deal(s), {} contact(s), {} compan(ies)",
                                         store.deals.size(), contacts.size(), store.accounts.size()));
  Json out = Json::object();
  out["mac"] = computer_name;
  out["stages"] = std::move(stages);
  out["deals"] = std::move(deals);
  out["contacts"] = std::move(contact_list);
  out["accounts"] = std::move(accounts);
  return phone::json_reply(200, out);
}

}  // namespace bm::app::phone_tools
