// The Info tab's window commands through the real command table: the owner check by
// pkcheck (polkit's stand-in, found through PATH), the 300-second lock on a driven
// clock, the item views, one revealed value and the form.
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>

#include "commands/registry.h"
#include "info_tab_lock.h"
#include "reliability/failure_reporting.h"
#include "reliability/reporting.h"
#include "run_modes.h"
#include "shell/dispatcher.h"
#include "shell/work_pool.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/base64.h"
#include "vault/sealed_file.h"
#include "vault/vault_items.h"

namespace bm::app::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bm::testing::LogSince;
using bm::testing::ScopedEnv;

// Counts newlines, so a last line without one is not counted. The fake pkcheck ends each recorded
// call with a newline, which makes the result the number of calls.
int line_count(const fs::path& file) {
  std::string text = bm::testing::read_text(file);
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Runs the registered commands against a temporary data folder, a fake pkcheck and a clock that
// moves only when a test adds to it. The unlock record and the clock belong to the process, not to
// the fixture, so they are set before each test and cleared after it.
class VaultCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    register_all(dispatcher);
    set_program_args({});
    // Consent comes first because failures are to be recorded as events, and the form test looks
    // for such a record in the data folder.
    ASSERT_TRUE(reliability::record_consent(data(), true));
    reliability::clear_repeat_table();
    // The clock reads the member at each call, so adding to now moves the lock's time at once and
    // no test has to sleep.
    set_info_tab_clock([this] { return now; });
    // No unlock time means a locked tab, whatever an earlier test left behind.
    record_info_tab_unlock(std::nullopt);
  }
  void TearDown() override {
    record_info_tab_unlock(std::nullopt);
    // The clock function holds a pointer to this fixture and must be dropped before the fixture is
    // destroyed.
    set_info_tab_clock(nullptr);
  }

  fs::path data() const { return dir.path() / "data"; }
  shell::CommandResult call(std::string_view name, Json args = Json::object()) { return dispatcher.call(name, args); }
  // Polkit's answers for the two actions, as the stand-in plays them.
  void polkit(const std::string& own, const std::string& exec) {
    // The values play pkcheck's exit codes. As the tests show, 0 confirms, 1 and 3 refuse, and 127
    // or 2 for the app's own action moves the question on to the exec action. Calling this again
    // replaces the earlier answers.
    answers.emplace("BM_PKCHECK_ANSWERS",
                    ("dev.brindlemor.verify-user=" + own + " org.freedesktop.policykit.exec=" + exec).c_str());
  }
  // Takes the fallback path: the own action is unavailable (127) and the exec action confirms (0).
  // The answers are dropped afterwards, so a later unlock cannot pass on them by accident. A
  // failed unlock is reported and gives back null, and the test goes on.
  Json unlock() {
    polkit("127", "0");
    auto items = call("vault_unlock");
    EXPECT_TRUE(items) << items.error();
    answers.reset();
    return items ? *items : Json();
  }
  std::string save(Json draft) {
    auto id = call("vault_save", {{"draft", draft}});
    EXPECT_TRUE(id) << id.error();
    return id ? id->get<std::string>() : std::string();
  }
  // Every plain file of the data folder: logs, events, side files; the sealed ones aside.
  std::string all_plain_files() {
    std::string text;
    for (const auto& entry : fs::recursive_directory_iterator(data())) {
      // The key file has no .sealed ending, so it is left out by name. Logs and event files are
      // kept, as these are where a leaked value would turn up.
      if (!entry.is_regular_file() || entry.path().extension() == ".sealed" || entry.path().filename() == "vault.key")
        continue;
      text += bm::testing::read_text(entry.path());
    }
    return text;
  }

  // Declared first because the members below build their paths from it. Members are destroyed in
  // reverse order, so the environment settings go before the folder does.
  bm::testing::TempDir dir{"bm-vault-cmd"};
  ScopedEnv home{"HOME", (dir.path() / "home").c_str()};
  ScopedEnv data_home{"BRINDLEMOR_HOME", (dir.path() / "data").c_str()};
  // The fake's folder stands ahead of the real PATH, so a lookup of pkcheck finds it first while
  // other programs are still found. The fallback matters because a string cannot be built from a
  // null pointer.
  ScopedEnv path{"PATH", (bm::testing::source_path("tests/support/fake_pkcheck").string() + ":" +
                          std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"))
                             .c_str()};
  ScopedEnv calls{"BM_PKCHECK_CALLS", (dir.path() / "pkcheck-calls").c_str()};
  // Empty until a test calls polkit, so the fake's answers exist only while a test wants them.
  std::optional<ScopedEnv> answers;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  // The pool must be declared before the dispatcher, which is constructed with it.
  shell::WorkPool pool{1};
  shell::Dispatcher dispatcher{pool};
};

