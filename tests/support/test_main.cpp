// Every test program starts with HOME and BRINDLEMOR_HOME in a fresh temporary
// folder, so no test can touch the real user's files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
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
  int result = 0;
  {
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
    result = RUN_ALL_TESTS();
    bm::testing::g_home = nullptr;
  }
  // Every temporary folder is gone by now, and so must be all that ran in it.
  auto left = bm::testing::processes_left_behind();
  for (const auto& process : left)
    std::fprintf(stderr, "process %d left behind in a test folder: %s\n", static_cast<int>(process.pid),
                 process.path.c_str());
  return left.empty() ? result : 1;
}
