#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crm/crm_records.h"

namespace bm::crm {

// The CRM's contacts live in the `crm_contacts` table of the CRM folder's
// collections.sqlite; crm.json holds contacts only until they are moved there, or when
// a save found the table unwritable. Every load hands out one merged list.

std::filesystem::path collections_db_file(const std::filesystem::path& folder);

// An account id to its name; empty when there is no such account.
using AccountLookup = std::function<std::string(std::string_view id)>;

// Replaces every row with the list, in list order, in one transaction; a failure leaves
// the former rows. Errors read "collections.sqlite: {error}".
[[nodiscard]] std::expected<void, std::string> write_contacts_table(const std::filesystem::path& folder,
                                                      const std::vector<Contact>& contacts,
                                                      const AccountLookup& account_name);
// The rows in rowid order; empty when the database or the table is missing. A row of the
// wrong types fails the whole read.
[[nodiscard]] std::expected<std::vector<Contact>, std::string> read_contacts_table(const std::filesystem::path& folder);

// The table's contacts, then those of `file`: a file contact takes the place of the
// first one with its id, else it goes to the end.
std::vector<Contact> merge_contact_lists(std::vector<Contact> table, const std::vector<Contact>& file);

// Replaces the store's contacts with the merged list. When the table cannot be read its
// contacts are left out and the error is given back, so that a save knows not to write
// over rows it never saw.
std::optional<std::string> merge_db_contacts(const std::filesystem::path& folder, CrmStore& store);

// The save hook: unchanged contacts are only taken out of the store (the table has
// them); changed ones are written to the table and taken out, or left in the store for
// crm.json when the table cannot be written. `table_unread` is the error of a failed
// table read in the same update: the table is then not written at all.
void store_contacts_in_database(const std::filesystem::path& folder, CrmStore& store, bool changed,
                                const std::optional<std::string>& table_unread = std::nullopt);

// Moves crm.json's contacts into the table under .crm.lock and rewrites crm.json without
// them; the number of contacts moved.
[[nodiscard]] std::expected<std::size_t, std::string> move_contacts_to_database(const std::filesystem::path& folder);
// The move, unless one already failed in this process; whether it ran and succeeded.
bool move_contacts_once(const std::filesystem::path& folder);
void reset_move_failed_for_testing();

// The full load (contacts moved when due).
CrmStore load_crm(const std::filesystem::path& folder);
// Without activities; never moves contacts and writes nothing.
CrmStore load_crm_readonly(const std::filesystem::path& folder);
// The contacts alone (moved when due).
std::vector<Contact> load_crm_contacts(const std::filesystem::path& folder);

}  // namespace bm::crm
