// Codex and Antigravity hook records and transcript files found from a session's IPC folder.
#include "agent/codex_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "agent/session_command.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/paths.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;

// Replaces the whole file if it exists, which lets a test rewrite one record many times. The
// stream is a temporary, so the file is flushed and closed before the next statement reads it.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// `ipc` is built from `dir` and so must be declared after it. The folder starts out empty; a test
// adds the hook records it needs, and a record that is not written stands for a hook that has not
// run.
class CodexFilesTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path ipc = dir / "ipc";
  void SetUp() override { fs::create_directories(ipc); }
};

TEST_F(CodexFilesTest, RolloutHintGivesItsPayloadIdElseTheRecord) {
  fs::path rollout = dir / "rollout-2026-05-01T10-00-00-abc.jsonl";
  write(rollout, "{\"payload\":{\"id\":\"conv-1\"}}\n{\"other\":1}\n");
  auto session = codex_session(ipc, rollout.string());
  ASSERT_TRUE(session);
  EXPECT_EQ(session->id, "conv-1");
  EXPECT_EQ(session->transcript, rollout);

  // Without a payload the hint is no help and nothing else exists yet.
  write(rollout, "{\"type\":\"meta\"}\n");
  EXPECT_FALSE(codex_session(ipc, rollout.string()));
  // Id and transcript now both come from the record, not from the rollout hint. /t/x.jsonl is
  // returned although the test never creates it, so the path is passed on as recorded.
  write(ipc / "codex-session.json", R"({"session_id":"from-hook","transcript_path":"/t/x.jsonl"})");
  session = codex_session(ipc, rollout.string());
  ASSERT_TRUE(session);
  EXPECT_EQ(session->id, "from-hook");
  EXPECT_EQ(session->transcript, fs::path("/t/x.jsonl"));
}

TEST_F(CodexFilesTest, OnlyRolloutNamesAreReadAsRollouts) {
  // This record is the fallback, and its id differs from the one in the files, so the returned id
  // tells which source was used.
  write(ipc / "codex-session.json", R"({"session_id":"record"})");
  const std::string line = "{\"payload\":{\"id\":\"from-file\"}}\n";
  // Each file gets the same readable content, so the name alone decides. It must start with
  // "rollout-" and end with ".jsonl"; nothing is required in between, as "rollout-.jsonl" shows.
  struct {
    const char* name;
    const char* id;
  } cases[] = {
      {"rollout-a.jsonl", "from-file"},
      {"rollout-.jsonl", "from-file"},
      {"rollout-", "record"},
      {"rollout-a.json", "record"},
      {"xrollout-a.jsonl", "record"},
      {"a.jsonl", "record"},
  };
  for (const auto& c : cases) {
    fs::path file = dir / "hints" / c.name;
    write(file, line);
    auto session = codex_session(ipc, file.string());
    ASSERT_TRUE(session) << c.name;
    EXPECT_EQ(session->id, c.id) << c.name;
  }
  // A rollout hint that does not exist falls back to the record.
  auto session = codex_session(ipc, (dir / "rollout-missing.jsonl").string());
  ASSERT_TRUE(session);
  EXPECT_EQ(session->id, "record");
}

TEST_F(CodexFilesTest, CodexRecordNeedsANonEmptyId) {
  // The id must be a non-empty string under the exact key session_id: a number or the camel-case
  // spelling does not count. An empty transcript path still gives a session, only without a
  // transcript. Broken JSON and JSON that is not an object are treated like a missing record.
  struct {
    const char* record;
    bool found;
    bool has_transcript;
  } cases[] = {
      {R"({"session_id":""})", false, false},
      {R"({"session_id":5})", false, false},
      {R"({"sessionId":"x"})", false, false},
      {R"({"session_id":"x","transcript_path":""})", true, false},
      {R"({"session_id":"x","transcript_path":"/a/b.jsonl"})", true, true},
      {"not json", false, false},
      {"[]", false, false},
  };
  for (const auto& c : cases) {
    write(ipc / "codex-session.json", c.record);
    auto session = codex_session(ipc);
    ASSERT_EQ(session.has_value(), c.found) << c.record;
    if (session) {
      EXPECT_EQ(session->id, "x");
      EXPECT_EQ(session->transcript.has_value(), c.has_transcript) << c.record;
    }
  }
  fs::remove(ipc / "codex-session.json");
  EXPECT_FALSE(codex_session(ipc));
}

TEST_F(CodexFilesTest, AntigravityRecordKeysInOrderOfPreference) {
  const fs::path data = dir / "ag";
  // The order is transcriptPath, then transcript_path, then a path built from conversationId below
  // the data folder. An empty value counts as missing, so the third row moves on to the second
  // key. The underscore spelling conversation_id is not accepted, though transcript_path is.
  struct {
    const char* record;
    std::optional<fs::path> expected;
  } cases[] = {
      {R"({"transcriptPath":"/p/one","transcript_path":"/p/two"})", fs::path("/p/one")},
      {R"({"transcript_path":"/p/two","conversationId":"c1"})", fs::path("/p/two")},
      {R"({"transcriptPath":"","transcript_path":"/p/two","conversationId":"c1"})",
       data / "brain/c1/.system_generated/logs/transcript.jsonl"},
      {R"({"conversationId":"c1"})", data / "brain/c1/.system_generated/logs/transcript.jsonl"},
      {R"({"conversationId":""})", std::nullopt},
      {R"({"conversation_id":"c1"})", std::nullopt},
      {"{", std::nullopt},
  };
  for (const auto& c : cases) {
    write(ipc / "antigravity-session.json", c.record);
    // The data folder is never created, so an expected path is only worked out here and not
    // checked on disk.
    EXPECT_EQ(antigravity_transcript(ipc, std::nullopt, data), c.expected) << c.record;
  }
  // Without a data folder the id alone cannot be turned into a path.
  write(ipc / "antigravity-session.json", R"({"conversationId":"c1"})");
  EXPECT_FALSE(antigravity_transcript(ipc));
  // A hint that looks like a transcript wins without reading the record.
  EXPECT_EQ(antigravity_transcript(ipc, "/x/logs/transcript.jsonl", data),
            fs::path("/x/logs/transcript.jsonl"));
  // The folder is "log" and not "logs", so the hint is refused and the c1 record still in place
  // from above gives the path.
  EXPECT_EQ(antigravity_transcript(ipc, "/x/log/transcript.jsonl", data),
            data / "brain/c1/.system_generated/logs/transcript.jsonl");
}

