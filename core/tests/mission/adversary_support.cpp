#include "adversary_support.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "../hub/record_test_support.h"

namespace bm::mission::testing {

namespace fs = std::filesystem;

FakeAgents::FakeAgents() {
  bm::testing::write_bytes(bm::testing::test_home() / ".profile",
                           "PATH=\"" + folder().string() + ":$PATH\"\nexport PATH\n");
}

void FakeAgents::install(std::string_view command) const {
  const char* dir = std::getenv("BM_TEST_BIN_DIR");
  if (!dir) throw std::runtime_error("BM_TEST_BIN_DIR is not set");
  fs::create_symlink(fs::path(dir) / "bm-fake-agent", folder() / command);
}

std::string FakeAgents::search_path() const { return folder().string() + ":/usr/bin:/bin"; }

void write_agent_script(const fs::path& file, std::string_view script) { bm::testing::write_bytes(file, script); }

}  // namespace bm::mission::testing
