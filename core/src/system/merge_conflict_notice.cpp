/*
 * Joins the clashing paths into one list and sets it, with the names and the mission number, into
 * a Korean or an English sentence chosen by the UI language.
 */
#include "system/merge_conflict_notice.h"

#include <fmt/format.h>

#include "system/korean_particles.h"
#include "system/language.h"

namespace bm::system {

std::string merge_conflict_message(std::string_view name, std::string_view base, const std::vector<std::string>& paths,
                                   std::int64_t mission) {
  std::string joined;
  for (const auto& path : paths) {
    // The separator goes before every path but the first: "a.cpp, b.cpp". No paths give an empty
    // list.
    if (!joined.empty()) joined += ", ";
    joined += path;
  }
  // The Korean template holds both forms of a particle, such as 이(가), because the right one
  // depends on how the inserted text ends; the correction therefore runs after formatting.
  if (ui_is_korean())
    return fix_korean_particles(fmt::format(
        "{0}이(가) origin/{1}과 {2}에서 충돌합니다. merge origin/{1} and resolve: {2} — 이 폴더에서 git merge "
        "origin/{1}을 실행해 충돌을 해결하고 커밋한 뒤 테스트하고 mission_finish를 다시 불러 주세요. id에는 "
        "{3}을(를) 넣으세요.",
        name, base, joined, mission));
  return fmt::format(
      "{0} clashes with origin/{1} in {2}. Please merge origin/{1} and resolve: {2} — run git merge origin/{1} in "
      "this folder, commit, test and call mission_finish again with {3} as id.",
      name, base, joined, mission);
}

}  // namespace bm::system
