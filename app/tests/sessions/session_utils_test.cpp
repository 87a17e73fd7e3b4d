/*
 * Checks the helpers around a session: which ipc and transcript paths are accepted, how a dropped
 * picture is named, where an engine keeps its accounts, how a failed typing is reported and which
 * checkouts a project has. The path tests hand in their own data and home folders and work on real
 * files, because an accepted path that exists comes back in canonical form and a refused one as an
 * empty result. The other tests that need a data folder go through the program's own, which the
 * checkout test first redirects by environment variable.
 */
#include "sessions/session_utils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "git/command.h"
#include "git/submodules.h"
#include "mission/hub_context.h"
#include "reliability/process.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/paths.h"

namespace bm::app::sessions {
namespace {

namespace fs = std::filesystem;

// Makes the parent folders first, since opening a stream creates a file but no folders.
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

class SessionPaths : public ::testing::Test {
 protected:
  SessionPaths() { fs::create_directories(data / "sessions" / "3F2A-claude" / "ipc"); }
  bm::testing::TempDir data{"bm-data"};
  bm::testing::TempDir home{"bm-home"};
  bm::testing::TempDir elsewhere{"bm-else"};
};

TEST_F(SessionPaths, IpcFolderIsAcceptedOnlyAsASessionsOwnIpcFolder) {
  fs::path ipc = data / "sessions" / "3F2A-claude" / "ipc";
  // The expected value is made canonical too, because the temporary folder may itself be reached
  // through a link.
  EXPECT_EQ(checked_session_ipc_dir(data.path(), ipc), fs::canonical(ipc));

  // These really exist, so their refusal comes from the rule named in the table and not from a
  // missing path. The "gone" entry is the one meant to be missing, and the .. entry leads to the
  // valid folder but is refused for its spelling.
  fs::create_directories(data / "sessions" / ".hidden" / "ipc");
  write(ipc / "stop.json", "{}");
  fs::create_directories(data / "sessions" / "3F2A-claude" / "other");
  struct {
    fs::path path;
    const char* why;
  } refused[] = {
      {ipc / "stop.json", "a file inside the ipc folder"},
      {data / "sessions" / ".hidden" / "ipc", "a session name with a leading dot"},
      {data / "sessions" / "3F2A-claude" / ".." / "3F2A-claude" / "ipc", "a .. component"},
      {data / "sessions" / "3F2A-claude" / "other", "not the ipc folder"},
      {data / "sessions" / "3F2A-claude", "the session folder itself"},
      {fs::path("sessions/3F2A-claude/ipc"), "a relative path"},
      {data / "sessions" / "gone" / "ipc", "a folder that does not exist"},
  };
  for (const auto& c : refused) EXPECT_EQ(checked_session_ipc_dir(data.path(), c.path), std::nullopt) << c.why;
}

TEST_F(SessionPaths, LinkElsewhereToAnIpcFolderIsAcceptedUnderItsCanonicalPath) {
  fs::path ipc = data / "sessions" / "3F2A-claude" / "ipc";
  // The link lies outside the data folder; the check goes by where it leads.
  fs::create_directory_symlink(ipc, elsewhere / "link");
  EXPECT_EQ(checked_session_ipc_dir(data.path(), elsewhere / "link"), fs::canonical(ipc));
}

TEST_F(SessionPaths, TranscriptPathsAreAcceptedWhereTranscriptsLive) {
  fs::path session = data / "sessions" / "3F2A-claude";
  // Neither this file nor its folder exists yet, as before an agent's first write, so the path
  // comes back as given instead of in canonical form.
  fs::path not_written = home / ".claude" / "projects" / "later.jsonl";
  EXPECT_EQ(checked_transcript_path(data.path(), home.path(), session, not_written), not_written);

  write(home / ".claude" / "notes.txt", "x");
  // Lying somewhere under .claude is not enough to be accepted.
  EXPECT_EQ(checked_transcript_path(data.path(), home.path(), session, home / ".claude" / "notes.txt"), std::nullopt);
  write(home / ".claude" / "projects" / "a.jsonl", "{}");
  EXPECT_EQ(checked_transcript_path(data.path(), home.path(), session, home / ".claude" / "projects" / "a.jsonl"),
            fs::canonical(home / ".claude" / "projects" / "a.jsonl"));

  // The same file is refused here and accepted below, once CODEX_HOME names its folder. The
  // variable is therefore read at the time of the call.
  write(elsewhere / "codex" / "t.jsonl", "{}");
  EXPECT_EQ(checked_transcript_path(data.path(), home.path(), session, elsewhere / "codex" / "t.jsonl"), std::nullopt);
  {
    bm::testing::ScopedEnv codex("CODEX_HOME", (elsewhere / "codex").c_str());
    EXPECT_EQ(checked_transcript_path(data.path(), home.path(), session, elsewhere / "codex" / "t.jsonl"),
              fs::canonical(elsewhere / "codex" / "t.jsonl"));
  }
  // A sibling whose name only starts like a root is not inside it.
  write(home / ".claude-old" / "b.jsonl", "{}");
  EXPECT_EQ(checked_transcript_path(data.path(), home.path(), session, home / ".claude-old" / "b.jsonl"), std::nullopt);
  EXPECT_EQ(checked_transcript_path(data.path(), home.path(), session, home / ".claude" / ".." / ".claude" / "a.jsonl"),
            std::nullopt);
}

TEST_F(SessionPaths, TheTranscriptTheSessionsHookReportedIsAcceptedAnywhere) {
  fs::path session = data / "sessions" / "3F2A-claude";
  write(elsewhere / "own.log", "x");
  // The session's own record names one exact file. That lets own.log in from a folder that is no
  // transcript root, while other.log beside it stays refused.
  write(session / "session.json", R"({"transcript_path":")" + (elsewhere / "own.log").string() + R"("})");
  EXPECT_EQ(checked_transcript_path(data.path(), home.path(), session, elsewhere / "own.log"),
            fs::canonical(elsewhere / "own.log"));
  write(elsewhere / "other.log", "x");
  EXPECT_EQ(checked_transcript_path(data.path(), home.path(), session, elsewhere / "other.log"), std::nullopt);
}

TEST(DroppedPictureName, KeepsASafeLastName) {
  // Both kinds of slash separate folders, and a slash at the end is ignored. Dots and spaces are
  // trimmed from the ends, and each unsuitable character becomes one underscore, so the seven in
  // "a\tb:c*d|e<f>g\"h.png" give seven underscores. Letters outside ASCII stay. When nothing is
  // left, or the bytes are not valid UTF-8, the name falls back to "pasted-image.png".
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"(C:\Users\me\Pictures\what?.png)", "what_.png"},
      {"/tmp/shot.png", "shot.png"},
      {"...", "pasted-image.png"},
      {"  . . ", "pasted-image.png"},
      {"", "pasted-image.png"},
      {"/tmp/dir/", "dir"},
      {".hidden.png", "hidden.png"},
      {"a\tb:c*d|e<f>g\"h.png", "a_b_c_d_e_f_g_h.png"},
      {"사진 1.png  ", "사진 1.png"},
      {"bad\xff.png", "pasted-image.png"},
      {"name.png. .", "name.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(dropped_picture_name(c.in), c.out) << c.in;
}

TEST(AgentAccountScope, NamesTheEnginesVariableOrRefuses) {
  auto scope = agent_account_scope("codex");
  ASSERT_TRUE(scope.has_value()) << scope.error();
  EXPECT_EQ(*scope, (AccountScope{"codex", system::data_dir(), "CODEX_HOME"}));
  EXPECT_EQ(agent_account_scope("claude")->env, "CLAUDE_CONFIG_DIR");
  // An engine without accounts gives an error with a full sentence, not an empty scope.
  EXPECT_EQ(agent_account_scope("tav").error(), "This agent keeps no accounts of its own.");
}

TEST(DeliverTypedRequest, ASessionWithoutASocketLogsTheFailure) {
  bm::testing::LogSince log;
  // The folder exists but holds no socket, so there is nothing to connect to. The call returns no
  // result, which leaves the log as the place where the failure can be seen.
  fs::create_directories(system::data_dir() / "sessions" / "5B1C-codex");
  deliver_typed_request(system::data_dir(), "5B1C-codex", "fix it");
  // The typing runs on its own thread; look until its line is written.
  for (int i = 0; i < 500 && !log.has("5B1C-codex: request not typed in: "); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(log.has("session: 5B1C-codex: request not typed in: ")) << log.text();
}

// A failed check ends this helper, not the calling test. The message is git's own error output if
// the command ran, and otherwise the reason it could not be run or waited for.
void git(const fs::path& dir, std::vector<std::string> args) {
  auto done = reliability::wait_with_timeout(git::git_command(args, dir), std::chrono::seconds(30), false);
  ASSERT_TRUE(done.has_value() && done->success) << (done ? done->stderr_bytes : done.error());
}

TEST(ProjectCheckoutFolders, ListsTheWorktreesOfTheProjectsRepository) {
  bm::testing::TempDir data{"bm-data"};
  bm::testing::ScopedEnv home{"BRINDLEMOR_HOME", data.path().c_str()};
  bm::testing::TempDir work{"bm-work"};
  fs::path project = work / "proj";
  fs::create_directories(project);
  git(project, {"init", "-q", "-b", "main"});
  // A worktree on a new branch needs a commit to start from, and an empty one will do. The name
  // and address are given inline so that the test does not depend on the machine's git settings.
  git(project, {"-c", "user.name=T", "-c", "user.email=t@e", "commit", "-q", "--allow-empty", "-m", "first"});
  // Checkouts in temporary folders outside the project and data folder are not shown.
  git(project, {"worktree", "add", "-q", "-b", "side", (data / "side").string()});
  auto hub = mission::hub_for_project(data.path(), project);
  ASSERT_TRUE(hub.has_value()) << hub.error();
  // The lookup gets just the hub folder's name, so the hub must have been made for the project
  // first.
  auto found = project_checkout_folders(hub->hub_folder.filename().string());
  EXPECT_EQ(found.project, project);
  ASSERT_EQ(found.checkouts.size(), 2u);
  // The main checkout comes before the added one. The paths are matched rather than compared as
  // text, since git may spell the same folder differently.
  EXPECT_TRUE(git::paths_match(found.checkouts[0], project));
  EXPECT_TRUE(git::paths_match(found.checkouts[1], data / "side"));

  // An unknown hub is no error: its name comes back as the project, with no checkouts.
  EXPECT_EQ(project_checkout_folders("nothing-00000000"), (CheckoutFolders{"nothing-00000000", {}}));
}

}  // namespace
}  // namespace bm::app::sessions
