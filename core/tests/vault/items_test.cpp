// Saved items under the vault lock, with the names file, the variables' revision, the
// auto sign-in switch and the handed-out copies beside them.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <set>

#include "support/forked.h"
#include "system/json_reader.h"
#include "support/keyring_session.h"
#include "system/paths.h"
#include "vault/handed_out.h"
#include "vault/project_refs.h"
#include "vault/sealed_file.h"
#include "vault/side_files.h"
#include "vault/vault_items.h"
#include "vault_fixture.h"

namespace bm::vault {
namespace {

using bm::testing::LogSince;
using bm::testing::read_existing;
using bm::testing::read_text;
using bm::testing::write_file;
using testing::CustomHome;
using testing::FreshHome;

VaultItem item_of(std::string kind, std::string name, std::string password = "") {
  // The id is given out here, before any save, so tests can build expected log lines and file
  // names from it.
  VaultItem item = new_vault_item(kind, name);
  item.password = std::move(password);
  return item;
}

TEST(VaultItems, AMissingVaultReadsEmptyAndTheFirstSaveCreatesIt) {
  CustomHome home;
  // A vault that does not exist yet is an empty list, not an error; otherwise the first save could
  // never start from it.
  auto empty = read_vault_items();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // Taken just before the save so that the checks below look at lines written from here on.
  LogSince log;
  VaultItem login = item_of("login", "  Mail site  ", "hunter2-secret");
  ASSERT_TRUE(save_vault_item(login));
  auto items = read_vault_items();
  ASSERT_TRUE(items && items->size() == 1);
  EXPECT_EQ((*items)[0].name, "Mail site");
  EXPECT_EQ((*items)[0].password, "hunter2-secret");
  EXPECT_TRUE(log.has(fmt::format("login item {} added, 1 kept", login.id.substr(0, 8))));
  EXPECT_TRUE(log.has("bumped vault env revision to "));
  // The names file lies outside the sealed vault, so it holds the name and kind but neither the
  // password nor the id. The name is already trimmed.
  EXPECT_EQ(read_existing(home.data() / "vault-names.json"), R"([{"name":"Mail site","kind":"login"}])");
  std::string log_text = bm::testing::app_log_text();
  EXPECT_EQ(log_text.find("hunter2-secret"), std::string::npos);
  EXPECT_EQ(log_text.find("Mail site"), std::string::npos);  // items are named by kind and short id
}

TEST(VaultItems, SavesKeepOrderExtraKeysAndRefuseTakenNames) {
  CustomHome home;
  VaultItem a = item_of("note", "Alpha");
  VaultItem b = item_of("env", "TOKEN", "v1");
  ASSERT_TRUE(save_vault_item(a));
  ASSERT_TRUE(save_vault_item(b));
  // A stored extra key survives a save of the same item that does not carry it.
  auto stored = read_vault_items();
  (*stored)[0].extra.set("later", Json(7));
  ASSERT_TRUE(write_sealed_file(home.data(), serialize_vault_items(*stored), home.data() / "vault.sealed"));

  // Names are unique across kinds and without regard to case, so a login "alpha" clashes with the
  // note "Alpha".
  VaultItem clash = item_of("login", "alpha");
  auto taken = save_vault_item(clash);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "Another item is already called \"alpha\".");
  a.note = "changed";
  // The name check has to skip the item being saved, or no item could be saved twice. The save
  // also takes over the extra key from the stored item, which a does not carry.
  ASSERT_TRUE(save_vault_item(a));  // its own name under its own id
  auto items = read_vault_items();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].id, a.id);  // replaced in place
  EXPECT_EQ((*items)[0].note, "changed");
  ASSERT_TRUE((*items)[0].extra.find("later"));
  EXPECT_EQ(*(*items)[0].extra.find("later"), Json(7));
  // Lookup trims spaces and tabs and ignores case, but needs the whole name.
  EXPECT_TRUE(find_vault_item_by_name(" \tALPHA\t", *items));
  EXPECT_FALSE(find_vault_item_by_name("alph", *items));
}

