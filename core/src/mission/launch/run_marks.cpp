/*
 * Wipes a fixed list of keys from a mission's extra data.
 */
#include "mission/launch/run_marks.h"

#include <array>
#include <string_view>

namespace bm::mission {

namespace {
constexpr std::array<std::string_view, 14> kRunMarks = {
    "hungTries",     "starts",  "startHead", "watchdogDue", "watchdogUnknown", "deferrals",     "deferKind",
    "skipMergedCheck", "undelivered", "forUser", "conflictSaid", "lastRefusal", "sentBackState", "gradeDrift"};
}

bool clear_run_marks(hub::Mission& mission) {
  bool any = false;
  // remove stands left of || so that it runs for each key; with any first, the first hit would
  // skip the remaining removals.
  for (std::string_view key : kRunMarks) any = mission.extra.remove(key) || any;
  return any;
}

}  // namespace bm::mission
