// How the file tools of a shell line write: POSIX tools, archivers, in-place editors,
// downloaders, Windows and PowerShell commands, and inline scripts that write MEMORY.md.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "git/shell_scan.h"

namespace bm::git {

// Records the writes of the tool `name` (already normalised); false when it is not a
// file tool this analysis knows.
bool file_tool_writes(std::string_view name, const std::vector<std::string>& args, bool via_xargs,
                      ShellScanContext& context);

// The path and destination parameters of a PowerShell cmdlet's arguments.
struct PsParams {
  std::vector<std::string> paths;
  std::vector<std::string> destinations;
};
PsParams ps_params(const std::vector<std::string>& args, bool with_destinations);

}  // namespace bm::git
