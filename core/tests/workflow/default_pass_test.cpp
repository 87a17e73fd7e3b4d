// The whole default-workflow pass of a project: the clash-settling workflows, the board
// tidy, the essence and the watch bot, on real workflow folders and git repositories.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "bot/bot_folders.h"
#include "bot/project_defaults.h"
#include "bot/workflow_trigger.h"
#include "git/git_fixture.h"
#include "git/protected.h"
#include "hub/hub_folders.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/json.h"
#include "system/posix.h"
#include "workflow/default_workflows.h"
#include "workflow/workflow_store.h"

namespace bm::workflow {
namespace {
namespace fs = std::filesystem;
using git::testing::Repo;

std::string record_text(const fs::path& dir) { return system::posix::read_file(dir / "defaults.json").value_or("<none>"); }

std::vector<std::string> names_of(const std::vector<Workflow>& list) {
  std::vector<std::string> names;
  for (const auto& w : list) names.push_back(w.name);
  return names;
}

std::optional<Workflow> named(const fs::path& dir, std::string_view name) {
  for (auto& w : list_workflows(dir))
    if (w.name == name) return w;
  return std::nullopt;
}

Routine routine(std::string kind, std::optional<std::int64_t> hour, std::optional<std::int64_t> minutes = {}) {
  Routine r;
  r.kind = std::move(kind);
  r.hour = hour;
  if (hour) r.minute = 0;
  r.minutes = minutes;
  return r;
}

// ---- the steps as each version wrote them ----

TEST(ClashSteps, CommandsChecksAndPromptPiecesFollowVersionAndSystem) {
  const auto nightly = nightly_clash_steps("brindlemor", "brindlemor-zor", 6, ClashOs::gnu_linux);
  ASSERT_EQ(nightly.size(), 3u);
  const auto pair = clash_steps("brindlemor", "brindlemor-zor", 6, ClashOs::gnu_linux);
  EXPECT_EQ(std::vector<Step>(nightly.begin(), nightly.begin() + 2), pair) << "the clash steps, then the watch";
  EXPECT_EQ(nightly[0].kind, "shell");
  EXPECT_EQ(nightly[0].command, "brindlemor-zor brindlemor-to-main --hand-off");
  EXPECT_EQ(nightly[1].kind, "agent");
  EXPECT_EQ(nightly[1].engine, "claude");
  EXPECT_EQ(nightly[1].effort, "low");
  EXPECT_EQ(nightly[1].unless,
            "brindlemor-zor brindlemor-to-main --clashes || brindlemor-zor mission open \"Settle nightly clash\" "
            "\"Merge main into\"");
  EXPECT_EQ(nightly[2].kind, "shell");
  EXPECT_EQ(nightly[2].command, "brindlemor-zor pr-watch");
  EXPECT_FALSE(nightly[2].unless);
  EXPECT_EQ(nightly_clash_steps("dev", "Brindlemor-zor", 0, ClashOs::macos)[2].command, "Brindlemor-zor pr-watch");
  const std::string& prompt = *nightly[1].prompt;
  EXPECT_NE(prompt.find("one that runs them. This computer runs Linux,"), std::string::npos);
  EXPECT_NE(prompt.find("and no cmd syntax. If the clash is with another work branch"), std::string::npos);
  EXPECT_TRUE(prompt.starts_with("Settle a clash of the nightly merge of brindlemor into main,"));
  EXPECT_NE(prompt.find("Run no command (this step may not, and needs none)"), std::string::npos);
  EXPECT_EQ(prompt.find('{'), std::string::npos) << "every placeholder is filled";

  const auto sync = sync_clash_steps("brindlemor", "brindlemor-zor", 6, ClashOs::gnu_linux);
  ASSERT_EQ(sync.size(), 2u);
  EXPECT_EQ(sync[0].command, "brindlemor-zor brindlemor-to-main --sync --hand-off");
  EXPECT_TRUE(sync[1].prompt->starts_with("Settle a clash found while syncing origin into local main/brindlemor,"));
  EXPECT_EQ(sync[1].unless, nightly[1].unless);

  struct Case {
    int version;
    ClashOs os;
    const char* command_start;
    const char* marker;  // the conflict-marker check in the criteria
    const char* after_them;  // what follows "one that runs them."
  } cases[] = {
      {6, ClashOs::windows, "brindlemor-zor", "&& exit 1 || exit 0", " This computer runs Windows, where Brindlemor runs every check with Git Bash"},
      {5, ClashOs::windows, "brindlemor-zor", "&& exit 1 || exit 0", " This computer runs Windows, where Brindlemor runs every check with cmd /C"},
      {4, ClashOs::macos, "brindlemor-zor", "! git grep", " This computer runs macOS"},
      {2, ClashOs::macos, "brindlemor-zor", "&& exit 1 || exit 0", " Write every check so it ends"},
      {1, ClashOs::macos, "set CLASH_HAND_OFF=1&& brindlemor-zor", "! git grep", " 5) Call message_post"},
      {0, ClashOs::windows, "CLASH_HAND_OFF=1 brindlemor-zor", "! git grep", " 5) Call message_post"},
  };
  for (const Case& c : cases) {
    const auto steps = clash_steps("dev", "brindlemor-zor", c.version, c.os);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_TRUE(steps[0].command->starts_with(c.command_start)) << c.version << " " << *steps[0].command;
    const std::string& p = *steps[1].prompt;
    EXPECT_NE(p.find(c.marker), std::string::npos) << c.version;
    EXPECT_NE(p.find(std::string("one that runs them.") + c.after_them), std::string::npos) << c.version;
    // Up to version 3 the agent runs the clash report itself; later it reads the check's output.
    EXPECT_EQ(p.find("1) Run brindlemor-zor brindlemor-to-main --clashes.") != std::string::npos, c.version <= 3)
        << c.version;
  }
  EXPECT_EQ(clash_check_command(1, "Brindlemor-zor"),
            "Brindlemor-zor brindlemor-to-main --clashes || Brindlemor-zor mission open \"Settle nightly clash\"");
}

// ---- a project with a git repository, a hub and its workflows folder ----

class DefaultPass : public ::testing::Test {
 protected:
  void SetUp() override {
    git::clear_work_branch_cache_for_testing();
    hub_folder = hub::hub_dir_for_project(repo.path(), data.path());
    ASSERT_TRUE(hub::create_hub_folder(hub_folder, repo.path()));
    key = hub_folder.filename().string();
    dir = data / "workflows" / key;
  }
  void TearDown() override { git::clear_work_branch_cache_for_testing(); }

