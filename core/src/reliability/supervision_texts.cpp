/*
 * Matches failure texts against fixed phrases, as substrings in one check and as whole messages in
 * the other.
 */
#include "reliability/supervision_texts.h"

namespace bm::reliability {

bool looks_not_found(std::string_view lower) {
  for (std::string_view part :
       {"not found", "could not be found", "no such file", "cannot find the file", "cannot find the path"})
    if (lower.find(part) != std::string_view::npos) return true;
  return false;
}

bool is_missing_project_message(std::string_view lower, std::string_view text) {
  while (lower.ends_with('.')) lower.remove_suffix(1);
  // Trailing full stops are already stripped from lower; text is compared as it came.
  return lower == "there is no such project" || lower == "this project's folder could not be found" ||
         text == "이 프로젝트의 폴더를 찾지 못했습니다.";
}

}  // namespace bm::reliability
