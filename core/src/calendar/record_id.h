#pragma once
#include <string>
#include <string_view>

namespace bm::calendar {

// A fresh record id: 36 lower-case hexadecimal characters in groups 8-4-4-4-12, the
// third group starting with "4". Mixed from the time, the process id and a counter of
// this process, so ids differ across calls and processes. Cannot fail.
std::string new_record_id();

// The id as log lines show it: its first 8 bytes, or the whole id when it is that short
// or when the 8th byte would cut a character in two.
std::string short_id(std::string_view id);

}  // namespace bm::calendar