TEST(VaultItems, RefusalsLeaveTheVaultAsItWas) {
  CustomHome home;
  ASSERT_TRUE(save_vault_item(item_of("note", "Kept")));
  // Sealed bytes are compared because a rewrite changes them even when the items stay equal, so a
  // match means nothing was written.
  std::string before = read_existing(home.data() / "vault.sealed");
  // The checks are made by save_vault_item itself, so they hold for callers that do not go through
  // the draft form. These errors are full sentences, where the form returns short codes.
  struct Case {
    VaultItem item;
    std::string error;
  } cases[] = {
      {item_of("note", "   "), "The name is empty."},
      {item_of("wallet", "W"), "Unknown kind \"wallet\"."},
      {item_of("env", "EMPTY"), "The value of EMPTY is empty."},
      {item_of("env", "PATH", "/bin"),
       "\"PATH\" cannot be saved as a variable: use letters, digits and _ only, and not a name the shell, a loader, "
       "git or Brindlemor itself reads (such as PATH, LD_PRELOAD, NODE_OPTIONS or HTTPS_PROXY)."},
  };
  for (const Case& c : cases) {
    auto refused = save_vault_item(c.item);
    ASSERT_FALSE(refused) << c.error;
    EXPECT_EQ(refused.error(), c.error);
  }
  EXPECT_EQ(read_existing(home.data() / "vault.sealed"), before);
}

TEST(VaultItems, ProjectListsAreNormalizedAndScopeWhatAProjectSees) {
  CustomHome home;
  VaultItem one = item_of("note", "One");
  // The empty entry is dropped and the second spelling of /work/proj is merged with the first,
  // leaving two folders in their original order.
  one.projects = std::vector<std::string>{"", "/work/proj/", "/work//proj", "/work/other"};
  VaultItem all = item_of("note", "All");
  // A list holding nothing but an empty entry counts as no list, so the item becomes visible to
  // all projects.
  all.projects = std::vector<std::string>{""};
  VaultItem none = item_of("note", "None");
  ASSERT_TRUE(save_vault_item(one));
  ASSERT_TRUE(save_vault_item(all));
  ASSERT_TRUE(save_vault_item(none));
  // An empty list stored directly is visible to no project.
  auto items = *read_vault_items();
  // An absent list means all projects and an empty one means none. The empty list is written
  // directly here, and index 2 is the last item saved, since saves append.
  items[2].projects = std::vector<std::string>{};
  ASSERT_TRUE(write_sealed_file(home.data(), serialize_vault_items(items), home.data() / "vault.sealed"));
  items = *read_vault_items();
  EXPECT_EQ(*items[0].projects, (std::vector<std::string>{"/work/proj", "/work/other"}));
  EXPECT_FALSE(items[1].projects);
  // The queried path is cleaned as well: /work/x/../proj is compared as /work/proj. "All" is
  // included because it has no list, and "None" is left out.
  auto seen = items_for_project("/work/x/../proj");
  ASSERT_TRUE(seen);
  ASSERT_EQ(seen->size(), 2u);
  EXPECT_EQ((*seen)[0].name, "One");
  EXPECT_EQ((*seen)[1].name, "All");
  // The direct write above did not touch the names file, so it has to be brought up to date by
  // hand. The result keeps the difference between an item without a list and one with an empty
  // list.
  write_vault_names(home.data(), items);
  EXPECT_EQ(read_existing(home.data() / "vault-names.json"),
            R"([{"name":"One","kind":"note","projects":["/work/proj","/work/other"]},{"name":"All","kind":"note"},{"name":"None","kind":"note","projects":[]}])");
}

