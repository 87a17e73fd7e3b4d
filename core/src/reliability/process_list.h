#pragma once
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::reliability {

struct ListedProcess {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  std::string field;  // the columns after the group, their words joined by one blank
  bool operator==(const ListedProcess&) const = default;
};

struct ProcessListing {
  std::optional<std::vector<ListedProcess>> rows;  // none when ps failed or ran too long
  bool timed_out = false;
};

// Every process as `ps -A -o pid=,ppid=,pgid=<more>` lists it; `more` names further
// columns (",stat=,etime=,command="), or nothing. Lines that do not read are passed over.
ProcessListing list_processes(std::string_view more, std::chrono::seconds limit);

}  // namespace bm::reliability
