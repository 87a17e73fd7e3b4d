#include "entry.h"

#include <gtest/gtest.h>

#include <sstream>

namespace bm::mcp {
namespace {

TEST(ZorMain, VersionHelpAndUsageErrors) {
  const std::string usage = usage_text() + "\n";
  struct {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"--version"}, 0, "brindlemor-zor 0.1.0\n", ""},
      {{"help"}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{"--help"}, 0, usage, ""},
      {{}, 2, "", usage},
      {{"HELP"}, 2, "", usage},
      {{"-help"}, 2, "", usage},
      {{"--versio"}, 2, "", usage},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(zor_main(c.args, out, err), c.status) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
  }
}

TEST(ZorMain, UsageTextHasItsThirtyFourLines) {
  const std::string& text = usage_text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n') + 1, 34);
  EXPECT_TRUE(text.starts_with("usage: brindlemor-zor mcp    Serve"));
  EXPECT_NE(text.find("\nbrindlemor-zor mission open \"<title start>\" ... [--project <path>]\n"), std::string::npos);
}

}  // namespace
}  // namespace bm::mcp