TEST(VaultItems, RemovingDropsTheItemAndItsFilesEvenForAnUnknownId) {
  CustomHome home;
  VaultItem doc = item_of("document", "Passport");
  doc.fileName = "passport.pdf";
  VaultItem other = item_of("note", "Other");
  ASSERT_TRUE(save_vault_item(doc));
  ASSERT_TRUE(save_vault_item(other));
  // From here the document has files in several places: its sealed bytes, a readable copy handed
  // out, and entries in tmp. Removal has to find them from the id alone.
  ASSERT_TRUE(write_sealed_document(doc.id, "pdf"));
  auto copy = hand_out_item_file(doc, "pdf");
  ASSERT_TRUE(copy) << copy.error();
  // Files in tmp are matched by "doc-", the first 8 characters of the id and a dash. The other
  // item's file and a folder with a matching name are there to show that neither is deleted.
  write_file(home.data() / "tmp" / ("doc-" + doc.id.substr(0, 8) + "-old.pdf"), "old");
  write_file(home.data() / "tmp" / ("doc-" + other.id.substr(0, 8) + "-old.pdf"), "old");
  std::filesystem::create_directories(home.data() / "tmp" / ("doc-" + doc.id.substr(0, 8) + "-folder"));

  // Read before the removal, because the revision must differ afterwards for readers of the
  // variables to notice a change.
  std::string rev = read_vault_env_rev(home.data());
  LogSince log;
  ASSERT_TRUE(remove_vault_item(doc.id));
  auto items = *read_vault_items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].id, other.id);
  EXPECT_FALSE(std::filesystem::exists(*copy));
  EXPECT_FALSE(sealed_document_exists(doc.id));
  EXPECT_FALSE(std::filesystem::exists(home.data() / "tmp" / ("doc-" + doc.id.substr(0, 8) + "-old.pdf")));
  EXPECT_TRUE(std::filesystem::exists(home.data() / "tmp" / ("doc-" + other.id.substr(0, 8) + "-old.pdf")));
  EXPECT_TRUE(std::filesystem::is_directory(home.data() / "tmp" / ("doc-" + doc.id.substr(0, 8) + "-folder")));
  EXPECT_TRUE(log.has(fmt::format("item {} deleted", doc.id.substr(0, 8))));
  EXPECT_NE(read_vault_env_rev(home.data()), rev);

  std::string before = read_existing(home.data() / "vault.sealed");
  // Success for an unknown id makes removal repeatable. The vault is sealed again even though its
  // one item is unchanged, which is why the bytes differ.
  ASSERT_TRUE(remove_vault_item("not-there"));
  EXPECT_NE(read_existing(home.data() / "vault.sealed"), before);  // rewritten all the same
  EXPECT_EQ(read_vault_items()->size(), 1u);
}

TEST(VaultItems, ADamagedVaultFailsEveryReadAndIsNeverWrittenOver) {
  CustomHome home;
  ASSERT_TRUE(save_vault_item(item_of("note", "N")));
  // The content is sealed correctly, so it decrypts; the damage is in the list, whose item has a
  // number for an id. This tests the reading of the items rather than the decryption.
  ASSERT_TRUE(write_sealed_file(home.data(), "[{\"id\":1}]", home.data() / "vault.sealed"));
  std::string damaged = read_existing(home.data() / "vault.sealed");
  auto read = read_vault_items();
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("The saved info could not be opened: ")) << read.error();
  // Both calls have to read the list before changing it. If they took a failed read for an empty
  // vault, the save would replace everything with one item.
  EXPECT_FALSE(save_vault_item(item_of("note", "M")));
  EXPECT_FALSE(remove_vault_item("x"));
  EXPECT_EQ(read_existing(home.data() / "vault.sealed"), damaged);
}

TEST(VaultItems, TwoProcessesSavingAtOnceLoseNothing) {
  CustomHome home;
  constexpr int kChildren = 4;
  constexpr int kEach = 6;
  // Each save reads the whole list, adds to it and writes it back. If the lock did not cover both
  // the read and the write, two processes could start from the same list and the later one would
  // drop the other's item.
  auto outcome = bm::testing::race_children(kChildren, [] {
    std::string failures;
    for (int i = 0; i < kEach; ++i) {
      // The process id is read inside the child, so names differ between children and the counter
      // keeps them apart within one.
      VaultItem item = item_of("env", fmt::format("VAR_{}_{}", ::getpid(), i), "value");
      if (auto saved = save_vault_item(item); !saved) failures += saved.error() + "\n";
    }
    // Errors travel back to the parent as text, since a failed check in a child process would not
    // be counted in the parent's test result.
    return failures;
  });
  EXPECT_TRUE(outcome.all_exited);
  EXPECT_EQ(outcome.bytes, "");
  auto items = read_vault_items();
  ASSERT_TRUE(items) << items.error();
  // 4 children with 6 saves each must leave 24 items; the set below also proves that no name was
  // stored twice.
  EXPECT_EQ(items->size(), static_cast<std::size_t>(kChildren * kEach));
  std::set<std::string> names;
  for (const VaultItem& item : *items) names.insert(item.name);
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kChildren * kEach));
  // The names file follows the last writer's whole list.
  auto names_file = system::parse_json_lenient(read_existing(home.data() / "vault-names.json"));
  ASSERT_TRUE(names_file);
  EXPECT_EQ(names_file->size(), static_cast<std::size_t>(kChildren * kEach));
}

