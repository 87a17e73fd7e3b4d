// The autonomy guard's file: what it holds, what a save writes and what it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/files.h"
#include "support/temp_dir.h"
#include "system/autonomy_guard.h"

namespace bm::system {
namespace {
namespace fs = std::filesystem;

// Laid out exactly as the writer prints it, because the test compares bytes. The unknown keys
// "reviewer" and "budgetLedger" stand last in their objects, after the known ones. Inside the
// free-form state "wait" comes before "names" and "b" before "a", so any sorting on the way would
// show.
constexpr std::string_view kNewerFile = R"({
  "paused": true,
  "pauseReason": "night",
  "changes": [
    {
      "changeId": "c1",
      "timestamp": 820000000,
      "subsystem": "merge",
      "action": "tune",
      "summary": "Wait less before merging",
      "beforeState": {
        "wait": 1.5,
        "names": [
          "b",
          "a"
        ]
      },
      "afterState": null,
      "isolated": false,
      "rolledBack": true,
      "rolledBackAt": 820000100,
      "reviewer": {
        "by": "later version"
      }
    }
  ],
  "budgetLedger": [
    3,
    4
  ]
})";

TEST(AutonomyGuardFile, ANewerFileRoundTripsByteForByteWithItsUnknownKeys) {
  bm::testing::TempDir data("guard");
  bm::testing::write_file(guard_state_path(data.path()), kNewerFile);
  auto state = read_guard_state(data.path());
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE(state->paused);
  EXPECT_EQ(state->pause_reason, "night");
  ASSERT_EQ(state->changes.size(), 1u);
  EXPECT_EQ(state->changes[0].rolled_back_at, 820000100u);
  // Unknown keys are kept at the level where they stood: one with its change record, the other
  // with the whole state.
  EXPECT_TRUE(state->changes[0].extra.contains("reviewer"));
  EXPECT_TRUE(state->extra.contains("budgetLedger"));
  EXPECT_EQ(guard_state_text(*state), kNewerFile);

  // A save of the unchanged state leaves the very file in place.
  struct stat before {};
  ASSERT_EQ(::stat(guard_state_path(data.path()).c_str(), &before), 0);
  ASSERT_TRUE(save_guard_state(data.path(), *state));
  struct stat after {};
  ASSERT_EQ(::stat(guard_state_path(data.path()).c_str(), &after), 0);
  // The same inode means that the file was not replaced. Equal bytes alone would not show this, as
  // a rewrite through a temporary file gives the same text.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(bm::testing::read_text(guard_state_path(data.path())), kNewerFile);

  // A change rewrites the file and keeps the unknown keys where they were.
  state->paused = false;
  // An unset reason must vanish from the file, not turn into null.
  state->pause_reason.reset();
  ASSERT_TRUE(save_guard_state(data.path(), *state));
  std::string written = bm::testing::read_text(guard_state_path(data.path()));
  EXPECT_EQ(written.find("pauseReason"), std::string::npos);
  EXPECT_NE(written.find("\"reviewer\""), std::string::npos);
  EXPECT_NE(written.find("\"budgetLedger\""), std::string::npos);
  // The save goes through this temporary name, so it must be gone once the file is replaced.
  EXPECT_FALSE(fs::exists(data / "autonomy" / "guard.json.tmp"));
}

TEST(AutonomyGuardFile, AMissingFolderReadsAsTheDefaultAndTheFirstSaveMakesIt) {
  bm::testing::TempDir data("guard");
  auto state = read_guard_state(data.path());
  ASSERT_TRUE(state) << state.error();
  // No file at all is not an error, unlike a damaged one: the read succeeds with the default
  // state.
  EXPECT_EQ(*state, PersistedGuardState{});
  AutonomyChangeRecord change;
  change.change_id = "c";
  // An empty object and an empty array must come back out as {} and [], not as null or as each
  // other.
  change.before_state = Json::object();
  change.after_state = Json::array();
  state->changes.push_back(change);
  ASSERT_TRUE(save_guard_state(data.path(), *state));
  // Required fields are written even when empty or zero, while the unset pause reason and rollback
  // time are left out.
  EXPECT_EQ(bm::testing::read_text(guard_state_path(data.path())),
            "{\n  \"paused\": false,\n  \"changes\": [\n    {\n      \"changeId\": \"c\",\n      \"timestamp\": 0,\n"
            "      \"subsystem\": \"\",\n      \"action\": \"\",\n      \"summary\": \"\",\n      \"beforeState\": {},\n"
            "      \"afterState\": [],\n      \"isolated\": false,\n      \"rolledBack\": false\n    }\n  ]\n}");
}

