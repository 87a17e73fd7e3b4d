// The search path bot probe commands run with.
#include "agent/program_folders.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/app_log.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;
using bm::testing::app_log_text;

TEST(BotProbePath, IsComputedAndLoggedOnce) {
  std::string before = app_log_text();
  const std::string& first = bot_probe_path();
  const std::string& second = bot_probe_path();
  EXPECT_EQ(&first, &second);
  std::string added = app_log_text().substr(before.size());
  std::string line = "bot: probes run with PATH " + first;
  ASSERT_NE(added.find(line), std::string::npos) << added;
  EXPECT_EQ(added.find("probes run with PATH", added.find(line) + line.size()), std::string::npos) << "logged twice";
  // The test program's own folder leads, then the search path follows.
  fs::path self = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(first.rfind(self.parent_path().string() + ":", 0), 0u) << first;
  for (std::string_view entry : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"})
    EXPECT_NE((":" + first + ":").find(":" + std::string(entry) + ":"), std::string::npos) << entry;
}

}  // namespace
}  // namespace bm::agent
