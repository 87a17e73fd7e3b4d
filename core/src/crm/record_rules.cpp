/*
 * Holds the limits and matching rules that the CRM's records share: how many there may be, how
 * long names and notes are, when two names or addresses count as the same, and what an id looks
 * like. `find_or_make_account` combines them to reuse an account before it makes one.
 */
#include "crm/record_rules.h"

#include <fmt/format.h>

#include "calendar/record_id.h"
#include "system/text.h"

namespace bm::crm {

std::string record_limit_text() {
  return fmt::format("The CRM holds at most {} records. Remove old ones first.", kRecordLimit);
}

bool store_is_full(const CrmStore& store) {
  // Activities are not counted; `keep_newest_activities` bounds them separately.
  return store.accounts.size() + store.contacts.size() + store.deals.size() >= kRecordLimit;
}

std::expected<void, std::string> check_name_and_note(std::string_view kind, std::string_view name,
                                                     std::string_view note) {
  // A name of spaces alone counts as empty, but the length below is that of the untrimmed text, in
  // characters and not bytes.
  if (system::trim(name).empty()) return std::unexpected(fmt::format("The {} needs a name.", kind));
  if (system::utf8_char_count(name) > 200) return std::unexpected(std::string("A name is at most 200 characters."));
  if (system::utf8_char_count(note) > 4000) return std::unexpected(std::string("A note is at most 4000 characters."));
  return {};
}

// Makes names comparable: "Acme  Corp" and "acme corp" give the same key.
std::string name_key(std::string_view text) { return system::to_lower(system::collapse_white_space(text)); }

std::optional<std::string> normalize_address(std::string_view text) {
  std::string address = system::to_lower(system::trim(text));
  if (address.empty() || system::has_unicode_space(address)) return std::nullopt;
  auto at = address.find('@');
  if (at == std::string::npos || at == 0 || address.find('@', at + 1) != std::string::npos) return std::nullopt;
  if (address.find('.', at + 1) == std::string::npos) return std::nullopt;
  return address;
}

// `text` may be an account's id or its name, and the first match in store order is used. Blank
// text gives an empty id and makes no account, so an empty result is not an error.
std::expected<std::string, std::string> find_or_make_account(CrmStore& store, std::string_view text,
                                                             std::string_view author) {
  std::string_view name = system::trim(text);
  if (name.empty()) return std::string();
  std::string key = name_key(name);
  for (const Account& account : store.accounts)
    if (account.id == name || name_key(account.name) == key) return account.id;
  if (auto checked = check_name_and_note("account", name, ""); !checked) return std::unexpected(checked.error());
  Account made;
  made.id = new_crm_id();
  made.name = std::string(name);
  made.author = std::string(author);
  made.updated = crm_now();
  store.accounts.push_back(std::move(made));
  return store.accounts.back().id;
}

std::string new_crm_id() {
  std::string id = calendar::new_record_id();
  // Only the letters a to f are raised, so hexadecimal digits come out in upper case and other
  // characters stay as they are.
  for (char& c : id)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return id;
}

}  // namespace bm::crm
