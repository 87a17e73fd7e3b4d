/*
 * Writes mission, issue, session and rule files into a hub, asks the running companion for a card
 * with mission_get, and compares the text. The card is put together from several files at once:
 * the mission itself, the issue linked to it, the session working on it, and the project's rules
 * and finish setting. One test checks a full card word for word; the others cover the status in
 * the header, merged missions and bad arguments.
 */
#include <gtest/gtest.h>
#include <optional>

#include "hub/issue_store.h"
#include "hub_session.h"
#include "store/store_json.h"
#include "system/paths.h"

namespace bm::mcp {
namespace {
namespace fs = std::filesystem;
using namespace testing;

class MissionCard : public testing::HubSession {
 protected:
  // Leaves start() to each test, so a test can lay out its files before the companion runs.
  void SetUp() override { own_session(); }
  // A session of the mission that started a moment ago, so it counts as live.
  void live_session(std::int64_t mission, std::string_view engine, std::optional<std::string> peer = std::nullopt) {
    // The folder is always s-7, so a test has one such session at a time. Both times are the
    // present, which is what makes it count as live.
    Json meta = {{"id", "s-7"},      {"engine", engine},        {"directory", "/wt/7"},
                 {"hub", hub.string()}, {"mission", mission},   {"author", "bo"},
                 {"started", now_since_2001()}, {"lastActive", now_since_2001()}};
    if (peer) meta["peerName"] = *peer;
    write_file(system::data_dir() / "sessions" / "s-7" / "meta.json", meta.dump());
  }
  // Gives an empty string when no log has been written.
  std::string log_text() const {
    std::ifstream in(system::data_dir() / "logs" / "brindlemor.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string prefix() const { return hub::ticket_prefix(hub); }
};

TEST_F(MissionCard, ShowsEveryPartOfARunningMission) {
  // 25 rules with stray blanks and tabs, then two lines that are not rules: "-x" has no space
  // after the dash and "- " has no text.
  std::string rules;
  for (int i = 1; i <= 25; ++i) rules += "  - rule " + std::to_string(i) + "\t\n";
  rules += "-x\n- \n";
  write_file(hub / "rules.md", rules);
  // The blank and the newline around "pr" are ignored. This setting chooses the pull request
  // wording in the card's branch line.
  write_file(hub / "finish", " pr\n");
  // Because this issue points at mission 4, the card is headed with the issue's number first and
  // the mission's in brackets.
  put_issue({{"id", 3}, {"title", "Ticket"}, {"status", "doing"}, {"mission", 4}});
  put_mission({{"id", 7}, {"title", "Before"}, {"status", "running"}});
  // Twelve lines with Windows line ends and blank lines between them. The card skips the blanks
  // and keeps the last eight, 5 to 12, joined by slashes.
  std::string output;
  for (int i = 1; i <= 12; ++i) output += "line " + std::to_string(i) + "\r\n\n";
  // Wrong entries are dropped one by one without losing the rest: the 5 among the attachments, "x"
  // and 4.5 in after, and "junk" among the criteria. Mission 8 has no file but is still listed.
  // progressAt counts seconds from the start of 2001, so 3600 shows as 01:00. Criterion 2 took 200
  // seconds, over the 120 that bring the slow warning. Criterion 3 has no check, so its note,
  // result and output stay off the card.
  put_mission({{"id", 4},
               {"title", "Login fix"},
               {"status", "running"},
               {"finished", true},
               {"goal", "Keep the email"},
               {"waitingOn", "ops"},
               {"message", "ask#12"},
               {"directory", "/wt/4"},
               {"branch", "bm/4"},
               {"progress", "  tests\n  pass  "},
               {"progressAt", 3600},
               {"attachments", {"/a.png", 5, "/b.txt"}},
               {"after", {7, "x", 8, 4.5}},
               {"summary", "Done it"},
               {"criteria",
                {{{"id", 1}, {"text", "Builds"}, {"check", "make"}, {"passed", true}, {"quiet", 0.5}, {"ranAtLoad", 2.0}},
                 {{"id", 2}, {"text", "Tests"}, {"check", "make test --smoke"}, {"passed", false}, {"note", "flaky"},
                  {"seconds", 200}, {"output", output}},
                 {{"id", 3}, {"text", "Reads well"}, {"note", "n"}, {"passed", false}, {"output", "x"}},
                 "junk",
                 {{"id", 4}, {"text", "New"}, {"check", "true"}}}}});
  live_session(4, "claude", "peer-a");
  start();
  std::string p = prefix();
  std::string expected =
      p + "-3 (mission 4) [running, finished] Login fix\n\nasked for: Keep the email\nwaiting on: ops\n"
      "started from message: ask#12\n"
      "worked on in: /wt/4 (branch bm/4, pushed with a pull request into its base when finished, not merged: give "
      "mission_finish commit as its title and body as its description, both in English)\n"
      "agent: bo (claude, session s-7) in /wt/7\n"
      "message it: message_post to channel \"@bo\" (or write @bo in a channel); Claude Code peer name: peer-a\n"
      "progress: tests pass (at 2001-01-01 01:00)\nattached files (read them):\n- /a.png\n- /b.txt\n\n"
      "starts after: mission 7, mission 8\ncriteria:\n"
      "1. Builds\n   check: make (passed when Brindlemor last ran it)\n"
      "   quiet: runs alone after the other checks, waiting at most 2 minutes for a 1-minute load per CPU of 0.5\n"
      "   ran at a 1-minute load per CPU of 2\n"
      "2. Tests\n   check: make test --smoke (FAILED when Brindlemor last ran it)\n   note: flaky\n"
      "   slow: it took 200s when Brindlemor last ran it, over the 120s a mission's own check should take and reruns "
      "the full --smoke: run only the tests the criterion needs, picked by name or filter (one smoke check by its "
      "name, unit tests by their class or --filter), never a whole suite again\n"
      "   it printed: line 5 / line 6 / line 7 / line 8 / line 9 / line 10 / line 11 / line 12\n"
      "3. Reads well\n   (no check: Brindlemor cannot grade this one itself)\n"
      "4. New\n   check: true (not run yet)\n\nsummary: Done it\n\n"
      "project rules for every mission (follow them):\n";
  // Of the 25 rules the last twenty are shown, numbered afresh: rule 6 becomes 1 and rule 25
  // becomes 20. The last one has no newline because the card ends there.
  for (int i = 6; i <= 25; ++i) expected += std::to_string(i - 5) + ". rule " + std::to_string(i) + (i < 25 ? "\n" : "");
  EXPECT_EQ(call("mission_get", {{"id", 4}}), ok(expected));
  EXPECT_NE(log_text().find("seat of mission 4: session s-7 (bo)"), std::string::npos);
}

TEST_F(MissionCard, StatusWordsAndWaitReasons) {
  // Mission 7 is still running and holds back whoever comes after it; mission 9 is merged and does
  // not. That is why the first row, which waits for both, names 7 alone.
  put_mission({{"id", 7}, {"status", "running"}});
  put_mission({{"id", 9}, {"status", "merged"}});
  // The rows fix which state wins. A memoryWait with text beats after, and an empty one counts as
  // unset. A finished or planning mission does not show what it comes after, and merged hides
  // paused. A cancelled usage limit entry no longer holds the mission. An unknown status reads as
  // planning.
  struct {
    Json mission;
    std::string header;
  } cases[] = {
      {{{"id", 1}, {"status", "running"}, {"after", {7, 9}}}, "mission 1 [waiting for mission 7 to finish] "},
      {{{"id", 1}, {"status", "running"}, {"after", {7}}, {"memoryWait", "place"}},
       "mission 1 [waiting for a free work folder] "},
      {{{"id", 1}, {"status", "running"}, {"after", {7}}, {"memoryWait", ""}},
       "mission 1 [waiting for mission 7 to finish] "},
      {{{"id", 1}, {"status", "running"}, {"memoryWait", "disk"}}, "mission 1 [waiting for disk] "},
      {{{"id", 1}, {"status", "running"}, {"usageLimitResume", {{"cancelled", true}}}}, "mission 1 [running] "},
      {{{"id", 1}, {"status", "running"}, {"usageLimitResume", 3}},
       "mission 1 [waiting for the usage limit to reset] "},
      {{{"id", 1}, {"status", "running"}, {"finished", true}, {"after", {7}}}, "mission 1 [running, finished] "},
      {{{"id", 1}, {"status", "planning"}, {"after", {7}}}, "mission 1 [planning] "},
      {{{"id", 1}, {"status", "running"}, {"paused", true}, {"title", "T"}}, "mission 1 [paused] T"},
      {{{"id", 1}, {"status", "merged"}, {"paused", true}, {"finished", true}}, "mission 1 [merged, finished] "},
      {{{"id", 1}, {"status", "odd"}}, "mission 1 [planning] "},
  };
  start();
  for (const auto& c : cases) {
    // Mission 1 is overwritten while the companion runs, so each card has to come from the file as
    // it is now.
    put_mission(c.mission);
    Answer card = call("mission_get", {{"id", 1}});
    EXPECT_FALSE(card.error) << card.text;
    // Without a title the header keeps the blank after the bracket, which is why most rows end in
    // one.
    EXPECT_TRUE(card.text.starts_with(c.header + "\n\n")) << c.mission.dump() << "\n" << card.text;
    // The advice on resuming has to appear exactly when the header says paused, so a merged
    // mission with paused set does not show it.
    EXPECT_EQ(card.text.find("paused: resume") != std::string::npos, c.header.find("[paused]") != std::string::npos);
  }
  // With just an id and a status, the card comes down to its fixed parts: the empty goal line and
  // the instruction for a mission without criteria.
  put_mission({{"id", 1}, {"status", "running"}});
  EXPECT_EQ(call("mission_get", {{"id", 1}}),
            ok("mission 1 [running] \n\nasked for: \n\n(no criteria yet: do not ask the user. Set three to five "
               "recommended criteria yourself, each with a check command that exits 0 only when it holds, record them "
               "with mission_define, and start the work at once)"));
}

TEST_F(MissionCard, MergedMissionsShowNoSessionAndLogNoSeat) {
  // An empty baseBranch is printed as it is, which leaves two blanks after "into". Progress made
  // up of blanks gives no progress line at all.
  put_mission({{"id", 4}, {"status", "merged"}, {"directory", "/wt/4"}, {"branch", "b"}, {"baseBranch", ""},
               {"progress", " \n "}});
  // This session is live and belongs to mission 4, yet the card of a merged mission leaves it out.
  live_session(4, "codex");
  start();
  EXPECT_EQ(call("mission_get", {{"id", 4}}),
            ok("mission 4 [merged] \n\nasked for: \nworked on in: /wt/4 (branch b, merged into  when finished)\n\n"
               "(no criteria yet: do not ask the user. Set three to five recommended criteria yourself, each with a "
               "check command that exits 0 only when it holds, record them with mission_define, and start the work at "
               "once)"));
  EXPECT_EQ(log_text().find("seat of mission 4"), std::string::npos);
  // Changed after start(): the next card already uses the new wording, so the setting is read for
  // each card and not kept from the start.
  write_file(hub / "finish", "push");
  put_mission({{"id", 5}, {"status", "running"}, {"directory", "/wt/5"}, {"branch", "b"}});
  EXPECT_NE(call("mission_get", {{"id", 5}}).text.find("(branch b, pushed to the remote when finished, not merged)"),
            std::string::npos);
  // A running mission has its seat logged even when nobody holds it; the one session here belongs
  // to mission 4.
  EXPECT_NE(log_text().find("seat of mission 5: no session"), std::string::npos);
}

TEST_F(MissionCard, BadArgumentsAndMissingMissions) {
  // A file that cannot be parsed. The card treats its mission as not there.
  write_file(mission_path(3), "{broken");
  start();
  // A null id counts as missing, while text and lists are refused by type, even the text "1". A
  // boolean passes as a number, so true asks for mission 1. A number too large for 64 bits is held
  // at the largest value, so 1e300 asks for 9223372036854775807.
  struct {
    Json args;
    Answer answer;
  } cases[] = {
      {Json::object(), err("Missing argument \"id\".")},
      {{{"id", "1"}}, err("Argument \"id\" must be a number, not text.")},
      {{{"id", nullptr}}, err("Missing argument \"id\".")},
      {{{"id", {1}}}, err("Argument \"id\" must be a number, not a list.")},
      {{{"id", 1}}, err("There is no mission 1.")},
      {{{"id", true}}, err("There is no mission 1.")},
      {{{"id", 3}}, err("There is no mission 3.")},
      {{{"id", 1e300}}, err("There is no mission 9223372036854775807.")},
  };
  for (const auto& c : cases) EXPECT_EQ(call("mission_get", c.args), c.answer) << c.args.dump();
  // Looking at a broken mission must not rewrite or remove its file, so its content is still there
  // to repair.
  EXPECT_EQ(testing::read_file_text(mission_path(3)), "{broken");
}

}  // namespace
}  // namespace bm::mcp
