// What the libraries opened at the first call of one of their functions share: opening
// one, finding a function in it, and ending the program when either cannot be done, since
// a call that answered for a missing library would be a made-up answer.
#pragma once
#include <string>
#include <string_view>

namespace bm::system {

// Logs `what` under `tag`, says it on standard error and ends the program.
[[noreturn]] void end_for_missing_library(std::string_view tag, const std::string& what);
// Opens `file` (never closed: what its functions made may live until the process ends);
// `label` names it in the message when it cannot be opened.
void* open_library_for_use(const char* file, std::string_view label, std::string_view tag);
// The function `name` of an opened library; `label` names the library when it lacks it.
void* library_function(void* library, const char* name, std::string_view label, std::string_view tag);

}  // namespace bm::system
