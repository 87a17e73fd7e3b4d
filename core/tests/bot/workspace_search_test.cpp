/*
 * Checks the workspace search from its parts up to the whole: how a query is split into words, how
 * words score against a title and a text, and what a search over a data folder returns. The
 * fixture writes a fresh folder for each test, with one project hub and the shared calendar and
 * CRM files. Tests add or spoil files there first, then call search(), which fills in the project
 * and the limit, and pick single hits out of the result with find().
 */
#include "bot/workspace_search.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <optional>

#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;
using bm::testing::write_file;

// A data folder with one project hub holding a record of every kind, and the shared
// calendar and CRM stores.
class WorkspaceSearch : public ::testing::Test {
 protected:
  // The word "login" is spread on purpose: at the start of some titles, inside others, and in the
  // second issue and the Notes document in the text alone. The general channel is there as a
  // record that must not match.
  void SetUp() override {
    hub = data / "hub" / "alpha";
    write_file(hub / "ticket-prefix", "ALP");
    write_file(hub / "issues" / "1.json",
               R"({"id":1,"title":"Login page crashes","body":"The form breaks on submit","status":"todo","assignee":"","created":1,"updated":1,"comments":[]})");
    write_file(hub / "issues" / "2.json",
               R"({"id":2,"title":"Dark theme","body":"Make the login screen dark too","status":"doing","assignee":"","created":1,"updated":1,"comments":[]})");
    write_file(hub / "docs" / "Login flow.md", "How the login works");
    write_file(hub / "docs" / "Notes.md", std::string("The login button ") + std::string(100, 'x'));
    write_file(hub / "channels" / "general.jsonl", "");
    write_file(hub / "channels" / "login-team.jsonl", "");
    write_file(hub / "missions" / "7.json", R"({"id":7,"title":"Fix login","goal":"Fix the login crash","status":"running"})");
    write_file(data / "bots" / "loginbot.json",
               R"({"name":"loginbot","role":"Watches the login service","engine":"claude","created":1})");
    write_file(data / "calendar.json",
               R"({"events":[{"id":"e1","title":"Login review","start":1,"end":2,"allDay":false,"note":"Go over the login page","author":"me","updated":1}],"blocks":[]})");
    write_file(data / "crm.json",
               R"({"accounts":[],"contacts":[{"id":"c1","name":"Ada Login","email":"ada@example.com","phone":"","role":"CTO","account":"","note":"","author":"me","updated":1}],"deals":[{"id":"d1","title":"Login licence","account":"","contact":"","amount":5,"stage":"lead","note":"","author":"me","updated":1}],"activities":[]})");
  }

  // Searches the alpha project unless told otherwise; an empty optional or an empty name means no
  // project.
  std::vector<SearchHit> search(std::string_view query, std::optional<std::string> project = "alpha",
                                std::uint64_t limit = 30) {
    return search_workspace(data.path(), project, query, limit);
  }

  bm::testing::TempDir data;
  fs::path hub;
};

// The pointer leads into the caller's list, so that list has to outlive it and stay unchanged.
// Gives null when no hit has both the kind and the id.
const SearchHit* find(const std::vector<SearchHit>& hits, std::string_view kind, std::string_view id) {
  for (const auto& hit : hits)
    if (hit.kind == kind && hit.id == id) return &hit;
  return nullptr;
}

