/*
 * Applies one decided action at a time to a temporary data folder and checks both results: the
 * fields filled in on the Order and what changed on disk. order() builds the request, and
 * applied() runs it with the HQs and project digests as they are at that moment, so a later step
 * in a test sees what earlier ones did. The same action can end differently depending on the
 * order's agent flag, on whether any project exists, and on whether the words also ask for work.
 * Answer texts are compared in full in most places, so they are part of what is pinned here.
 */
#include "bot/hq/hq_action.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "bot/hq/hq_change.h"
#include "bot/hq/hq_decide.h"
#include "hub/hub_folders.h"
#include "hub/issue_store.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/app_settings.h"

namespace bm::bot {
namespace {
namespace fs = std::filesystem;

class HqActions : public ::testing::Test {
 protected:
  bm::testing::TempDir data;
  // Holds for the whole test, since the answers are compared as English text. A test that needs
  // Korean sets the same variable again in an inner scope.
  bm::testing::ScopedEnv english{"BRINDLEMOR_LANGUAGE", "en"};

  // Creates a source folder and its hub folder and returns the hub folder's name. That name, not
  // the plain one, is the key in HQ project lists, routes and places.
  std::string project(const std::string& name) {
    fs::path folder = data.path() / "repos" / name;
    fs::create_directories(folder);
    fs::path hub = hub::hub_folder_name(folder, data.path());
    EXPECT_TRUE(hub::create_hub_folder(hub, folder));
    return hub.filename().string();
  }
  std::vector<ProjectDigest> digests() { return project_digests(data.path(), list_hqs(data.path())); }
  // The id 7 is what the expected log lines show as "order 7". The kind starts as "route", so a
  // test can tell whether the action replaced it.
  Order order(std::string text, bool agent = false) {
    Order o;
    o.id = 7;
    o.text = std::move(text);
    o.kind = "route";
    o.agent = agent;
    return o;
  }
  // The order is taken by value and returned, so the caller compares the finished copy. The HQs
  // and digests are read afresh on each call.
  Order applied(Order o, std::optional<HqAction> action) {
    apply_hq_action(data.path(), o, action, list_hqs(data.path()), digests());
    return o;
  }
  // ASSERT needs a function returning void; on failure it leaves this helper, not the test.
  void remember(std::initializer_list<const char*> texts) {
    for (const char* text : texts) ASSERT_TRUE(remember_hq_memo(data.path(), text));
  }
  std::vector<std::string> memo_texts() {
    std::vector<std::string> texts;
    for (const auto& memo : read_hq_memos(data.path())) texts.push_back(memo.text);
    return texts;
  }
};

TEST_F(HqActions, ForgettingMatchesByNumberTextAndWords) {
  // Memos are stored in the listed order, so the first gets number 1. The forgotten texts are
  // expected in that same order.
  struct Case {
    std::vector<const char*> memos;
    const char* fact;
    std::vector<std::string> forgotten;
  };
  // "tea!" has four characters and may match the memo "tea" inside it; "abc" has three and may not
  // match "ab", but "abcd" may. For words, "green coffee" shares one of two with the memo, exactly
  // half, while "green tea coffee" shares two of three. A blank fact or an unknown number matches
  // nothing.
  const Case cases[] = {
      // The number is memo 2's id; a text that holds "#2" goes too.
      {{"likes tea", "ship on fridays", "ticket #2 matters"}, "#2", {"ship on fridays", "ticket #2 matters"}},
      {{"likes tea", "ship on fridays", "room 2b"}, "2", {"ship on fridays", "room 2b"}},
      {{"a - b", "plain"}, "-", {"a - b"}},
      // A short fact only matches memos that contain it; a longer one also memos it contains.
      {{"tea"}, "tea!", {"tea"}},
      {{"tea"}, "tea", {"tea"}},
      {{"ab"}, "abc", {}},
      {{"ab"}, "abcd", {"ab"}},
      // Words: exactly half shared is no match, more than half is.
      {{"the user drinks green tea daily"}, "green coffee", {}},
      {{"the user drinks green tea daily"}, "green tea coffee", {"the user drinks green tea daily"}},
      {{"likes tea"}, "   ", {}},
      {{"likes tea"}, "#99", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fact);
    // Clears the memos of the case before, so that numbering starts again at 1. The cases for "#2"
    // and "2" depend on it.
    fs::remove_all(data.path() / "hqs");
    for (const char* text : c.memos) ASSERT_TRUE(remember_hq_memo(data.path(), text));
    std::vector<std::string> forgotten;
    for (const auto& memo : forget_matching_memos(data.path(), c.fact)) forgotten.push_back(memo.text);
    EXPECT_EQ(forgotten, c.forgotten);
    // The stored memos must shrink by as many as were returned, so the answer and the store agree.
    EXPECT_EQ(memo_texts().size(), c.memos.size() - c.forgotten.size());
  }
}

TEST_F(HqActions, RememberAndForgetAnswerWithWhatChanged) {
  remember({"likes green tea"});
  // The blank entry is dropped. A fact already known is still reported as remembered but is not
  // stored twice, as the forgetting below returns it once.
  Order kept = applied(order("remember"), RememberAct{{"works at night", "  ", "likes green tea"}});
  EXPECT_EQ(kept.kind, "memory");
  EXPECT_EQ(kept.remembered, (std::vector<std::string>{"works at night", "likes green tea"}));
  EXPECT_EQ(kept.reply, "Remembered: works at night · likes green tea");
  EXPECT_EQ(kept.line, kept.reply);

  Order none = applied(order("remember"), RememberAct{{}});
  EXPECT_EQ(none.reply, "There was nothing to remember.");

  // Each fact is matched by itself: "green tea" finds the one memo and "night" the other, and the
  // answer joins both.
  Order forgot = applied(order("forget"), ForgetAct{{"green tea", "night"}});
  EXPECT_EQ(forgot.forgot, (std::vector<std::string>{"likes green tea", "works at night"}));
  EXPECT_EQ(forgot.line, "Forgotten: likes green tea · works at night");
  EXPECT_TRUE(memo_texts().empty());
  EXPECT_EQ(applied(order("forget"), ForgetAct{{"tea"}}).reply, "I remember nothing like that.");

  bm::testing::ScopedEnv korean{"BRINDLEMOR_LANGUAGE", "ko"};
  EXPECT_EQ(applied(order("forget"), ForgetAct{{"tea"}}).reply, "그런 기억은 없습니다.");
}

TEST_F(HqActions, AgentOrdersNeverChangeHqsMemoryOrSettings) {
  std::string shop = project("shop");
  ASSERT_TRUE(create_hq(data.path(), "Growth", "", {"shop"}));
  remember({"likes tea"});
  const std::string refusal =
      "Only the user can change the HQs and what the Zoderiz UD remembers, on the HQ page or the phone.";
  // Kept as raw text, so that any write to the settings, not just to the appearance, shows up in
  // the comparison at the end.
  std::string settings_before = bm::testing::read_text(data.path() / "settings.json");
  // One action of each kind that changes HQs, memory or settings. The targets exist, so it is the
  // agent flag that causes the refusal and not a wrong name. An action kind added later that
  // changes such data belongs in this list.
  const std::vector<HqAction> changes = {
      HqUpdate{"Growth", {}, {}, std::string("Team"), std::nullopt},
      HqCreate{"Ops", "", std::nullopt},
      HqMove{"shop", std::nullopt},
      HqRemove{"Growth"},
      RememberAct{{"agent fact"}},
      ForgetAct{{"tea"}},
      SettingAct{"appearance", "dark"},
  };
  for (const auto& change : changes) {
    // Opened anew for each change, so that each refusal is matched with its own log line.
    bm::testing::LogSince log;
    Order o = applied(order("rename Growth HQ to Team", true), change);
    EXPECT_EQ(o.kind, "reply");
    EXPECT_EQ(o.reply, refusal);
    EXPECT_TRUE(log.has(fmt::format("hq: order 7: an agent session asked for {}; refused", action_act(change))));
  }
  auto hqs = list_hqs(data.path());
  ASSERT_EQ(hqs.size(), 1u);
  EXPECT_EQ(hqs[0].name, "Growth");
  EXPECT_EQ(hqs[0].projects, std::vector<std::string>{shop});
  EXPECT_EQ(memo_texts(), std::vector<std::string>{"likes tea"});
  EXPECT_EQ(bm::testing::read_text(data.path() / "settings.json"), settings_before);
}

TEST_F(HqActions, AnAgentsRunBecomesAMissionOrAReply) {
  bm::testing::LogSince log;
  // A run asked for by an agent session is never started directly. With no project to take it as a
  // mission it ends as a plain reply, and `run` stays empty.
  Order alone = applied(order("deploy it", true), RunAct{"deploy", "On it", std::nullopt});
  EXPECT_EQ(alone.kind, "reply");
  EXPECT_EQ(alone.reply, "There is no project to send it to. Add a project first.");
  EXPECT_TRUE(alone.run.empty());
  EXPECT_TRUE(log.has("order 7: an agent session asked for a direct run with every permission; lowered to a reply"));

  std::string shop = project("shop");
  Order lowered = applied(order("deploy it", true), RunAct{"Deploy the shop", "On it", std::nullopt});
  EXPECT_EQ(lowered.kind, "route");
  ASSERT_EQ(lowered.routes.size(), 1u);
  EXPECT_EQ(lowered.routes[0].project, shop);
  EXPECT_TRUE(lowered.routes[0].mission);
  EXPECT_TRUE(lowered.say.empty()) << "the run's words are dropped";
  EXPECT_TRUE(lowered.run.empty());
  // The mission is a real issue in the project's hub. Its title comes from the action's task, not
  // from the order's text "deploy it".
  auto issues = hub::read_issues(data.path() / "hub" / shop);
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0]->title.view(), "Deploy the shop");
  EXPECT_TRUE(log.has("order 7: an agent session asked for a direct run with every permission; lowered to a mission"));
}

