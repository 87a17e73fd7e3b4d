/*
 * Logs a mail as one activity for each address that leads to a contact. `log_mail_in_crm` opens
 * the update and calls `record_mail_activity` per address, which finds the contact or makes it,
 * with an account derived from the mail domain, and then picks the open deal the mail belongs to.
 * The addresses share one store in memory, so a contact or account made for one is found by the
 * next. The list of activities is trimmed last, after the additions.
 */
#include "crm/mail_activity.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <compare>

#include "crm/crm_update.h"
#include "crm/outreach.h"
#include "crm/record_rules.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::crm {

namespace {

constexpr std::array<std::string_view, 30> kPersonalDomains = {
    "gmail.com",   "googlemail.com", "yahoo.com",   "yahoo.co.jp", "yahoo.co.uk",    "ymail.com",
    "hotmail.com", "hotmail.co.uk",  "outlook.com", "live.com",    "msn.com",        "aol.com",
    "icloud.com",  "me.com",         "mac.com",     "proton.me",   "protonmail.com", "gmx.com",
    "gmx.de",      "gmx.net",        "web.de",      "mail.com",    "yandex.com",     "yandex.ru",
    "mail.ru",     "qq.com",         "163.com",     "naver.com",   "daum.net",       "hanmail.net"};

// The stages of `kDealStages` without "won" and "lost"; mail is never attached to a deal in one of
// those two.
constexpr std::array<std::string_view, 4> kOpenStages = {"lead", "qualified", "proposal", "negotiation"};

bool is_open_stage(std::string_view stage) { return std::ranges::find(kOpenStages, stage) != kOpenStages.end(); }

// Empty labels are kept, so "a..b" gives "a", "" and "b", and the result has at least one element.
// The views point into `text`, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  for (;;) {
    auto dot = text.find('.', from);
    out.push_back(text.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
    if (dot == std::string_view::npos) return out;
    from = dot + 1;
  }
}

// Works on the first code point rather than the first byte, so a label that starts with a
// non-ASCII letter is capitalized whole. An empty label or invalid UTF-8 at the start comes back
// unchanged.
std::string upper_first(std::string_view label) {
  utf8proc_int32_t code = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(label.data()),
                            static_cast<utf8proc_ssize_t>(label.size()), &code);
  if (n <= 0) return std::string(label);
  utf8proc_uint8_t bytes[4];
  auto written = utf8proc_encode_char(utf8proc_toupper(code), bytes);
  std::string out(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(written));
  out.append(label.substr(static_cast<std::size_t>(n)));
  return out;
}

// The one with the greatest `updated`; a tie goes to the later in store order.
const Deal* latest(const std::vector<const Deal*>& deals) {
  // Stays null when the list is empty, which callers read as "no deal".
  const Deal* best = nullptr;
  // `std::strong_order` ranks NaN values as well, so the choice is well defined for any `updated`.
  for (const Deal* deal : deals)
    if (!best || std::strong_order(deal->updated, best->updated) >= 0) best = deal;
  return best;
}

}  // namespace

bool is_personal_mail_domain(std::string_view domain) {
  // An exact comparison with lower-case entries, so the caller lower-cases and trims first.
  return std::ranges::find(kPersonalDomains, domain) != kPersonalDomains.end();
}

