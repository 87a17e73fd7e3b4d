// Automatic answers for the agents of automatic missions, and the session folder's
// asking and size files, against real session folders and mission files.
#include "agent/auto_answer.h"

#include <gtest/gtest.h>
#include <optional>

#include "hub/mission_save.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::agent {
namespace {
namespace fs = std::filesystem;
using bm::testing::write_file;

// The keys become the option numbers, so a list that does not start at 1 can tell an option's
// number from its position. An empty list makes a question without options.
ScreenQuestion question(std::string text, std::vector<std::uint8_t> keys, bool yes_no = false) {
  ScreenQuestion q;
  q.text = text;
  q.screen_text = text;
  q.yes_no = yes_no;
  for (auto key : keys) q.options.push_back({"option " + std::to_string(key), key, false});
  return q;
}

TEST(AutoAnswer, EachKindOfQuestionGetsItsAnswer) {
  // A yes/no question gets the number of its first option: 1 here, and 2 in the next case, where
  // the numbers start at 2. Without options there is nothing to choose and no answer is given.
  EXPECT_EQ(auto_answer_for(question("Run it?", {1, 2, 3}, true)), QuestionAnswer::choice(1));
  EXPECT_EQ(auto_answer_for(question("Run it?", {2, 3}, true)), QuestionAnswer::choice(2));
  EXPECT_EQ(auto_answer_for(question("Run it?", {}, true)), std::nullopt);
  EXPECT_EQ(auto_answer_for(question("Which one?", {4, 5})), QuestionAnswer::choice(4));
  auto refusal_first = question("Trust this folder?", {1, 2});
  // The refusal comes first, so taking the first option would exit the tool. For a trust prompt
  // the accepting label decides.
  refusal_first.options = {{"No, exit", 1, false}, {"Yes, I trust this folder", 2, false}};
  refusal_first.trust_prompt = true;
  EXPECT_EQ(auto_answer_for(refusal_first), QuestionAnswer::choice(2));
  auto boxes = question("Which ones?", {2, 3});
  boxes.cursor_menu = true;
  // A menu with boxes is answered with a list of ticks instead of a single choice; the first
  // option is ticked.
  EXPECT_EQ(auto_answer_for(boxes), QuestionAnswer::ticks({2}));
  // Without options a trust prompt stays unanswered, while an ordinary open question gets the
  // written instruction below.
  auto trust = question("Do you trust this folder?", {});
  trust.trust_prompt = true;
  EXPECT_EQ(auto_answer_for(trust), std::nullopt);
  EXPECT_EQ(auto_answer_for(question("What next?", {})),
            QuestionAnswer::written("Do not ask the user. Proceed with your recommended option, finish the work, and "
                                    "call mission_finish."));
  {
    // The inner block limits the language override to this one check.
    bm::testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
    EXPECT_EQ(auto_answer_for(question("What next?", {})),
              QuestionAnswer::written("사용자에게 묻지 말고 추천안으로 정해서 끝까지 진행한 뒤 mission_finish를 호출해 주세요."));
  }
}

TEST(AutoAnswer, RequiredInfoIsLeftForTheUser) {
  // The same options without the marker would be answered with choice 1. The marker is recognised
  // in both languages, whatever language is set.
  for (const char* text : {"[Required info] Which account?", "[필수 정보] 계정은?"}) {
    bm::testing::LogSince log;
    EXPECT_EQ(auto_answer_for(question(text, {1, 2}, true)), std::nullopt) << text;
    EXPECT_TRUE(log.has("auto-answer: left a required-info question for the user")) << log.text();
  }
}

class AutomaticSessions : public ::testing::Test {
 protected:
  void session(const std::string& id, const std::string& meta) { write_file(data / "sessions" / id / "meta.json", meta); }
  // An argument left out stays unset, so the saved mission can lack the finished and auto values
  // instead of holding false.
  void mission(std::int64_t id, std::string status, std::optional<bool> finished = {}, std::optional<bool> automatic = {}) {
    hub::Mission m;
    m.id = id;
    m.title = "Mission " + std::to_string(id);
    m.goal = "goal";
    m.status = std::move(status);
    m.finished = finished;
    if (automatic) m.extra.set("auto", *automatic);
    // A failed assertion here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(hub::save_mission(hub, std::move(m)));
  }
  // The number is inserted as raw JSON text, which lets a case pass a fraction, a quoted number or
  // one that is too large.
  std::string meta(std::string_view mission_number) const {
    return "{\"hub\":\"" + hub.string() + "\",\"mission\":" + std::string(mission_number) + "}";
  }
  bm::testing::TempDir temp{"bm-data"};
  bm::testing::TempDir work{"bm-work"};
  fs::path data = temp.path();
  fs::path hub = work / "hub";
};

TEST_F(AutomaticSessions, OnlyActiveUnfinishedMissionsAreAutomatic) {
  mission(1, "running");
  mission(2, "planning");
  mission(3, "planning", {}, true);
  mission(4, "merged");
  mission(5, "running", true);
  // Mission 1 is running, so reading 1.5 or "1" loosely as 1 would wrongly give true.
  // 9223372036854775808 is one past the largest signed 64-bit value. Broken or incomplete records
  // count as not automatic.
  struct Case {
    std::string id, meta;
    bool automatic;
  } cases[] = {
      {"running", meta("1"), true},
      {"planning", meta("2"), false},
      {"planning-auto", meta("3"), true},
      {"merged", meta("4"), false},
      {"finished", meta("5"), false},
      {"no-such-mission", meta("9"), false},
      {"fraction", meta("1.5"), false},
      {"too-large", meta("9223372036854775808"), false},
      {"text-number", meta("\"1\""), false},
      {"no-hub", "{\"mission\":1}", false},
      {"not-object", "[1]", false},
      {"broken", "{", false},
  };
  for (const auto& c : cases) {
    session(c.id, c.meta);
    EXPECT_EQ(is_automatic_session(data, c.id), c.automatic) << c.id;
  }
  EXPECT_FALSE(is_automatic_session(data, "missing"));
  EXPECT_FALSE(is_automatic_session(data, "../running"));
}

TEST(SessionStateFiles, AskingAndTerminalSize) {
  bm::testing::TempDir folder("bm-session");
  EXPECT_FALSE(session_is_asking(folder.path()));
  // Surrounding whitespace is ignored, but the rest must be exactly the one word, so "asking now"
  // does not count.
  struct Activity {
    const char* text;
    bool asking;
  } activities[] = {{"asking\n", true}, {"  asking ", true}, {"asking now", false}, {"working", false}, {"", false}};
  for (const auto& a : activities) {
    write_file(folder / "ipc" / "activity", a.text);
    EXPECT_EQ(session_is_asking(folder.path()), a.asking) << a.text;
  }
  // Anything unusable falls back to 120 by 32 as a pair: "200" alone does not keep its width.
  // 70000 does not fit in 16 bits, whose limit is 65535, while a plus sign, tabs and newlines are
  // accepted.
  struct Size {
    const char* text;
    std::pair<std::uint16_t, std::uint16_t> size;
  } sizes[] = {{nullptr, {120, 32}}, {"200 50", {200, 50}}, {" +81\t25\n", {81, 25}}, {"200", {120, 32}},
               {"200 x", {120, 32}}, {"70000 40", {120, 32}}, {"-80 24", {120, 32}}};
  for (const auto& s : sizes) {
    // Clears the previous case's file, so the null entry really tests a missing one.
    fs::remove(folder / "size");
    if (s.text) write_file(folder / "size", s.text);
    EXPECT_EQ(terminal_size(folder.path()), s.size) << (s.text ? s.text : "missing");
  }
}

}  // namespace
}  // namespace bm::agent
