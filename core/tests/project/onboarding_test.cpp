/*
 * Checks the first run from a fresh data folder to a closed tour. onboarding_status joins
 * onboarding.json, the settings, the companion program, the agent tools and the projects found
 * under the given roots, while complete_onboarding and complete_tour write the record back. The
 * state lives in files in the data folder, so tests set a case up by writing, removing or blocking
 * those files. The last tests take the importing rule, the project scan and the cached tool search
 * separately.
 */
#include "mission/setup/onboarding.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "git/git_fixture.h"
#include "hub/hub_folders.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/app_settings.h"
#include "system/json_writer.h"
#include "system/version.h"

namespace bm::project {
namespace {

namespace fs = std::filesystem;
using bm::testing::read_text;
using bm::testing::write_file;

// Each test gets its own data, projects and program folders. PATH leads nowhere, so a tool is
// found only when a test puts it in a folder that it names itself.
class OnboardingTest : public ::testing::Test {
 protected:
  bm::testing::TempDir data{"onboarding-data"};
  bm::testing::TempDir root{"onboarding-root"};
  bm::testing::TempDir bin{"onboarding-bin"};
  bm::testing::ScopedEnv path{"PATH", "/nonexistent"};
  // No companion: the status answers at once, with the not-found sentence.
  mission::OnboardingInputs inputs() const { return {std::nullopt, bin.path().string(), {root.path()}}; }

