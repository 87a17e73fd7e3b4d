/*
 * Tests the search for offers left unanswered and the sentence made from them. An activity whose
 * source begins with "offer:" marks its deal as offered; hub::stale_offer_deals reads the store in
 * the folder and returns the deals in the age window, oldest offer first. install_offer_source is
 * called before each search, in SetUp or at the top of the test. The last case follows the offers
 * through build_briefing into the JSON and the log line.
 */
#include "crm/offer_source.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <optional>

#include "crm/crm_file.h"
#include "hub/briefing.h"
#include "hub/stale_offers.h"
#include "support.h"
#include "support/env.h"

namespace bm::crm {
namespace {

namespace fs = std::filesystem;

// Unix seconds at the start of 2001 in UTC. Activities store seconds counted from there, while the
// search works in Unix milliseconds.
constexpr double kSince2001 = 978307200.0;
constexpr std::int64_t kDayMs = 86'400'000;

// One offer activity at `at_ms` (Unix milliseconds) for the deal.
Activity offer(std::string deal, std::int64_t at_ms, std::string source = "offer:mail") {
  Activity a;
  // The id is built from deal and time, so two offers for one deal at the same millisecond would
  // share an id.
  a.id = "act-" + deal + std::to_string(at_ms);
  a.deal = std::move(deal);
  a.kind = "note";
  a.source = std::move(source);
  // For the fixture's now_ms this gives 1,790,000,000 - 978,307,200 = 811,692,800. Dividing as a
  // double keeps the odd millisecond that the boundary cases depend on.
  a.at = static_cast<double>(at_ms) / 1000.0 - kSince2001;
  return a;
}

Account account(std::string id, std::string name) {
  Account a;
  a.id = std::move(id);
  a.name = std::move(name);
  a.updated = 800000000;
  return a;
}

// Writes a store straight to crm.json, without update_crm, and searches it with a fixed now_ms, so
// ages are exact and do not depend on the clock. Each write replaces the previous store, which
// lets one test run many cases in the same folder.
class StaleOffers : public ::testing::Test {
 protected:
  testing::TempDir folder{"offers"};
  // A whole second, so the offer's time survives the trip through seconds since 2001.
  std::int64_t now_ms = 1'790'000'000'000;
  void SetUp() override { install_offer_source(); }
  void write(const CrmStore& store) { ASSERT_TRUE(serialize_crm_store(store, crm_file(folder.path()))); }
  std::vector<std::string> deals_found() {
    std::vector<std::string> out;
    for (const auto& o : hub::stale_offer_deals(folder.path(), now_ms)) out.push_back(o.deal);
    return out;
  }
};

TEST_F(StaleOffers, OnlyLeadsWhoseFirstOfferIsMoreThanAWeekAndAtMostAMonthOld) {
  struct Case {
    const char* what;
    std::string stage;
    std::vector<std::int64_t> offers_ago_ms;  // in stored order
    std::string source;
    bool found;
  };
  // The window leaves out seven days and includes thirty: 604,800,000 ms is not found but
  // 604,800,001 is, and 2,592,000,000 is found but one more is not. The earliest offer decides, so
  // a deal offered 40 and 10 days ago stays out. Ages are subtracted from now_ms, so the negative
  // one lies in the future.
  const Case cases[] = {
      {"exactly seven days", "lead", {7 * kDayMs}, "offer:mail", false},
      {"a millisecond past seven days", "lead", {7 * kDayMs + 1}, "offer:mail", true},
      {"exactly thirty days", "lead", {30 * kDayMs}, "offer:mail", true},
      {"a millisecond past thirty days", "lead", {30 * kDayMs + 1}, "offer:mail", false},
      {"in the future", "lead", {-10 * kDayMs}, "offer:mail", false},
      {"first offer too old, a later one fresh", "lead", {40 * kDayMs, 10 * kDayMs}, "offer:mail", false},
      {"not a lead in its exact case", "Lead", {10 * kDayMs}, "offer:mail", false},
      {"won already", "won", {10 * kDayMs}, "offer:mail", false},
      {"no offer activity", "lead", {10 * kDayMs}, "mail:inbox", false},
      {"a bare offer: prefix", "lead", {10 * kDayMs}, "offer:", true},
  };
  for (const auto& c : cases) {
    CrmStore store;
    Deal d = testing::deal("D1", "Backend role");
    d.stage = c.stage;
    store.deals.push_back(d);
    for (auto ago : c.offers_ago_ms) store.activities.push_back(offer("D1", now_ms - ago, c.source));
    write(store);
    EXPECT_EQ(!deals_found().empty(), c.found) << c.what;
  }
}

TEST_F(StaleOffers, LabelsJobsAndOrder) {
  CrmStore store;
  store.accounts = {account("A1", "Acme"), account("A2", "")};
  Deal by_account = testing::deal("D2", "Platform role");
  by_account.account = "A1";
  Deal empty_name = testing::deal("D1", "Data role");
  empty_name.account = "A2";
  Deal unknown = testing::deal("D3", "Consulting");
  unknown.account = "nobody";
  unknown.topic = "project";
  // Three ways to a label: D2 takes its account's name, while D1, whose account has an empty name,
  // and D3, whose account does not exist, fall back to the deal's title.
  store.deals = {by_account, empty_name, unknown};
  // D1 and D2 were offered at the same moment: the deal id breaks the tie.
  store.activities = {offer("D3", now_ms - 20 * kDayMs), offer("D2", now_ms - 9 * kDayMs),
                      offer("D1", now_ms - 9 * kDayMs)};
  write(store);
  auto offers = hub::stale_offer_deals(folder.path(), now_ms);
  ASSERT_EQ(offers.size(), 3u);
  // The oldest offer comes first. The last field tells a job from other work, and D3 is false
  // because its topic is "project".
  EXPECT_EQ(offers[0], (hub::StaleOffer{"D3", "Consulting", now_ms - 20 * kDayMs, false}));
  EXPECT_EQ(offers[1], (hub::StaleOffer{"D1", "Data role", now_ms - 9 * kDayMs, true}));
  EXPECT_EQ(offers[2], (hub::StaleOffer{"D2", "Acme", now_ms - 9 * kDayMs, true}));
}

TEST_F(StaleOffers, NoFileNoOffers) {
  EXPECT_TRUE(deals_found().empty());
  // Searching must not create the store as a side effect.
  EXPECT_FALSE(fs::exists(crm_file(folder.path())));
}

TEST(StaleOfferLine, NamesCountsAndWording) {
  auto offers = [](std::vector<std::pair<std::string, bool>> rows) {
    std::vector<hub::StaleOffer> out;
    // The deal id and the time are the same in each row, because the sentence is built from the
    // labels, the job flags and the number of rows.
    for (auto& [label, job] : rows) out.push_back({"D", label, 0, job});
    return out;
  };
  struct Case {
    std::vector<hub::StaleOffer> offers;
    const char* language;
    std::optional<std::string> line;
  };
  // The number counts offers while the names are listed once each: A, B, A, C, D, E is 6 offers
  // but five names, so three are shown and "2 more" follow. A single offer that is not a job turns
  // "job offer(s)" into "proposal(s)" for the whole line.
  const Case cases[] = {
      {{}, "en", std::nullopt},
      {offers({{"Acme", true}, {"Acme", true}}), "en", "2 job offer(s) unanswered for over a week: Acme"},
      {offers({{"Acme", true}, {"Beta", false}}), "en", "2 proposal(s) unanswered for over a week: Acme, Beta"},
      {offers({{"A", true}, {"B", true}, {"A", true}, {"C", true}, {"D", true}, {"E", true}}), "en",
       "6 job offer(s) unanswered for over a week: A, B, C and 2 more"},
      {offers({{"A", true}, {"B", true}, {"C", true}, {"D", true}}), "ko",
       "일주일 넘게 답하지 않은 채용 제안 4건: A, B, C 외 1곳"},
      {offers({{"A", false}}), "ko", "일주일 넘게 답하지 않은 제안 1건: A"},
  };
  for (const auto& c : cases) {
    // Set before the call, since the wording follows the language in the environment when the line
    // is made.
    bm::testing::ScopedEnv language("BRINDLEMOR_LANGUAGE", c.language);
    EXPECT_EQ(hub::stale_offer_line(c.offers), c.line) << c.language << " " << c.offers.size();
  }
}

// The briefing finds the offers in the data folder's CRM store, says so at the end of its
// log line and gives them to the window between `merged` and `botAlerts`.
TEST(BriefingOffers, StaleOffersReachTheDigestAndItsLine) {
  install_offer_source();
  bm::testing::ScopedEnv language("BRINDLEMOR_LANGUAGE", "en");
  testing::TempDir data{"briefing-offers"};
  // Cut to whole seconds, so now_ms is exact and the time in the JSON can be compared digit by
  // digit.
  const double now = static_cast<double>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  const auto now_ms = static_cast<std::int64_t>(now) * 1000;
  auto always = [](std::string_view) { return true; };

  hub::BriefingCache cache;
  testing::LogSince log;
  // The first build runs with no store and leaves out the key instead of writing an empty one. The
  // second reuses this cache, so it also shows that offers added in between are picked up.
  auto none = hub::briefing_json(hub::build_briefing(cache, data.path(), always, now));
  EXPECT_FALSE(none.contains("offers"));

  CrmStore store;
  store.accounts = {account("A1", "Acme")};
  Deal d = testing::deal("D7", "Platform role");
  d.account = "A1";
  store.deals = {d, testing::deal("D8", "Data role")};
  store.activities = {offer("D7", now_ms - 12 * kDayMs), offer("D8", now_ms - 8 * kDayMs)};
  ASSERT_TRUE(serialize_crm_store(store, crm_file(data.path())));

  auto out = hub::briefing_json(hub::build_briefing(cache, data.path(), always, now));
  ASSERT_TRUE(out.contains("offers"));
  // The deal and time are those of the oldest offer, D7 at twelve days, while the count and the
  // names cover both. D8 has no account and appears under its title.
  EXPECT_EQ(out["offers"].dump(), fmt::format(R"({{"line":"2 job offer(s) unanswered for over a week: Acme, Data role",)"
                                              R"("deal":"D7","count":2,"at":{}}})",
                                              now_ms - 12 * kDayMs));
  std::vector<std::string> keys;
  for (const auto& [key, value] : out.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"numbers", "waiting", "merged", "offers"}));
  EXPECT_TRUE(log.has("0 conquered, 0-day streak, 2 job offer(s) unanswered for over a week"));
  // Nothing may follow "a week": the names shown to the user are left out of the log line.
  EXPECT_TRUE(cache.last_line.ends_with("streak, 2 job offer(s) unanswered for over a week")) << cache.last_line;
}

}  // namespace
}  // namespace bm::crm