TEST_F(HqActions, ARunTakesPlaceInTheNamedOrMostRecentlyActiveProject) {
  // With no project the order remains a run but is marked failed. The action has no words of its
  // own, so the line is built from the task; below, "Tidying now" is used as the line instead.
  Order none = applied(order("tidy"), RunAct{"tidy the release notes", "", std::nullopt});
  EXPECT_EQ(none.kind, "run");
  EXPECT_EQ(none.run, "failed");
  EXPECT_EQ(none.reply, "There is no project to run it in. Add a project first.");
  EXPECT_EQ(none.line, "Running it myself: tidy the release notes");

  std::string shop = project("shop"), blog = project("blog");
  // With equal activity the later project of the list wins.
  auto projects = digests();
  ASSERT_EQ(projects.size(), 2u);
  Order tie = order("tidy");
  // Called directly, because applied() would read the digests again and lose the activity time set
  // by hand further down.
  apply_hq_action(data.path(), tie, RunAct{"tidy", "Tidying now", std::nullopt}, {}, projects);
  EXPECT_EQ(tie.place, projects[1].key);
  EXPECT_EQ(tie.run, "running");
  EXPECT_EQ(tie.line, "Tidying now");
  EXPECT_EQ(tie.say, "Tidying now");
  EXPECT_EQ(tie.task, "tidy");

  // Now the first project is the more recently active one, which outweighs its earlier place in
  // the list.
  projects[0].last_activity = 50;
  Order latest = order("tidy");
  apply_hq_action(data.path(), latest, RunAct{"tidy", "", std::nullopt}, {}, projects);
  EXPECT_EQ(latest.place, projects[0].key);

  // A named project is used as it is, whatever the activity of the others.
  Order named = applied(order("tidy"), RunAct{"tidy", "", std::string(blog)});
  EXPECT_EQ(named.place, blog);
}

