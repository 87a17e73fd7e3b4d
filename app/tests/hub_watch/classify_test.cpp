/*
 * Checks how a single changed path is sorted into a batch. Each test feeds paths below a temporary
 * data folder to the classifier, which adds to the batch's global flags, hub touches, window
 * updates, workflow lists or noise counters. A batch accumulates over calls, so the tests can look
 * at the order and the repeats of what several paths left behind. Almost no path exists on disk:
 * the name and the kind of event decide.
 */
#include "hub_watch/classify.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "watch_support.h"

namespace bm::app::hub_watch {
namespace {
namespace fs = std::filesystem;
using system::ModifyKind;
using system::WatchKind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The inputs are filled in SetUp from the temporary folder and the batch starts empty. Tests may
// change the inputs before they classify, as the Grok test does.
struct ClassifyTest : ::testing::Test {
  bm::testing::TempDir data{"bm-classify"};
  HubWatchInputs inputs;
  ChangeBatch batch;

  void SetUp() override { inputs = testing::folder_inputs(data.path()); }
  void classify(const fs::path& path, WatchKind kind = WatchKind::create, ModifyKind modify = ModifyKind::any) {
    classify_path(batch, inputs, kind, modify, path);
  }
};

// Which global flags a batch ended with, by their area words.
std::vector<std::string> flags_of(const GlobalChanges& f) {
  // The words come out in the order of the table below, not in the order the flags were set, so
  // expectations with two flags must follow it.
  std::vector<std::string> out;
  const std::pair<bool, const char*> all[] = {{f.agents, "agents"},
                                              {f.mail, "mail"},
                                              {f.calendar, "calendar"},
                                              {f.crm, "crm"},
                                              {f.data, "data"},
                                              {f.vault, "vault"},
                                              {f.bots, "bots"},
                                              {f.hq, "hq"},
                                              {f.settings, "settings"},
                                              {f.momentum, "momentum"},
                                              {f.celebration, "celebration"},
                                              {f.links, "links"},
                                              {f.grok_sign_in, "grok"}};
  for (const auto& [set, word] : all)
    if (set) out.push_back(word);
  return out;
}

TEST_F(ClassifyTest, DataFolderFilesStandForWholeAreas) {
  // The rows mark the edges of the naming rules. "-accounts.json" matches with nothing before the
  // hyphen, while "accounts.json" does not match. One file can set two flags, as
  // collections.sqlite does. "Settings.json" fails on its case, yet the ending ".LINK" is accepted
  // in capitals. A settings.json inside a project's hub is no global change.
  struct {
    const char* relative;
    std::vector<std::string> flags;
  } cases[] = {
      {"agent-limits.json", {"agents"}},
      {"codex-accounts.json", {"agents"}},
      {"-accounts.json", {"agents"}},
      {"accounts.json", {}},
      {"mail.sqlite-wal", {"mail"}},
      {"mail-accounts.sealed", {"mail"}},
      {"collections.sqlite", {"crm", "data"}},
      {"collections.json", {"data"}},
      {"scheduled.json", {"calendar"}},
      {"vault-names.json", {"vault"}},
      {"settings.json", {"settings"}},
      {"grade-missions", {"settings"}},
      {"last-merge.json", {"celebration"}},
      {"momentum.json", {"momentum"}},
      {"Settings.json", {}},
      {"bots/anything.txt", {"bots"}},
      {"hqs/main.json", {"hq"}},
      {"hqs/notes.txt", {}},
      {"deeplinks/x.LINK", {"links"}},
      {"deeplinks/x.txt", {}},
      {"hub/p-1/settings.json", {}},
      {"grok/auth.json", {}},  // the Grok folder is not watched here
  };
  for (const auto& c : cases) {
    // Flags are only ever added by a call here, so without a fresh batch each row would inherit
    // those of the rows before it.
    batch = {};
    classify(data / c.relative);
    EXPECT_EQ(flags_of(batch.global_changes), c.flags) << c.relative;
  }
}

TEST_F(ClassifyTest, GrokSignInCountsOnlyWhileItsFolderIsWatched) {
  // The same path gave no flag in the table above; only this input differs.
  inputs.grok_watched = true;
  classify(data / "grok" / "auth.json");
  EXPECT_THAT(flags_of(batch.global_changes), ElementsAre("grok"));
}

TEST_F(ClassifyTest, HubPathsBecomeTouchesOfTheFirstEntryBelowTheProject) {
  classify(data / "hub" / "p-1" / "issues" / "12.json");
  classify(data / "hub" / "p-1" / "after-merge-running");
  classify(data / "hub" / "p-1" / "minds" / "notes.md");
  classify(data / "hub" / "p-1" / "channels" / "@ann" / "log.jsonl");
  classify(data / "hub" / "p-1" / "Board-Tidy.json");
  // The two lists differ on purpose. Issues enter both, channels only the window updates, and the
  // other three entries only the hub touches.
  EXPECT_THAT(batch.window_updates, ElementsAre(HubTouch{"p-1", "issues"}, HubTouch{"p-1", "channels"}));
  // The touch names the first entry below the project, as it is spelled: issues/12.json becomes
  // "issues", and Board-Tidy.json keeps its capitals.
  EXPECT_THAT(batch.hub_touches, ElementsAre(HubTouch{"p-1", "issues"}, HubTouch{"p-1", "after-merge-running"},
                                             HubTouch{"p-1", "minds"}, HubTouch{"p-1", "Board-Tidy.json"}));
  // Issues matter to the sidebar, so classification already advanced its epoch.
  EXPECT_THAT(batch.already_bumped, ElementsAre("p-1"));
}

TEST_F(ClassifyTest, TriggerRequestsAndHiddenOrOutsidePathsAreNoTouch) {
  // This file lies under minds, yet it is filed as a trigger request instead of a touch of
  // "minds".
  classify(data / "hub" / "p-1" / "minds" / ".trigger-request.json");
  classify(data / "hub" / ".hidden" / "issues" / "1.json");
  // The hub folder counts only directly below the data folder; one further down is ignored, and so
  // is the hub folder itself.
  classify(data / "elsewhere" / "hub" / "p-1" / "issues" / "1.json");
  classify(data / "hub");
  EXPECT_THAT(batch.trigger_requests, ElementsAre("p-1"));
  EXPECT_THAT(batch.hub_touches, IsEmpty());
  EXPECT_THAT(batch.window_updates, IsEmpty());
}

TEST_F(ClassifyTest, WorkflowFilesTouchTheWorkflowsArea) {
  classify(data / "workflows" / "p-1" / "runs" / "3" / "12.json");
  classify(data / "workflows" / "p-1" / "7.json");
  classify(data / "workflows" / "p-2" / "runs" / "3" / "lock");
  classify(data / "workflows" / "p-2" / ".draft.json");
  // The run key is read from the path: runs/3/12.json under p-1 gives 3 and 12. The file named
  // "lock" in a run's folder adds no key.
  EXPECT_THAT(batch.changed_runs, ElementsAre(RunKey{"p-1", 3, 12}));
  EXPECT_THAT(batch.changed_workflows, ElementsAre("p-1"));
  // Each of the four paths adds an entry, repeats included, so the list is not yet free of
  // duplicates at this stage.
  EXPECT_THAT(batch.window_updates, ElementsAre(HubTouch{"p-1", "workflows"}, HubTouch{"p-1", "workflows"},
                                                HubTouch{"p-2", "workflows"}, HubTouch{"p-2", "workflows"}));
}

TEST_F(ClassifyTest, LockAndTemporaryFilesAreCountedNotReported) {
  for (const char* name : {"git.lock", "12.json.tmp", ".12.json.999.3.tmp", "a.swp", "b.lock.x", "README~"})
    classify(data / "hub" / "p-1" / "issues" / name);
  EXPECT_EQ(batch.lock_temp_count, 6u);
  // All six names are counted, but only the first three are kept, which bounds the list however
  // long a burst is.
  EXPECT_THAT(batch.lock_temp_names, ElementsAre("git.lock", "12.json.tmp", ".12.json.999.3.tmp"));
  EXPECT_THAT(batch.hub_touches, IsEmpty());
}

TEST(LockOrTempName, FollowsTheNamingRule) {
  // The endings match in either case and also in the middle of a name, as in "a.lock.b". They need
  // their dot: "LOCK" and "lockfile" are ordinary names. A trailing tilde is enough by itself.
  struct {
    const char* name;
    bool scratch;
  } cases[] = {{"git.lock", true},  {"X.TMP", true},     {"a.tmp.b", true},
               {"a.lock.b", true},  {"notes.swp", true}, {".~lock.report.odt#", true},
               {"README~", true},   {"LOCK", false},     {"12.json", false},
               {"lockfile", false}, {".#emacs", false}};
  for (const auto& c : cases) EXPECT_EQ(is_lock_or_temp_name(c.name), c.scratch) << c.name;
}

TEST_F(ClassifyTest, FolderTimestampChangesAreNoise) {
  // The folder is made on disk here because the path alone does not tell a folder from a file.
  fs::create_directories(data / "hub" / "p-1" / "issues");
  classify(data / "hub" / "p-1" / "issues", WatchKind::modify, ModifyKind::metadata);
  EXPECT_EQ(batch.folder_event_count, 1u);
  EXPECT_THAT(batch.folder_names, ElementsAre("issues"));
  EXPECT_THAT(batch.window_updates, IsEmpty());
  // A rename of the same folder is a real change.
  classify(data / "hub" / "p-1" / "issues", WatchKind::modify, ModifyKind::name);
  // The count stays at 1: the rename went to the window updates instead of the noise.
  EXPECT_EQ(batch.folder_event_count, 1u);
  EXPECT_THAT(batch.window_updates, ElementsAre(HubTouch{"p-1", "issues"}));
}

}  // namespace
}  // namespace bm::app::hub_watch