TEST_F(VaultCommands, UnlockAsksPolkitForTheOwnActionThenTheExecAction) {
  LogSince log;
  Json items = unlock();
  EXPECT_EQ(items, Json::array());
  std::string pid = std::to_string(::getpid());
  // Comparing the whole file pins the order of the two questions, the process asked about and the
  // absence of a third call.
  EXPECT_EQ(bm::testing::read_existing(dir / "pkcheck-calls"),
            "--action-id dev.brindlemor.verify-user --process " + pid + " --allow-user-interaction\n" +
                "--action-id org.freedesktop.policykit.exec --process " + pid + " --allow-user-interaction\n");
  EXPECT_TRUE(log.has("verify: polkit action dev.brindlemor.verify-user is not available"));
  EXPECT_TRUE(log.has("vault: the owner was confirmed by polkit"));
  EXPECT_TRUE(call("vault_items"));
}

// Whatever kept the owner from being confirmed, the window is told the authentication
// was cancelled; the log says what happened.
TEST_F(VaultCommands, AnOwnerNotConfirmedLeavesTheTabLockedAndSaysWhy) {
  const std::string refused = "the owner did not confirm with polkit";
  const std::string unavailable = "this Linux system could not ask polkit for the owner";
  // Each case gives the two exit codes, the reason expected in the log and how often pkcheck runs.
  // With 1 and 0 the refusal of the own action is final: one call, though the exec action would
  // have confirmed. With 127 and 1 the second question is asked and refused, so two calls. With 2
  // and 126 neither gives a verdict, which is reported as unavailable.
  struct Case {
    std::string own, exec, reason;
    int asked;
  } cases[] = {
      {"1", "0", refused, 1},      {"3", "0", refused, 1},      {"127", "1", refused, 2},
      {"127", "3", refused, 2},    {"127", "2", unavailable, 2}, {"2", "126", unavailable, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.own + " " + c.exec);
    // Cleared for each case so that the count starts from zero; removing a file that is not there
    // yet is no error.
    fs::remove(dir / "pkcheck-calls");
    polkit(c.own, c.exec);
    LogSince log;
    auto not_confirmed = call("vault_unlock");
    ASSERT_FALSE(not_confirmed);
    EXPECT_EQ(not_confirmed.error(), "Authentication was cancelled");
    EXPECT_TRUE(log.has("the Info tab stayed locked: " + c.reason)) << log.text();
    EXPECT_TRUE(log.has("owner authentication by polkit failed: " + c.reason));
    EXPECT_EQ(line_count(dir / "pkcheck-calls"), c.asked);
    EXPECT_EQ(call("vault_items").error(), "The 'Info' tab is locked.");
    answers.reset();
  }
}

TEST_F(VaultCommands, ARefusalDoesNotCloseAnOpenTab) {
  unlock();
  // The refusal comes at 100 seconds and the last check at 300. The tab is then locked, so neither
  // the refused unlock nor the listing in between restarted the time.
  now += 100s;
  polkit("3", "1");
  EXPECT_EQ(call("vault_unlock").error(), "Authentication was cancelled");
  EXPECT_TRUE(call("vault_items"));  // still the first unlock's 300 seconds
  now += 200s;
  EXPECT_EQ(call("vault_items").error(), "The 'Info' tab is locked.");
}

