#pragma once
#include "hub/mission_record.h"

namespace bm::mission {

// Removes the marks of an earlier attempt that a fresh one must not inherit (hung
// grading, starts, watchdog, deferrals, skip marker, undelivered and user notes, the
// last refusal, sent-back state, grade drift). True when one was there; nothing saved.
bool clear_run_marks(hub::Mission& mission);

}  // namespace bm::mission
