// What a headless agent's output says when it cannot go on where it is, and the notes
// a workflow step keeps when another account or engine carries on.
#include "agent/step_handover.h"

#include <filesystem>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/json.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;

// Checks how an agent's exit status and output are sorted into a lost connection, a refused model
// or neither, and what is kept and said afterwards. Refusals are stored per engine in one JSON
// file in the data folder, so the tests for recording, clearing and reading share that file's
// format but use a fresh folder each. The notes for a handover are compared as full sentences,
// with the language set through the environment.
TEST(StepHandover, LostConnectionsAreToldApartFromOtherFailures) {
  // The status counts as much as the text: the same message with exit 0 is no loss, while a
  // process that ended without an exit code is treated as failed.
  struct {
    ExitStatus status;
    const char* output;
    bool lost;
  } cases[] = {
      {1, "stream error: Connection reset by peer (os error 104)", true},
      {1, "ERROR: stream disconnected before completion: idle timeout", true},
      {1, "error sending request for url (https://api.example/v1/responses)", true},
      {0, "connection reset by peer, then it recovered", false},
      {1, "TypeError: undefined is not a function", false},
      {std::nullopt, "Connection reset by peer", true},
  };
  for (const auto& c : cases) EXPECT_EQ(lost_server_connection(c.status, c.output), c.lost) << c.output;
}

TEST(StepHandover, ARefusedModelIsNamedWhereTheToolNamesIt) {
  // The answer has three forms: the model's name, an empty text when a refusal names none, and
  // nullopt when there was no refusal. The name is found in parentheses, in backticks or after a
  // colon, and exit 0 outweighs the text.
  struct {
    ExitStatus status;
    const char* output;
    std::optional<std::string> model;
  } cases[] = {
      {1, "There's an issue with the selected model (claude-nope-1). It may not exist or you may not have access to it.",
       "claude-nope-1"},
      {1, "{\"error\":{\"code\":\"model_not_found\",\"message\":\"The model `gpt-9` does not exist\"}}", "gpt-9"},
      {1, "unsupported model: o9-mini", "o9-mini"},
      {1, "invalid model", ""},
      {0, "model not found", std::nullopt},
      {1, "the build failed", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(model_refused_in_output(c.status, c.output), c.model) << c.output;
}

TEST(StepHandover, RefusalsAreRecordedAndClearedPerEngine) {
  testing::TempDir dir;
  testing::LogSince log;
  record_model_refusal(dir.path(), "codex", std::string("gpt-9"));
  record_model_refusal(dir.path(), "claude", std::string("opus-x"));
  // The whole object is compared, which shows that the second engine's entry was added beside the
  // first and did not replace it.
  EXPECT_EQ(Json::parse(testing::read_text(dir / "agent-model-refusals.json")),
            Json::object({{"codex", "gpt-9"}, {"claude", "opus-x"}}));
  // nullopt stands for a run that went well and removes this engine's entry alone; claude's
  // refusal stays.
  record_model_refusal(dir.path(), "codex", std::nullopt);
  EXPECT_EQ(Json::parse(testing::read_text(dir / "agent-model-refusals.json")), Json::object({{"claude", "opus-x"}}));
  EXPECT_TRUE(log.has("codex turned its model away: gpt-9"));
  EXPECT_TRUE(log.has("codex ran fine again, its model refusal is cleared"));
}

TEST(StepHandover, RefusalsReadOnlyFromAnObjectOfTexts) {
  testing::TempDir dir;
  const fs::path file = dir / "agent-model-refusals.json";
  // Before anything has been recorded there is no file, and that reads as no refusals.
  EXPECT_TRUE(read_model_refusals(dir.path()).empty());
  // One value that is not text discards the whole file, including the valid codex entry beside it.
  // An empty text is valid: it is a refusal whose model was not named.
  struct Case {
    std::string_view text;
    std::map<std::string, std::string> read;
  } cases[] = {
      {R"({"codex":"gpt-9","claude":""})", {{"codex", "gpt-9"}, {"claude", ""}}},
      {R"({"codex":"gpt-9","claude":3})", {}},
      {R"(["codex"])", {}},
      {R"({"codex":"gpt-9"} trailing)", {}},
      {"", {}},
  };
  // Each case overwrites the same file, so the result has to come from a fresh read each time.
  for (const auto& c : cases) {
    testing::write_file(file, c.text);
    EXPECT_EQ(read_model_refusals(dir.path()), c.read) << c.text;
  }
}

TEST(StepHandover, ARefusalSavedOverACorruptFileLeavesOnlyItselfAndARepeatWritesNothing) {
  testing::TempDir dir;
  const fs::path file = dir / "agent-model-refusals.json";
  // The array under codex makes the whole file unreadable as refusals, so the well-formed grok
  // entry is lost as well when the next refusal is saved.
  testing::write_file(file, R"({"codex":["not","text"],"grok":"g-1"})");
  record_model_refusal(dir.path(), "claude", std::string("opus-x"));
  EXPECT_EQ(Json::parse(testing::read_text(file)), Json::object({{"claude", "opus-x"}}));
  // Created after the first save, so a line found here could only come from the repeated one.
  testing::LogSince log;
  record_model_refusal(dir.path(), "claude", std::string("opus-x"));
  EXPECT_FALSE(log.has("claude turned its model away"));
  EXPECT_EQ(read_model_refusals(dir.path()), (std::map<std::string, std::string>{{"claude", "opus-x"}}));
}

TEST(StepHandover, NotesNameTheEnginesInTheUsersLanguage) {
  testing::ScopedEnv english("BRINDLEMOR_LANGUAGE", "en");
  // Engines are passed by their lower-case ids and appear in the sentence under their display
  // names, so "codex" becomes "Codex".
  EXPECT_EQ(usage_limit_handover_note("claude", "codex"), "Claude reached its usage limit, so Codex carries on.");
  EXPECT_EQ(connection_handover_note("codex", "antigravity"),
            "Codex lost its connection to its server, so Antigravity carries on.");
  EXPECT_EQ(account_handover_note("claude"),
            "This Claude account reached its usage limit, so another account with usage left carries on.");
  // Overrides the English setting made above. The two are undone in reverse order, so the language
  // the test began with is back at the end.
  testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
  EXPECT_EQ(usage_limit_handover_note("claude", "codex"), "Claude가 사용 한도에 닿아 Codex로 이어서 합니다.");
}

}  // namespace
}  // namespace bm::agent
