/*
 * Turns a mail address into a short background text on its sender. The address picks one contact,
 * whose name, role, account name and note are gathered, and that contact then picks the deals. The
 * store is only read, and a section without content is left out.
 */
#include "crm/sender_context.h"

#include <fmt/format.h>
#include <optional>

#include "crm/contacts_db.h"
#include "system/text.h"

namespace bm::crm {

namespace {

constexpr std::size_t kMaxDeals = 5;
constexpr std::size_t kMaxNoteChars = 200;

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string out;
  for (const auto& part : parts) {
    // The separator goes in once there is text before it, so a leading empty part would get none.
    if (!out.empty()) out += between;
    out += part;
  }
  return out;
}

}  // namespace

std::vector<std::string> related_deal_lines(const CrmStore& store, const Contact& contact) {
  std::vector<std::string> lines;
  for (const auto& deal : store.deals) {
    if (lines.size() == kMaxDeals) break;
    const bool by_contact = deal.contact == contact.id;
    // Two empty accounts must not match, or a contact without an account would draw in each deal
    // that has none.
    const bool by_account = !contact.account.empty() && deal.account == contact.account;
    if (!by_contact && !by_account) continue;
    std::string line = fmt::format("{} (stage: {}", deal.title, deal.stage);
    // Decimals are rounded away: 1200.4 reads "amount: 1200". A zero or negative amount is not
    // shown.
    if (deal.amount > 0) line += fmt::format(", amount: {:.0f}", deal.amount);
    lines.push_back(line + ")");
  }
  return lines;
}

std::optional<std::string> sender_crm_context(const std::filesystem::path& folder, std::string_view address) {
  const std::string wanted = system::to_lower(system::trim(address));
  if (wanted.empty()) return std::nullopt;
  const CrmStore store = load_crm(folder);
  const Contact* found = nullptr;
  // When two contacts share the address, the first in store order wins.
  for (const auto& contact : store.contacts)
    if (system::to_lower(system::trim(contact.email)) == wanted) {
      found = &contact;
      break;
    }
  if (!found) return std::nullopt;

  std::vector<std::string> who;
  auto add_who = [&](std::string_view text) {
    if (!system::trim(text).empty()) who.emplace_back(text);
  };
  add_who(found->name);
  add_who(found->role);
  for (const auto& account : store.accounts)
    if (!found->account.empty() && account.id == found->account) {
      add_who(account.name);
      break;
    }

  std::vector<std::string> lines;
  if (!who.empty()) lines.push_back("Contact: " + joined(who, " \u00b7 "));
  if (!system::trim(found->note).empty())
    lines.push_back("Contact note: " + std::string(system::utf8_first_chars(found->note, kMaxNoteChars)));
  if (auto deals = related_deal_lines(store, *found); !deals.empty())
    lines.push_back("Related deals: " + joined(deals, "; "));
  if (lines.empty()) return std::nullopt;
  return joined(lines, "\n");
}

}  // namespace bm::crm
