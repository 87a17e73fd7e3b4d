// Checks and labels of card and bank account items. A number's digits are its ASCII
// digits in order, every other character dropped.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace bm::vault {

std::string digits_of(std::string_view text);
// Visa, Mastercard, Amex, JCB, UnionPay, or empty.
std::string card_brand(std::string_view number);
// Nothing when valid, else "number" or "luhn".
std::optional<std::string> card_number_problem(std::string_view number);
// MM/YY, or nothing.
std::optional<std::string> normalize_expiry(std::string_view text);
bool is_cvc(std::string_view text);
bool is_account_text(std::string_view text);
// Nothing when valid, else "account".
std::optional<std::string> account_problem(std::string_view text);
std::string last_four_label(std::string_view label, std::string_view digits);

}  // namespace bm::vault
