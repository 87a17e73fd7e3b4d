#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace bm::mission {

// Whether a merged change is worth an adversary, from `git diff --numstat -M` text: the
// one-sentence reason to skip, or none.
std::optional<std::string> adversary_diff_gate(std::string_view numstat, std::uint32_t threshold);
// Documentation, translation, licence text or site copy rather than code.
bool is_docs_path(std::string_view path);

// What the adversary's last "ADVERSARIAL:" line says.
struct AdversaryPass {
  bool operator==(const AdversaryPass&) const = default;
};
struct AdversaryNoVerdict {
  bool operator==(const AdversaryNoVerdict&) const = default;
};
struct AdversaryFail {
  std::string failure;  // the output before the verdict line, clipped to 3,000 characters
  bool operator==(const AdversaryFail&) const = default;
};
using AdversaryVerdict = std::variant<AdversaryPass, AdversaryNoVerdict, AdversaryFail>;

AdversaryVerdict read_adversary_verdict(std::string_view output);
// The pieces between line feeds (an empty text is one empty line).
std::vector<std::string_view> split_lines(std::string_view text);
// Whether any letter or digit, ASCII or not, is in the text.
bool has_letter_or_digit(std::string_view text);

// At most 3,000 characters: whole head and tail lines around an omission marker.
std::string clip_failure_text(std::string_view text);

}  // namespace bm::mission
