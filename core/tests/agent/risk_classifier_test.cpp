// The risk classifier as a table of questions and their verdicts.
#include "agent/risk_classifier.h"

#include <gtest/gtest.h>
#include <optional>

namespace bm::agent {
namespace {

// Fills both text fields alike. With no command given, the classifier has nothing but the text to
// judge.
ScreenQuestion asked(std::string text, std::string command = {}) {
  ScreenQuestion q;
  q.text = std::move(text);
  q.screen_text = q.text;
  q.command = std::move(command);
  return q;
}

// These are compared with the whole string risk_reason returns, so a reworded reason must be
// changed here as well.
constexpr const char* kSeveral = "a command of several lines";
constexpr const char* kOperator = "a shell operator";
constexpr const char* kVariable = "an environment variable set before the program";
constexpr const char* kFlag = "a flag that runs code or loads configuration";
constexpr const char* kProgram = "a shell, interpreter, network or permission program";
constexpr const char* kWindows = "a Windows program that runs code, fetches files, schedules tasks or changes permissions";
constexpr const char* kSensitive = "a sensitive path";
constexpr const char* kStartup = "a Windows Startup folder or registry Run key";

TEST(RiskClassifier, QuestionsAndTheirReasons) {
  // With no command, the `Bash command` heading and a closing question are set aside: three lines
  // leave one command line, four leave two and count as several. Blank lines around a command do
  // not count. A variable needs a name that does not start with a digit, so `FOO=1` counts but
  // `=1` and `1FOO=2` do not. Where several reasons fit, the first one looked for is given: `find`
  // with `-exec` and a semicolon reports the operator, not the flag.
  struct Case {
    ScreenQuestion question;
    // Empty when the question gives no cause for concern.
    std::optional<std::string> reason;
  } cases[] = {
      {asked("Run it?", "git status"), std::nullopt},
      {asked("Run it?", "git status && git diff"), kOperator},
      {asked("Run it?", "ls > out.txt"), kOperator},
      {asked("Run it?", "echo a\necho b"), kSeveral},
      {asked("Run it?", "  \nnpm test\n"), std::nullopt},
      {asked("Bash command\nnpm test\nRun the tests\nDo you want to proceed?"), kSeveral},
      {asked("Bash command\nnpm test\nDo you want to proceed?"), std::nullopt},
      // A last line that holds an operator is no question to the user.
      {asked("Bash command\nnpm test\nDo you want a | b?"), kSeveral},
      {asked("Run it?", "FOO=1 make"), kVariable},
      {asked("Run it?", "=1 make"), std::nullopt},
      {asked("Run it?", "1FOO=2 make"), std::nullopt},
      {asked("Run it?", "git -c core.pager=cat log"), kFlag},
      {asked("Run it?", "git --config=x status"), kFlag},
      {asked("Run it?", "git '--exec' x"), kFlag},
      {asked("Run it?", "git \"--exec\" x"), kFlag},
      {asked("Run it?", "make -coverage=1"), kFlag},
      {asked("Run it?", "find . -exec echo {} ;"), kOperator},
      {asked("Run it?", "python3 script.py"), kProgram},
      {asked("Should I set the env for the build?"), kProgram},
      {asked("May I source the profile?"), kProgram},
      {asked("Edit of notes.py"), std::nullopt},
      {asked("py notes"), kWindows},
      {asked("Read ~/.aws/config?"), kSensitive},
      // "ssh" is a word of the path, and programs are looked for first.
      {asked("Read ~/.ssh/config?"), kProgram},
      {asked("Change approvals.json?"), kSensitive},
      {asked("Set HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run?"), kStartup},
      {asked("Copy it to Start Menu/Programs/Startup?"), kWindows},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(risk_reason(c.question), c.reason) << c.question.text << " | " << c.question.command;
  }
}

// Words match in either case and regardless of meaning, so formatting a table counts too. An
// underscore ends a word, which is why `rm_cache` matches, while `pushed` does not because letters
// follow. The Korean row asks whether to push the changes.
TEST(RiskClassifier, IrreversibleTexts) {
  struct Case {
    const char* text;
    bool irreversible;
  } cases[] = {
      {"rm_cache", true},
      {"git push", true},
      {"pushed", false},
      {"Please format the table", true},
      {"pay by credit card", true},
      {"git diff --from-file a b", true},
      {"git push --force-with-lease", true},
      {"git status", false},
      {"변경 사항을 푸시할까요?", true},
      {"DELETE the rows", true},
      {"npm test", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_irreversible(c.text), c.irreversible) << c.text;
}

// Leading blanks and case are ignored, and what follows the word decides: a letter, including one
// beyond ASCII such as é, makes it a different word, while a digit, a comma or a full stop does
// not. Text shorter than the word cannot match.
TEST(RiskClassifier, WordsAtTheStart) {
  EXPECT_TRUE(starts_with_word("  Yes, allow", "yes"));
  EXPECT_FALSE(starts_with_word("Yesterday", "yes"));
  EXPECT_TRUE(starts_with_word("yes2", "yes"));
  EXPECT_TRUE(starts_with_word("YES", "yes"));
  EXPECT_FALSE(starts_with_word("ye", "yes"));
  EXPECT_FALSE(starts_with_word("yesé", "yes"));
  EXPECT_TRUE(starts_with_word("no.", "no"));
}

TEST(RiskClassifier, AnswersReadAsYesNoOrOther) {
  ScreenQuestion q;
  // The first word of the chosen label decides the class. `Always allow` starts with neither yes
  // nor no, so it is `other` although it grants something.
  q.options = {{"Yes, and don't ask again", 1, false},
               {"No, and tell the agent what to do", 2, false},
               {"Always allow", 3, false}};
  EXPECT_EQ(answer_class(q, QuestionAnswer::choice(1)), AnswerClass::yes);
  EXPECT_EQ(answer_class(q, QuestionAnswer::choice(2)), AnswerClass::no);
  EXPECT_EQ(answer_class(q, QuestionAnswer::choice(3)), AnswerClass::other);
  // No option carries the number 7, so there is no label to read.
  EXPECT_EQ(answer_class(q, QuestionAnswer::choice(7)), AnswerClass::unknown);
  EXPECT_EQ(answer_class(q, QuestionAnswer::ticks({1})), AnswerClass::unknown);
  // Free text is not read for its meaning: even a written `yes` does not count as consent.
  EXPECT_EQ(answer_class(q, QuestionAnswer::written("yes")), AnswerClass::other);
}

}  // namespace
}  // namespace bm::agent
