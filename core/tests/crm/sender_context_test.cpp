/*
 * Checks the text sender_crm_context builds about a mail's sender: a contact line, the contact's
 * note and the related deals, each left out when it has nothing to say. The lookup reads the
 * folder and not the fixture's `store`, so save has to run before context.
 */
#include "crm/sender_context.h"

#include <gtest/gtest.h>
#include <optional>

#include "crm/crm_file.h"
#include "support.h"

namespace bm::crm {
namespace {

using namespace testing;

class SenderContext : public ::testing::Test {
 protected:
  void save() { ASSERT_TRUE(serialize_crm_store(store, crm_file(dir.path()))); }
  std::optional<std::string> context(std::string_view address) { return sender_crm_context(dir.path(), address); }

  TempDir dir;
  CrmStore store;
};

TEST_F(SenderContext, TheSenderIsFoundWhateverItsCaseWithItsNoteAndDeals) {
  store.accounts.push_back({"A1", "Acme", "", "", "me", 1, {}});
  Contact kim = contact("C1", "Kim");
  // The stored address has blanks around it and the query below differs in case; neither may
  // prevent the match.
  kim.email = " kim@acme.test ";
  kim.role = "buyer";
  kim.account = "A1";
  // The note is 150 + 6 + 100 = 256 characters and is cut to 200, which leaves 44 of the x's. The
  // limit counts characters and not bytes, or the Korean text would use up more of it.
  kim.note.assign(150, 'n');
  kim.note += "한국어 메모";
  kim.note.append(100, 'x');
  store.contacts.push_back(kim);
  for (int i = 1; i <= 6; ++i) {
    Deal d = deal("D" + std::to_string(i), "Deal " + std::to_string(i));
    // Half name the contact, half only its account: both belong to it.
    (i % 2 ? d.contact : d.account) = i % 2 ? "C1" : "A1";
    d.stage = "won";
    // The amount is printed without decimals, 1200.4 as 1200, and a zero amount is left out.
    d.amount = i == 1 ? 1200.4 : 0;
    store.deals.push_back(d);
  }
  Deal other = deal("D9", "Someone else's");
  other.contact = "C2";
  // Placed first, so a search that ignored the contact would list this deal before the right ones.
  store.deals.insert(store.deals.begin(), other);
  save();

  auto found = context("KIM@Acme.Test");
  ASSERT_TRUE(found);
  std::string expected = "Contact: Kim \u00b7 buyer \u00b7 Acme\nContact note: ";
  expected += std::string(150, 'n');
  expected += "한국어 메모";
  expected += std::string(44, 'x');
  // Six deals match but five are listed, in stored order; Deal 6 is dropped without a note.
  expected += "\nRelated deals: Deal 1 (stage: won, amount: 1200); Deal 2 (stage: won); Deal 3 (stage: won); ";
  expected += "Deal 4 (stage: won); Deal 5 (stage: won)";
  EXPECT_EQ(*found, expected);
}

TEST_F(SenderContext, LinesWithoutContentAreLeftOutAndStrangersHaveNone) {
  Contact nameless = contact("C1", "");
  nameless.email = "ops@acme.test";
  nameless.role = "ops";
  nameless.account = "A1";
  store.accounts.push_back({"A1", "Acme", "", "", "me", 1, {}});
  // This contact is found, but a blank name and no other details leave no line to write, so the
  // result is the same as for a stranger.
  Contact bare = contact("C2", " ");
  bare.email = "bare@acme.test";
  store.contacts = {nameless, bare};
  save();

  struct Case {
    std::string address;
    std::optional<std::string> expected;
  };
  for (const Case& c : {Case{"ops@acme.test", "Contact: ops \u00b7 Acme"}, Case{"bare@acme.test", std::nullopt},
                        Case{"nobody@acme.test", std::nullopt}, Case{"   ", std::nullopt}})
    EXPECT_EQ(context(c.address), c.expected) << c.address;
}

TEST(SenderContextFolder, AFolderWithoutACrmKnowsNobody) {
  TempDir empty;
  EXPECT_EQ(sender_crm_context(empty.path(), "kim@acme.test"), std::nullopt);
}

}  // namespace
}  // namespace bm::crm
