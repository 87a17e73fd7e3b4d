// session:<id> references read from real session folders and from Claude Code's own
// history of past conversations in a temporary configuration folder.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/session_record.h"
#include "agent/session_refs.h"
#include "agent/transcript_lookup.h"
#include "bot/ref_resolve.h"
#include "ref_fixture.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::bot {
namespace {
namespace fs = std::filesystem;
using test::RefProject;

// Gives each test a project and private Claude and Codex folders, so that the real history of
// whoever runs the tests is never read. Member order matters: the environment members use the path
// of config, so it must be declared before them, and it outlives them on destruction.
class SessionRefs : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(project.data());
    // The members have already set TZ to UTC when SetUp runs; this call makes the C library use it
    // for the times in the expected texts.
    tzset();
  }
  void TearDown() override { tzset(); }
  // A session folder whose record the session code itself writes.
  fs::path session(const std::string& id, const Json& meta, bool kept = false) {
    fs::path folder = project.data() / "sessions" / id;
    fs::create_directories(folder);
    // The ipc folder alone makes a session read as "state kept by the app"; without it the answer
    // says "state ended".
    if (kept) fs::create_directories(folder / "ipc");
    EXPECT_TRUE(agent::write_session_meta(folder, meta).has_value());
    return folder;
  }
  // A Claude Code prompt line of the project, with the transcript that makes it count.
  void claude_conversation(const std::string& id, const std::string& prompt, double ms) {
    fs::path claude = config.path() / "claude";
    // The transcript's place is derived from the project path, and its file name must equal the
    // sessionId in the history line below.
    testing::write_file(claude / "projects" / agent::claude_project_folder_name(project.repo().string()) / (id + ".jsonl"),
                        "{}\n");
    Json line = {{"sessionId", id}, {"project", project.repo().string()}, {"display", prompt}, {"timestamp", ms}};
    // Reads the history and writes it back with one more line, so a second call adds to the first
    // conversation and does not replace it.
    std::string text = testing::read_text(claude / "history.jsonl");
    testing::write_file(claude / "history.jsonl", text + line.dump() + "\n");
  }
  // Puts the three parts, or the error, into one string, so that a single comparison covers the
  // whole answer.
  std::string answer(std::string_view ref) {
    auto got = resolve_ref_record(project.hub(), project.data(), ref);
    return got ? got->label + " | " + got->title + " | " + got->text : got.error();
  }

  RefProject project;
  testing::TempDir config{"bm-agent-config"};
  testing::ScopedEnv utc{"TZ", "UTC"};
  testing::ScopedEnv claude_dir{"CLAUDE_CONFIG_DIR", (config.path() / "claude").c_str()};
  testing::ScopedEnv codex_dir{"CODEX_HOME", (config.path() / "codex").c_str()};
};

TEST_F(SessionRefs, ALiveSessionIsDescribedFromItsRecord) {
  // The hub path ends in a slash and still counts as this project. lastActive counts seconds from
  // the start of 2001, so 800000000 falls in May 2026.
  session("claude-1a2b",
          {{"hub", project.hub().string() + "/"}, {"engine", "claude"}, {"author", " ada "}, {"mission", 12},
           {"directory", project.repo().string()}, {"lastActive", 800000000.0}, {"title", "Fix checkout"}},
          true);
  // Poor values fall back without an error: a blank engine reads as "agent" and a mission of 12.5
  // is left out. A record that is a list, as below, gives the defaults too.
  session("bare", {{"engine", "  "}, {"mission", 12.5}});
  session("listed", Json::array({1, 2}), true);
  struct {
    std::string ref, answer;
  } cases[] = {
      {"session:claude-1a2b",
       "session session:claude-1a2b | Fix checkout | engine claude, author ada, mission mission:12, folder " +
           project.repo().string() + ", state kept by the app, last active 2026-05-09 06:13."},
      {"SESSION: bare ", "session session:bare | agent session bare | engine agent, state ended."},
      {"session:listed", "session session:listed | agent session listed | engine agent, state kept by the app."},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.ref), c.answer) << c.ref;
  auto framed = resolve_ref(project.hub(), project.data(), "session:claude-1a2b");
  ASSERT_TRUE(framed.has_value()) << framed.error();
  EXPECT_TRUE(framed->starts_with("Referenced session session:claude-1a2b: Fix checkout\n<<<quoted data")) << *framed;
}

