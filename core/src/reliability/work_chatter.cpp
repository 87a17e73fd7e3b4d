/*
 * Looks for fixed Korean and English phrases in a lower-cased copy of one sentence. The first hit
 * raises the caller's counter by one and ends the search, so a sentence with several phrases
 * counts once.
 */
#include "reliability/work_chatter.h"

#include "system/text.h"

namespace bm::reliability {

bool is_work_chatter_sentence(std::size_t& dropped, std::string_view sentence) {
  static constexpr std::string_view kPhrases[] = {
      "는 중",       " 중입니다",     " 중이에요",     " 중이며",           " 중이고",     "고 있습니다",
      "고 있어요",   "고 있으며",     "고 있고",       "드릴게요",          "드리겠습니다", "할게요",
      "하겠습니다",  "보겠습니다",    "잠시만",        "i'm now",           "i am now",    "i'm currently",
      "i am currently", "now fetching", "now loading", "now retrying",      "in progress", "i'll ",
      "i will ",     "let me ",       "will let you know", "retrying",      "trying again", "please wait",
      "one moment"};
  // Phrases are matched as plain substrings of this copy, so new ones must be written in lower
  // case.
  const std::string lower = system::to_lower(sentence);
  for (auto phrase : kPhrases)
    if (lower.find(phrase) != std::string::npos) {
      ++dropped;
      return false;
    }
  return true;
}

}  // namespace bm::reliability
