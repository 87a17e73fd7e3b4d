// The user's "resume now" and the list of expired sign-ins, on real files of a data folder.
#include <gtest/gtest.h>

#include "agent/account_limits.h"
#include "agent/account_folders.h"
#include "agent/account_state.h"
#include "agent/engine_resume.h"
#include "agent/limit_records.h"
#include "agent/sign_ins.h"
#include "agent/state_file.h"
#include "agent_test_support.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::agent {
namespace {

using bm::testing::write_file;
using testing::LogWatch;

// A limit can sit in two places, the engine's own mark or the marks on its accounts. The answer is
// true when either was there to forget, so each is set up alone here to show that it counts by
// itself.
TEST(ResumeEngineNow, ForgetsTheEnginesMarkOrItsAccountsMarksAndSaysWhichItFound) {
  bm::testing::TempDir data;
  LogWatch log;
  EXPECT_FALSE(resume_engine_now(data.path(), "codex"));
  EXPECT_TRUE(log.has("resume now asked for codex: it had no limit mark"));

  // Only an account is spent: no mark in agent-limits.json, yet something is forgotten.
  auto codex = *account_dir_env("codex", data.path());
  State state;
  state.accounts = {{"default", ""}, {"A", "/acc/a"}};
  state.active = "A";
  state.signed_in = {"A"};
  write_account_state(codex, state);
  record_account_limit(codex, {"A", "/acc/a"}, "usage limit reached", unix_now());
  // Guards the checks below: if no spent mark had been recorded, an empty list afterwards would
  // prove nothing.
  ASSERT_FALSE(read_account_state(codex).spent.empty());
  EXPECT_TRUE(resume_engine_now(data.path(), "codex"));
  EXPECT_TRUE(read_account_state(codex).spent.empty());
  EXPECT_TRUE(log.has("resume now asked for codex: its limit mark is forgotten"));

  // The engine's own mark, for an engine that keeps no accounts here.
  EngineLimitsStore store(data.path());
  record_engine_limit(store, "grok", "You've reached your usage limit. Try again in 2 hours.", unix_now());
  ASSERT_TRUE(engine_has_limit_mark(store, "grok"));
  EXPECT_TRUE(resume_engine_now(data.path(), "grok"));
  EXPECT_FALSE(engine_has_limit_mark(store, "grok"));
  // An empty engine name gets false, the same answer as an engine without a mark.
  EXPECT_FALSE(resume_engine_now(data.path(), ""));
}

// An entry may be an object with named keys or an array read by position: agent, account, label,
// command. An unknown key such as "extra" is ignored, and an object without a command gets an
// empty one.
TEST(ExpiredSignIns, ReadInFileOrderFromObjectsOrArraysAndAnInvalidFileCountsAsNone) {
  bm::testing::TempDir data;
  // No file has been written yet, and that counts as an empty list.
  EXPECT_TRUE(read_expired_sign_ins(data.path()).empty());
  const auto file = data.path() / "agent-sign-ins.json";
  write_file(file, R"( [{"agent":"claude","account":"default","label":"me@example.com","extra":1},)"
                   R"(["codex","2","Account 2","CODEX_HOME='/d/2' command codex login"]] )");
  EXPECT_EQ(read_expired_sign_ins(data.path()),
            (std::vector<ExpiredSignIn>{{"claude", "default", "me@example.com", ""},
                                        {"codex", "2", "Account 2", "CODEX_HOME='/d/2' command codex login"}}));
  struct {
    const char* text;
    const char* why;
  } invalid[] = {
      {R"({"agent":"claude","account":"default","label":"x"})", "an object, not a list"},
      {R"([{"agent":"claude","account":"default"}])", "no label"},
      {R"([{"agent":"claude","account":"default","label":"x","label":"y"}])", "a key twice"},
      {R"([{"agent":"claude","account":2,"label":"x"}])", "a number for a text"},
      {R"([["codex","2"]])", "two values"},
      {R"([] x)", "text after the list"},
  };
  for (const auto& c : invalid) {
    LogWatch log;
    // Overwrites the file that gave two entries above, so the empty result also shows that the
    // earlier list is not kept.
    write_file(file, c.text);
    EXPECT_TRUE(read_expired_sign_ins(data.path()).empty()) << c.why;
    EXPECT_TRUE(log.has("could not read agent-sign-ins.json: ")) << c.why;
  }
}

}  // namespace
}  // namespace bm::agent