  // A folder with a `.git` inside, enough for the projects folder's scan.
  fs::path repo_folder(std::string_view name) {
    fs::path folder = root / name;
    fs::create_directories(folder / ".git");
    return folder;
  }
  // An ASSERT in a helper ends only the helper; the calling test is marked as failed but runs on.
  void add_hub(const fs::path& project) {
    ASSERT_TRUE(hub::create_hub_folder(hub::hub_folder_name(project, data.path()), project));
  }
  std::string file_text() { return read_text(data / "onboarding.json"); }
};

TEST_F(OnboardingTest, AFreshDataFolderIsBeforeTheFirstRun) {
  mission::OnboardingStatus status = mission::onboarding_status(data.path(), inputs());
  EXPECT_FALSE(status.first_run_done);
  EXPECT_FALSE(status.toured);
  EXPECT_FALSE(status.tour_open);
  EXPECT_FALSE(status.zor.ready);
  EXPECT_EQ(status.zor.error, "Bundled brindlemor-zor binary was not found.");
  // Compares the whole text, which fixes the order of the keys and shows that path and version are
  // written as null, not left out.
  EXPECT_EQ(system::json_text(to_json(status)),
            R"({"firstRunDone":false,"toured":false,"tourOpen":false,)"
            R"("zor":{"ready":false,"path":null,"version":null,"error":"Bundled brindlemor-zor binary was not found."},)"
            R"("agents":[{"engine":"claude","name":"Claude","installed":false},)"
            R"({"engine":"codex","name":"Codex","installed":false},{"engine":"grok","name":"Grok","installed":false},)"
            R"({"engine":"antigravity","name":"Antigravity","installed":false}],"discoveredProjects":[]})");
  // Asking for the status must not create the record, or the next start would no longer look like
  // a first run without a file.
  EXPECT_FALSE(fs::exists(data / "onboarding.json"));
}

TEST_F(OnboardingTest, TheBuiltCompanionShowsReadyWithItsVersion) {
  mission::OnboardingInputs with_zor = inputs();
  with_zor.zor = bm::testing::built_program("brindlemor-zor");
  mission::OnboardingStatus status = mission::onboarding_status(data.path(), with_zor);
  EXPECT_TRUE(status.zor.ready) << status.zor.error.value_or("");
  // The companion's own answer must carry the version these tests were built with, so both have to
  // come from one build.
  EXPECT_EQ(status.zor.version, fmt::format("brindlemor-zor {}", system::kVersion));
  EXPECT_EQ(to_json(status)["zor"]["error"], nullptr);
}

TEST_F(OnboardingTest, TheWindowsCheckGathersTheCompanionTheAgentPathAndTheProjectsFolder) {
  fs::path repo = repo_folder("shop");
  bm::testing::write_executable(bin / "codex", "#!/bin/sh\nexit 0\n");
  // gather_onboarding_status takes only the data folder, so the other inputs come from these three
  // variables. The inner PATH hides the fixture's for this test, and the guards are undone in
  // reverse order.
  bm::testing::ScopedEnv projects("BRINDLEMOR_PROJECTS", root.path().c_str());
  bm::testing::ScopedEnv agents("PATH", bin.path().c_str());
  bm::testing::ScopedEnv zor("BRINDLEMOR_ZOR", bm::testing::built_program("brindlemor-zor").c_str());
  mission::OnboardingStatus status = mission::gather_onboarding_status(data.path());
  EXPECT_TRUE(status.zor.ready) << status.zor.error.value_or("");
  // Must hold before the entry at index 1 is read below.
  ASSERT_EQ(status.agents.size(), 4u);
  EXPECT_EQ(status.agents[1].engine, "codex");
  EXPECT_TRUE(status.agents[1].installed);
  ASSERT_EQ(status.discovered_projects.size(), 1u);
  EXPECT_EQ(status.discovered_projects[0].name, "shop");
  EXPECT_FALSE(status.discovered_projects[0].already_added);
}

TEST_F(OnboardingTest, WithoutTheFileAnExistingProjectMeansThePastFirstRun) {
  bm::testing::TempDir project{"onboarding-project"};
  // With no record, a project hub alone is proof of earlier use, and the tour counts as seen as
  // well.
  add_hub(project.path());
  mission::OnboardingStatus status = mission::onboarding_status(data.path(), inputs());
  EXPECT_TRUE(status.first_run_done);
  EXPECT_TRUE(status.toured);

  // The file wins once it exists; the settings' tour still counts as seen.
  write_file(data / "onboarding.json", R"({"firstRunDone": false})");
  status = mission::onboarding_status(data.path(), inputs());
  EXPECT_FALSE(status.first_run_done);
  // The record does not mention the tour, and once it exists the hub no longer stands in for the
  // missing key.
  EXPECT_FALSE(status.toured);
  // The record still says nothing of the tour, so a true here can come only from the settings.
  write_file(data / "settings.json", R"({"toured": true})");
  EXPECT_TRUE(mission::onboarding_status(data.path(), inputs()).toured);
  // Replaces the settings whole, so "toured" is gone and only "tourOpen" is left to read.
  write_file(data / "settings.json", R"({"tourOpen": true})");
  EXPECT_TRUE(mission::onboarding_status(data.path(), inputs()).tour_open);
}

TEST_F(OnboardingTest, OnlyAWellFormedRecordIsRead) {
  // One text for each way to be refused: no JSON, no object, a wrong type for either key, a key
  // given twice, and text after the object.
  const char* refused[] = {
      "not json",
      "[true]",
      R"({"firstRunDone": "yes"})",
      R"({"toured": 1})",
      R"({"firstRunDone": true, "firstRunDone": false})",
      R"({"firstRunDone": true} x)",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    write_file(data / "onboarding.json", text);
    EXPECT_FALSE(mission::read_onboarding_file(data.path()));
  }
  // An unknown key and blanks at the end are accepted. Written back, the two known keys come first
  // and the unknown one follows, whatever the order was before.
  write_file(data / "onboarding.json", R"({"later": [1, 2], "toured": true, "firstRunDone": false} )");
  auto file = mission::read_onboarding_file(data.path());
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->toured);
  EXPECT_FALSE(file->first_run_done);
  EXPECT_EQ(mission::onboarding_file_text(*file), "{\n  \"firstRunDone\": false,\n  \"toured\": true,\n  \"later\": [\n    1,\n    2\n  ]\n}");
}

TEST_F(OnboardingTest, ClosingTheTourKeepsOtherKeysAndMendsABrokenFile) {
  // Starts with the first run not done, to show that closing the tour marks it done too. The
  // settings must also end with the tour seen and not open.
  write_file(data / "onboarding.json", R"({"note": "kept", "firstRunDone": false})");
  bm::testing::LogSince log;
  ASSERT_TRUE(mission::complete_tour(data.path()));
  EXPECT_EQ(file_text(), "{\n  \"firstRunDone\": true,\n  \"toured\": true,\n  \"note\": \"kept\"\n}");
  EXPECT_TRUE(log.has("onboarding: tour marked seen"));
  system::SettingsFile settings = system::load_settings(data.path());
  EXPECT_TRUE(settings.toured);
  EXPECT_FALSE(settings.tour_open);

  // A record that cannot be read is not an error here: a fresh one takes its place, with nothing
  // carried over.
  write_file(data / "onboarding.json", "{broken");
  ASSERT_TRUE(mission::complete_tour(data.path()));
  EXPECT_EQ(file_text(), "{\n  \"firstRunDone\": true,\n  \"toured\": true\n}");
  // The temporary file has the process id in its name and must be gone after a write that worked.
  EXPECT_FALSE(fs::exists(data / fmt::format(".onboarding.json.{}.tmp", ::getpid())));

  // Only writing the file can fail, with the file system's sentence, and nothing else changes.
  fs::remove(data / "onboarding.json");
  fs::remove(data / "settings.json");
  // A folder under the record's name makes the write fail. The settings must then still be
  // missing, so the record has to be written before them.
  fs::create_directory(data / "onboarding.json");
  EXPECT_FALSE(mission::complete_tour(data.path()));
  EXPECT_FALSE(fs::exists(data / "settings.json"));
}

TEST_F(OnboardingTest, CompletingTheFirstRunOpensTheTourOnce) {
  bm::testing::LogSince log;
  // An empty list of repositories is allowed and completes the first run with 0 imports. The tour
  // is opened but not yet seen, so the record says "toured" false.
  auto first = mission::complete_onboarding(data.path(), {}, inputs());
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->first_run_done);
  EXPECT_TRUE(first->tour_open);
  EXPECT_TRUE(log.has("first-run onboarding completed: 0 project(s) imported, tour_open=true")) << log.text();
  EXPECT_EQ(file_text(), "{\n  \"firstRunDone\": true,\n  \"toured\": false\n}");