TEST(VaultItems, AreSealedUnderTheKeyInTheSecretService) {
  // The keyring is brought up before the home is created and the first save needs a key.
  bm::testing::shared_keyring();
  FreshHome home;
  ASSERT_TRUE(save_vault_item(item_of("login", "Bank", "pw-in-keyring")));
  // No key file may appear beside the vault when the Secret Service holds the key; reading the
  // password back shows that the same key is found again.
  EXPECT_FALSE(std::filesystem::exists(home.data() / "vault.key"));
  auto items = read_vault_items();
  ASSERT_TRUE(items) << items.error();
  EXPECT_EQ((*items)[0].password, "pw-in-keyring");
}

TEST(SideFiles, RevisionGrowsPastTheClockAndReadsZeroWhenMalformed) {
  CustomHome home;
  std::filesystem::create_directories(home.data());
  // Only plain digits count. A sign, an inner space, a letter or an empty file all read as "0",
  // and so does a folder without the file.
  for (const char* bad : {"12a4", "+5", "1 2", "", "-3"}) {
    write_file(home.data() / "vault-env.rev", bad);
    EXPECT_EQ(read_vault_env_rev(home.data()), "0") << bad;
  }
  EXPECT_EQ(read_vault_env_rev(home.data() / "none"), "0");
  write_file(home.data() / "vault-env.rev", " 42\n");
  EXPECT_EQ(read_vault_env_rev(home.data()), "42");
  // Taken before the bump, so the new revision, which is at least the current time in
  // milliseconds, cannot be below it.
  auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  std::string next = bump_vault_env_rev(home.data());
  EXPECT_GE(std::stoll(next), now_ms);
  EXPECT_EQ(read_existing(home.data() / "vault-env.rev"), next + "\n");
  // This stored value lies far ahead of the clock, so the clock cannot be used without going
  // backwards. The bump adds one instead: 99999999999999 becomes 100000000000000.
  write_file(home.data() / "vault-env.rev", "99999999999999\n");
  EXPECT_EQ(bump_vault_env_rev(home.data()), "100000000000000");
  write_file(home.data() / "vault-env.rev", "99999999999999999999999");  // past 64 bits
  // A number too big for 64 bits is treated like a malformed one, so the bump starts again from
  // the clock.
  EXPECT_GE(std::stoll(bump_vault_env_rev(home.data())), now_ms);
}

TEST(SideFiles, AutoSignInIsOnUnlessTheFileSaysOff) {
  CustomHome home;
  EXPECT_TRUE(auto_sign_in());
  ASSERT_TRUE(set_auto_sign_in(false));
  EXPECT_EQ(read_existing(home.data() / "auto-sign-in"), "off");
  EXPECT_FALSE(auto_sign_in());
  // Surrounding whitespace is ignored, so a file edited by hand with a final newline still works.
  for (const char* text : {" off\n", "\toff "}) {
    write_file(home.data() / "auto-sign-in", text);
    EXPECT_FALSE(auto_sign_in()) << text;
  }
  // Only lower-case "off" turns the switch off; unknown text leaves it on, the same as a missing
  // file.
  for (const char* text : {"OFF", "no", "on"}) {
    write_file(home.data() / "auto-sign-in", text);
    EXPECT_TRUE(auto_sign_in()) << text;
  }
}

