/*
 * Small text rules shared by the store: ticket keys, suggestion labels, acceptance criteria,
 * number formatting and word fragments for comparing texts. The functions keep no state and report
 * unusable input through an empty result instead of an error. ticket_number builds on
 * parse_ticket_key, and is_suggested_issue on the label table.
 */
#include "store/store_text.h"

#include <fmt/format.h>
#include <optional>
#include <utf8proc.h>

#include <charconv>
#include <cmath>

#include "store/store_json.h"
#include "system/text.h"
#include "system/text_scan.h"

namespace bm::mcp {
namespace {

// Labels are compared byte for byte, so "suggested" in lower case does not match.
constexpr std::string_view kSuggestedLabels[] = {
    "Suggested", "추천", "Proponowane", "Vorgeschlagen", "Được gợi ý", "Προτεινόμενο", "Запропоновано", "सुझाया गया",
};

bool upper_latin(char c) { return c >= 'A' && c <= 'Z'; }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view piece) {
  if (piece.empty()) return false;
  for (char c : piece)
    if (!ascii_digit(c)) return false;
  return true;
}

}  // namespace

// Accepts a capital-letter prefix that may also hold digits, followed by one or two numbers.
// "AB2-12" stays as it is and "AB2-12-3" becomes "AB2-12", while "ab-1", "2A-1" and "AB-" give
// nothing.
std::optional<std::string> parse_ticket_key(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // Empty pieces are kept on purpose: "AB--1" splits into three with an empty middle, which
  // all_digits then rejects.
  while (true) {
    std::size_t dash = text.find('-', start);
    pieces.push_back(text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (pieces.size() != 2 && pieces.size() != 3) return std::nullopt;
  std::string_view prefix = pieces[0];
  if (prefix.empty() || !upper_latin(prefix[0])) return std::nullopt;
  for (char c : prefix)
    if (!upper_latin(c) && !ascii_digit(c)) return std::nullopt;
  for (std::size_t i = 1; i < pieces.size(); ++i)
    if (!all_digits(pieces[i])) return std::nullopt;
  return fmt::format("{}-{}", prefix, pieces[1]);
}

bool is_suggested_label(std::string_view label) {
  for (auto s : kSuggestedLabels)
    if (label == s) return true;
  return false;
}

// The issue must be to-do and must not have a mission, workflow or github entry. After that,
// either a follows entry or one known label is enough.
bool is_suggested_issue(const Json& issue) {
  const std::string* status = json_string_field(issue, "status");
  if (!status || *status != "todo") return false;
  if (json_has(issue, "mission") || json_has(issue, "workflow") || json_has(issue, "github")) return false;
  if (json_has(issue, "follows")) return true;
  for (const auto& label : json_string_list_field(issue, "labels").value_or(std::vector<std::string>{}))
    if (is_suggested_label(label)) return true;
  return false;
}

// A criterion without a check still gets an empty entry, so position i here belongs to criterion
// i.
std::vector<std::optional<std::string>> criteria_checks(const std::vector<CriterionInput>& criteria) {
  std::vector<std::optional<std::string>> checks;
  for (const auto& criterion : criteria) checks.push_back(criterion.check);
  return checks;
}

// Each item may be a plain string or an object with a text; other items are skipped, so the result
// can be shorter than the input. A missing or non-array value gives an empty list.
std::vector<CriterionInput> parse_criteria_arg(const Json* value) {
  std::vector<CriterionInput> out;
  if (!value || !value->is_array()) return out;
  for (const auto& item : *value) {
    if (item.is_string()) {
      out.push_back({item.get<std::string>(), std::nullopt, std::nullopt});
      continue;
    }
    const std::string* text = item.is_object() ? json_string_field(item, "text") : nullptr;
    if (!text) continue;
    CriterionInput c{*text, std::nullopt, std::nullopt};
    if (const std::string* check = json_string_field(item, "check")) c.check = *check;
    // A boolean is stored as a number, true as 1 and false as 0; any other type leaves the field
    // unset.
    if (auto q = item.find("quiet"); q != item.end()) {
      if (q->is_number())
        c.quiet = q->get<double>();
      else if (q->is_boolean())
        c.quiet = q->get<bool>() ? 1.0 : 0.0;
    }
    out.push_back(std::move(c));
  }
  return out;
}

// Rounds to two places and drops what is not needed: 2.5 goes through "2.50" to "2.5", and 100
// through "100.00" to "100". The zero loop stops at the point, so zeros of the whole part stay.
std::string format_decimal(double value) {
  if (!std::isfinite(value)) return fmt::format("{}", value);
  std::string text = fmt::format("{:.2f}", value);
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

// Collects the distinct pairs of neighbouring characters within each word, in lower case: "Cats"
// gives "ca", "at" and "ts". Pairs never span two words, and a word of one character is kept as
// itself so that it is not lost.
std::set<std::string> text_bigrams(std::string_view text) {
  std::string lower = system::to_lower(text);
  std::set<std::string> out;
  std::vector<std::string> word;  // the word's characters, each as its UTF-8 bytes
  auto flush = [&] {
    if (word.size() == 1) out.insert(word[0]);
    for (std::size_t i = 0; i + 1 < word.size(); ++i) out.insert(word[i] + word[i + 1]);
    word.clear();
  };
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(lower.data());
  utf8proc_ssize_t pos = 0, len = static_cast<utf8proc_ssize_t>(lower.size());
  while (pos < len) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(bytes + pos, len - pos, &cp);
    // Bytes that are not valid UTF-8 end the current word; stepping on by one byte keeps the loop
    // moving and lets it pick up at the next valid character.
    if (n <= 0) {
      flush();
      ++pos;
      continue;
    }
    if (system::is_alphanumeric_code_point(static_cast<char32_t>(cp)))
      word.emplace_back(lower.substr(static_cast<std::size_t>(pos), static_cast<std::size_t>(n)));
    else
      flush();
    pos += n;
  }
  flush();
  return out;
}

std::string mission_label(std::int64_t number, const std::optional<std::string>& ticket_key) {
  if (!ticket_key) return fmt::format("mission {}", number);
  return fmt::format("{} (mission {})", *ticket_key, number);
}

std::string first_line_summary(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Empty lines before the text are passed over, so "\n\nFix it\nmore" gives "Fix it".
    if (!piece.empty()) return std::string(system::utf8_first_chars(system::trim(piece), 200));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {};
}

std::optional<std::int64_t> ticket_number(std::string_view text, std::string_view prefix) {
  auto key = parse_ticket_key(text);
  if (!key) return std::nullopt;
  std::string_view k = *key;
  // The length test comes first so that the index stays inside the key. Requiring the dash right
  // after the prefix keeps "AB" from matching "ABC-12".
  if (k.size() <= prefix.size() || !k.starts_with(prefix) || k[prefix.size()] != '-') return std::nullopt;
  std::string_view rest = k.substr(prefix.size() + 1);
  if (rest.starts_with('+')) rest.remove_prefix(1);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  // A number too large for 64 bits gives nothing. Leading zeros are fine: "AB-007" gives 7.
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return n;
}

}  // namespace bm::mcp
