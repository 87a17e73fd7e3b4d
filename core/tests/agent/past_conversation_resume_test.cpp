// Going on with a past conversation against the real companion host and the agent
// stand-in: a new session resumes it, a session that has it open is reused, a sleeping
// one is woken, and a conversation the tool no longer has is refused.
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>

#include <filesystem>

#include "agent/past_conversations.h"
#include "agent/session_host.h"
#include "agent/session_record.h"
#include "agent/transcript_lookup.h"
#include "agent_test_support.h"
#include "host_test_util.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;

class ResumeConversation : public testing::SessionsTest {
 protected:
  ResumeConversation() {
    fs::create_directories(project / "sub");
    testing::write_file(script, "line resumed {arg-after:--resume}\ncwd\nwait\n");
    // A Claude Code conversation of the project, run in its "sub" folder, with its transcript.
    const std::string sub = (project / "sub").string();
    testing::write_file(
        dirs.claude / "history.jsonl",
        Json{{"sessionId", "conv-a"}, {"project", sub}, {"display", "fix the cart"}, {"timestamp", 1000}}.dump() + "\n");
    fs::create_directories(dirs.claude / "projects" / claude_project_folder_name(sub));
    testing::write_file(dirs.claude / "projects" / claude_project_folder_name(sub) / "conv-a.jsonl", "{}\n");
  }

  std::expected<std::string, std::string> resume(const std::string& engine, const std::string& id) {
    return resume_past_conversation(data.path(), testing::zor_program(), hub, project, engine, id,
                                    AgentChoice{engine, "high", std::nullopt}, dirs, commands());
  }
  // The stand-in under the tool's command line; counts how often a command was asked for.
  CommandBuilderSource commands() {
    return [this](const fs::path&) -> CommandBuilder {
      ++built;
      return [](const std::string&, const std::string&, const ToolContext&) {
        return std::optional<std::vector<std::string>>{{testing::fake_agent()}};
      };
    };
  }

  bm::testing::TempDir tools{"bm-tools"};
  AgentConfigDirs dirs{tools.path() / "claude", tools.path() / "codex", tools.path() / "antigravity"};
  fs::path script = tools.path() / "script";
  bm::testing::ScopedEnv script_env{"BM_FAKE_AGENT_SCRIPT", script.c_str()};
  int built = 0;
};

TEST_F(ResumeConversation, StartsOnceThenReusesTheOpenSessionAndWakesItAsleep) {
  auto started = resume("claude", "conv-a");
  ASSERT_TRUE(started.has_value()) << started.error();
  fs::path dir = folder(*started);
  auto screen = testing::wait_peek((dir / "sock").string(), "cwd:");
  ASSERT_TRUE(screen.has_value());
  EXPECT_NE(screen->text.find("resumed conv-a"), std::string::npos) << screen->text;
  EXPECT_NE(screen->text.find("cwd: " + (project / "sub").string()), std::string::npos) << screen->text;
  Json meta = *read_session_meta(dir);
  EXPECT_EQ(meta["conversation"], "conv-a");
  EXPECT_EQ(meta["effort"], "high");
  EXPECT_TRUE(log.has("conversation conv-a of claude resumed in session " + *started));
  EXPECT_EQ(built, 1);

  // Open in a live session: that session, no second one, no rules delivered.
  auto again = resume("claude", "conv-a");
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, *started);
  EXPECT_EQ(built, 1);
  EXPECT_TRUE(log.has("conversation conv-a is open in session " + *started));
  auto held = list_past_conversations(data.path(), hub, project, "", dirs);
  ASSERT_EQ(held.list.size(), 1u);
  EXPECT_EQ(held.list[0].session, *started);
  EXPECT_FALSE(held.list[0].asleep);

  // What the tool's hook reported last outweighs the record: the session is in conv-b now.
  testing::write_file(dir / "ipc" / "stop.json", Json{{"transcript_path", "/t/conv-b.jsonl"}}.dump());
  EXPECT_EQ(sessions_by_conversation(data.path()),
            (std::map<std::string, SessionRef>{{"conv-b", SessionRef{*started, false}}}));
  fs::remove(dir / "ipc" / "stop.json");

  // Put to sleep on it: woken under the same id.
  auto pid = live_host_pid(dir / "sock");
  ASSERT_TRUE(pid.has_value());
  ::kill(*pid, SIGTERM);
  ASSERT_TRUE(testing::wait_process_gone(*pid));
  meta["slept"] = "conv-a";
  ASSERT_TRUE(write_session_meta(dir, meta).has_value());
  EXPECT_TRUE(list_past_conversations(data.path(), hub, project, "", dirs).list[0].asleep);
  auto woken = resume("claude", "conv-a");
  ASSERT_TRUE(woken.has_value()) << woken.error();
  EXPECT_EQ(*woken, *started);
  EXPECT_EQ(built, 2);
  EXPECT_TRUE(live_host_pid(dir / "sock").has_value());
  EXPECT_TRUE(testing::wait_peek((dir / "sock").string(), "resumed conv-a").has_value());
  std::error_code error;
  EXPECT_EQ(std::distance(fs::directory_iterator(data / "sessions", error), fs::directory_iterator()), 1);
}

TEST_F(ResumeConversation, ConversationsTheToolNoLongerHasAreRefused) {
  // The engine must match too: conv-a is Claude Code's, not Codex's.
  auto wrong = resume("codex", "conv-a");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), "This conversation cannot be found any more.");
  EXPECT_TRUE(log.has("conversation conv-a of codex not resumed: hub has none"));

  // Its working folder deleted, the conversation is gone.
  fs::remove_all(project / "sub");
  auto gone = resume("claude", "conv-a");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), "This conversation cannot be found any more.");
  {
    bm::testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
    EXPECT_EQ(resume("claude", "conv-a").error(), "이 대화를 더는 찾을 수 없습니다.");
  }
  EXPECT_EQ(built, 0);
  EXPECT_FALSE(fs::exists(data / "sessions"));
}

}  // namespace
}  // namespace bm::agent
