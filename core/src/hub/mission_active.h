#pragma once
#include "hub/mission_record.h"

namespace bm::hub {

// A mission its agent works on now: running, or planning on its own (extra key "auto"
// true).
bool mission_is_active(const Mission& mission);

}  // namespace bm::hub
