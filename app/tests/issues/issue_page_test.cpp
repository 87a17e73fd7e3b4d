/*
 * Builds issue pages from hand-made issues and compares the JSON they turn into, down to key order
 * and times in milliseconds. Each test works on a hub folder created for its own temporary
 * project, and missions are saved into that folder before the page that refers to them is built.
 * The session lookup is replaced by a table that also notes every name it is asked for, so the
 * tests check both which session wins and who was asked on the way.
 */
#include "issues/issue_page.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "hub/hub_folders.h"
#include "hub/mission_record.h"
#include "hub/mission_save.h"
#include "hub/wait_reason.h"
#include "support/temp_dir.h"
#include "system/paths.h"

namespace bm::app::issues {
namespace {

namespace fs = std::filesystem;

class IssuePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hub = hub::hub_folder_name(project.path(), system::data_dir(), "");
    // A failed ASSERT in SetUp keeps the test body from running, so no test sees a missing hub
    // folder.
    ASSERT_TRUE(hub::create_hub_folder(hub, project.path()));
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form does not throw, so a folder that is already gone cannot fail a test that
    // passed.
    fs::remove_all(hub, ec);
  }
  // Sessions of the fake session table, by who they speak as.
  IssuePageSources sources_with(std::map<std::string, std::string> sessions) {
    IssuePageSources sources;
    // The table is copied into the lambda but the fixture is held by pointer, so the sources must
    // not outlive the test. A name is noted before the folder check, so a lookup in the wrong
    // folder still shows up in asked, yet finds no session.
    sources.live_session = [sessions, this](std::string_view author, const fs::path& in) -> std::optional<std::string> {
      asked.push_back(std::string(author));
      if (in != hub) return std::nullopt;
      auto it = sessions.find(std::string(author));
      if (it == sessions.end()) return std::nullopt;
      return it->second;
    };
    return sources;
  }
  // A waiting mission is saved as planning with a memory wait of two ahead and room for one;
  // otherwise it is running with no wait. The ASSERT leaves only this helper, not the test that
  // called it.
  void save_mission(std::int64_t id, std::string agent, bool waiting) {
    hub::Mission m;
    m.id = id;
    m.title = "m";
    m.status = waiting ? "planning" : "running";
    m.agent = std::move(agent);
    if (waiting) hub::set_memory_wait(m, "place", system::WaitDetail(system::WaitQueueAhead{2, 1}));
    ASSERT_TRUE(hub::save_mission(hub, m));
  }

  testing::TempDir project;
  fs::path hub;
  // Grows across all pages built in one test; clear it before checking a later page alone.
  std::vector<std::string> asked;
};

TEST_F(IssuePageTest, APlainIssueHasEmptyListsAndTheAssigneesSession) {
  hub::Issue issue;
  issue.id = 1;
  issue.title = "t";
  issue.status = "todo";
  issue.assignee = "Claude";
  IssuePage page = build_issue_page(hub, issue, sources_with({{"Claude", "s-1"}}));
  Json json = issue_page_json(page);
  EXPECT_EQ(json["commentList"], Json::array());
  EXPECT_EQ(json["attachments"], Json::array());
  EXPECT_EQ(json["session"], "s-1");
  for (const char* key : {"workStarted", "workEnded", "wait", "waitReason", "waitDetail"})
    EXPECT_FALSE(json.contains(key)) << key;
  // The whole key list is compared in order, so a new or moved key in the page's JSON fails here.
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"issue", "commentList", "attachments", "session", "keyPrefix"}));

  issue.assignee.clear();
  asked.clear();
  // Without an assignee the session key stays, as null, and the lookup is not called at all.
  EXPECT_EQ(issue_page_json(build_issue_page(hub, issue, sources_with({{"Claude", "s-1"}})))["session"], nullptr);
  EXPECT_TRUE(asked.empty());
}