// Picks the label that names the company. "acme.com" has two labels and gives the first.
// "mail.acme.com" loses its host word, is then down to two and gives "acme" too. "mail.acme.co.uk"
// stops at "acme" with three left, so the second-level rule decides.
std::optional<std::string> company_from_mail_domain(std::string_view domain) {
  std::string lower = system::to_lower(system::trim(domain));
  if (lower.find('.') == std::string::npos || is_personal_mail_domain(lower)) return std::nullopt;
  std::vector<std::string_view> labels = split_dots(lower);
  std::string_view company;
  if (labels.size() == 2) {
    company = labels[0];
  } else {
    static constexpr std::array<std::string_view, 5> kHostWords = {"mx", "www", "mail", "smtp", "email"};
    std::size_t first = 0;
    bool settled = false;
    // Host words are dropped only while three labels or more remain, so "mail.com"-like names of
    // two labels never lose their first one.
    while (labels.size() - first >= 3 && std::ranges::find(kHostWords, labels[first]) != kHostWords.end()) {
      ++first;
      if (labels.size() - first == 2) {
        company = labels[first];
        settled = true;
        break;
      }
    }
    if (!settled) {
      static constexpr std::array<std::string_view, 8> kSecondLevel = {"co", "ac",  "or",  "ne",
                                                                       "go", "com", "org", "net"};
      std::size_t n = labels.size();
      // For "mail.acme.co.uk" n is 4 and labels[2] is "co", so labels[1], "acme", is taken; for
      // "sales.acme.com" labels[1] is "acme" itself. This branch has at least three labels, so n -
      // 3 stays in range.
      company = std::ranges::find(kSecondLevel, labels[n - 2]) != kSecondLevel.end() ? labels[n - 3] : labels[n - 2];
    }
  }
  // Stray dots can leave an empty label here, as in ".com", and that names no company.
  if (company.empty()) return std::nullopt;
  return upper_first(company);
}

std::vector<const Deal*> open_deals_of_contact(const std::vector<Deal>& deals, const Contact& contact) {
  // The pointers refer to elements of `deals` and hold only until that vector is changed.
  std::vector<const Deal*> out;
  for (const Deal& deal : deals)
    if (is_open_stage(deal.stage) && deal.contact == contact.id) out.push_back(&deal);
  return out;
}

// A contact without an account would match every open deal without one, so the caller checks that
// the account is not empty.
std::vector<const Deal*> open_deals_of_account(const std::vector<Deal>& deals, const Contact& contact) {
  std::vector<const Deal*> out;
  for (const Deal& deal : deals)
    if (is_open_stage(deal.stage) && deal.account == contact.account) out.push_back(&deal);
  return out;
}

// Works in three steps: find or make the contact, stop if this source is already logged on it,
// then add the activity with its deal. Nothing is saved here; the caller's update does that.
std::expected<std::optional<Activity>, std::string> record_mail_activity(
    CrmStore& store, std::string_view kind, const MailAddressPair& address, std::string_view subject, double at,
    std::string_view source, std::string_view author, bool make_contacts, std::size_t& made) {
  auto normalized = normalize_address(address.first);
  if (!normalized) return std::nullopt;
  const Contact* contact = nullptr;
  // The first match in store order wins when several contacts share an address. Stored addresses
  // are lower-cased for the comparison because `normalized` already is.
  for (const Contact& c : store.contacts)
    if (system::to_lower(c.email) == *normalized) {
      contact = &c;
      break;
    }
  if (!contact) {
    if (!make_contacts) return std::nullopt;
    if (store_is_full(store)) return std::unexpected(record_limit_text());
    std::string domain = normalized->substr(normalized->find('@') + 1);
    std::string account_id;
    // A personal or unusable domain gives no company, and the new contact then has an empty
    // account. Otherwise an account whose site equals the domain is preferred to one found by
    // company name.
    if (auto company = company_from_mail_domain(domain)) {
      for (const Account& account : store.accounts)
        if (system::to_lower(account.site) == domain) {
          account_id = account.id;
          break;
        }
      if (account_id.empty()) {
        auto found = find_or_make_account(store, *company, author);
        if (!found) return std::unexpected(found.error());
        account_id = *found;
        // Setting the site lets the next new address of this domain find the account by site, even
        // after the account has been renamed.
        for (Account& account : store.accounts)
          if (account.id == account_id) {
            account.site = domain;
            break;
          }
      }
    }
    std::string_view display = system::trim(address.second);
    std::string name = !display.empty() && display.find('@') == std::string_view::npos
                           ? std::string(display)
                           : normalized->substr(0, normalized->find('@'));
    Contact fresh;
    fresh.id = new_crm_id();
    fresh.name = std::string(system::utf8_first_chars(name, 200));
    fresh.email = *normalized;
    fresh.account = account_id;
    fresh.author = std::string(author);
    fresh.updated = crm_now();
    store.contacts.push_back(std::move(fresh));
    ++made;
    // Taken after the push, which may move the elements; no contact is added past this point, so
    // the pointer stays valid.
    contact = &store.contacts.back();
  }
  // The contact is part of the test because one mail may be logged on several contacts. An empty
  // source cannot identify a mail, so it skips the test.
  if (!source.empty())
    for (const Activity& activity : store.activities)
      if (activity.source == source && activity.contact == contact->id) return std::nullopt;

  std::string text(system::utf8_first_chars(system::trim(subject), 200));
  if (text.empty()) text = "(no subject)";
  // The contact's own open deals come first, whatever their age; the account's deals are tried
  // only when there are none.
  const Deal* deal = latest(open_deals_of_contact(store.deals, *contact));
  if (!deal && !contact->account.empty()) deal = latest(open_deals_of_account(store.deals, *contact));

  Activity activity;
  activity.id = new_crm_id();
  activity.contact = contact->id;
  activity.deal = deal ? deal->id : std::string();
  activity.kind = std::string(kind);
  activity.text = std::move(text);
  activity.at = at;
  // Only a "sent" activity names an author; on any other kind the field stays empty.
  activity.author = kind == "sent" ? std::string(author) : std::string();
  activity.source = std::string(source);
  store.activities.push_back(activity);
  return activity;
}

