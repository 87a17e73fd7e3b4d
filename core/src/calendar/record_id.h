#pragma once
#include <string>

namespace bm::calendar {

// A fresh record id: 36 upper-case hexadecimal characters in groups 8-4-4-4-12, the
// third group starting with "4". Mixed from the time, the process id and a counter of
// this process, so ids differ across calls and processes. Cannot fail.
std::string new_record_id();

}  // namespace bm::calendar
