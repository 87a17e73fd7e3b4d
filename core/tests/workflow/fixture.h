#pragma once
// The workflow tests' fixture files, and the shared helpers they read, write and parse
// with.
#include <sys/prctl.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/app_log.h"
#include "support/files.h"
#include "support/json_text.h"
#include "system/json_writer.h"

namespace bm::workflow::test {

// A file under core/tests/workflow/fixtures in the source tree.
inline std::filesystem::path fixture(std::string_view name) {
  return bm::testing::source_path("core/tests/workflow/fixtures") / name;
}

// The text `write(record, out)` gives.
template <typename Record, typename Write>
std::string written(const Record& record, Write&& write) {
  system::JsonWriter out(system::kSlashedStyle);
  write(record, out);
  return out.text();
}

// Orphans of the tests' step processes come to this program, not to an init that may
// never reap them, so that a process or group that ended stops answering signal 0.
inline void adopt_orphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
inline void reap_orphans() {
  int status = 0;
  while (::waitpid(-1, &status, WNOHANG) > 0) {
  }
}

}  // namespace bm::workflow::test
