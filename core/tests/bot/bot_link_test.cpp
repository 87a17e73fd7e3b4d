#include "bot/bot_link.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace bm::bot {
namespace {

TEST(BotLink, ComponentsArePercentDecoded) {
  EXPECT_EQ(decode_link_component("a+b%20c%2Fd"), "a b c/d");
  EXPECT_EQ(decode_link_component("%c3%a9"), "\xc3\xa9");
  EXPECT_EQ(decode_link_component("100%"), std::unexpected("Malformed percent-encoding in brindlemor:// link."));
  EXPECT_EQ(decode_link_component("%2"), std::unexpected("Malformed percent-encoding in brindlemor:// link."));
  EXPECT_EQ(decode_link_component("%zz"), std::unexpected("Malformed percent-encoding in brindlemor:// link."));
  EXPECT_EQ(decode_link_component("%ff"), std::unexpected("Invalid UTF-8 in brindlemor:// link."));
}

TEST(BotLink, ALinkNeedsItsProjectAndThatProjectsToken) {
  testing::TempDir data;
  std::filesystem::create_directories(data / "hub" / "site-0a1b2c3d");
  std::filesystem::create_directories(data / "hub" / "bare-00000000");
  std::ofstream(data / "hub" / "site-0a1b2c3d" / "webhook.json") << R"({"token": "s3cret"})";
  struct {
    const char* link;
    const char* error;
  } cases[] = {
      {"brindlemor://bot/ask?bot=b", "Missing required 'project' parameter."},
      {"brindlemor://bot/ask?project=%20", "Missing required 'project' parameter."},
      {"brindlemor://bot/ask?project=site-0a1b2c3d", "External brindlemor://bot/ links require a valid project token."},
      {"brindlemor://bot/ask?project=site-0a1b2c3d&token=",
       "External brindlemor://bot/ links require a valid project token."},
      {"brindlemor://bot/ask?project=%zz&token=t", "Malformed percent-encoding in brindlemor:// link."},
      {"brindlemor://bot/ask?project=nope&token=t", "There is no project named 'nope'."},
      {"brindlemor://bot/ask?project=..&token=t", "There is no project named '..'."},
      {"brindlemor://bot/ask?project=site-0a1b2c3d%2F..&token=t", "There is no project named 'site-0a1b2c3d/..'."},
      {"brindlemor://bot/ask?project=bare-00000000&token=t",
       "External brindlemor://bot/ links require a configured project token."},
      {"brindlemor://bot/ask?project=site-0a1b2c3d&token=s3creT", "Invalid project token for brindlemor://bot/ link."},
      {"brindlemor://bot/ask?project=site-0a1b2c3d&token=s3cre", "Invalid project token for brindlemor://bot/ link."},
      {"brindlemor://bot/ask?PROJECT=site-0a1b2c3d&token=+s3cret+&token=s3cret",
       "Bot links cannot be carried out in this build yet."},
  };
  for (const auto& c : cases) EXPECT_EQ(run_bot_link(data.path(), c.link), std::unexpected(c.error)) << c.link;
}

}  // namespace
}  // namespace bm::bot
