/*
 * Checks the text that tells a bot how to write in a channel: one instruction line, a header
 * naming the language, then that language's writing rules. The rules are compared with the table
 * that find_writing_rules reads, so edits there need no change here.
 */
#include "bot/channel_rules.h"

#include <gtest/gtest.h>

#include "system/writing_rules.h"

namespace bm::bot {
namespace {

TEST(ChannelRules, TheInstructionThenTheLanguagesWritingRules) {
  std::string pt = channel_message_rules("pt-BR", "Brazilian Portuguese");
  EXPECT_TRUE(pt.starts_with("Channel message rules: write strictly in Brazilian Portuguese (pt-BR) in natural"));
  EXPECT_NE(pt.find("at most 3 short sentences and under 280 characters total"), std::string::npos);
  std::string header = "\nWriting rules for Brazilian Portuguese (pt-BR):\n";
  ASSERT_NE(pt.find(header), std::string::npos);
  EXPECT_TRUE(pt.ends_with(system::find_writing_rules("pt-BR")->rules));

  // An unknown code gets the English rules, but the header keeps the name and code it was given.
  std::string other = channel_message_rules("xx", "Other");
  EXPECT_NE(other.find("\nWriting rules for Other (xx):\n"), std::string::npos);
  EXPECT_TRUE(other.ends_with(system::find_writing_rules("en")->rules));
  EXPECT_TRUE(system::find_writing_rules("en")->rules.starts_with("Rules for everything the user reads:"));

  // The instruction is the same for every language but for the name and code it names.
  std::string ko = channel_message_rules("ko", "Korean");
  // Takes the first line and replaces "name (code)" with "#", so two languages can be compared.
  // The 3 stands for the space and two brackets: "Korean (ko)" is 6 + 2 + 3 = 11 characters.
  auto instruction = [](std::string text, std::string_view name, std::string_view code) {
    text = text.substr(0, text.find('\n'));
    auto at = text.find(std::string(name) + " (" + std::string(code) + ")");
    return text.replace(at, name.size() + code.size() + 3, "#");
  };
  EXPECT_EQ(instruction(ko, "Korean", "ko"), instruction(pt, "Brazilian Portuguese", "pt-BR"));
  EXPECT_TRUE(ko.ends_with(system::find_writing_rules("ko")->rules));
}

}  // namespace
}  // namespace bm::bot
