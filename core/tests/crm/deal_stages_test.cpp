/*
 * Checks how typed stage text becomes a stored stage, and when load_crm_cached reads the store
 * again. The stage cases are independent rows. The cache test is one sequence on one folder, where
 * each step depends on what the previous load left in the cache.
 */
#include "crm/deal_stages.h"

#include <gtest/gtest.h>

#include "crm/contacts_db.h"
#include "crm/crm_cache.h"
#include "crm/crm_update.h"
#include "support.h"

namespace bm::crm {
namespace {

using namespace testing;

// Case, outer blanks and the separators - and _ make no difference, so " Closed-Won " gives won
// and "closed_lost" gives lost. Inner blanks are not collapsed: "closed  won" with two of them is
// refused.
TEST(DealStages, TypedStagesBecomeOneOfTheSixWords) {
  static const struct {
    const char* text;
    const char* stage;  // none: refused
  } cases[] = {
      {" Closed-Won ", "won"},        {"Quote", "proposal"},
      {"review", "negotiation"},      {"NEW", "lead"},
      {"closed_lost", "lost"},        {"Proposal/Price Quote", "proposal"},
      {"qualification", "qualified"}, {"open", nullptr},
      {"closed  won", nullptr},       {"", nullptr},
  };
  for (const auto& c : cases) {
    auto stage = parse_deal_stage(c.text);
    if (c.stage) {
      EXPECT_EQ(stage.value_or("?"), c.stage) << c.text;
    } else {
      ASSERT_FALSE(stage) << c.text;
      EXPECT_EQ(stage.error(), "stage is one of lead, qualified, proposal, negotiation, won, lost.");
    }
  }
}

TEST(CrmCache, TheStoreIsReadAgainOnlyWhenTheFileChanged) {
  TempDir dir;
  auto add = [&](const char* id) {
    ASSERT_TRUE(update_crm(dir.path(), false, [&](CrmStore& store) -> std::expected<void, std::string> {
      store.deals.push_back(deal(id, id));
      return {};
    }));
  };
  add("D1");
  EXPECT_EQ(load_crm_cached(dir.path()).deals.size(), 1u);
  // A contact put into the table alone leaves crm.json as it was: the cached store stays.
  ASSERT_TRUE(write_contacts_table(dir.path(), {contact("C1", "Kim")}, [](std::string_view) { return std::string(); }));
  // A reader of the cached store can miss a contact written to the table until crm.json itself
  // changes.
  EXPECT_TRUE(load_crm_cached(dir.path()).contacts.empty());
  add("D2");
  CrmStore fresh = load_crm_cached(dir.path());
  EXPECT_EQ(fresh.deals.size(), 2u);
  // Adding D2 rewrote crm.json, so the whole store is loaded again and the contact from the table
  // arrives along with the deal.
  EXPECT_EQ(fresh.contacts.size(), 1u);
  // The same bytes put back under another inode are a change as well.
  std::string text = read_text(dir / "crm.json");
  std::filesystem::remove(dir / "crm.json");
  write_file(dir / "crm.json", text);
  EXPECT_EQ(load_crm_cached(dir.path()).deals.size(), 2u);
  std::filesystem::remove(dir / "crm.json");
  EXPECT_TRUE(load_crm_cached(dir.path()).deals.empty()) << "a missing file is an empty CRM";
}

}  // namespace
}  // namespace bm::crm