  ASSERT_TRUE(mission::complete_tour(data.path()));
  // A second completion keeps what complete_tour stored and must not open the tour again.
  auto again = mission::complete_onboarding(data.path(), {}, inputs());
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->tour_open);
  EXPECT_TRUE(again->toured);
  EXPECT_TRUE(log.has("tour_open=false"));

  // A tour seen in the settings alone also stays closed.
  fs::remove(data / "onboarding.json");
  write_file(data / "settings.json", R"({"toured": true})");
  auto seen = mission::complete_onboarding(data.path(), {}, inputs());
  ASSERT_TRUE(seen);
  EXPECT_FALSE(seen->tour_open);

  fs::remove(data / "onboarding.json");
  // Again blocks the record with a folder, so that completing reports the failure instead of a
  // status.
  fs::create_directory(data / "onboarding.json");
  EXPECT_FALSE(mission::complete_onboarding(data.path(), {}, inputs()));
}

TEST_F(OnboardingTest, ChosenRepositoriesBecomeProjectsAndOthersAreSkipped) {
  git::testing::Repo shop("shop");
  fs::path plain = root.path() / "plain";
  fs::create_directories(plain);
  bm::testing::LogSince log;
  // The blanks around the first path are trimmed. The plain folder is passed over without making
  // the call fail, which is why the log counts 1 project for two paths.
  auto done = mission::complete_onboarding(data.path(), {"  " + shop.path().string() + " ", plain.string()}, inputs());
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(log.has("first-run onboarding completed: 1 project(s) imported")) << log.text();
  auto hubs = hub::list_project_hubs(data.path());
  ASSERT_EQ(hubs.size(), 1u);
  ASSERT_TRUE(hubs[0].path);
  // Both sides are resolved first, as the temporary folder may itself be reached through a link.
  EXPECT_EQ(fs::canonical(*hubs[0].path), fs::canonical(shop.path()));
}

TEST_F(OnboardingTest, OnlyFoldersWhereGitFindsARepositoryAreImportable) {
  git::testing::Repo repo("importable");
  fs::create_directory(root / "plain");
  write_file(root / "file.txt", "x");
  EXPECT_TRUE(mission::importable_repository(repo.path()));
  // Another spelling of the same folder is accepted too.
  EXPECT_TRUE(mission::importable_repository(repo / "."));
  EXPECT_FALSE(mission::importable_repository(root / "plain"));
  // A file, a missing path and an empty path all give a plain false.
  EXPECT_FALSE(mission::importable_repository(root / "file.txt"));
  EXPECT_FALSE(mission::importable_repository(root / "missing"));
  EXPECT_FALSE(mission::importable_repository(""));
}