TEST_F(VaultCommands, TheRealPkcheckWithoutPolkitsServiceCannotConfirm) {
  // Covers the fixture's PATH for this test only, so the system's own pkcheck is run instead of
  // the fake.
  ScopedEnv plain_path{"PATH", "/usr/bin:/bin"};
  if (!fs::exists("/usr/bin/pkcheck")) GTEST_SKIP() << "pkcheck is not installed";
  LogSince log;
  auto refused = call("vault_unlock");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Authentication was cancelled");
  EXPECT_TRUE(log.has("this Linux system could not ask polkit for the owner"));
}

TEST_F(VaultCommands, TheTabLocksItselfAfterThreeHundredSeconds) {
  unlock();
  // The limit itself counts as expired: at 299 seconds the tab is open, at exactly 300 it is
  // locked.
  now += 299s;
  EXPECT_TRUE(call("vault_items"));
  now += 1s;
  LogSince log;
  EXPECT_EQ(call("vault_items").error(), "The 'Info' tab is locked.");
  EXPECT_TRUE(log.has("the Info tab locked itself after 5 minutes"));
  // No item has the id x, yet the answer is about the lock: the lock is checked before the id is
  // looked up.
  EXPECT_EQ(call("vault_reveal", {{"id", "x"}}).error(), "The 'Info' tab is locked.");
  EXPECT_EQ(call("vault_form", {{"id", "x"}}).error(), "The 'Info' tab is locked.");
  EXPECT_EQ(call("info_set_auto_sign_in", {{"on", false}}).error(), "The 'Info' tab is locked.");
  EXPECT_EQ(*call("info_auto_sign_in"), Json(true));  // asked without the lock

  // Lock: silent on a locked tab, logged on one whose time ran out unseen.
  LogSince lock_log;
  EXPECT_EQ(*call("vault_lock"), Json(nullptr));
  EXPECT_FALSE(lock_log.has("the Info tab locked"));
  unlock();
  // No command ran after the time was up, so nothing has noticed the expiry yet, and the lock
  // command is the first to close the tab.
  now += 400s;
  EXPECT_EQ(*call("vault_lock"), Json(nullptr));
  // The newline matters: without it the text would also match the message that the tab locked
  // itself after 5 minutes.
  EXPECT_TRUE(lock_log.has("vault: the Info tab locked\n"));
}

TEST_F(VaultCommands, SavesAndDeletesRestartTheTimeAndFormsDoNot) {
  unlock();
  // The save at 290 seconds starts a new 300. The form opens at 580, which is 290 after the save,
  // and is refused 11 seconds later at 301. Had opening the form restarted the time, only 11
  // seconds would have passed.
  now += 290s;
  std::string id = save({{"kind", "note"}, {"fields", {{"name", "N"}, {"note", "n"}}}, {"projects", Json::array()},
                         {"allProjects", true}});
  now += 290s;  // 580 s after the unlock, 290 after the save
  ASSERT_TRUE(call("vault_form", {{"id", id}}));
  now += 11s;
  EXPECT_EQ(call("vault_form", {{"id", id}}).error(), "The 'Info' tab is locked.");
  unlock();
  now += 295s;
  ASSERT_TRUE(call("vault_delete", {{"id", id}}));
  // This is 590 seconds after the unlock but only 295 after the delete, so the listing works only
  // because the delete restarted the time.
  now += 295s;
  EXPECT_TRUE(call("vault_items"));
  EXPECT_EQ(call("vault_delete", {{"id", id}}).error(), "gone");
}