  std::expected<std::vector<Workflow>, std::string> pass(std::string_view language = "en") {
    return bot::ensure_default_workflows(dir, repo.path(), "brindlemor", language);
  }

  testing::ScopedEnv branch{"BRINDLEMOR_WORK_BRANCH", "brindlemor"};
  testing::ScopedEnv user{"USER", "tester"};
  testing::TempDir data;
  Repo repo{"shop"};
  fs::path hub_folder;
  std::string key;
  fs::path dir;
};

TEST_F(DefaultPass, FirstPassMakesAllInOrderAndTheBotChangedSyncComesLastAsItIsNow) {
  testing::LogSince log;
  auto made = bot::ensure_project_default_workflows(data.path(), key, repo.path());
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(names_of(*made), (std::vector<std::string>{"brindlemor to main", "Tidy to do board",
                                                       "Strengthen project essence",
                                                       "origin to local main/brindlemor"}));
  EXPECT_EQ(record_text(dir),
            "[\"brindlemor to main\",\"origin to local main/brindlemor\",\"Tidy to do board\",\"프로젝트 본질 강화 "
            "개발\",\"folder:essence\",\"watch:origin to local main/brindlemor\"]");

  auto nightly = named(dir, "brindlemor to main");
  ASSERT_TRUE(nightly);
  EXPECT_EQ(nightly->folder, "Release");
  EXPECT_EQ(nightly->routine, routine("daily", 2));
  EXPECT_EQ(nightly->steps, nightly_clash_steps("brindlemor", "brindlemor-zor", 6, ClashOs::gnu_linux));
  ASSERT_EQ(nightly->steps.size(), 3u);
  EXPECT_EQ(nightly->steps[2].command, "brindlemor-zor pr-watch");
  auto tidy = named(dir, "Tidy to do board");
  ASSERT_TRUE(tidy);
  EXPECT_EQ(tidy->folder, "Issues");
  EXPECT_EQ(tidy->routine, routine("daily", 3));
  ASSERT_EQ(tidy->steps.size(), 2u);
  EXPECT_EQ(tidy->steps[0].unless, "brindlemor-zor board-tidy --check");
  EXPECT_EQ(tidy->steps[0].effort, "medium");
  EXPECT_EQ(tidy->steps[1].command, "brindlemor-zor board-tidy --mark");

  // The sync workflow now carries the watch as its trigger; the list holds it once, as stored.
  auto sync = named(dir, "origin to local main/brindlemor");
  ASSERT_TRUE(sync);
  EXPECT_EQ(made->back(), *sync);
  EXPECT_EQ(std::count_if(made->begin(), made->end(), [&](const Workflow& w) { return w.id == sync->id; }), 1);
  auto trigger = bot::workflow_trigger(*sync);
  ASSERT_TRUE(trigger);
  EXPECT_EQ(trigger->refs, (std::vector<std::string>{"main", "brindlemor"}));
  EXPECT_EQ(trigger->probe_every, 3600u);
  EXPECT_EQ(trigger->sources, (std::vector<std::string>{"refs", "probe"}));
  EXPECT_TRUE(log.has("runs 'origin to local main/brindlemor' (" + std::to_string(sync->id) +
                      ") when main, brindlemor moves"))
      << log.text();

  // A second pass finds all of them as made and changes nothing.
  const std::string before = record_text(dir);
  auto again = pass();
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->empty()) << names_of(*again).size();
  EXPECT_EQ(record_text(dir), before);
  EXPECT_EQ(list_workflows(dir).size(), 4u);
}

TEST_F(DefaultPass, ARemovedWatchAndDeletedDefaultsAreNotMadeAgain) {
  ASSERT_TRUE(pass());
  auto sync = named(dir, "origin to local main/brindlemor");
  ASSERT_TRUE(sync);
  // The user takes the trigger off the sync workflow and deletes the board tidy.
  sync->extra.remove("trigger");
  ASSERT_TRUE(save_workflow_file(dir, *sync));
  ASSERT_TRUE(delete_workflow(dir, named(dir, "Tidy to do board")->id));
  testing::LogSince log;
  auto again = pass();
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->empty());
  EXPECT_FALSE(named(dir, "Tidy to do board"));
  EXPECT_FALSE(bot::workflow_trigger(*named(dir, "origin to local main/brindlemor")));
  EXPECT_TRUE(log.has("to-main watch: no bot runs 'origin to local main/brindlemor' (" + std::to_string(sync->id) +
                      ") in " + key + ", and none is made: it was made before and removed"))
      << log.text();

