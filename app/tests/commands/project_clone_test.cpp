#include "commands/project_clone.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <random>

#include "commands/registry.h"
#include "git/git_fixture.h"
#include "shell/dispatcher.h"
#include "shell/events.h"
#include "shell/work_pool.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "window_events.h"

namespace bm::app::commands {
namespace {

namespace fs = std::filesystem;
using git::testing::git_ok;
using git::testing::write_file;

// The "clone-progress" events the window would get.
class CloneEvents {
 public:
  CloneEvents() {
    m_bus.attach([this](std::string_view name, const Json& payload) {
      if (name != "clone-progress") return;
      std::lock_guard lock(m_mutex);
      m_events.push_back(payload);
      m_changed.notify_all();
    });
    set_window_events(&m_bus);
  }
  ~CloneEvents() { set_window_events(nullptr); }
  std::vector<Json> events() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  bool wait_for_stage(std::string_view stage) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const auto& e : m_events)
        if (e["stage"] == stage) return true;
      return false;
    });
  }

 private:
  shell::EventBus m_bus;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Json> m_events;
};

class CloneCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    register_all(dispatcher);
    std::mt19937_64 random(11);
    std::string blob(2 << 20, '\0');
    for (auto& c : blob) c = static_cast<char>(random());
    source.write("data.bin", blob);
    source.commit_all("data");
    git_ok(root.path(), {"clone", "--bare", "-q", source.path().string(), bare.string()});
  }
  shell::CommandResult call(std::string_view name, const Json& args) { return dispatcher.call(name, args); }

  git::testing::Repo source{"source"};
  bm::testing::TempDir root;
  fs::path bare = root / "tool.git";
  fs::path projects = root / "projects";
  bm::testing::ScopedEnv projects_env{"BRINDLEMOR_PROJECTS", (" " + projects.string() + " ").c_str()};
  CloneEvents window;
  shell::WorkPool pool{2};
  shell::Dispatcher dispatcher{pool};
};

