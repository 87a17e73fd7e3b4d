/*
 * Hands finished missions to record_mission_end and reads back from disk what it left: follow-up
 * tickets, comments and marks on the original issue, the mission file, and the counts for
 * momentum, impact and celebrations. The last argument is true for a merge and false for work that
 * was only published. An issue that belongs to the mission must be written before the call, since
 * names and comments depend on it.
 */
#include "mission/after_merge/mission_end.h"

#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../git/git_fixture.h"
#include "hub/hub_issue.h"
#include "hub/issue_record.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission_test_support.h"
#include "reliability/reporting.h"
#include "support/temp_dir.h"

namespace bm::mission {
namespace {

using namespace testing;

class MissionEndTest : public ::testing::Test {
 protected:
  bm::testing::TempDir data{"end-data"};
  Hub hub;

  void SetUp() override {
    // The hub sits two levels below the data folder, and the tests look for momentum.json and
    // celebrations.json in that upper folder.
    hub.hub_folder = data.path() / "hub" / "proj";
    std::filesystem::create_directories(hub.hub_folder);
    write_file(hub.hub_folder / "ticket-prefix", "ABC");
  }
  // Returns the ticket number, which create_issue picks and which is not the mission number. Texts
  // with "ABC-<n>" must be built from it.
  std::int64_t own_issue(std::int64_t mission) {
    auto issue = hub::create_issue(hub.hub_folder, "Original ticket", "", "Me");
    EXPECT_TRUE(issue);
    issue->mission = mission;
    issue->status = "doing";
    EXPECT_TRUE(hub::write_issue(hub.hub_folder, *issue));
    return issue->id;
  }
  // A merged mission whose unmet criteria still need a ticket. "before" and "after" enclose the
  // abort keys, so that a test can see whether the rest keeps its order when those keys change.
  hub::Mission partial(std::int64_t id) {
    hub::Mission m = plain_mission(id, "merged");
    m.title = "Export to CSV";
    hub::Criterion kept = criterion(1, "Builds");
    kept.check = "make";
    m.criteria = {kept};
    m.extra.set("before", 1);
    m.extra.set("partialAbort", true);
    m.extra.set("partialPassedCount", 2);
    // Only entries with a whole number as id and a text make it into the ticket, here 3 and 4. The
    // others lack an id, have a string for one, or have no text.
    m.extra.set("partialUnmet", Json::parse(R"([{"id":3,"text":"Tests pass","check":"make test"},
        {"id":4,"text":"Docs","check":null}, {"text":"no id"}, {"id":"5","text":"string id"}, {"id":6}])"));
    m.extra.set("abortReason", "  out of time  ");
    m.extra.set("abortedBy", "Me");
    m.extra.set("after", 2);
    auto saved = hub::save_mission(hub.hub_folder, m);
    EXPECT_TRUE(saved) << saved.error();
    return saved.value_or(m);
  }
  // Goes by the start of the title, which leaves out the ticket made by own_issue.
  std::vector<hub::Issue> follow_ups() {
    std::vector<hub::Issue> out;
    for (auto& issue : hub::read_issue_records(hub.hub_folder))
      if (issue.title.starts_with("Follow-up for unmet criteria")) out.push_back(issue);
    return out;
  }
  void consent() { testing::write_reporting_consent(data.path()); }
  // Reads the settings from disk on each call, so a test sees the totals as they stand then. A
  // name not counted yet reads as 0.
  std::map<std::string, std::uint32_t> impact() {
    return reliability::read_reporting_settings(data.path()).days[reliability::reporting_day_today()];
  }
};

// The request is used up by the first call: partialAbort goes, and aborted and partialFollowUp
// take its place in the saved mission. That record is what the second call gets, and it opens
// nothing.
TEST_F(MissionEndTest, APartialAbortGetsItsFollowUpTicketOnce) {
  std::int64_t origin = own_issue(12);
  hub::Mission m = partial(12);
  hub::Mission held = m;
  record_mission_end(hub, m, true);
  EXPECT_EQ(m, held);  // the caller's copy stays as it was

  auto tickets = follow_ups();
  ASSERT_EQ(tickets.size(), 1u);
  const hub::Issue& ticket = tickets[0];
  EXPECT_EQ(ticket.title, fmt::format("Follow-up for unmet criteria of ABC-{}: Export to CSV", origin));
  // The abort reason appears without its outer spaces. Criterion 3 shows its check in backquotes,
  // while criterion 4 has a null check and shows only its text.
  EXPECT_EQ(ticket.body, fmt::format("The passed criteria (2) of ABC-{} were merged first; the unmet criteria below "
                                     "remain as follow-up work.\n\nAbort reason: out of time\n\n## Unmet criteria\n"
                                     "- 3. Tests pass (`make test`)\n- 4. Docs",
                                     origin));
  ASSERT_FALSE(ticket.comments.empty());
  EXPECT_EQ(ticket.comments[0].author, "Me");

  hub::Issue from = *hub::read_hub_issue(hub.hub_folder, origin);
  std::string key = fmt::format("ABC-{}", ticket.id);
  // The comment on the original issue names the new ticket, so this text can only be built once
  // that ticket has its number.
  EXPECT_EQ(from.comments.back().text,
            fmt::format("Merged 2 passed criteria and opened follow-up {} for the unmet criteria: out of time", key));
  EXPECT_EQ(*from.comments.back().extra.find("timed"), true);
  EXPECT_EQ(*from.extra.find("abortKind"), "partial");
  EXPECT_EQ(*from.extra.find("abortReason"), "out of time");
  EXPECT_EQ(*from.extra.find("partialFollowUp"), ticket.id);

  hub::Mission saved = *hub::read_mission_file(hub.hub_folder, 12);
  EXPECT_FALSE(saved.extra.contains("partialAbort"));
  EXPECT_EQ(*saved.extra.find("aborted"), true);
  EXPECT_EQ(*saved.extra.find("partialFollowUp"), ticket.id);
  std::vector<std::string> order;
  for (const auto& [name, value] : saved.extra) order.push_back(name);
  auto before = std::find(order.begin(), order.end(), "before");
  auto after = std::find(order.begin(), order.end(), "after");
  auto aborted = std::find(order.begin(), order.end(), "aborted");
  EXPECT_LT(before, after);
  EXPECT_LT(after, aborted);  // the other keys keep their order; the new marks come last
  // The count of 2 unmet criteria covers the usable entries, not all five in the record.
  EXPECT_NE(log_text().find(fmt::format("12 abort resolved as partial through merge engine: merged 2 passed "
                                        "criterion(s), opened follow-up {} for 2 unmet criterion(s)",
                                        key)),
            std::string::npos);

  // The resolved mission never gets a second ticket.
  record_mission_end(hub, saved, true);
  EXPECT_EQ(follow_ups().size(), 1u);
}

// Only a JSON true is a request; the string "true" and the number 1 are not. A follow-up key
// counts as present even when its value is null.
TEST_F(MissionEndTest, OnlyARealRequestWithoutATicketOpensOne) {
  struct {
    const char* name;
    Json partial_abort;
    bool has_follow_up;
  } cases[] = {{"follow-up present as null", true, true}, {"string true", "true", false}, {"number 1", 1, false}};
  std::int64_t id = 20;
  for (const auto& c : cases) {
    hub::Mission m = plain_mission(id++, "merged");
    m.extra.set("partialAbort", c.partial_abort);
    // Json() is null, so the key exists without naming a ticket.
    if (c.has_follow_up) m.extra.set("partialFollowUp", Json());
    record_mission_end(hub, m, true);
    EXPECT_TRUE(follow_ups().empty()) << c.name;
  }
}

// No issue belongs to mission 42, so the ticket says "mission 42" in place of a handle. The
// display title is preferred to the title and cut from 80 to 60 characters.
TEST_F(MissionEndTest, AMissionWithoutAnIssueNamesItselfAndWritesNoComment) {
  hub::Mission m = plain_mission(42, "merged");
  m.extra.set("partialAbort", true);
  m.extra.set("displayTitle", std::string(80, 'd'));
  m.criteria = {criterion(1, "a"), criterion(2, "b"), criterion(3, "c")};
  record_mission_end(hub, m, false);
  auto tickets = follow_ups();
  ASSERT_EQ(tickets.size(), 1u);
  EXPECT_EQ(tickets[0].title, "Follow-up for unmet criteria of mission 42: " + std::string(60, 'd'));
  // Without partialPassedCount the number is that of the mission's criteria, here 3. With no
  // reason and no unmet list the body ends right after "Abort reason: ".
  EXPECT_EQ(tickets[0].body,
            "The passed criteria (3) of mission 42 were merged first; the unmet criteria below remain as follow-up "
            "work.\n\nAbort reason: ");
  // Nobody is recorded as having aborted the mission, so a fixed name is the author.
  EXPECT_EQ(tickets[0].comments.at(0).author, "Brindlemor");
}

TEST_F(MissionEndTest, LandingsAreCountedForMomentumImpactAndCelebration) {
  consent();
  std::int64_t issue = own_issue(30);
  hub::Mission m = plain_mission(30, "merged");
  m.created = hub::mission_time_now() - 5;
  hub::Criterion c = criterion(1, "x");
  c.check = "true";
  c.passed = true;
  // Only the first criterion has a check that passed, so impact.check.passed goes up by 1, not 2.
  m.criteria = {c, criterion(2, "no check")};
  m.extra.set("next", "Next step");  // keeps the suggestion away from the counted issues
  record_mission_end(hub, m, true);
  EXPECT_EQ(impact()["impact.mission.done"], 1u);
  EXPECT_EQ(impact()["impact.check.passed"], 1u);
  // Five seconds of work still count as one minute.
  EXPECT_EQ(impact()["impact.agent_min"], 1u);
  Json momentum = Json::parse(read_file(data / "momentum.json"))["days"];
  ASSERT_EQ(momentum.size(), 1u);
  EXPECT_EQ(momentum.begin().value()["merged"], 1);
  Json celebrations = Json::parse(read_file(data / "celebrations.json"))["days"];
  EXPECT_EQ(celebrations.begin().value()[0]["ticket"], fmt::format("ABC-{}", issue));

  // Published rather than merged: momentum and impact, no celebration; graded false
  // means not graded automatically; two days of work count 720 minutes.
  hub::Mission pr = plain_mission(31, "merged");
  // Two days are 2880 minutes, but one mission adds at most 720, so the total goes from 1 to 721.
  pr.created = hub::mission_time_now() - 2 * 86'400;
  pr.graded = false;
  pr.criteria = {c};
  pr.extra.set("next", "Next");
  record_mission_end(hub, pr, false);
  EXPECT_EQ(impact()["impact.mission.done"], 2u);
  EXPECT_EQ(impact()["impact.check.passed"], 1u);
  EXPECT_EQ(impact()["impact.agent_min"], 721u);
  EXPECT_EQ(Json::parse(read_file(data / "celebrations.json"))["days"].begin().value().size(), 1u);
  // "landed" counts both missions, the merged one and the published one.
  EXPECT_EQ(Json::parse(read_file(data / "momentum.json"))["days"].begin().value()["landed"], 2);

  // A creation time in the future would give negative work time; it adds nothing, and the total
  // stays at 721.
  hub::Mission future = plain_mission(32, "merged");
  future.created = hub::mission_time_now() + 3600;
  future.extra.set("next", "Next");
  record_mission_end(hub, future, false);
  EXPECT_EQ(impact()["impact.agent_min"], 721u);
}

}  // namespace
}  // namespace bm::mission
