// The text that puts a child's own search path back in front of PATH after a login
// profile, run by a real shell.
#include "system/login_path.h"

#include <gtest/gtest.h>

#include "reliability/process.h"
#include "support/temp_dir.h"

namespace bm::system {
namespace {

// What `sh -c '<prefix>echo "$PATH"'` prints with the environment given.
std::string path_after_prefix(KeptPath which, std::vector<std::string> env) {
  bm::testing::TempDir folder;
  reliability::ChildCommand command{
      "/bin/sh", {"-c", keep_path_prefix(which) + "echo \"$PATH\""}, folder.path(), {}, {}};
  command.base_env = std::move(env);
  auto out = reliability::wait_with_timeout(command, std::chrono::seconds(30), false);
  EXPECT_TRUE(out) << (out ? "" : out.error());
  return out ? out->stdout_bytes : std::string();
}

TEST(LoginPath, EachKindPutsOnlyItsOwnVariableInFront) {
  // A folder name a shell would read as code, were it ever part of the text.
  const std::string odd = "/tmp/it's $HOME; `x` \"q\"";
  const struct {
    KeptPath which;
    std::string variable;
  } kinds[] = {{KeptPath::Agent, "BRINDLEMOR_AGENT_PATH"},
               {KeptPath::Step, "BRINDLEMOR_STEP_PATH"},
               {KeptPath::AfterMerge, "BRINDLEMOR_AFTER_MERGE_PATH"}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.variable);
    EXPECT_EQ(kept_path_variable(kind.which), kind.variable);
    EXPECT_EQ(path_after_prefix(kind.which, {"PATH=/usr/bin:/bin", kind.variable + "=" + odd}),
              odd + ":/usr/bin:/bin\n");
    // Set but empty, unset, or another kind's variable: PATH stays as the profile left it.
    EXPECT_EQ(path_after_prefix(kind.which, {"PATH=/usr/bin:/bin", kind.variable + "="}), "/usr/bin:/bin\n");
    const std::string other = kind.which == KeptPath::Step ? "BRINDLEMOR_AGENT_PATH" : "BRINDLEMOR_STEP_PATH";
    EXPECT_EQ(path_after_prefix(kind.which, {"PATH=/usr/bin:/bin", other + "=/elsewhere"}), "/usr/bin:/bin\n");
    // An empty PATH: no stray colon after the folders.
    EXPECT_EQ(path_after_prefix(kind.which, {"PATH=", kind.variable + "=/only"}), "/only\n");
  }
}

TEST(LoginPath, OnlyPlainPosixShellsReadTheText) {
  for (const char* shell : {"/bin/sh", "/bin/bash", "/usr/bin/dash", "/usr/bin/zsh", "/bin/ksh", "bash"})
    EXPECT_TRUE(posix_shell(shell)) << shell;
  for (const char* shell : {"/usr/bin/fish", "/bin/tcsh", "/bin/csh", "/usr/bin/nu", "", "/bin/bash5"})
    EXPECT_FALSE(posix_shell(shell)) << shell;
}

}  // namespace
}  // namespace bm::system