// A word scores 30 at the start of the title, 20 further inside it and 8 when it is just in the
// text. The words' scores are added, so "login form" gives 30 + 8 = 38. One missing word leaves no
// score at all, which differs from the 0 of an empty query.
TEST(SearchScore, WordsScoreByWhereTheyStandAndEveryWordMustBeFound) {
  struct Case {
    std::vector<std::string> terms;
    std::string_view title, text;
    std::optional<std::int64_t> score;
  } cases[] = {
      {{"log"}, "login page", "", 30},
      {{"page"}, "login page", "", 20},
      {{"form"}, "login page", "the form", 8},
      {{"login", "form"}, "login page", "the form", 38},
      {{"login", "missing"}, "login page", "the form", std::nullopt},
      {{}, "anything", "", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(search_score(c.terms, c.title, c.text), c.score) << c.title;
}

TEST(SearchTerms, SplitOnUnicodeSpaceAndLowered) {
  // U+3000 is the wide space of East Asian text, and Ü needs lowering beyond ASCII.
  EXPECT_EQ(search_terms("  Login\u3000PAGE\tÜber "), (std::vector<std::string>{"login", "page", "über"}));
  EXPECT_TRUE(search_terms(" \t\n").empty());
}

TEST_F(WorkspaceSearch, EveryKindIsFoundWithItsTitleSubtitleAndScore) {
  auto hits = search("login");
  struct Want {
    std::string_view kind, id, title, subtitle;
    std::int64_t score;
    // Scores are written as the word's place plus an extra for the kind. Issue 2 has the word in
    // its body alone, so it gets 8 + 4 = 12. Deals get 1 extra, while contacts and events get
    // none. The mission is shown by its goal, not by its title "Fix login".
    bool in_project;
  } wants[] = {
      {"issue", "1", "ALP-1 Login page crashes", "todo", 20 + 4, true},
      {"issue", "2", "ALP-2 Dark theme", "doing", 8 + 4, true},
      {"doc", "Login flow", "Login flow", "Document", 30 + 3, true},
      {"channel", "login-team", "#login-team", "Channel", 30 + 2, true},
      {"mission", "7", "Fix the login crash", "Mission #7 · running", 20 + 2, true},
      {"bot", "loginbot", "@loginbot", "Watches the login service", 20 + 2, true},
      {"event", "e1", "Login review", "Go over the login page", 30, false},
      {"crm", "d1", "Login licence", "CRM · lead", 30 + 1, false},
      {"crm", "c1", "Ada Login", "CTO", 20, false},
  };
  for (const auto& want : wants) {
    const SearchHit* hit = find(hits, want.kind, want.id);
    ASSERT_NE(hit, nullptr) << want.kind << " " << want.id;
    EXPECT_EQ(hit->title, want.title);
    EXPECT_EQ(hit->subtitle, want.subtitle);
    EXPECT_EQ(hit->score, want.score) << want.title;
    EXPECT_EQ(hit->project.has_value(), want.in_project) << want.title;
  }
  // A document found through its text shows the start of it, cut with an ellipsis.
  const SearchHit* notes = find(hits, "doc", "Notes");
  ASSERT_NE(notes, nullptr);
  // Found through its text alone, a document goes without the 3 extra points that "Login flow"
  // gets.
  EXPECT_EQ(notes->score, 8);
  // The opening words take 17 characters, so 73 of the x's fill the 90 that are kept before the
  // ellipsis.
  EXPECT_EQ(notes->subtitle, "The login button " + std::string(90 - 17, 'x') + "…");
  EXPECT_EQ(find(hits, "channel", "general"), nullptr);
  // Neighbours must fall in score or, at equal scores, rise in title.
  for (std::size_t i = 1; i < hits.size(); ++i)
    EXPECT_TRUE(hits[i - 1].score > hits[i].score ||
                (hits[i - 1].score == hits[i].score && hits[i - 1].title <= hits[i].title));
}

TEST_F(WorkspaceSearch, ALimitIsHeldBetweenOneAndAHundred) {
  // The files are empty and match by name; 120 of them are more than the upper bound of 100.
  for (int i = 0; i < 120; ++i) write_file(hub / "docs" / fmt::format("login {:03}.md", i), "");
  EXPECT_EQ(search("login", "alpha", 0).size(), 1u);
  EXPECT_EQ(search("login", "alpha", 500).size(), 100u);
  EXPECT_EQ(search("login", "alpha", 30).size(), 30u);
}

TEST_F(WorkspaceSearch, WithoutAProjectOnlySharedStoresAreSearched) {
  // A missing project and an empty name must behave alike: the event, the deal and the contact
  // remain.
  for (const auto& project : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    auto hits = search("login", project);
    ASSERT_EQ(hits.size(), 3u);
    for (const auto& hit : hits) {
      EXPECT_TRUE(hit.kind == "event" || hit.kind == "crm") << hit.kind;
      EXPECT_FALSE(hit.project);
    }
  }
}

TEST_F(WorkspaceSearch, EqualScoresComeInByteOrderOfTitlesAndBlankQueriesFindNothing) {
  // Written in the opposite of the expected order, so the order of creation cannot pass for
  // sorting.
  write_file(hub / "docs" / "beta zeta.md", "");
  write_file(hub / "docs" / "beta alpha.md", "");
  auto hits = search("beta");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].title, "beta alpha");
  EXPECT_EQ(hits[1].title, "beta zeta");
  EXPECT_TRUE(search("   ").empty());
}

TEST_F(WorkspaceSearch, UnreadableStoresAddNothing) {
  // Each broken file drops out by itself: issue 3 is garbage, yet issue 1 beside it is still
  // found.
  write_file(data / "calendar.json", "{not json");
  write_file(data / "crm.json", "[");
  write_file(hub / "issues" / "3.json", "garbage");
  auto hits = search("login");
  EXPECT_EQ(find(hits, "event", "e1"), nullptr);
  EXPECT_EQ(find(hits, "crm", "d1"), nullptr);
  EXPECT_NE(find(hits, "issue", "1"), nullptr);
  EXPECT_TRUE(search("login", "no/such").size() == 0u);
}

}  // namespace
}  // namespace bm::bot