  // With the sync workflow itself deleted, nothing is made and no key is added.
  ASSERT_TRUE(delete_workflow(dir, sync->id));
  const std::string before = record_text(dir);
  ASSERT_TRUE(pass());
  EXPECT_FALSE(named(dir, "origin to local main/brindlemor"));
  EXPECT_EQ(record_text(dir), before);
}

TEST_F(DefaultPass, ASyncWorkflowWithATriggerGetsNoBotButItsKey) {
  Workflow draft;
  draft.name = "origin to local main/brindlemor";
  draft.steps = sync_clash_steps("brindlemor", "brindlemor-zor", 6, ClashOs::gnu_linux);
  draft.routine = routine("every", std::nullopt, 30);
  draft.extra.set("trigger", Json::object({{"sources", Json::array({"refs"})}, {"refs", Json::array({"main"})}}));
  ASSERT_TRUE(write_new_workflow(dir, draft));
  auto bots = bot::ensure_to_main_watch_bot(dir, repo.path(), " brindlemor ");
  EXPECT_TRUE(bots.empty());
  EXPECT_EQ(record_text(dir), "[\"watch:origin to local main/brindlemor\"]");
  EXPECT_TRUE(bot::list_bots(bot::hub_bots_location(hub_folder)).empty());
}

// A stored nightly workflow made with the pull-request watch, or without it, is unedited
// either way, so it moves to the form the defaults make now.
TEST(ClashSteps, TheNightlyStepsCountAsUneditedWithOrWithoutTheWatch) {
  const auto with_watch = nightly_clash_steps("brindlemor", "brindlemor-zor", 6, ClashOs::gnu_linux);
  const auto without = clash_steps("brindlemor", "brindlemor-zor", 6, ClashOs::gnu_linux);
  auto other_watch = with_watch;
  other_watch[2].command = "brindlemor-zor pr-watch --remote upstream";
  auto watch_first = without;
  watch_first.insert(watch_first.begin(), with_watch[2]);
  auto sync_with_watch = sync_clash_steps("brindlemor", "brindlemor-zor", 6, ClashOs::gnu_linux);
  sync_with_watch.push_back(with_watch[2]);
  struct {
    const char* name;
    std::vector<Step> steps;
    bool nightly, sync;
  } cases[] = {
      {"with the watch", with_watch, true, false},
      {"without it", without, true, false},
      {"an older version with it",
       nightly_clash_steps("brindlemor", "Brindlemor-zor", 2, ClashOs::windows), true, false},
      {"an older version without it", clash_steps("brindlemor", "Brindlemor-zor", 2, ClashOs::windows), true, false},
      {"an edited watch", other_watch, false, false},
      {"the watch first", watch_first, false, false},
      {"the sync steps", sync_clash_steps("brindlemor", "brindlemor-zor", 6, ClashOs::gnu_linux), false, true},
      {"the sync steps with a watch", sync_with_watch, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bot::is_unedited_nightly_steps(c.steps, "brindlemor"), c.nightly);
    EXPECT_EQ(bot::is_unedited_sync_steps(c.steps, "brindlemor"), c.sync);
  }
}

