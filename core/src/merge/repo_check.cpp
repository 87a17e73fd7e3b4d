/*
 * Matches two fixed command lines exactly, after trimming; an added argument makes it false.
 */
#include "merge/repo_check.h"

#include "system/text.h"

namespace bm::merge {

bool is_repo_check_command(std::string_view command) {
  std::string_view c = system::trim(command);
  return c == "sh .brindlemor/merge-check.sh" || c == "sh .brindlemor/merged-check.sh";
}

}  // namespace bm::merge
