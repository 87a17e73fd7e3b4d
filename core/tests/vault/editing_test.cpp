// The Info tab's form: drafts saved with their checks per kind, forms that never carry a
// secret, the conflict guard and deletion.
#include <gtest/gtest.h>

#include "system/base64.h"
#include "system/json_writer.h"
#include "vault/sealed_file.h"
#include "vault/vault_editing.h"
#include "vault/vault_items.h"
#include "vault_fixture.h"

namespace bm::vault {
namespace {

using bm::testing::read_existing;
using testing::CustomHome;

Draft draft_of(std::string kind, std::map<std::string, std::string> fields) {
  Draft draft;
  draft.kind = std::move(kind);
  draft.fields = std::move(fields);
  // The flag is set next to an empty list on purpose: the flag wins, so the item is open to every
  // project. Tests about project choices reset or replace both fields.
  draft.projects = std::vector<std::string>{};
  draft.allProjects = true;
  return draft;
}

VaultItem stored(const std::string& id) {
  auto items = read_vault_items();
  if (items)
    for (VaultItem& item : *items)
      if (item.id == id) return item;
  // Reached when the vault cannot be read or has no such id. The failure is recorded but does not
  // stop the test, so the caller goes on with an empty item.
  ADD_FAILURE() << "no item " << id;
  return {};
}

TEST(VaultDraft, CardsAndBanksAreCheckedNormalizedAndNamed) {
  CustomHome home;
  // Spaces leave the card number and the expiry becomes month and two-digit year. The empty name
  // is replaced by the card's brand and its last four digits.
  auto card = save_vault_draft(draft_of("card", {{"name", ""}, {"password", "4111 1111 1111 1111"},
                                                 {"expiry", "12-2025"}, {"cvc", "123"}}));
  ASSERT_TRUE(card) << card.error();
  VaultItem c = stored(*card);
  EXPECT_EQ(c.name, "Visa 1111");
  EXPECT_EQ(c.password, "4111111111111111");
  EXPECT_EQ(c.expiry.value_or(""), "12/25");

  // The account number is only trimmed: its inner dash and space are stored as typed. The name
  // still takes the last four digits, 5678.
  auto bank = save_vault_draft(draft_of("bank", {{"bank", " Chase "}, {"password", " 12-34 5678 "}}));
  ASSERT_TRUE(bank) << bank.error();
  VaultItem b = stored(*bank);
  EXPECT_EQ(b.name, "Chase 5678");
  EXPECT_EQ(b.password, "12-34 5678");

  // Each row is refused with a short code rather than a sentence. The first number fails the Luhn
  // sum: 4111 1111 1111 1111 adds up to 30, and a final 2 makes it 31, which 10 does not divide.
  // The "taken" row relies on the card saved above, whose generated name matches without regard to
  // case.
  struct Refusal {
    std::string kind;
    std::map<std::string, std::string> fields;
    std::string code;
  } refusals[] = {
      {"card", {{"password", "4111 1111 1111 1112"}}, "luhn"},
      {"card", {{"password", "4111x1111 1111 1111"}}, "number"},
      {"card", {{"password", "4111111111111111"}, {"expiry", "13/25"}}, "expiry"},
      {"card", {{"password", "4111111111111111"}, {"cvc", "12"}}, "cvc"},
      {"bank", {{"password", "12-345"}}, "account"},
      {"env", {{"name", "9LIVES"}, {"password", "x"}}, "variable"},
      {"env", {{"name", "zor_thing"}, {"password", "x"}}, "reserved"},
      {"env", {{"name", "EMPTY"}, {"password", ""}}, "value"},
      {"note", {{"name", "  "}}, "name"},
      {"note", {{"name", "visa 1111"}}, "taken"},
      {"file", {{"name", "k"}}, "file"},
      {"document", {{"name", "d"}}, "file"},
      {"wallet", {{"name", "w"}}, "kind"},
  };
  // The raw sealed bytes are compared, not the items, so even a rewrite with new ciphertext would
  // show up.
  std::string before = read_existing(home.data() / "vault.sealed");
  for (const Refusal& r : refusals) {
    auto refused = save_vault_draft(draft_of(r.kind, r.fields));
    ASSERT_FALSE(refused) << r.code;
    EXPECT_EQ(refused.error(), r.code);
  }
  EXPECT_EQ(read_existing(home.data() / "vault.sealed"), before);
}

TEST(VaultDraft, AnEnvironmentLineTypedIntoTheNameIsSplit) {
  CustomHome home;
  // The export word and the quotes are dropped, the part before the equals sign becomes the name
  // and the part after it the value. This works because the value field was left empty.
  auto saved = save_vault_draft(draft_of("env", {{"name", "export MY_EDITOR='vim'"}, {"password", ""}}));
  ASSERT_TRUE(saved) << saved.error();
  VaultItem e = stored(*saved);
  EXPECT_EQ(e.name, "MY_EDITOR");
  EXPECT_EQ(e.password, "vim");
  // EDITOR itself is one of the names the shell and git read, so it stays out.
  EXPECT_EQ(save_vault_draft(draft_of("env", {{"name", "export EDITOR='vim'"}})).error(), "reserved");
  // Spaces around the equals sign are allowed, and the split is at the first one, so "a=b"
  // survives whole. The draft has no password field at all, which counts like an empty one here.
  auto quoted = save_vault_draft(draft_of("env", {{"name", "API_KEY = \"a=b\""}}));
  ASSERT_TRUE(quoted) << quoted.error();
  EXPECT_EQ(stored(*quoted).password, "a=b");
}

TEST(VaultDraft, EditingKeepsUntypedSecretsAndRefusesStaleForms) {
  CustomHome home;
  auto id = save_vault_draft(draft_of("login", {{"name", "Site"}, {"username", " me "}, {"password", "s3cret"}}));
  ASSERT_TRUE(id) << id.error();
  auto form = vault_item_form(*id);
  ASSERT_TRUE(form);
  // The password is missing from the fields and appears only by name in kept, so the form can show
  // that a value exists. An empty url is still listed.
  EXPECT_EQ(form->fields, (std::map<std::string, std::string>{{"name", "Site"}, {"url", ""}, {"username", "me"}}));
  EXPECT_EQ(form->kept, std::vector<std::string>{"password"});
  EXPECT_TRUE(form->allProjects);
  std::string text = system::json_text(to_json(*form));
  EXPECT_EQ(text.find("s3cret"), std::string::npos);

  // An empty password means "not retyped" and must leave the stored one in place, or each edit of
  // another field would wipe it.
  Draft change = draft_of("login", {{"url", "https://x.example"}, {"password", ""}});
  change.id = *id;
  // The stamp from the form proves that the item has not been saved by someone else since it was
  // loaded.
  change.updated = form->updated;
  // With both project fields unset the draft says nothing about projects.
  change.allProjects.reset();
  change.projects.reset();
  ASSERT_TRUE(save_vault_draft(change));
  VaultItem after = stored(*id);
  EXPECT_EQ(after.password, "s3cret");
  EXPECT_EQ(after.url, "https://x.example");

  // Any stamp other than the stored one is refused, here an old one.
  change.updated = "2000-01-01T00:00:00Z";
  EXPECT_EQ(save_vault_draft(change).error(), "changed");
  change.updated.reset();  // a draft without the stamp overwrites
  EXPECT_TRUE(save_vault_draft(change));
  // Copied after the stamp was cleared, so the refusal comes from the kind and not from the
  // conflict guard. An item's kind cannot be changed by an edit.
  Draft other_kind = change;
  other_kind.kind = "note";
  EXPECT_EQ(save_vault_draft(other_kind).error(), "kind");
  Draft gone = change;
  gone.id = "not-there";
  EXPECT_EQ(save_vault_draft(gone).error(), "gone");
  EXPECT_EQ(vault_item_form("not-there").error(), "gone");
}

TEST(VaultDraft, UploadsHaveLimitsAndNameTheItem) {
  CustomHome home;
  Draft key = draft_of("file", {{"name", ""}});
  // A file of exactly the limit is accepted. The folder part is cut at the backslashes even on
  // Linux, and only the last extension is removed for the name: deploy.key.pem becomes deploy.key.
  key.file = DraftFile{"C:\\keys\\deploy.key.pem", system::base64_encode(std::string(kKeyFileLimit, 'k'))};
  auto saved = save_vault_draft(key);
  ASSERT_TRUE(saved) << saved.error();
  VaultItem k = stored(*saved);
  EXPECT_EQ(k.name, "deploy.key");
  EXPECT_EQ(k.fileName, "deploy.key.pem");
  EXPECT_EQ(k.key.size(), kKeyFileLimit);
  EXPECT_EQ(vault_item_form(*saved)->kept, std::vector<std::string>{"key"});

  Draft big = draft_of("file", {{"name", "big"}});
  // One byte more is enough for "large".
  big.file = DraftFile{"big.pem", system::base64_encode(std::string(kKeyFileLimit + 1, 'k'))};
  EXPECT_EQ(save_vault_draft(big).error(), "large");
  // These two bytes are valid base64 content but not UTF-8 text, which a key file has to be; the
  // next upload fails earlier, at the base64 itself.
  big.file = DraftFile{"bin.pem", system::base64_encode("\xff\xfe")};
  EXPECT_EQ(save_vault_draft(big).error(), "file");
  big.file = DraftFile{"x.pem", "not base64!"};
  EXPECT_EQ(save_vault_draft(big).error(), "file");
  // Nothing is left before the extension, so no name can be made from the file and the empty name
  // is refused.
  big.file = DraftFile{".pem", system::base64_encode("text")};
  big.fields = {{"name", ""}};
  EXPECT_EQ(save_vault_draft(big).error(), "name");

  Draft doc = draft_of("document", {{"name", "Scan"}, {"note", "reg no 12"}});
  // The document's bytes are kept in a sealed file of their own, and the item records their size:
  // "%PDF" is 4.
  doc.file = DraftFile{"scan.pdf", system::base64_encode("%PDF")};
  auto document = save_vault_draft(doc);
  ASSERT_TRUE(document) << document.error();
  EXPECT_TRUE(sealed_document_exists(*document));
  EXPECT_EQ(stored(*document).size.value_or(0), 4u);
  EXPECT_EQ(decode_upload(system::base64_encode(std::string(kDocumentLimit + 1, 'd')), kDocumentLimit).error(),
            "large");
}

TEST(VaultDraft, ProjectChoicesFollowTheAllProjectsFlag) {
  CustomHome home;
  // A false flag with an empty list is stored as an empty list, meaning no project, and must not
  // turn into "all projects".
  Draft scoped = draft_of("note", {{"name", "Scoped"}});
  scoped.allProjects = false;
  scoped.projects = std::vector<std::string>{};
  auto id = save_vault_draft(scoped);
  ASSERT_TRUE(id);
  ASSERT_TRUE(stored(*id).projects);
  EXPECT_TRUE(stored(*id).projects->empty());
  // The true flag removes the stored list altogether. The draft has no name field, and the edit is
  // still accepted because the item already has one.
  Draft all = draft_of("note", {});
  all.id = *id;
  ASSERT_TRUE(save_vault_draft(all));
  EXPECT_FALSE(stored(*id).projects);
  Draft two = draft_of("note", {});
  two.id = *id;
  // With the flag unset the list decides. The first two paths are the same folder once cleaned, so
  // two entries remain.
  two.allProjects.reset();
  two.projects = std::vector<std::string>{"/p/a/", "/p//a", "/p/b"};
  ASSERT_TRUE(save_vault_draft(two));
  EXPECT_EQ(*stored(*id).projects, (std::vector<std::string>{"/p/a", "/p/b"}));
}

TEST(VaultDelete, RemovesTheItemOrSaysGone) {
  CustomHome home;
  auto id = save_vault_draft(draft_of("note", {{"name", "Bye"}}));
  ASSERT_TRUE(id);
  ASSERT_TRUE(delete_vault_item(*id));
  EXPECT_TRUE(read_vault_items()->empty());
  // A second delete reports "gone", while remove_vault_item accepts an unknown id without
  // complaint.
  EXPECT_EQ(delete_vault_item(*id).error(), "gone");
}

}  // namespace
}  // namespace bm::vault
