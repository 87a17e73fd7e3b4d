#include "adversary_support.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "../hub/record_test_support.h"
#include "support/env.h"

namespace bm::mission::testing {

namespace fs = std::filesystem;

// The login profile sets PATH afresh, as Debian's /etc/profile does: the stand-ins are
// found only because the runner's search path comes back in front after it.
FakeAgents::FakeAgents() {
  bm::testing::write_bytes(bm::testing::test_home() / ".profile", "PATH=/usr/bin:/bin\nexport PATH\n");
}

void FakeAgents::install(std::string_view command) const {
  fs::create_symlink(bm::testing::built_program("bm-fake-agent"), folder() / command);
}

std::string FakeAgents::search_path() const { return folder().string() + ":/usr/bin:/bin"; }

void write_agent_script(const fs::path& file, std::string_view script) { bm::testing::write_bytes(file, script); }

}  // namespace bm::mission::testing
