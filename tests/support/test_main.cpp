// Every test program starts with HOME and BRINDLEMOR_HOME in a fresh temporary
// folder, so no test can touch the real user's files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.h"

namespace bm::testing {
namespace {
TempDir* g_home = nullptr;
}

const std::filesystem::path& test_home() { return g_home->path(); }

}  // namespace bm::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  bm::testing::TempDir home("bm-home");
  bm::testing::g_home = &home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("BRINDLEMOR_HOME", (home.path() / ".brindlemor").c_str(), 1);
  ::unsetenv("BRINDLEMOR_WORKTREES");
  // A throwaway home and checkout are claude's sandbox: as root (CI) it takes its
  // skip-permissions flag only there, and the program refuses such a start without it.
  ::setenv("IS_SANDBOX", "1", 1);
  // A program a test starts answers phones and webhooks on the loopback only.
  ::setenv("BRINDLEMOR_PHONE_LISTEN", "127.0.0.1:0", 1);
  // Nor does it poll the maker's relay; a relay test names its own stand-in.
  ::setenv("BRINDLEMOR_RELAY", "off", 1);
  return RUN_ALL_TESTS();
}