// Older or foreign forms of the clash workflows: upgraded while unedited, kept when edited.
TEST_F(DefaultPass, ClashWorkflowsAreUpgradedRenamedOrLeftAlone) {
  auto without_check = [](std::vector<Step> steps) {
    steps[1].unless.reset();
    return steps;
  };
  auto plus_one = [](std::vector<Step> steps) {
    Step mine;
    mine.kind = "shell";
    mine.command = "make release";
    steps.push_back(mine);
    return steps;
  };
  Step lone;
  lone.kind = "shell";
  lone.command = "./merge.sh";
  const auto current = nightly_clash_steps("brindlemor", "brindlemor-zor", 6, ClashOs::gnu_linux);
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Routine routine;
    std::optional<std::string> folder;
    bool becomes_current;
    Routine routine_after;
    std::optional<std::string> folder_after;
    const char* log;  // empty: nothing saved
  } cases[] = {
      {"brindlemor to main",
       without_check(nightly_clash_steps("brindlemor", "Brindlemor-zor", 3, ClashOs::windows)), routine("daily", 2),
       "Publication", true, routine("daily", 2), "Publication",
       "upgraded for Linux (lang=en, folder=Some(\"Publication\"))"},
      {"brindlemor to main", plus_one(current), routine("daily", 2), "Publication", false, routine("daily", 2),
       "Publication", ""},
      // A nightly workflow stored without the pull-request watch gains it.
      {"brindlemor to main", clash_steps("brindlemor", "brindlemor-zor", 6, ClashOs::gnu_linux), routine("daily", 2),
       "Release", true, routine("daily", 2), "Release", "upgraded for Linux"},
      {"brindlemor to main", without_check(clash_steps("brindlemor", "Brindlemor-zor", 4, ClashOs::macos)),
       routine("daily", 2), "Release", true, routine("daily", 2), "Release", "upgraded for Linux"},
      {"brindlemor to main",
       without_check(nightly_clash_steps("brindlemor", "Brindlemor-zor", 4, ClashOs::macos)),
       routine("daily", 2), "Release", true, routine("daily", 2), "Release", "upgraded for Linux"},
      // The current form is left as it is.
      {"brindlemor to main", current, routine("daily", 2), "Release", true, routine("daily", 2), "Release", ""},

      {"Dev to main", {lone}, routine("every", std::nullopt, 5), std::nullopt, true, routine("daily", 2), std::nullopt,
       "renamed 'Dev to main'"},
      {"brindlemor-local-tester to main",
       nightly_clash_steps("brindlemor-local-tester", "brindlemor-zor", 5, ClashOs::gnu_linux), routine("daily", 4),
       "Release", true, routine("daily", 4), "Release", "renamed 'brindlemor-local-tester to main'"},
      {"brindlemor-local-tester to main", {lone}, routine("daily", 4), "Mine", false, routine("daily", 4), "Mine",
       "renamed 'brindlemor-local-tester to main'"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(n) + " " + c.name);
    const fs::path d = data / "workflows" / ("case" + std::to_string(n++));
    auto written = write_new_workflow(d, c.name, c.steps, c.routine, c.folder);
    ASSERT_TRUE(written) << written.error();
    testing::LogSince log;
    auto made = bot::ensure_clash_defaults(d, repo.path(), "brindlemor", "en");
    ASSERT_TRUE(made) << made.error();
    auto w = read_workflow_file(d, written->id);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->name, "brindlemor to main");
    EXPECT_EQ(w->steps == current, c.becomes_current);
    if (!c.becomes_current) {
      EXPECT_EQ(w->steps.size(), c.steps.size());
    }
    EXPECT_EQ(w->routine, c.routine_after);
    EXPECT_EQ(w->folder, c.folder_after);
    const bool saved = std::string_view(c.log).size() > 0;
    EXPECT_EQ(std::any_of(made->begin(), made->end(), [&](const Workflow& x) { return x.id == w->id; }), saved);
    if (saved) {
      EXPECT_TRUE(log.has(c.log)) << log.text();
    }
    // Found, so never made beside it; the sync workflow is made new.
    EXPECT_EQ(list_workflows(d).size(), 2u);
    EXPECT_EQ(record_text(d), "[\"brindlemor to main\",\"origin to local main/brindlemor\"]");
  }
}

