/*
 * Reads a whole reference as one decimal number and returns nullopt when anything is left over, so
 * "mail 45 please" is refused.
 */
#include "mail/message_ref.h"

#include <charconv>
#include <optional>
#include <string>

#include "system/text.h"

namespace bm::mail {

std::optional<std::int64_t> parse_mail_message_ref(std::string_view text) {
  std::string lowered(system::trim(text));
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string_view rest = lowered;
  if (rest.empty()) return std::nullopt;
  if (rest.starts_with("mail")) {
    rest.remove_prefix(4);
    if (rest.empty()) return std::nullopt;
  }
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '#' || rest.front() == ':')) rest.remove_prefix(1);
  // from_chars takes a minus sign but no plus, so the plus is dropped here; the digit test keeps
  // "+-5" from being read as -5.
  if (rest.starts_with('+')) {
    rest.remove_prefix(1);
    if (rest.empty() || rest.front() < '0' || rest.front() > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return value;
}

}  // namespace bm::mail