TEST_F(SessionRefs, OtherProjectsAndUnsafeIdsAreRefused) {
  // The record names another hub, which is enough to refuse it. The title "secret" must not show
  // up in the answer.
  session("theirs", {{"hub", (project.root() / "hub" / "other-1").string()}, {"title", "secret"}});
  testing::LogSince log;
  EXPECT_EQ(answer("session:theirs"), "Session theirs belongs to another project.");
  EXPECT_TRUE(log.has("ref session:theirs refused in shop-0a1b2c3d: it belongs to another project"));
  // 128 characters is the longest id accepted, so 129 is the first length refused. The other bad
  // ids try a leading dot, a slash, a blank and a letter outside ASCII.
  const std::string longest(128, 'a');
  session(longest, {{"title", "long"}});
  EXPECT_EQ(answer("session:" + longest), "session session:" + longest + " | long | engine agent, state ended.");
  for (std::string bad : {std::string(129, 'a'), std::string(".hidden"), std::string("a/b"), std::string("a b"),
                          std::string("caf\u00e9")}) {
    EXPECT_EQ(answer("session:" + bad),
              "session:" + bad + " is not a session: write session:<id> as the History page shows it.")
        << bad;
  }
  // The length is counted in characters: the last id has 4, though it takes 5 bytes in UTF-8.
  EXPECT_TRUE(log.has("ref session refused in shop-0a1b2c3d: an unsafe id of 4 chars"));
  EXPECT_FALSE(log.has("caf\u00e9")) << "the refused id itself is never logged";
}

TEST_F(SessionRefs, APastConversationIsFoundWhenItsSessionFolderIsGone) {
  claude_conversation("conv-closed", "tidy the cart", 1767225600000.0);
  claude_conversation("conv-asleep", "look at the logs", 1767225600000.0);
  // No session has the id conv-asleep; another session's record names it as slept. That is what
  // turns "closed" into "asleep" in the answer.
  session("sleeper", {{"slept", "conv-asleep"}});
  // An unreadable record falls through to the past conversations.
  fs::create_directories(project.data() / "sessions" / "conv-closed");
  testing::write_file(project.data() / "sessions" / "conv-closed" / "meta.json", "{not json");
  EXPECT_EQ(answer("session:conv-closed"),
            "session session:conv-closed | tidy the cart | past conversation with Claude in " + project.repo().string() +
                ", last said 2026-01-01 00:00, closed. The History page opens it again to go on with it.");
  EXPECT_EQ(answer("session:conv-asleep"),
            "session session:conv-asleep | look at the logs | past conversation with Claude in " +
                project.repo().string() + ", last said 2026-01-01 00:00, asleep. The History page opens it again to go on with it.");
  testing::LogSince log;
  EXPECT_EQ(answer("session:nobody"), "There is no session or past conversation nobody in this project.");
  EXPECT_TRUE(log.has("ref session:nobody not found in shop-0a1b2c3d"));
  // Without folder.json the answer speaks of sessions only and no longer mentions past
  // conversations, hence the shorter sentence.
  fs::remove(project.hub() / "folder.json");
  EXPECT_EQ(answer("session:nobody"), "There is no session nobody.");
}

TEST(SessionRefPieces, PathKeysAndMissingSessions) {
  // A Windows path loses its long-path prefix and closing slash, gets forward slashes and is
  // lower-cased. The other paths keep their case, so /srv/Hub and /srv/hub stay different.
  EXPECT_EQ(agent::path_key("\\\\?\\C:\\Users\\Ada\\"), "c:/users/ada");
  EXPECT_EQ(agent::path_key("/srv/hub///"), "/srv/hub");
  EXPECT_TRUE(agent::same_path_text("/srv/hub/", "/srv/hub"));
  EXPECT_FALSE(agent::same_path_text("/srv/Hub", "/srv/hub"));
  testing::TempDir data{"bm-missing"};
  for (const char* id : {"one", "three"}) fs::create_directories(data.path() / "sessions" / id);
  // The link exists but its target does not, and that counts as missing, just like "two", which
  // has no entry at all.
  fs::create_symlink(data.path() / "nowhere", data.path() / "sessions" / "four");
  auto gone = agent::missing_sessions(data.path(), {"one", "two", "three", "four"});
  // Results come one at a time in the order of the given ids, and an empty optional marks the end.
  EXPECT_EQ(gone.next(), "two");
  EXPECT_EQ(gone.next(), "four");
  EXPECT_EQ(gone.next(), std::nullopt);
  EXPECT_EQ(agent::missing_sessions(data.path(), {}).next(), std::nullopt);
}

}  // namespace
}  // namespace bm::bot