TEST_F(HqActions, AppearanceAndOtherSettingsAnswerInTheUiLanguage) {
  bm::testing::LogSince log;
  // The setting's name is accepted with a capital letter.
  Order light = applied(order("light mode"), SettingAct{"Appearance", "light"});
  EXPECT_EQ(light.kind, "reply");
  EXPECT_EQ(light.reply, "Switched appearance to light mode.");
  EXPECT_EQ(light.line, light.reply);
  EXPECT_EQ(system::load_settings(data.path()).appearance, "light");
  EXPECT_TRUE(log.has("hq: order 7: appearance switched to light"));

  Order system_mode = applied(order("follow system"), SettingAct{"appearance", "system"});
  EXPECT_EQ(system_mode.reply, "Switched appearance to follow the system.");
  // Following the system is stored as no appearance at all, not as the word "system".
  EXPECT_EQ(system::load_settings(data.path()).appearance, std::nullopt);
  EXPECT_TRUE(log.has("hq: order 7: appearance switched to system"));

  Order wrong = applied(order("purple"), SettingAct{"appearance", "purple"});
  EXPECT_EQ(wrong.reply, "appearance takes system, light, dark, not \"purple\".");
  // A refused value leaves the setting as the step before left it, which is unset.
  EXPECT_EQ(system::load_settings(data.path()).appearance, std::nullopt);

  {
    bm::testing::ScopedEnv korean{"BRINDLEMOR_LANGUAGE", "ko"};
    EXPECT_EQ(applied(order("다크 모드"), SettingAct{"appearance", "dark"}).reply, "다크 모드로 전환했습니다.");
  }

  // The hyphen in the name is accepted for alert_sound.
  Order sound = applied(order("softer"), SettingAct{"alert-sound", "soft"});
  EXPECT_EQ(sound.kind, "reply");
  // rfind with position 0 tests for a prefix; the rest of the sentence is left open. The old value
  // in it is the default, as nothing was set before.
  EXPECT_EQ(sound.reply.rfind("alert_sound changed from loud to soft", 0), 0u) << sound.reply;
  EXPECT_EQ(system::load_settings(data.path()).alert_sound, "soft");
  Order unknown = applied(order("x"), SettingAct{"volume", "11"});
  EXPECT_EQ(unknown.reply.rfind("There is no setting \"volume\".", 0), 0u) << unknown.reply;
}