// Made in the language of the time; a switch of language renames and refiles nothing.
TEST_F(DefaultPass, BoardTidyKeepsTheLanguageItWasMadeIn) {
  auto ko = ensure_board_tidy_default(dir, repo.path(), "ko");
  ASSERT_TRUE(ko) << ko.error();
  ASSERT_EQ(ko->size(), 1u);
  EXPECT_EQ((*ko)[0].name, "할 일 보드 정리");
  EXPECT_EQ((*ko)[0].folder, "이슈");
  EXPECT_EQ(record_text(dir), "[\"Tidy to do board\"]");
  for (const char* language : {"en", "de", "ko"}) {
    SCOPED_TRACE(language);
    auto pass = ensure_board_tidy_default(dir, repo.path(), language);
    ASSERT_TRUE(pass) << pass.error();
    EXPECT_TRUE(pass->empty());
    auto all = list_workflows(dir);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, "할 일 보드 정리");
    EXPECT_EQ(all[0].folder, "이슈");
  }
}

// The whole pass after a switch of language: everything made before stays as it was.
TEST_F(DefaultPass, ASwitchOfLanguageLeavesEveryDefaultAsItWasMade) {
  ASSERT_TRUE(pass("ko"));
  auto before = list_workflows(dir);
  ASSERT_GE(before.size(), 4u);
  const std::string record = record_text(dir);
  for (const char* language : {"en", "ko"}) {
    SCOPED_TRACE(language);
    auto again = pass(language);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->empty());
    auto after = list_workflows(dir);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(after[i].id, before[i].id);
      EXPECT_EQ(after[i].name, before[i].name);
      EXPECT_EQ(after[i].folder, before[i].folder);
      EXPECT_EQ(after[i].steps, before[i].steps);
    }
    EXPECT_EQ(record_text(dir), record);
  }
  EXPECT_TRUE(std::any_of(before.begin(), before.end(), [](const Workflow& w) { return w.folder == "릴리스"; }));
}