TEST_F(VaultCommands, ItemViewsShowNoSecretAndRevealShowsOneValue) {
  unlock();
  // The folders have to exist on disk, because missing ones are pruned from an item before it is
  // listed.
  fs::create_directories(dir / "proj" / "alpha");
  fs::create_directories(dir / "proj" / "beta");
  // The name is left empty on purpose: the views must then make one from the card's brand and last
  // four digits, "Visa 1111".
  std::string card = save({{"kind", "card"},
                           {"fields", {{"name", ""}, {"password", "4111 1111 1111 1111"}, {"cvc", "987"}}},
                           {"projects", {(dir / "proj" / "alpha").string(), (dir / "proj" / "beta").string()}},
                           {"allProjects", false}});
  // A login without a password: its view says secret is false, and revealing it gives an empty
  // string instead of an error. Being open to all projects, it counts 0 projects and has no
  // projectNames.
  std::string login = save({{"kind", "login"}, {"fields", {{"name", "Site"}, {"username", "me"}}},
                            {"projects", Json::array()}, {"allProjects", true}});
  auto items = call("vault_items");
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 2u);
  Json expected_card = {{"id", card},          {"name", "Visa 1111"}, {"kind", "card"},
                        {"summary", "Visa \u2022\u2022\u2022\u2022 1111"}, {"secret", true}, {"projects", 2},
                        {"projectNames", {"alpha", "beta"}}};
  EXPECT_EQ((*items)[0], expected_card);
  Json expected_login = {{"id", login}, {"name", "Site"},   {"kind", "login"},
                         {"summary", "me"}, {"secret", false}, {"projects", 0}};
  EXPECT_EQ((*items)[1], expected_login);

  LogSince log;
  // The spaces typed into the number are gone, and the CVC is joined on after a dot.
  EXPECT_EQ(*call("vault_reveal", {{"id", card}}), Json("4111111111111111 · CVC 987"));
  EXPECT_EQ(*call("vault_reveal", {{"id", login}}), Json(""));
  EXPECT_TRUE(log.has("the value of Visa 1111 (card) was shown"));
  // The id must match in full: its first eight characters find nothing, and below neither does the
  // same id in capitals.
  EXPECT_EQ(call("vault_reveal", {{"id", card.substr(0, 8)}}).error(), "There is no saved item " + card.substr(0, 8) + ".");
  std::string upper = card;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(call("vault_reveal", {{"id", upper}}).error(), "There is no saved item " + upper + ".");

  // A folder deleted from the disk is pruned before the list is made.
  fs::remove_all(dir / "proj" / "beta");
  EXPECT_EQ((*call("vault_items"))[0]["projectNames"], Json({"alpha"}));

  // No value reached a log line, an event or a side file.
  std::string plain = all_plain_files();
  // The CVC alone is three digits that a pid or a time can hold; it is looked for as a value.
  for (const char* secret : {"4111111111111111", "4111 1111 1111 1111", "\"987\"", "CVC 987", "=987"})
    EXPECT_EQ(plain.find(secret), std::string::npos) << secret;
}

