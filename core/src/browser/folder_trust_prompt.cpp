/*
 * Lowercases the text and looks for any of a fixed set of phrases anywhere in it; the first hit
 * decides.
 */
#include "browser/folder_trust_prompt.h"

#include <array>
#include <string>

#include "system/text.h"

namespace bm::browser {

bool is_folder_trust_prompt(std::string_view text) {
  // Entries must be lowercase, because they are compared with lowercased text; a capital letter
  // here would never match.
  static constexpr std::array<std::string_view, 7> kPhrases{
      "do you trust the files in this folder",       "yes, i trust this folder",
      "quick safety check",                          "do you trust the contents of this directory",
      "do you trust this folder",                    "allow codex to work in this folder",
      "trust this folder",
  };
  std::string lower = system::to_lower(text);
  for (auto phrase : kPhrases)
    if (lower.find(phrase) != std::string::npos) return true;
  return false;
}

}  // namespace bm::browser