TEST_F(HqActions, HqChangesAnswerWithTheirOutcome) {
  std::string shop = project("shop"), blog = project("blog");
  // Projects may be given by plain name, and the answer shows those names rather than the hub
  // folder keys.
  Order made = applied(order("new HQ"), HqCreate{"Growth", "grow", std::vector<std::string>{"shop", "blog"}});
  EXPECT_EQ(made.kind, "manage");
  EXPECT_EQ(made.line, "HQ created: Growth (shop, blog)");

  // No target HQ means the project is taken out of its HQ.
  Order moved = applied(order("move"), HqMove{"blog", std::nullopt});
  EXPECT_EQ(moved.line, "Moved: blog › Zoderiz UD");
  Order back = applied(order("move"), HqMove{"blog", std::string("Growth")});
  EXPECT_EQ(back.line, "Moved: blog › Growth");

  // The third field lists projects to remove and the fourth is the new name, so one action both
  // renames the HQ and drops blog, leaving shop.
  Order renamed = applied(order("rename"), HqUpdate{"Growth", {}, {"blog"}, std::string("Team"), std::nullopt});
  EXPECT_EQ(renamed.line, "HQ changed: Team (shop)");

  // Every project sits in an HQ, so the new HQ gets none.
  ASSERT_TRUE(move_project_to_hq(data.path(), "blog", std::string("Team")));
  // An absent project list asks for a choice among free projects, unlike an explicit list. None is
  // free here, which the answer shows as "-".
  Order empty = applied(order("new HQ"), HqCreate{"Shop helpers", "shop", std::nullopt});
  EXPECT_EQ(empty.line, "HQ created: Shop helpers (-)");

  Order gone = applied(order("disband"), HqRemove{"Shop helpers"});
  EXPECT_EQ(gone.line, "HQ disbanded: Shop helpers");
  EXPECT_EQ(list_hqs(data.path()).size(), 1u);
}

TEST_F(HqActions, ANewHqWithoutProjectsTakesTheFreeOnesThatFit) {
  std::string shop = project("shop"), blog = project("blog");
  // Only shop shares a word with the new HQ's name and purpose, so blog stays free.
  Order made = applied(order("new HQ"), HqCreate{"Shop sales", "sell more in the shop", std::nullopt});
  EXPECT_EQ(made.line, "HQ created: Shop sales (shop)");
  EXPECT_EQ(list_hqs(data.path())[0].projects, std::vector<std::string>{shop});
}

TEST_F(HqActions, AFailedHqChangeIsRoutedWhenItsWordsAskForWork) {
  bm::testing::LogSince log;
  // With no project to send work to, the error sentence is the answer.
  Order plain = applied(order("disband Foo HQ"), HqRemove{"Foo"});
  EXPECT_EQ(plain.kind, "manage");
  EXPECT_EQ(plain.line, "There is no HQ named Foo.");
  EXPECT_TRUE(plain.routes.empty());

  std::string shop = project("shop");
  // The disbanding fails here too, but "fix shop" is work. The failure is logged, and the order
  // becomes a route with an issue in shop.
  Order o = applied(order("disband Foo HQ and fix shop"), HqRemove{"Foo"});
  EXPECT_TRUE(log.has("hq: order 7: managing failed: "));
  EXPECT_EQ(o.kind, "route");
  ASSERT_EQ(o.routes.size(), 1u);
  EXPECT_EQ(o.routes[0].project, shop);
  EXPECT_EQ(hub::read_issues(data.path() / "hub" / shop).size(), 1u);
  EXPECT_NE(o.line, plain.line) << "the routed order shows its route, not the error";
}

TEST_F(HqActions, RepliesArePolishedAndAnAbsentActionSaysThereIsNoProject) {
  Order reply = applied(order("hi"), ReplyAct{"Sure! Here is the plan.\nFirst line of work."});
  EXPECT_EQ(reply.kind, "reply");
  EXPECT_FALSE(reply.reply.empty());
  // The exact polished wording is left open; what is fixed is that the line is the summary of the
  // final reply, not of the text passed in.
  EXPECT_EQ(reply.line, summary_line(reply.reply));

  Order nothing = applied(order("??"), std::nullopt);
  EXPECT_EQ(nothing.line, "There is no project to send it to. Add a project first.");
  EXPECT_EQ(nothing.kind, "route") << "the caller's kind stays";
  bm::testing::ScopedEnv korean{"BRINDLEMOR_LANGUAGE", "ko"};
  EXPECT_EQ(applied(order("??"), std::nullopt).line, "보낼 프로젝트가 없습니다. 먼저 프로젝트를 추가하세요.");
}

}  // namespace
}  // namespace bm::bot