TEST_F(DefaultPass, TheEssencePromptIsTheLanguagesOwn) {
  auto de = ensure_essence_default(dir, "de");
  ASSERT_TRUE(de) << de.error();
  ASSERT_EQ(de->size(), 1u);
  EXPECT_EQ((*de)[0].name, "Projektkern stärken");
  EXPECT_EQ((*de)[0].steps[0].prompt, std::string(default_labels("de").essence_prompt));
  EXPECT_TRUE((*de)[0].steps[0].prompt->starts_with("Ermittle empirisch"));
  // Only the English rows share the English words.
  for (const char* code : {"ar", "fr", "ja", "th", "zh-HK", "pt-PT"})
    EXPECT_NE(default_labels(code).essence_prompt, default_labels("en").essence_prompt) << code;
}

TEST_F(DefaultPass, ACorruptRecordEndsThePassBeforeAnythingIsMade) {
  testing::write_file(dir / "defaults.json", "[\"a\"]x");
  testing::LogSince log;
  auto made = pass();
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().ends_with(" at line 1 column 6")) << made.error();
  EXPECT_TRUE(log.has("could not parse defaults.json in " + dir.string() + ": ")) << log.text();
  EXPECT_TRUE(list_workflows(dir).empty());
  EXPECT_EQ(record_text(dir), "[\"a\"]x");
  EXPECT_TRUE(bot::list_bots(bot::hub_bots_location(hub_folder)).empty());
}

TEST_F(DefaultPass, AFolderWithoutGitGetsOnlyTheEssence) {
  testing::TempDir plain;
  fs::path project = plain / "notes";
  fs::create_directories(project);
  auto made = bot::ensure_default_workflows(dir, project, "brindlemor", "en");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(names_of(*made), std::vector<std::string>{"Strengthen project essence"});
  EXPECT_EQ(record_text(dir), "[\"프로젝트 본질 강화 개발\",\"folder:essence\"]");
  // An empty work branch gives no clash workflows either.
  auto blank = bot::ensure_clash_defaults(data / "workflows" / "other", repo.path(), "  ", "en");
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->empty());
  EXPECT_FALSE(fs::exists(data / "workflows" / "other" / "defaults.json"));
}

TEST_F(DefaultPass, TheStartUpPassSkipsGoneFoldersAndTellsOnlyWhatChanged) {
  testing::TempDir gone_root;
  const fs::path gone = gone_root / "gone";
  fs::create_directories(gone);
  const fs::path gone_hub = hub::hub_dir_for_project(gone, data.path());
  ASSERT_TRUE(hub::create_hub_folder(gone_hub, gone));
  fs::remove_all(gone);

  std::vector<std::string> told;
  testing::LogSince log;
  bot::ensure_default_workflows_of_projects(data.path(), [&](const std::string& k) { told.push_back(k); });
  EXPECT_EQ(told, std::vector<std::string>{key});
  EXPECT_EQ(list_workflows(dir).size(), 4u);
  EXPECT_FALSE(fs::exists(data / "workflows" / gone_hub.filename()));
  EXPECT_FALSE(log.has(gone_hub.filename().string())) << log.text();

  told.clear();
  bot::ensure_default_workflows_of_projects(data.path(), [&](const std::string& k) { told.push_back(k); });
  EXPECT_TRUE(told.empty());

  // An unreadable record is logged and the pass goes on.
  fs::remove(dir / "defaults.json");
  fs::create_directories(dir / "defaults.json");
  testing::LogSince broken;
  bot::ensure_default_workflows_of_projects(data.path(), [&](const std::string& k) { told.push_back(k); });
  EXPECT_TRUE(broken.has("could not ensure default workflow for " + key + ": ")) << broken.text();
  EXPECT_EQ(bot::ensure_project_default_workflows(data.path(), "../x", repo.path()).error(),
            "There is no such project.");
}

}  // namespace
}  // namespace bm::workflow
