/*
 * Runs each change to the CRM as one locked sequence: read, merge, change, store the contacts,
 * write the file. It compares the store before and after `change` to tell the contacts table
 * whether anything it holds may have changed.
 */
#include "crm/crm_update.h"

#include <optional>
#include <utility>
#include <vector>

#include "calendar/file_lock.h"
#include "crm/contacts_db.h"
#include "crm/crm_file.h"

namespace bm::crm {

[[nodiscard]] std::expected<void, std::string> update_crm(const std::filesystem::path& folder, bool compares_accounts,
                                            const CrmChange& change) {
  auto lock = calendar::lock_file(crm_lock_file(folder));
  if (!lock) return std::unexpected(lock.error());
  CrmFileRead read = read_crm_file(crm_file(folder), true);
  // Writing back what was read would drop what could not be read.
  if (read.unparsable || read.skipped != 0) return std::unexpected(kCrmUnreadable);
  CrmStore& store = read.store;
  // Counted before the merge, so this is the number of contacts crm.json itself still carried; any
  // at all make `contacts_changed` true below.
  std::size_t held = store.contacts.size();
  std::optional<std::string> table_unread = merge_db_contacts(folder, store);
  // Taken after the merge, so that only what `change` does shows up as a difference.
  std::vector<Contact> contacts_before = store.contacts;
  std::vector<std::pair<std::string, std::string>> accounts_before;
  if (compares_accounts)
    for (const Account& a : store.accounts) accounts_before.emplace_back(a.id, a.name);

  if (auto changed = change(store); !changed) return changed;

  bool contacts_changed = held != 0 || store.contacts != contacts_before;
  if (compares_accounts && !contacts_changed) {
    // Accounts are compared by position, so a reordered list counts as changed too.
    bool same = accounts_before.size() == store.accounts.size();
    for (std::size_t i = 0; same && i < accounts_before.size(); ++i)
      same = accounts_before[i].first == store.accounts[i].id && accounts_before[i].second == store.accounts[i].name;
    contacts_changed = !same;
  }
  store_contacts_in_database(folder, store, contacts_changed, table_unread);
  return serialize_crm_store(store, crm_file(folder));
}

}  // namespace bm::crm
