/*
 * Checks how the words of an order become an HQ action by fixed rules, without an engine, files or
 * processes. Small parsers find facts to remember or forget, appearance switches and HQ names, and
 * an empty optional means that the text is no such order. The later tests send whole orders
 * through parse_management_order, which tries those changes first and otherwise routes the order
 * to the projects it mentions or fits best. The tables also pin results that look odd, so a change
 * to one rule shows its effect on the others.
 */
#include "bot/hq/hq_manage.h"

#include <gtest/gtest.h>
#include <optional>

namespace bm::bot {
namespace {

// Gives the table rows a short way to say that nothing is expected.
std::optional<std::string> none() { return std::nullopt; }

TEST(HqRememberForget, PrefixesAndSuffixesGiveTheFact) {
  // The keyword is matched in either case, but the fact keeps its own spelling. Closing
  // punctuation is cut, so "Tea!.!" gives "Tea", and a keyword without a fact gives nothing. The
  // last row shows that the English keyword counts only at the start of the text.
  static const struct {
    const char* text;
    std::optional<std::string> remember;
    std::optional<std::string> forget;
  } cases[] = {
      {"remember: the staging server is slow", "the staging server is slow", none()},
      {"Remember that X.", "X", none()},
      {"REMEMBER THAT Tea!.!", "Tea", none()},
      {"remember", none(), none()},
      {"remember:    ", none(), none()},
      {"우유 사기를 기억해 줘!", "우유 사기", none()},
      {"우유를 기억해 둬", "우유를", none()},
      {"내 생일은 5월 3일이라고 기억해줘。", "내 생일은 5월 3일이", none()},  // 라고 goes with the suffix
      {"기억에서 지워 줘", none(), none()},
      {"스테이징 서버 얘기는 잊어 줘", none(), "스테이징 서버 얘기"},
      {"Forget that I like tea", none(), "I like tea"},
      {"forget:", none(), none()},
      {"Ünïcode first: remember x", none(), none()},
  };
  // Both parsers see every row, so a text to remember must also be rejected as one to forget.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_remember_text(c.text), c.remember) << c.text;
    EXPECT_EQ(parse_forget_text(c.text), c.forget) << c.text;
  }
}

TEST(HqWords, WordSetsQuestionsAndMentions) {
  // Words are lowercased and split at the hyphen, so both spellings of "login page" fall together.
  // Filler words, the Korean one included, and the single letter are dropped.
  EXPECT_EQ(word_set("Please fix the Login-page, and the login PAGE x 해줘"),
            (std::set<std::string>{"fix", "login", "page"}));
  // Korean particles stay attached to their word, so a word with a particle does not equal the
  // bare word.
  EXPECT_EQ(word_set("결제 페이지를 고쳐"), (std::set<std::string>{"결제", "페이지를", "고쳐"}));
  for (const char* question : {"is it done?", "다 됐어？  ", "what broke", "배포 언제 해", "tell me the state"})
    EXPECT_TRUE(looks_like_question(question)) << question;
  for (const char* order : {"deploy the site", "배포해 줘"}) EXPECT_FALSE(looks_like_question(order)) << order;
  // The name is trimmed and compared without regard to case.
  EXPECT_TRUE(text_mentions("fix the shop page", " Shop "));
  EXPECT_FALSE(text_mentions("fix x", "x")) << "a one-character name is never found";
}

TEST(HqAppearance, OnlyShortClearSwitchesCount) {
  // A switch must be plain: two modes in one text, a question, a line break or a memo prefix each
  // make it something else. A false match would swallow an order meant for a project.
  static const struct {
    const char* text;
    std::optional<std::string> mode;
  } cases[] = {
      {"다크 모드로 바꿔 줘", "dark"},
      {"dark mode", "dark"},
      {"Light theme please", "light"},
      {"use the system look", "system"},
      {"다크 모드랑 라이트 모드", none()},
      {"light mode is broken on the page", none()},
      {"can you switch to dark mode?", none()},
      {"dark mode now, ok go", none()},   // 19 characters, no switch word
      {"dark mode now, ok!", "dark"},     // 18 characters
      {"dark mode for shop", none()},     // names a project
      {"dark mode in Growth", none()},    // names an HQ
      {"dark mode hq", none()},
      {"remember: dark mode", none()},
      {"dark\nmode", none()},
  };
  // These give the rows that name an HQ or a project something to match.
  std::vector<Hq> hqs{{"1", "Growth", "", {}, "", 1}};
  std::vector<ProjectDigest> projects{{"shop-0a0b0c0d", "shop", "", {}, 0}};
  for (const auto& c : cases) EXPECT_EQ(parse_appearance_order(c.text, hqs, projects), c.mode) << c.text;
}

TEST(HqNames, CreateAndRenameNamesComeFromTheWordsAroundTheMarkers) {
  // The name is the word right before the HQ marker, whatever it is, so "Create HQ for shop" gives
  // "Create". The same parser also finds "sales" in a rename order: it does not judge whether an
  // HQ is to be created.
  static const struct {
    const char* text;
    std::optional<std::string> created;
    std::optional<std::string> renamed;
  } cases[] = {
      {"make a marketing HQ", "marketing", none()},
      {"마케팅 사령부 만들어 줘", "마케팅", none()},
      {"create a new HQ", none(), none()},
      {"create \"Big Sales\"HQ", none(), none()},
      {"Create HQ for shop", "Create", none()},
      {"rename sales HQ to growth", "sales", "growth"},
      {"영업 사령부 이름을 성장으로 바꿔 줘", "영업", "성장으로 바꿔 줘"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(new_hq_name_in(c.text), c.created) << c.text;
    EXPECT_EQ(rename_target_text(c.text), c.renamed) << c.text;
  }
}

// Growth has a single project and Ops has two, so the tests can tell an order that goes straight
// to an HQ's only project from one that must be scored among several.
class HqManagement : public ::testing::Test {
 protected:
  std::vector<Hq> hqs{{"1", "Growth", "find users", {"shop-00000001"}, "growth-boss", 1},
                      {"2", "Ops", "keep things up", {"infra-00000002", "blog-00000003"}, "ops-boss", 2}};
  std::vector<ProjectDigest> projects{
      {"shop-00000001", "shop", "An online tea shop; checkout flow", "Growth", 0},
      {"infra-00000002", "infra", "Servers and deploy scripts", "Ops", 0},
      {"blog-00000003", "blog", "The company blog with posts", "Ops", 0},
  };
  std::optional<HqAction> parse(std::string_view text) { return parse_management_order(text, hqs, projects); }
  // Builds the expected route: the same text for each key, in the order given, since missions are
  // compared in order.
  static HqAction route(std::initializer_list<const char*> keys, std::string text) {
    RouteAct act;
    for (const char* key : keys) act.missions.push_back({key, text});
    return act;
  }
};

TEST_F(HqManagement, OrdersBecomeHqChanges) {
  // The remember prefix wins over the words after it, so no HQ is deleted here.
  EXPECT_EQ(parse("remember to delete the Growth HQ"), HqAction(RememberAct{{"to delete the Growth HQ"}}));
  EXPECT_EQ(parse("forget the tea fact"), HqAction(ForgetAct{{"the tea fact"}}));
  EXPECT_EQ(parse("다크 모드로 바꿔 줘"), HqAction(SettingAct{"appearance", "dark"}));
  EXPECT_EQ(parse("Disband the Growth HQ"), HqAction(HqRemove{"Growth"}));
  EXPECT_EQ(parse("Remove infra from Growth HQ"), HqAction(HqRemove{"Growth"})) << "disband verbs come first";
  EXPECT_EQ(parse("Move infra to Growth HQ"), HqAction(HqMove{"infra-00000002", "Growth"}));
  EXPECT_EQ(parse("rename Growth HQ to Reach"), HqAction(HqUpdate{"Growth", {}, {}, "Reach", std::nullopt}));
  EXPECT_EQ(parse("infra를 Growth 사령부로 옮겨"), HqAction(HqMove{"infra-00000002", "Growth"}));
  EXPECT_EQ(parse("Make a marketing HQ"), HqAction(HqCreate{"marketing", "", std::nullopt}));
  // The project named in the order becomes the first member of the new HQ. The order above names
  // none, so its list is absent, not empty.
  EXPECT_EQ(parse("Create HQ for shop"),
            HqAction(HqCreate{"Create", "", std::vector<std::string>{"shop-00000001"}}));
}

TEST_F(HqManagement, WhatIsNoChangeFallsToRouting) {
  EXPECT_EQ(parse("Rename Growth HQ to GROWTH"), route({"shop-00000001"}, "Rename Growth HQ to GROWTH"))
      << "the same name is no rename; the HQ's one project takes the order";
  // A move takes one project. With two named, the whole order goes to both as a mission.
  EXPECT_EQ(parse("Move infra and blog to Growth HQ"),
            route({"infra-00000002", "blog-00000003"}, "Move infra and blog to Growth HQ"));
  EXPECT_EQ(parse("  fix the shop checkout  "), route({"shop-00000001"}, "fix the shop checkout"));
  // Neither Ops project is named, but "deploy" and "scripts" both occur in infra's summary and not
  // in blog's.
  EXPECT_EQ(parse("Ops HQ: update the deploy scripts"),
            route({"infra-00000002"}, "Ops HQ: update the deploy scripts"))
      << "scored among the HQ's projects";
  EXPECT_EQ(parse("write new posts for the blog"), route({"blog-00000003"}, "write new posts for the blog"));
  EXPECT_EQ(parse("what is broken?"), std::nullopt) << "a question that names no project";
  EXPECT_EQ(parse("do something nice"), std::nullopt) << "no project fits";
  EXPECT_EQ(parse_management_order("fix the shop", hqs, {}), std::nullopt) << "no projects at all";
}

TEST_F(HqManagement, RoutesGoToAtMostEightMentionedProjectsAndTiesDecideNothing) {
  std::vector<ProjectDigest> many;
  std::string text = "update";
  // Ten projects, two over the limit. All are mentioned, and the first eight of the list, proja to
  // projh, are kept in list order.
  for (int i = 0; i < 10; ++i) {
    std::string name = "proj" + std::string(1, static_cast<char>('a' + i));
    many.push_back({name + "-0000000" + std::to_string(i), name, "", {}, 0});
    text += " " + name;
  }
  auto routed = parse_management_order(text, {}, many);
  ASSERT_TRUE(routed);
  const auto& missions = std::get<RouteAct>(*routed).missions;
  ASSERT_EQ(missions.size(), 8u);
  EXPECT_EQ(missions.front().project, many[0].key);
  EXPECT_EQ(missions.back().project, many[7].key);

  // Both summaries share the same three words with the order, so neither project leads and no
  // route is made.
  std::vector<ProjectDigest> tied{{"x-00000001", "xx", "alpha beta gamma", {}, 0},
                                  {"y-00000002", "yy", "alpha beta gamma", {}, 0}};
  EXPECT_EQ(parse_management_order("alpha beta gamma work", {}, tied), std::nullopt);
  tied[0].summary = "alpha beta gamma delta";
  // "delta" now occurs in one summary only. That makes it 4 to 3, and a lead of a single point is
  // enough to route.
  EXPECT_EQ(project_fit_score("alpha beta gamma delta work", tied[0], {}), 4);
  EXPECT_EQ(project_fit_score("alpha beta gamma delta work", tied[1], {}), 3);
  EXPECT_EQ(parse_management_order("alpha beta gamma delta work", {}, tied),
            HqAction(RouteAct{{{"x-00000001", "alpha beta gamma delta work"}}}));
  EXPECT_EQ(project_fit_score("fix xx", tied[0], {}), 10) << "a mention weighs ten";
}

}  // namespace
}  // namespace bm::bot