TEST_F(CloneCommands, StopCloneWithAnUnknownIdAnswersNull) {
  auto answer = call("stop_clone", {{"id", "clone-1-1"}});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
  auto missing = call("stop_clone", Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid args `id` for command `stop_clone`: command stop_clone missing required key id");
}

TEST_F(CloneCommands, RefusalsComeBackAsTheirSentence) {
  for (const char* url : {"  ", "--upload-pack=touch x", "ext::sh -c touch% x"}) {
    auto answer = call("clone_project", {{"id", "clone-1-1"}, {"url", url}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Check the repository's address.") << url;
  }
  EXPECT_FALSE(fs::exists(projects));
  EXPECT_TRUE(window.events().empty());

  // A folder of that name is the user's: named as the sheet knows it, and left alone.
  write_file(projects / "tool" / "notes.txt", "mine");
  auto taken = call("clone_project", {{"id", "clone-1-2"}, {"url", bare.string()}});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "The folder tool is already there. You can add it with 'Choose Folder…'.");
  EXPECT_EQ(git::testing::read_file(projects / "tool" / "notes.txt"), "mine");
  EXPECT_EQ(std::distance(fs::directory_iterator(projects / "tool"), fs::directory_iterator()), 1);
  EXPECT_TRUE(window.events().empty());
}

TEST_F(CloneCommands, ClonesIntoTheProjectsFolderWithProgressEvents) {
  auto answer = call("clone_project", {{"id", "clone-5-1"}, {"url", "file://" + bare.string()}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(git_ok(projects / "tool", {"rev-parse", "HEAD"}), git_ok(bare, {"rev-parse", "HEAD"}));
  // The clone is a project now: the project list names it under the key it answered.
  auto listed = call("projects", Json::object());
  ASSERT_TRUE(listed) << listed.error();
  bool found = false;
  for (const auto& row : *listed) found = found || row["key"] == *answer;
  EXPECT_TRUE(found) << listed->dump() << " has no " << answer->dump();
  auto events = window.events();
  ASSERT_FALSE(events.empty());
  static const std::vector<std::string> order = {"connecting", "preparing", "packing",
                                                 "receiving",  "resolving", "checkingOut"};
  double last_fraction = 0;
  size_t last_stage = 0;
  for (const auto& e : events) {
    EXPECT_EQ(e["id"], "clone-5-1");
    auto at = std::find(order.begin(), order.end(), e["stage"].get<std::string>());
    ASSERT_NE(at, order.end()) << e.dump();
    EXPECT_GE(static_cast<size_t>(at - order.begin()), last_stage);
    last_stage = at - order.begin();
    EXPECT_TRUE(e["percent"].is_null() || (e["percent"].get<int>() >= 0 && e["percent"].get<int>() <= 100));
    EXPECT_GE(e["fraction"].get<double>(), last_fraction);
    last_fraction = e["fraction"].get<double>();
  }
  EXPECT_EQ(events.back()["stage"], "checkingOut");
  EXPECT_DOUBLE_EQ(last_fraction, 1.0);
}

TEST_F(CloneCommands, StopCloneDuringACloneRejectsWithAnEmptyTextAndLeavesNoFolder) {
  // The server holds the pack back after its first bytes, so the clone is mid-transfer.
  fs::path hook = root / "slow-pack";
  write_file(hook, "#!/bin/sh\n\"$@\" | { head -c 200000; sleep 60; cat; }\n");
  fs::permissions(hook, fs::perms::owner_all);
  fs::path config = root / "global.gitconfig";
  write_file(config, "[uploadpack]\n\tpackObjectsHook = " + hook.string() + "\n");
  bm::testing::ScopedEnv global("GIT_CONFIG_GLOBAL", config.c_str());

  auto running = std::async(std::launch::async, [&] {
    return call("clone_project", {{"id", "clone-9-1"}, {"url", "file://" + bare.string()}});
  });
  ASSERT_TRUE(window.wait_for_stage("receiving"));
  EXPECT_TRUE(fs::exists(projects / "tool"));
  ASSERT_TRUE(call("stop_clone", {{"id", "clone-9-1"}}));
  auto answer = running.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "");
  EXPECT_FALSE(fs::exists(projects / "tool"));
  // The entry is gone with the clone: a late stop changes nothing.
  EXPECT_TRUE(call("stop_clone", {{"id", "clone-9-1"}}));
}

// git explains a failure over several lines; the window gets all of them, not only the
// last one, which may be the tail of a sentence.
TEST_F(CloneCommands, AFailedCloneGivesGitsWholeMessage) {
  const fs::path plain = root / "plain";
  fs::create_directories(plain);
  auto answer = call("clone_project", {{"id", "clone-3-1"}, {"url", "file://" + plain.string()}});
  ASSERT_FALSE(answer);
  const std::string& text = answer.error();
  EXPECT_NE(text.find("does not appear to be a git repository"), std::string::npos) << text;
  EXPECT_NE(text.find("Could not read from remote repository."), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("Please make sure you have the correct access rights and the repository exists."))
      << text;
  EXPECT_EQ(text.find("Cloning into"), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(projects / "plain"));
}

TEST_F(CloneCommands, UserInformationNeverReachesTheWindow) {
  bm::testing::LogSince log;
  auto answer = call("clone_project", {{"id", "clone-2-1"}, {"url", "https://alice:s3cret@127.0.0.1:1/team/tool.git"}});
  ASSERT_FALSE(answer);
  EXPECT_FALSE(answer.error().empty());
  EXPECT_EQ(answer.error().find("s3cret"), std::string::npos) << answer.error();
  for (const auto& e : window.events()) EXPECT_EQ(e.dump().find("s3cret"), std::string::npos);
  EXPECT_EQ(log.text().find("s3cret"), std::string::npos);
}

}  // namespace
}  // namespace bm::app::commands