TEST_F(VaultCommands, TheFormRefusesWithCodesAndRecordsThemAsEvents) {
  unlock();
  std::string id = save({{"kind", "login"}, {"fields", {{"name", "Mail"}, {"password", "pw-one"}}},
                         {"projects", Json::array()}, {"allProjects", true}});
  auto form = call("vault_form", {{"id", id}});
  ASSERT_TRUE(form) << form.error();
  // The form names the secret fields that hold a value but never sends the value; plain fields
  // come in full, with empty strings for those not filled in.
  EXPECT_EQ((*form)["kept"], Json({"password"}));
  EXPECT_EQ((*form)["fields"], Json({{"name", "Mail"}, {"url", ""}, {"username", ""}}));
  EXPECT_EQ(form->dump().find("pw-one"), std::string::npos);

  // Sends back the updated stamp from the form, which the save compares with the stored one. The
  // first save matches and goes through; the old stamp set afterwards is refused as changed, so an
  // edit made from a stale form cannot overwrite a newer one.
  Json change = {{"id", id}, {"kind", "login"}, {"updated", (*form)["updated"]}, {"fields", {{"url", "https://m"}}},
                 {"projects", Json::array()}, {"allProjects", true}};
  ASSERT_TRUE(call("vault_save", {{"draft", change}}));
  change["updated"] = "2001-01-01T00:00:00Z";
  EXPECT_EQ(call("vault_save", {{"draft", change}}).error(), "changed");
  // One digit away from a valid number: the Luhn sum of 4111 1111 1111 1111 is 30, and ending in 2
  // makes it 31, which 10 does not divide.
  Json card = {{"kind", "card"}, {"fields", {{"password", "4111 1111 1111 1112"}}}, {"projects", Json::array()},
               {"allProjects", true}};
  EXPECT_EQ(call("vault_save", {{"draft", card}}).error(), "luhn");
  EXPECT_EQ(call("vault_form", {{"id", "nope"}}).error(), "gone");
  // A draft that is a plain string fails while the arguments are being read, so the answer is a
  // type message and not one of the form's codes.
  EXPECT_EQ(call("vault_save", {{"draft", "x"}}).error(),
            "invalid args `draft` for command `vault_save`: invalid type: string \"x\", expected struct Draft");
  std::string plain = all_plain_files();
  EXPECT_NE(plain.find("luhn"), std::string::npos);  // the refusal was recorded
  EXPECT_EQ(plain.find("4111 1111 1111 1112"), std::string::npos);
  EXPECT_EQ(plain.find("pw-one"), std::string::npos);
}

TEST_F(VaultCommands, AnUnreadableVaultKeepsTheTabLocked) {
  bm::testing::write_file(dir / "locked", "");
  bm::testing::write_file(data() / "vault.sealed", std::string(64, 'x'));
  ScopedEnv lock_file{"BRINDLEMOR_KEYRING_LOCK_FILE", (dir / "locked").c_str()};
  // The owner is confirmed at the first question, so the failure can only come from opening the
  // vault. The tab must stay locked even then, which the last line checks.
  polkit("0", "0");
  auto refused = call("vault_unlock");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The Keychain is locked: open it to use the saved info (stand-in lock file).");
  EXPECT_EQ(call("vault_items").error(), "The 'Info' tab is locked.");
}

TEST_F(VaultCommands, AutoSignInAndPasswordCommands) {
  EXPECT_EQ(*call("vault_password_state"), Json(false));
  EXPECT_EQ(call("vault_unlock_password", {{"password", ""}}).error(), "The Info tab password is for Windows.");
  EXPECT_EQ(call("vault_password_set", {{"password", "x"}}).error(), "The Info tab password is for Windows.");
  // The missing argument is reported ahead of the platform message, so arguments are read before
  // the command itself refuses.
  EXPECT_TRUE(call("vault_unlock_password", Json::object()).error().starts_with("invalid args `password`"));
  unlock();
  EXPECT_EQ(*call("info_set_auto_sign_in", {{"on", false}}), Json(false));
  // The choice is kept in a small file of the data folder holding just "off", with no newline.
  // Before anything is chosen the answer is true, as the lock test shows.
  EXPECT_EQ(bm::testing::read_existing(data() / "auto-sign-in"), "off");
  EXPECT_EQ(*call("info_auto_sign_in"), Json(false));
}

TEST_F(VaultCommands, ASavedDocumentOpensOnlyWhenItsFileIsThere) {
  unlock();
  std::string id = save({{"kind", "document"},
                         {"fields", {{"name", "Lease"}}},
                         {"file", {{"name", "lease.txt"}, {"data", system::base64_encode("text")}}},
                         {"projects", Json::array()},
                         {"allProjects", true}});
  // Removes the sealed file behind the vault's back, so the item is still listed while its content
  // is gone. The refusal can therefore name it by title, whereas an unknown id can only be quoted
  // as given.
  fs::remove(vault::sealed_document_path(id));
  EXPECT_EQ(call("info_open_document", {{"id", id}}).error(), "The file of \"Lease\" is missing.");
  EXPECT_EQ(call("info_open_document", {{"id", "none"}}).error(), "There is no saved item none.");
}

}  // namespace
}  // namespace bm::app::commands