// The last two path parts must match exactly, including case: a folder "logs" holding
// "transcript.jsonl". The bare file name fails because it has no parent folder to check.
TEST(AntigravityFiles, TranscriptNamesAndDataFolder) {
  EXPECT_TRUE(is_antigravity_transcript("/a/logs/transcript.jsonl"));
  EXPECT_TRUE(is_antigravity_transcript("logs/transcript.jsonl"));
  EXPECT_FALSE(is_antigravity_transcript("/a/Logs/transcript.jsonl"));
  EXPECT_FALSE(is_antigravity_transcript("/a/logs/transcript.json"));
  EXPECT_FALSE(is_antigravity_transcript("transcript.jsonl"));

  {
    testing::ScopedEnv env("ANTIGRAVITY_APP_DATA_DIR", "/elsewhere/ag");
    EXPECT_EQ(antigravity_data_dir(), fs::path("/elsewhere/ag"));
  }
  {
    // An empty variable counts as unset and leads to the default below the home folder; taken
    // literally it would give an empty path. The blocks keep the two settings of the variable
    // apart.
    testing::ScopedEnv env("ANTIGRAVITY_APP_DATA_DIR", "");
    EXPECT_EQ(antigravity_data_dir(), system::home_dir() / ".gemini/antigravity-cli");
  }
}

TEST_F(CodexFilesTest, TranscriptPrefersHintThenAntigravityThenCodex) {
  fs::path ag_data = dir / "agdata";
  // session_transcript_path has no parameter for the data folder, so the Antigravity folder can
  // only be moved into the temp folder through the environment.
  testing::ScopedEnv env("ANTIGRAVITY_APP_DATA_DIR", ag_data.c_str());
  fs::path ag = ag_data / "brain/c1/.system_generated/logs/transcript.jsonl";
  fs::path codex = dir / "codex/rollout-x.jsonl";
  fs::path hint = dir / "hint.jsonl";
  write(ipc / "antigravity-session.json", R"({"conversationId":"c1"})");
  write(ipc / "codex-session.json",
        std::string(R"({"session_id":"s","transcript_path":")") + codex.string() + "\"}");

  // Nothing exists yet: the records alone name no file.
  EXPECT_FALSE(session_transcript_path(ipc, hint.string()));
  // The files appear in reverse order of preference: codex, then Antigravity, then the hint. Each
  // new file must take over from the one before, which shows both the ranking and that a candidate
  // counts only once it exists.
  write(codex, "{}\n");
  EXPECT_EQ(session_transcript_path(ipc, hint.string()), codex);
  write(ag, "{}\n");
  EXPECT_EQ(session_transcript_path(ipc, hint.string()), ag);
  write(hint, "{}\n");
  EXPECT_EQ(session_transcript_path(ipc, hint.string()), hint);
  // A folder is not a transcript.
  EXPECT_EQ(session_transcript_path(ipc, dir.path().string()), ag);
}

TEST(TranscriptContent, TextPartsKeepNonBlankTextsInOrder) {
  // Dropped are the user's input_text, a text of only white space, a text that is a number and an
  // entry that is not an object. What is kept is not trimmed: " answer\n" keeps its space and line
  // break.
  Json content = Json::parse(R"([
    {"type":"input_text","text":"asked"},
    {"type":"output_text","text":" answer\n"},
    {"type":"text","text":"  \t\n"},
    {"type":"text","text":7},
    "loose",
    {"type":"text","text":"second"}
  ])");
  EXPECT_EQ(message_text_parts(content), (std::vector<std::string>{" answer\n", "second"}));
  // Content that is not a list gives no parts and no error.
  EXPECT_TRUE(message_text_parts(Json::object()).empty());
}

TEST(TranscriptContent, UnquotesOnlyJsonStringLiterals) {
  // The whole text must be one valid JSON string, otherwise it comes back unchanged. A lone quote
  // is both the first and the last character and still no literal, and "bad \q" has both quotes
  // but an escape JSON does not know.
  struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"", ""},
      {R"("a\nb")", "a\nb"},
      {R"("")", ""},
      {R"("open)", R"("open)"},
      {"plain", "plain"},
      {"\"", "\""},
      {R"("bad \q")", R"("bad \q")"},
  };
  for (const auto& c : cases) EXPECT_EQ(unquote_json_text(c.text), c.expected) << c.text;
}

TEST(CodexOverrideArgs, EachOverrideFollowsItsOwnSwitch) {
  EXPECT_TRUE(codex_override_args({}).empty());
  // A value with quotes and a space stays a single argument exactly as given, since a list of
  // arguments needs no shell quoting.
  EXPECT_EQ(codex_override_args({"hooks.a=1", "hooks.b=\"x y\""}),
            (std::vector<std::string>{"-c", "hooks.a=1", "-c", "hooks.b=\"x y\""}));
}

}  // namespace
}  // namespace bm::agent
