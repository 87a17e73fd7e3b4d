// Claude transcript and Grok conversation lookups in real folders.
#include "agent/transcript_lookup.h"

#include <gtest/gtest.h>
#include <optional>

#include "conversation_test_support.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Lookups : public ::testing::Test, protected testing::SessionsFixture {};

TEST_F(Lookups, ProjectFolderNames) {
  EXPECT_EQ(claude_project_folder_name("/home/u/my.proj"), "-home-u-my-proj");
  EXPECT_EQ(claude_project_folder_name("/tmp/café_1"), "-tmp-caf--1");
  EXPECT_EQ(claude_project_folder_name("/tmp/a😀b"), "-tmp-a--b") << "two UTF-16 units, two dashes";
}

TEST_F(Lookups, ClaudeTranscriptByFolderThenByScan) {
  fs::path claude = tools / "claude";
  fs::path direct = file(claude / "projects" / "-w-proj" / "c1.jsonl", "{}\n");
  EXPECT_EQ(claude_transcript_in(claude, "c1", "/w/proj/"), direct) << "a trailing slash is dropped";
  EXPECT_EQ(claude_transcript_in(claude, "c1", "/w/proj"), direct);
  EXPECT_EQ(claude_transcript_in(claude, "", "/w/proj"), std::nullopt);

  fs::path scanned = file(claude / "projects" / "-old-place" / "c2.jsonl", "{}\n");
  EXPECT_EQ(claude_transcript_in(claude, "c2", "/w/proj"), scanned);
  // A remembered path that is gone is looked for again.
  fs::remove(scanned);
  EXPECT_EQ(claude_transcript_in(claude, "c2", "/w/proj"), std::nullopt);
  // A remembered miss holds for a while even when the file appears elsewhere...
  file(claude / "projects" / "-new-place" / "c2.jsonl", "{}\n");
  EXPECT_EQ(claude_transcript_in(claude, "c2", "/w/proj"), std::nullopt);
  // ...but never hides a file in the working folder's own project folder.
  fs::path own = file(claude / "projects" / "-w-proj" / "c2.jsonl", "{}\n");
  EXPECT_EQ(claude_transcript_in(claude, "c2", "/w/proj"), own);
}

TEST_F(Lookups, GrokConversationOfTheWorkingFolder) {
  fs::path grok = tools / "grok";
  fs::path sessions = grok / "sessions";
  auto start = std::chrono::system_clock::now() - 60s;
  fs::path older = file(sessions / "%2Fw%2Fproj" / "older" / "chat_history.jsonl", "");
  testing::set_mtime_ago(older, 120s);
  fs::path newest = file(sessions / "%2Fw%2Fproj" / "newest" / "chat_history.jsonl", "");
  fs::path second = file(sessions / "%2Fw%2Fproj" / "second" / "chat_history.jsonl", "");
  testing::set_mtime_ago(second, 5s);
  for (const char* odd : {".hidden", "a..b"})
    testing::set_mtime(file(sessions / "%2Fw%2Fproj" / odd / "chat_history.jsonl", ""),
                       std::chrono::system_clock::now() + 60s);
  file(sessions / "%2Fother" / "else" / "chat_history.jsonl", "");

  auto found = grok_discover_in_sessions(grok, "/w/proj", start, {});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->first, "newest");
  EXPECT_EQ(found->second, newest);
  found = grok_discover_in_sessions(grok, "/w/proj", start, {"newest"});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->first, "second");
  EXPECT_EQ(grok_discover_in_sessions(grok, "/w/proj", start, {"newest", "second"}), std::nullopt)
      << "older than the start";
  EXPECT_EQ(grok_discover_in_sessions(grok, "", start, {}), std::nullopt);
}

}  // namespace
}  // namespace bm::agent
