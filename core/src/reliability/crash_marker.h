#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "system/io_error.h"

namespace bm::reliability {

// `brindlemor-zor` in the running executable's folder, when it is a regular file and
// not the running executable itself: the crash guard prefers to run from it.
std::optional<std::filesystem::path> companion_program_beside(const std::filesystem::path& executable);

// `clean-exit` in the folder: the ending process's id in decimal, no line end. It
// tells the crash guard that this end was meant.
system::IoResult<void> write_clean_exit_marker(const std::filesystem::path& folder, pid_t pid);

}  // namespace bm::reliability