TEST_F(OnboardingTest, DiscoveryListsRepositoriesNotYetAddedFirstThenByName) {
  // Puts each kind of entry in one root: folders with a `.git` folder, one with a `.git` file as a
  // linked worktree has, a link to a repository elsewhere, and a plain folder and a file that must
  // not show up.
  fs::path alpha = repo_folder("Alpha");
  repo_folder("beta");
  repo_folder("alpha2");
  fs::create_directory(root / "plain");
  write_file(root / "notes.txt", "x");
  fs::create_directory(root / "worktree");
  write_file(root / "worktree" / ".git", "gitdir: /elsewhere\n");
  bm::testing::TempDir outside{"onboarding-linked"};
  fs::create_directories(outside / "real" / ".git");
  fs::create_directory_symlink(outside / "real", root / "linked");
  add_hub(alpha);

  // The missing root is passed over and does not spoil the result of the other.
  auto found = mission::discover_projects(data.path(), {root.path(), root / "missing"});
  std::vector<std::string> names;
  for (const auto& p : found) names.push_back(p.name);
  // "Alpha" would come first by name; it is last because it already has a hub. The linked
  // repository goes by the name of the link, not by "real".
  EXPECT_EQ(names, (std::vector<std::string>{"alpha2", "beta", "linked", "worktree", "Alpha"}));
  EXPECT_TRUE(found.back().already_added);
  EXPECT_EQ(found.back().path, alpha.string());
  EXPECT_FALSE(found.front().already_added);
  EXPECT_EQ(found.front().path, (root / "alpha2").string());

  // The same root twice gives each repository once.
  EXPECT_EQ(mission::discover_projects(data.path(), {root.path(), root.path()}).size(), 5u);
}

TEST_F(OnboardingTest, DiscoveryStopsAtTwenty) {
  // 25 folders against a limit of 20, which holds for the direct call and for the status alike.
  for (int i = 0; i < 25; ++i) repo_folder(fmt::format("repo{:02}", i));
  EXPECT_EQ(mission::discover_projects(data.path(), {root.path()}).size(), 20u);
  EXPECT_EQ(mission::onboarding_status(data.path(), inputs()).discovered_projects.size(), 20u);
}

TEST_F(OnboardingTest, AgentToolsAreFoundOnTheSearchPathAndRememberedUntilItChanges) {
  bm::testing::TempDir other{"onboarding-bin2"};
  // The double colon leaves an empty entry in the middle, and the search must still reach the
  // folder after it.
  std::string search = fmt::format("{}::{}", bin.path().string(), other.path().string());
  write_file(bin / "codex", "#!/bin/sh\n");
  ::chmod((bin / "codex").c_str(), 0644);  // not executable: not installed
  // The engine "antigravity" is found by a program called "agy", so the names of engine and
  // program can differ.
  bm::testing::write_executable(other / "agy", "#!/bin/sh\n");

  bm::testing::LogSince log;
  auto tools = mission::detect_agent_tools(search);
  ASSERT_EQ(tools.size(), 4u);
  EXPECT_EQ(tools[0], (mission::AgentToolInfo{"claude", "Claude", false}));
  EXPECT_EQ(tools[1], (mission::AgentToolInfo{"codex", "Codex", false}));
  EXPECT_EQ(tools[2], (mission::AgentToolInfo{"grok", "Grok", false}));
  EXPECT_EQ(tools[3], (mission::AgentToolInfo{"antigravity", "Antigravity", true}));
  EXPECT_TRUE(log.has("agent CLIs detected: claude yes") == false);
  // A real search writes one line with all four answers, so counting these lines tells a search
  // from a remembered answer.
  EXPECT_EQ(log.count("agent CLIs detected: claude no, codex no, grok no, antigravity yes"), 1u) << log.text();

  EXPECT_EQ(mission::detect_agent_tools(search), tools);
  EXPECT_EQ(log.count("agent CLIs detected"), 1u);  // a cache hit writes no line

  // A program copied into a folder changes the folder's time and so the answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  bm::testing::write_executable(bin / "claude", "#!/bin/sh\n");
  auto after = mission::detect_agent_tools(search);
  EXPECT_TRUE(after[0].installed);
  // The second line shows that the tools were searched for again.
  EXPECT_EQ(log.count("agent CLIs detected"), 2u);
}

}  // namespace
}  // namespace bm::project
