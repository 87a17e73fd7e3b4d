// The rules every record maker of the CRM applies: name and note lengths, the record
// limit, folded names and the form of a mail address. All work on a store the caller
// read under .crm.lock and writes afterwards.
#pragma once
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "crm/crm_records.h"

namespace bm::crm {

// Accounts, contacts and deals together; activities are not counted.
inline constexpr std::size_t kRecordLimit = 5000;
std::string record_limit_text();
bool store_is_full(const CrmStore& store);

// Nothing, or the sentence that refuses the name or note; `kind` is "deal", "account"
// or "contact".
[[nodiscard]] std::expected<void, std::string> check_name_and_note(std::string_view kind, std::string_view name,
                                                                   std::string_view note);
// The words of the text joined by one blank, lower-cased: names compare in this form.
std::string name_key(std::string_view text);
// The trimmed, lower-cased address when it is one: a local part, one at sign and a
// domain holding a dot, no white space.
std::optional<std::string> normalize_address(std::string_view text);
// The id of the account the text names (its id, or its folded name), or of a new
// account of that name; empty for an empty text. The record limit is the caller's.
[[nodiscard]] std::expected<std::string, std::string> find_or_make_account(CrmStore& store, std::string_view text,
                                                                           std::string_view author);
// A fresh record id: upper-case hexadecimal, 8-4-4-4-12.
std::string new_crm_id();

}  // namespace bm::crm
