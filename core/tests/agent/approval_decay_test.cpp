// Approval streaks and rules in a real approvals.json: promotion at the threshold, decay
// at any other answer, risky questions kept away, and two processes counting at once.
#include "agent/approval_decay.h"

#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

#include "support/app_log.h"
#include "support/files.h"
#include "support/forked.h"
#include "support/temp_dir.h"

namespace bm::agent {
namespace {
namespace fs = std::filesystem;
using bm::testing::read_text;
using bm::testing::write_file;

// A yes/no permission question about one command, as Claude Code draws it.
ScreenQuestion permission(std::string command) {
  // The command appears both in the drawn text and in its own field. Tests that pass an empty
  // command then replace the text, so the key has to come from the text alone.
  ScreenQuestion q;
  q.text = "Bash command\n" + command + "\nDo you want to proceed?";
  q.screen_text = q.text;
  q.command = command;
  q.yes_no = true;
  // The number beside each label is what a choice is reported as: plain "Yes" is 1 here, which is
  // the answer a rule gives.
  q.options = {{"Yes", 1, false}, {"Yes, and don't ask again", 2, false}, {"No", 3, false}};
  return q;
}

class Approvals : public ::testing::Test {
 protected:
  fs::path file() const { return data / "approvals.json"; }
  // The placeholder tells a file that was never written apart from one saved with empty lists.
  std::string saved() const { return fs::exists(file()) ? read_text(file()) : std::string("<none>"); }
  // Declared before the path that is initialised from it.
  bm::testing::TempDir temp{"bm-data"};
  fs::path data = temp.path();
};

TEST_F(Approvals, ThreeUnchangedYesesMakeARuleThatAnswersTheFourth) {
  auto q = permission("npm test");
  EXPECT_EQ(auto_approve_choice(data, q), std::nullopt);
  bm::testing::LogSince log;
  // The result carries two facts: whether the answer could be saved at all, and, if so, whether it
  // created a rule. Comparing with false therefore also fails when saving failed.
  EXPECT_EQ(record_approval_answer(data, q, AnswerClass::yes), false);
  EXPECT_EQ(saved(), R"({"streaks":[["run: npm test",1]],"rules":[]})");
  EXPECT_EQ(record_approval_answer(data, q, AnswerClass::yes), false);
  EXPECT_EQ(auto_approve_choice(data, q), std::nullopt);
  // With no threshold in the file, three is used: the counts go 1, 2, and the third yes moves the
  // key from the streaks to the rules instead of storing a 3.
  EXPECT_EQ(record_approval_answer(data, q, AnswerClass::yes), true);
  EXPECT_EQ(saved(), R"({"streaks":[],"rules":["run: npm test"]})");
  EXPECT_TRUE(log.has("'run: npm test' approved unchanged, 2 in a row")) << log.text();
  EXPECT_TRUE(log.has("'run: npm test' promoted to an auto-approve rule after 3 unchanged approvals in a row"));
  EXPECT_EQ(auto_approve_choice(data, q), 1);
  EXPECT_EQ(list_approval_rules(data), std::vector<std::string>{"run: npm test"});

  // A "yes" under a rule changes nothing and writes nothing.
  struct stat before{};
  // Replacing a file by renaming a new one over it gives the path another inode, so an equal inode
  // number shows that no such save took place.
  ASSERT_EQ(::stat(file().c_str(), &before), 0);
  EXPECT_EQ(record_approval_answer(data, q, AnswerClass::yes), false);
  struct stat after{};
  ASSERT_EQ(::stat(file().c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(Approvals, TheThresholdInTheFileIsKept) {
  // A threshold of 1 promotes on the very first yes. The save keeps the threshold but drops the
  // key it does not know.
  write_file(file(), R"({"rules":[],"other":1,"threshold":1})");
  EXPECT_EQ(record_approval_answer(data, permission("cargo build"), AnswerClass::yes), true);
  EXPECT_EQ(saved(), R"({"threshold":1,"streaks":[],"rules":["run: cargo build"]})");
}

TEST_F(Approvals, AnyOtherAnswerResetsTheStreakAndRevokesTheRule) {
  auto q = permission("npm test");
  // One yes short of promotion, so a reset that failed to clear the count would leave a visible 2.
  write_file(file(), R"({"streaks":[["run: npm test",2]],"rules":[]})");
  bm::testing::LogSince log;
  EXPECT_EQ(record_approval_answer(data, q, AnswerClass::other), false);
  EXPECT_TRUE(log.has("streak reset for 'run: npm test' (edited after 2)\n")) << log.text();
  EXPECT_EQ(saved(), R"({"streaks":[],"rules":[]})");

  write_file(file(), R"({"streaks":[],"rules":["run: npm test"]})");
  // An answer that could not be classified is treated like an edited one: it takes the rule away
  // even though no streak was running.
  EXPECT_EQ(record_approval_answer(data, q, AnswerClass::unknown), false);
  EXPECT_TRUE(log.has("streak reset for 'run: npm test' (edited after 0), its rule revoked")) << log.text();
  EXPECT_EQ(saved(), R"({"streaks":[],"rules":[]})");
  EXPECT_EQ(auto_approve_choice(data, q), std::nullopt);

  // With nothing stored there is nothing to clear, so the rejection is logged but no file is
  // created.
  fs::remove(file());
  EXPECT_EQ(record_approval_answer(data, q, AnswerClass::no), false);
  EXPECT_TRUE(log.has("streak reset for 'run: npm test' (rejected after 0)")) << log.text();
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Approvals, RiskyQuestionsNeverBecomeRules) {
  auto rm = permission("rm -rf build");
  bm::testing::LogSince log;
  // Five is past the default threshold of three, so an ordinary command would have become a rule
  // by now.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(record_approval_answer(data, rm, AnswerClass::yes), false);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(log.has("'run: rm' approved; never promoted (irreversible, destructive or payment)")) << log.text();
  // Even a rule added by hand does not answer it.
  write_file(file(), R"({"streaks":[["run: rm",2]],"rules":["run: rm"]})");
  EXPECT_EQ(auto_approve_choice(data, rm), std::nullopt);
  EXPECT_TRUE(log.has("'run: rm' card asked again: unsafe words")) << log.text();
  // A "yes" only clears the streak it had.
  EXPECT_EQ(record_approval_answer(data, rm, AnswerClass::yes), false);
  // The rule stays in the file; the refusal happens when a question is matched, not by removing
  // the rule.
  EXPECT_EQ(saved(), R"({"streaks":[],"rules":["run: rm"]})");

  auto push = permission("git push origin main");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(record_approval_answer(data, push, AnswerClass::yes), false);
  // The key comes from the first command only, so this question shares "run: npm test" with the
  // plain one. The check for shell operators is what stops that rule from approving the second
  // command too.
  auto chained = permission("npm test && npm run lint");
  write_file(file(), R"({"rules":["run: npm test"]})");
  EXPECT_EQ(auto_approve_choice(data, chained), std::nullopt);
  EXPECT_TRUE(log.has("'run: npm test' card asked again: a shell operator")) << log.text();
  EXPECT_EQ(record_approval_answer(data, chained, AnswerClass::yes), false);
  EXPECT_TRUE(log.has("'run: npm test' approved; never promoted (a shell operator)")) << log.text();
}

TEST_F(Approvals, KeysOfCommandsAndOtherQuestions) {
  // An empty key means the question can be neither counted nor matched with a rule. The table
  // shows what a key leaves out: leading assignments, the program's folder, flags, path arguments
  // and letter case. An assignment with no program after it has no key.
  struct Case {
    ScreenQuestion question;
    std::optional<std::string> key;
  } cases[] = {
      {permission("npm test --silent"), "run: npm test"},
      {permission("/usr/local/bin/npm test -w core"), "run: npm test"},
      {permission("FOO=1 make"), "run: make"},
      {permission("ls -la"), "run: ls"},
      {permission("Git Status"), "run: git status"},
      {permission("cat src/a.txt"), "run: cat"},
      {permission("FOO=1"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(approval_key(c.question), c.key) << c.question.command;

  // The command under a header line that names it.
  ScreenQuestion header = permission("");
  // The command field is empty here, so the key is taken from the line below the header, with the
  // spaces around it trimmed.
  header.text = "Bash command\n  cargo test  \nDo you want to proceed?";
  EXPECT_EQ(approval_key(header), "run: cargo test");

  ScreenQuestion edit = permission("");
  edit.text = "Edit file\nsrc/main.rs, line 42\nDo you want to make this edit?";
  // A file prompt is keyed by its kind and path, not by the preview under it.
  EXPECT_EQ(approval_key(edit), "edit file: src/main.rs, line 42");
  // The host name becomes * and the number becomes #, so the same question about another host or
  // another count shares one key.
  edit.text = "Allow the fetch of docs.example.com 3 times?";
  EXPECT_EQ(approval_key(edit), "ask: allow the fetch of * # times");

  // Each of the three questions below would have the key "run: npm test" but for the one flag it
  // changes.
  ScreenQuestion not_yes_no = permission("npm test");
  not_yes_no.yes_no = false;
  EXPECT_EQ(approval_key(not_yes_no), std::nullopt);
  ScreenQuestion trust = permission("npm test");
  trust.trust_prompt = true;
  EXPECT_EQ(approval_key(trust), std::nullopt);
  ScreenQuestion boxes = permission("npm test");
  boxes.cursor_menu = true;
  EXPECT_EQ(approval_key(boxes), std::nullopt);
}

TEST_F(Approvals, TheYesOptionIsTheShortestYes) {
  ScreenQuestion q = permission("npm test");
  // Position does not decide: the first option also starts with yes but is longer, and "Yes" with
  // three characters beats "yes!" with four. The result is the option's own number, 3.
  q.options = {{"Yes, and don't ask again", 1, false}, {"No", 2, false}, {"Yes", 3, false}, {"yes!", 4, false}};
  EXPECT_EQ(yes_choice(q), 3);
  // Both labels merely begin with the letters of an accepting word, so the match has to be on
  // whole words.
  q.options = {{"Allowance", 1, false}, {"Yesterday", 2, false}};
  EXPECT_EQ(yes_choice(q), std::nullopt);
  // Codex asks for its MCP tools with "Allow".
  q.options = {{"Always allow", 1, false}, {"Allow for this session", 2, false}, {"Allow", 3, false}};
  EXPECT_EQ(yes_choice(q), 3);
}

// The file is filled to its limits, 100 rules and 200 streaks, so that one new entry of either
// kind must push out the oldest.
TEST_F(Approvals, TheOldestRulesAndStreaksGiveWay) {
  std::string rules, streaks;
  for (int i = 0; i < 100; ++i) rules += (i ? "," : "") + std::string("\"run: r") + std::to_string(i) + "\"";
  for (int i = 0; i < 200; ++i) streaks += (i ? "," : "") + std::string("[\"run: s") + std::to_string(i) + "\",1]";
  // The threshold of 2 lets a single new command exercise both limits: its first yes adds a
  // streak, its second adds a rule.
  write_file(file(), "{\"threshold\":2,\"streaks\":[" + streaks + "],\"rules\":[" + rules + "]}");
  EXPECT_EQ(record_approval_answer(data, permission("fresh one"), AnswerClass::yes), false);
  auto after = load_approvals(data);
  ASSERT_EQ(after.streaks.size(), 200u);
  // Entry s0 was dropped to make room, and the new streak went to the end.
  EXPECT_EQ(after.streaks.front().first, "run: s1");
  EXPECT_EQ(after.streaks.back(), (std::pair<std::string, std::uint32_t>{"run: fresh one", 1}));
  EXPECT_EQ(record_approval_answer(data, permission("fresh one"), AnswerClass::yes), true);
  after = load_approvals(data);
  ASSERT_EQ(after.rules.size(), 100u);
  EXPECT_EQ(after.rules.front(), "run: r1");
  EXPECT_EQ(after.rules.back(), "run: fresh one");
  // The listing runs newest first, the reverse of the order in the file.
  EXPECT_EQ(list_approval_rules(data).front(), "run: fresh one");
}

TEST_F(Approvals, RevokingARule) {
  // The same rule is listed twice, and one revoke has to remove both copies, or the command would
  // still be approved.
  write_file(file(), R"({"streaks":[],"rules":["run: ls","run: npm test","run: ls"]})");
  bm::testing::LogSince log;
  EXPECT_EQ(revoke_rule(data, "run: ls"), true);
  EXPECT_EQ(saved(), R"({"streaks":[],"rules":["run: npm test"]})");
  EXPECT_TRUE(log.has("rule 'run: ls' revoked"));
  EXPECT_EQ(revoke_rule(data, "run: ls"), false);
  EXPECT_TRUE(log.has("revoke asked for 'run: ls', which is no rule"));
  EXPECT_EQ(saved(), R"({"streaks":[],"rules":["run: npm test"]})");
}

TEST_F(Approvals, DamagedFilesReadEmpty) {
  // Covers cut-off text, a wrong top-level type, a repeated key, a rule that is not text, a streak
  // without a count, and thresholds outside 32 unsigned bits: 4294967296 is one more than the
  // largest such value.
  for (const char* text : {"{", "[]", R"({"rules":["a"],"rules":["b"]})", R"({"rules":[1]})",
                           R"({"streaks":[["a"]]})", R"({"threshold":-1})", R"({"threshold":4294967296})"}) {
    write_file(file(), text);
    EXPECT_EQ(load_approvals(data), ApprovalsFile{}) << text;
  }
  // An unknown key does no harm, unlike a known key with a wrong value, and a missing threshold
  // stays unset rather than being filled with the default.
  write_file(file(), R"({"rules":["b"],"x":{"y":1},"streaks":[["a",4]]})");
  EXPECT_EQ(load_approvals(data), (ApprovalsFile{std::nullopt, {{"a", 4}}, {"b"}}));
}

TEST_F(Approvals, ASaveThatFailsSaysWhyAndCountsNothing) {
  // A directory sits where the file belongs, so the save cannot put a file there.
  fs::create_directories(file());
  bm::testing::LogSince log;
  auto counted = record_approval_answer(data, permission("npm test"), AnswerClass::yes);
  // Tests that the result holds no value at all, which differs from a saved answer that made no
  // rule.
  ASSERT_FALSE(counted);
  EXPECT_TRUE(log.has("could not save " + file().string() + ": ")) << log.text();
  EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(Approvals, TwoProcessesCountingAtOnceLoseNoAnswer) {
  // The threshold is above the 40 answers to come, so the streak is never promoted and its final
  // count shows every answer.
  write_file(file(), R"({"threshold":100,"streaks":[],"rules":[]})");
  // Four child processes record ten answers each. Each child returns a character per answer, a dot
  // when it was saved, because a failed expectation inside a child would not reach the parent's
  // test result.
  auto outcome = bm::testing::race_children(4, [&] {
    std::string out;
    for (int i = 0; i < 10; ++i) {
      auto counted = record_approval_answer(data, permission("npm test"), AnswerClass::yes);
      out += counted ? "." : "!";
    }
    return out;
  });
  EXPECT_TRUE(outcome.all_exited);
  EXPECT_EQ(outcome.bytes, std::string(40, '.'));
  // Had two processes read the same count and both written it plus one, the total would be below
  // 40.
  EXPECT_EQ(saved(), R"({"threshold":100,"streaks":[["run: npm test",40]],"rules":[]})");
  for (const auto& entry : fs::directory_iterator(data))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

}  // namespace
}  // namespace bm::agent