TEST_F(IssuePageTest, TheMissionsAgentSessionComesBeforeTheAssignees) {
  save_mission(5, "Codex", true);
  hub::Issue issue;
  issue.id = 2;
  issue.status = "doing";
  issue.assignee = "Claude";
  issue.mission = 5;
  issue.extra.set("workStarted", 100.0);
  Json both =
      issue_page_json(build_issue_page(hub, issue, sources_with({{"Codex", "s-codex"}, {"Claude", "s-claude"}})));
  EXPECT_EQ(both["session"], "s-codex");
  Json only_assignee = issue_page_json(build_issue_page(hub, issue, sources_with({{"Claude", "s-claude"}})));
  EXPECT_EQ(only_assignee["session"], "s-claude");
  // The first page stops at Codex, whose session is found. The second asks Codex in vain, then
  // Claude.
  EXPECT_EQ(asked, (std::vector<std::string>{"Codex", "Codex", "Claude"}));

  // Stored times count seconds from 2001: (978307200 + 100) * 1000 = 978307300000 milliseconds
  // since 1970.
  EXPECT_EQ(both["workStarted"], 978307300000);
  EXPECT_FALSE(both.contains("workEnded"));
  EXPECT_EQ(both["wait"], "place");
  EXPECT_TRUE(both["waitReason"].is_string());
  EXPECT_FALSE(both["waitReason"].get<std::string>().empty());
  EXPECT_EQ(both["waitDetail"].dump(), R"({"kind":"queueAhead","ahead":2,"room":1})");

  issue.mission = 99;  // no such mission file: the assignee rule and no wait
  Json gone = issue_page_json(build_issue_page(hub, issue, sources_with({{"Claude", "s-claude"}})));
  EXPECT_EQ(gone["session"], "s-claude");
  EXPECT_FALSE(gone.contains("wait"));
}

TEST_F(IssuePageTest, CommentsAndAttachmentsAreListedInOrder) {
  hub::Issue issue;
  issue.id = 3;
  issue.status = "todo";
  hub::Comment ended{"Brindlemor", "wait over", 1.0, true, {}};
  ended.extra.set("kind", "waitEnded");
  hub::Comment other{"Me", "hi", 2.0, std::nullopt, {}};
  other.extra.set("kind", "note");
  hub::Comment numbered{"Me", "n", 3.0, false, {}};
  // A kind that is not a string must be passed over without an error and without a waitEnded key.
  numbered.extra.set("kind", 7);
  issue.comments = {ended, other, numbered};

  // The temporary stream closes at the end of this statement, so all 5 bytes are on disk before
  // the page asks for the size.
  std::ofstream(project / "a.txt") << "12345";
  IssuePageSources sources;
  sources.attachments = [&](const fs::path&, const hub::Issue&) {
    // A real file, a missing one and a path with no file name: the last two must still be listed,
    // with 0 bytes and an empty name.
    return std::vector<std::string>{(project / "a.txt").string(), (project / "gone.txt").string(), "/"};
  };
  Json json = issue_page_json(build_issue_page(hub, issue, sources));
  EXPECT_EQ(json["commentList"][0].dump(),
            R"({"author":"Brindlemor","text":"wait over","time":978307201000,"app":true,"waitEnded":true})");
  EXPECT_EQ(json["commentList"][1].dump(), R"({"author":"Me","text":"hi","time":978307202000,"app":false})");
  EXPECT_FALSE(json["commentList"][2].contains("waitEnded"));
  EXPECT_EQ(json["attachments"][0], Json({{"name", "a.txt"}, {"path", (project / "a.txt").string()}, {"bytes", 5}}));
  EXPECT_EQ(json["attachments"][1]["name"], "gone.txt");
  EXPECT_EQ(json["attachments"][1]["bytes"], 0);
  EXPECT_EQ(json["attachments"][2]["name"], "");
}

}  // namespace
}  // namespace bm::app::issues
