/*
 * Checks and formats what a user types for cards and bank accounts. Brand and number checks first
 * reduce the text to its digits, and since that drops everything else, the validity checks also
 * test the raw text for characters that don't belong. Expiry dates are split, checked and
 * rewritten as MM/YY. The functions keep no state and report a problem as a short code or an empty
 * result.
 */
#include "vault/card_rules.h"

#include <optional>
#include <vector>

namespace bm::vault {

namespace {

// True for empty text, so callers test the length or emptiness themselves.
bool all_digits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Nothing guards against overflow; callers here pass four digits at most. Empty text gives 0.
int number_of(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

std::string digits_of(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

std::string card_brand(std::string_view number) {
  std::string digits = digits_of(number);
  if (digits.empty()) return {};
  if (digits[0] == '4') return "Visa";
  // substr stops at the end of a short number, so a brand can show after two digits: "51" is
  // already Mastercard, while the 2221 to 2720 range needs four.
  int p2 = number_of(std::string_view(digits).substr(0, 2));
  int p4 = number_of(std::string_view(digits).substr(0, 4));
  if ((p2 >= 51 && p2 <= 55) || (p4 >= 2221 && p4 <= 2720)) return "Mastercard";
  if (p2 == 34 || p2 == 37) return "Amex";
  if (p2 == 35) return "JCB";
  if (p2 == 62) return "UnionPay";
  return {};
}

std::optional<std::string> card_number_problem(std::string_view number) {
  std::string digits = digits_of(number);
  if (digits.size() < 12 || digits.size() > 19 || !is_account_text(number)) return "number";
  int sum = 0;
  // Luhn sum from the right, doubling every second digit and leaving the last one as it is. A
  // doubled 7 is 14, and taking off 9 gives 5, the same as 1 + 4. For 4111111111111111 the doubled
  // digits give 8 + 14 and the others 8, so 30 passes.
  bool doubled = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int d = *it - '0';
    if (doubled) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
    doubled = !doubled;
  }
  if (sum % 10 != 0) return "luhn";
  return std::nullopt;
}

std::optional<std::string> normalize_expiry(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // i runs one past the last character so that the final piece is closed too. Repeated separators
  // add no empty pieces.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '-' || text[i] == '/' || text[i] == '.' || text[i] == ' ') {
      if (i > start) pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  std::string_view month;
  std::string_view year;
  if (pieces.size() == 1) {
    std::string_view one = pieces[0];
    for (char c : one)
      if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    if (one.size() < 3 || one.size() > 6) return std::nullopt;
    // Without a separator an odd length means a one-digit month: "127" is 1 and 27, "1227" is 12
    // and 27, "12027" is 1 and 2027.
    std::size_t month_length = one.size() % 2 == 1 ? 1 : 2;
    month = one.substr(0, month_length);
    year = one.substr(month_length);
  } else if (pieces.size() == 2) {
    month = pieces[0];
    year = pieces[1];
  } else {
    return std::nullopt;
  }
  if (month.starts_with('+')) month.remove_prefix(1);
  if (month.empty() || !all_digits(month)) return std::nullopt;
  // Leading zeros go before the length test, so number_of gets two digits at most. "00" leaves
  // nothing, counts as 0 and fails the range check.
  std::string_view significant = month.substr(std::min(month.find_first_not_of('0'), month.size()));
  if (significant.size() > 2) return std::nullopt;
  int m = number_of(significant);
  if (m < 1 || m > 12) return std::nullopt;
  if ((year.size() != 2 && year.size() != 4) || !all_digits(year)) return std::nullopt;
  std::string out = (m < 10 ? "0" : "") + std::to_string(m) + "/";
  out += year.substr(year.size() - 2);
  return out;
}

bool is_cvc(std::string_view text) { return (text.size() == 3 || text.size() == 4) && all_digits(text); }

bool is_account_text(std::string_view text) {
  // Empty text passes; both callers in this code also require a minimum number of digits.
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == ' ' || c == '-')) return false;
  return true;
}

std::optional<std::string> account_problem(std::string_view text) {
  if (digits_of(text).size() < 6 || !is_account_text(text)) return "account";
  return std::nullopt;
}

std::string last_four_label(std::string_view label, std::string_view digits) {
  // The digits are taken as given, without filtering: "Visa" and "4111111111111111" give "Visa
  // 1111", and four characters or fewer are shown whole.
  std::string_view last = digits.size() > 4 ? digits.substr(digits.size() - 4) : digits;
  if (!label.empty() && !last.empty()) return std::string(label) + " " + std::string(last);
  if (!label.empty()) return std::string(label);
  return std::string(last);
}

}  // namespace bm::vault