TEST(HandedOutFiles, AreSweptAfterADayAndNeverThroughALink) {
  CustomHome home;
  VaultItem item = item_of("file", "Deploy key");
  item.fileName = "deploy.pem";
  auto path = hand_out_item_file(item, "KEY TEXT");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(path->parent_path(), home.data() / "vault-files");
  EXPECT_EQ(read_existing(*path), "KEY TEXT");
  struct stat st {};
  ASSERT_EQ(::stat((home.data() / "vault-files").c_str(), &st), 0);
  // The folder holds readable secrets, so nobody but the owner may enter or list it. The mask
  // includes the special bits, which must be clear too.
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // Sets the file's times back by hand so that the sweep can be tested without waiting.
  auto age = [&](const std::filesystem::path& file, long seconds) {
    struct utimbuf times {};
    times.actime = times.modtime = ::time(nullptr) - seconds;
    ASSERT_EQ(::utime(file.c_str(), &times), 0);
  };
  write_file(home.data() / "vault-files" / "fresh", "x");
  write_file(home.data() / "vault-files" / "old", "x");
  std::filesystem::create_directories(home.data() / "vault-files" / "sub");
  // With a limit of 86400 seconds, 86000 is still fresh and 86402 is just past it; the gaps leave
  // room for the time the test itself takes. The folder is older than both but is skipped, so the
  // sweep reports 1.
  age(home.data() / "vault-files" / "fresh", 86000);
  age(home.data() / "vault-files" / "old", 86402);
  age(home.data() / "vault-files" / "sub", 90000);
  EXPECT_EQ(sweep_handed_out_files(std::chrono::seconds(86400)), 1u);
  EXPECT_TRUE(std::filesystem::exists(home.data() / "vault-files" / "fresh"));
  EXPECT_FALSE(std::filesystem::exists(home.data() / "vault-files" / "old"));
  EXPECT_TRUE(std::filesystem::exists(home.data() / "vault-files" / "sub"));

  // A vault-files that is a link is neither swept nor written through.
  std::filesystem::remove_all(home.data() / "vault-files");
  bm::testing::TempDir elsewhere;
  write_file(elsewhere / "old", "x");
  age(elsewhere / "old", 90000);
  // The linked folder contains a file old enough to be swept, so a sweep that followed the link
  // would delete something outside the data folder.
  std::filesystem::create_directory_symlink(elsewhere.path(), home.data() / "vault-files");
  EXPECT_EQ(sweep_handed_out_files(std::chrono::seconds(86400)), 0u);
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "old"));
  // Writing is refused as well, and the next line checks that no copy landed at the link's target
  // under the name used earlier.
  EXPECT_FALSE(hand_out_item_file(item, "KEY TEXT"));
  EXPECT_FALSE(std::filesystem::exists(elsewhere.path() / path->filename()));
}

TEST(SavedDocuments, OpenAsAPrivateCopyOrSayWhatIsMissing) {
  CustomHome home;
  VaultItem doc = item_of("document", "Lease");
  doc.fileName = "lease.pdf";
  // Only the item is saved at first; its bytes are stored by a separate call, so an item without a
  // file is a state that has to be reported. The message uses the item's name, while an unknown
  // item is reported by its id.
  ASSERT_TRUE(save_vault_item(doc));
  auto missing = open_saved_document(doc.id);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "The file of \"Lease\" is missing.");
  EXPECT_EQ(open_saved_document("nope").error(), "There is no saved item nope.");
  ASSERT_TRUE(write_sealed_document(doc.id, "%PDF-1.7"));
  LogSince log;
  auto copy = open_saved_document(doc.id);
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(read_existing(*copy), "%PDF-1.7");
  // The first 8 characters of the id come before the original file name, so two documents both
  // called lease.pdf normally get different copies.
  EXPECT_EQ(copy->filename(), doc.id.substr(0, 8) + "-lease.pdf");
  EXPECT_TRUE(log.has(fmt::format("exported saved document {} to private vault-files copy", doc.id.substr(0, 8))));
}

TEST(ProjectRefs, VanishedFoldersAreDroppedAndAnItemNeverWidens) {
  CustomHome home;
  bm::testing::TempDir projects;
  std::filesystem::create_directories(projects / "kept");
  VaultItem both = item_of("note", "Both");
  // One folder exists and the other was never created, so this item should keep exactly one
  // reference.
  both.projects = std::vector<std::string>{(projects / "kept").string(), (projects / "gone").string()};
  VaultItem only = item_of("note", "Only");
  // Its only folder is missing. Removing the list along with its last entry would open the item to
  // all projects, so an empty list has to stay.
  only.projects = std::vector<std::string>{(projects / "gone").string()};
  ASSERT_TRUE(save_vault_item(both));
  ASSERT_TRUE(save_vault_item(only));
  LogSince log;
  auto pruned = prune_stale_project_refs();
  ASSERT_TRUE(pruned) << pruned.error();
  // The count is of items changed, not of folders checked.
  EXPECT_EQ(*pruned, 2u);
  EXPECT_TRUE(log.has("stale project prune: removed project reference(s) from 2 vault item(s)"));
  auto items = *read_vault_items();
  EXPECT_EQ(*items[0].projects, std::vector<std::string>{(projects / "kept").string()});
  ASSERT_TRUE(items[1].projects);
  EXPECT_TRUE(items[1].projects->empty());  // visible to no project, not to all
  // A second run finds nothing to drop, and the empty list left behind does not count as stale.
  EXPECT_EQ(*prune_stale_project_refs(), 0u);
}

}  // namespace
}  // namespace bm::vault