void keep_newest_activities(CrmStore& store) {
  // Up to the limit the list is left in its stored order; sorting happens only when something must
  // go.
  if (store.activities.size() <= kActivitiesKept) return;
  std::ranges::stable_sort(store.activities,
                           [](const Activity& a, const Activity& b) { return std::strong_order(a.at, b.at) < 0; });
  // After the sort the oldest are in front: with 2003 activities the first 3 are erased.
  store.activities.erase(
      store.activities.begin(),
      store.activities.begin() + static_cast<std::ptrdiff_t>(store.activities.size() - kActivitiesKept));
}

std::expected<std::vector<Activity>, std::string> log_mail_in_crm(const std::filesystem::path& folder,
                                                                  std::string_view kind,
                                                                  const std::vector<MailAddressPair>& addresses,
                                                                  std::string_view subject, std::string_view source,
                                                                  std::optional<std::int64_t> time_ms,
                                                                  std::string_view author, bool make_contacts) {
  // Milliseconds since 1970 become seconds since 2001: 978307205000 gives 5.0.
  double at = time_ms ? static_cast<double>(*time_ms) / 1000.0 - kUnixAt2001 : crm_now();
  std::vector<Activity> recorded;
  std::size_t made = 0;
  bool changed = false;
  // Accounts are compared because `record_mail_activity` can add one.
  auto updated = update_crm(folder, true, [&](CrmStore& store) -> std::expected<void, std::string> {
    absorb_outreach(folder, store);
    for (const MailAddressPair& address : addresses) {
      auto one = record_mail_activity(store, kind, address, subject, at, source, author, make_contacts, made);
      // The error makes `update_crm` return before it stores contacts or writes crm.json, so
      // activities of earlier addresses are not saved either.
      if (!one) return std::unexpected(one.error());
      if (*one) recorded.push_back(std::move(**one));
    }
    keep_newest_activities(store);
    // Set as the last step, so a failure with `changed` still false came from before or within the
    // change and its sentence goes to the caller as it is. Any later failure is one of saving: the
    // detail goes to the log and the caller gets a general sentence.
    changed = true;
    return {};
  });
  if (!updated) {
    if (!changed) return std::unexpected(updated.error());
    system::log_line("crm", "could not save crm.json: " + updated.error());
    return std::unexpected(std::string("Could not save the CRM."));
  }
  if (!recorded.empty() || made != 0)
    system::log_line("crm", fmt::format("mail {} logged on {} contact(s) by {}, {} contact(s) made", kind,
                                        recorded.size(), author.empty() ? "the user" : author, made));
  return recorded;
}

}  // namespace bm::crm