TEST(AutonomyGuardFile, ADamagedFileIsNamedAndReadsAsTheDefault) {
  // Holds all the required fields of a record but "isolated" and "rolledBack". The case that uses
  // it adds only the latter, which leaves one missing key as its single fault.
  const std::string record =
      R"("changeId":"c","timestamp":1,"subsystem":"s","action":"a","summary":"m","beforeState":1,"afterState":2)";
  // Each pair is a label for failure messages and the file's text.
  const std::string cases[][2] = {
      {"no paused", R"({"changes":[]})"},
      {"a record without isolated", R"({"paused":true,"changes":[{)" + record + R"(,"rolledBack":false}]})"},
      {"a key twice", R"({"paused":true,"paused":false})"},
      {"text after the object", R"({"paused":true} x)"},
      {"a negative timestamp",
       R"({"paused":false,"changes":[{"changeId":"c","timestamp":-1,"subsystem":"s","action":"a","summary":"m",)"
       R"("beforeState":1,"afterState":2,"isolated":false,"rolledBack":false}]})"},
      {"a reason that is a number", R"({"paused":true,"pauseReason":3})"},
      {"not JSON", "paused: yes"},
  };
  for (const auto& [what, text] : cases) {
    bm::testing::TempDir data("guard");
    bm::testing::write_file(guard_state_path(data.path()), text);
    auto state = read_guard_state(data.path());
    ASSERT_FALSE(state) << what;
    // The strict reader names the file in its error, so a user can find the damaged one.
    EXPECT_NE(state.error().find(guard_state_path(data.path()).string()), std::string::npos) << state.error();
    // The lenient reader takes the same file and falls back to the default, dropping the error.
    // Even where "paused" was true in the damaged text, none of it is kept.
    EXPECT_EQ(load_guard_state(data.path()), PersistedGuardState{}) << what;
  }
  // Absent changes and a null reason are fine.
  bm::testing::TempDir data("guard");
  bm::testing::write_file(guard_state_path(data.path()), R"({"paused":true,"pauseReason":null})");
  auto state = read_guard_state(data.path());
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE(state->paused);
  EXPECT_FALSE(state->pause_reason);
  EXPECT_TRUE(state->changes.empty());
}

TEST(AutonomyGuardFile, EachSaveStepFailsWithItsOwnText) {
  // The three blocks follow the order of a save: make the folder, write the temporary file, move
  // it into place. Each one blocks a single step and leaves those before it able to succeed, so
  // the prefix tells which step failed.
  PersistedGuardState state;
  state.paused = true;
  {
    bm::testing::TempDir data("guard");
    // A plain file under the folder's name stops the folder from being made.
    bm::testing::write_file(data / "autonomy", "a file where the folder goes");
    auto saved = save_guard_state(data.path(), state);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("create autonomy dir: ")) << saved.error();
  }
  {
    bm::testing::TempDir data("guard");
    // With a folder under the temporary's name, that path cannot be opened for writing.
    fs::create_directories(data / "autonomy" / "guard.json.tmp");
    auto saved = save_guard_state(data.path(), state);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("write guard tmp: ")) << saved.error();
  }
  {
    bm::testing::TempDir data("guard");
    // A file cannot be renamed over a folder, so only the last step fails here.
    fs::create_directories(data / "autonomy" / "guard.json" / "inside");
    auto saved = save_guard_state(data.path(), state);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("replace guard state: ")) << saved.error();
    // The finished temporary stays after a failed replacement; it is not removed on this path.
    EXPECT_TRUE(fs::exists(data / "autonomy" / "guard.json.tmp"));
  }
}

TEST(AutonomyGuardFile, GuardDefaultsAndErrorTexts) {
  AutonomyGuard guard = guard_defaults();
  EXPECT_FALSE(guard.paused);
  EXPECT_DOUBLE_EQ(guard.budget_cap_usd, 10.0);
  EXPECT_DOUBLE_EQ(guard.budget_used_usd, 0.0);
  EXPECT_FALSE(guard.isolated_verification);
  // The id is quoted inside the message, and the kind alone picks the wording around it.
  EXPECT_EQ(guard_error_text({GuardErrorKind::ChangeNotFound, "x-1"}), "change record 'x-1' not found");
  EXPECT_EQ(guard_error_text({GuardErrorKind::AlreadyRolledBack, "x-1"}), "change record 'x-1' already rolled back");
}

}  // namespace
}  // namespace bm::system
