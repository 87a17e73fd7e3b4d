#include "reliability/verify_user.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::reliability {
namespace {
namespace fs = std::filesystem;

std::size_t lines_of(const fs::path& file) {
  if (!fs::exists(file)) return 0;
  std::istringstream in(bm::testing::read_text(file));
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) ++count;
  return count;
}

// The order of the members matters: dir is constructed first because home, data and calls build
// their values from its path.
class VerifyUser : public ::testing::Test {
 protected:
  bm::testing::TempDir dir{"bm-verify-user"};
  bm::testing::ScopedEnv home{"HOME", dir.path().c_str()};
  bm::testing::ScopedEnv data{"BRINDLEMOR_HOME", (dir.path() / "data").c_str()};
  bm::testing::ScopedEnv path{"PATH", (bm::testing::source_path("tests/support/fake_pkcheck").string() + ":" +
                                       std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"))
                                          .c_str()};
  bm::testing::ScopedEnv calls{"BM_PKCHECK_CALLS", (dir.path() / "calls").c_str()};
};

TEST_F(VerifyUser, TheCommandNamesTheActionAndOurProcess) {
  EXPECT_EQ(pkcheck_command("dev.brindlemor.verify-user", 4242),
            (std::vector<std::string>{"pkcheck", "--action-id", "dev.brindlemor.verify-user", "--process", "4242",
                                      "--allow-user-interaction"}));
}

// The own action decides when polkit knows it; otherwise the fallback action does, and
// only a status other than 0, 1 and 3 counts as "not available".
TEST_F(VerifyUser, OwnActionFirstThenTheFallback) {
  const std::string own_line = "verify: polkit action dev.brindlemor.verify-user is not available";
  const std::string exec_line = "verify: polkit action org.freedesktop.policykit.exec is not available";
  // An action left out of answers behaves as not available. The third row shows that a status of 3
  // ends the matter: the fallback would answer 0, yet it is not asked and runs stays at 1.
  struct Case {
    const char* answers;
    VerifyOutcome want;
    std::size_t runs;
    bool own_logged, exec_logged;
  } cases[] = {
      {"dev.brindlemor.verify-user=0", VerifyOutcome::confirmed, 1, false, false},
      {"dev.brindlemor.verify-user=1", VerifyOutcome::refused, 1, false, false},
      {"dev.brindlemor.verify-user=3 org.freedesktop.policykit.exec=0", VerifyOutcome::refused, 1, false, false},
      {"org.freedesktop.policykit.exec=0", VerifyOutcome::confirmed, 2, true, false},  // own not registered
      {"org.freedesktop.policykit.exec=1", VerifyOutcome::refused, 2, true, false},
      {"org.freedesktop.policykit.exec=3", VerifyOutcome::refused, 2, true, false},
      {"dev.brindlemor.verify-user=2 org.freedesktop.policykit.exec=2", VerifyOutcome::unavailable, 2, true, true},
      {"", VerifyOutcome::unavailable, 2, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    // The calls file gathers lines across runs, so it is removed to make each case count from
    // zero.
    fs::remove(dir / "calls");
    bm::testing::ScopedEnv answers{"BM_PKCHECK_ANSWERS", c.answers};
    bm::testing::LogSince log;
    EXPECT_EQ(verify_user(), c.want);
    EXPECT_EQ(lines_of(dir / "calls"), c.runs);
    EXPECT_EQ(log.has(own_line), c.own_logged) << log.text();
    EXPECT_EQ(log.has(exec_line), c.exec_logged) << log.text();
  }
  // What is left in the file comes from the last case, the one without answers, so it holds both
  // attempts in order: own action, then fallback.
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(bm::testing::read_text(dir / "calls"),
            "--action-id dev.brindlemor.verify-user --process " + pid + " --allow-user-interaction\n"
            "--action-id org.freedesktop.policykit.exec --process " + pid + " --allow-user-interaction\n");
}

TEST_F(VerifyUser, NoPkcheckOnThePathIsOneAttempt) {
  // PATH is now just the temporary folder, which holds no pkcheck. A tool that can't start is no
  // answer about an action, so there is one log line and no second try.
  bm::testing::ScopedEnv bare{"PATH", dir.path().c_str()};
  bm::testing::LogSince log;
  EXPECT_EQ(verify_user(), VerifyOutcome::unavailable);
  EXPECT_EQ(log.count("verify: pkcheck could not run: "), 1u) << log.text();
  EXPECT_FALSE(log.has("is not available"));
  EXPECT_EQ(lines_of(dir / "calls"), 0u);
}

// What pkcheck says goes to our own standard error, not into a pipe nobody reads.
TEST_F(VerifyUser, TheToolWritesToOurStandardError) {
  bm::testing::ScopedEnv answers{"BM_PKCHECK_ANSWERS", "dev.brindlemor.verify-user=3"};
  const fs::path captured = dir / "stderr";
  // The copy made by dup2 does not carry O_CLOEXEC, so a child process inherits the capture file
  // as descriptor 2 but not through this extra descriptor.
  int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  int saved = ::dup(2);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(file, 2), 2);
  // The outcome is kept in a variable and checked after descriptor 2 is restored, so nothing but
  // the call itself runs while standard error is redirected.
  VerifyOutcome outcome = verify_user();
  ::dup2(saved, 2);
  ::close(saved);
  ::close(file);
  EXPECT_EQ(outcome, VerifyOutcome::refused);
  EXPECT_EQ(bm::testing::read_text(captured), "Authentication request was dismissed.\n");
}

}  // namespace
}  // namespace bm::reliability
