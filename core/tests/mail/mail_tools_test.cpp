/*
 * Checks how loosely typed JSON arguments become booleans, numbers and text, how a sender is
 * shown, and how a name selects one of the connected accounts. The helpers are called directly on
 * values built in the test, with no database.
 */
#include "mail/mail_tools.h"

#include <gtest/gtest.h>
#include <optional>

namespace bm::mail {
namespace {

TEST(MailToolArguments, TextsYesNoAndMailNumbersReadAsAgentsWriteThem) {
  // Outer blanks and letter case do not matter for yes and no, and any nonzero number is true.
  const Json args = {{"t", "True"}, {"y", " YES "}, {"m", "maybe"}, {"z", 0.0}, {"one", 2},
                     {"n", " 42 "}, {"ref", "mail:42"}, {"sp", "Mail 7"}, {"hash", "#12"}, {"frac", "4.2"},
                     {"f", 4.9}, {"neg", -3.7}, {"huge", 18446744073709551615u}, {"only", "mail"},
                     {"num", 12}, {"arr", Json::array({1})}};
  EXPECT_EQ(bool_arg(args, "t"), true);
  EXPECT_EQ(bool_arg(args, "y"), true);
  EXPECT_EQ(bool_arg(args, "m"), std::nullopt);
  EXPECT_EQ(bool_arg(args, "z"), false);
  EXPECT_EQ(bool_arg(args, "one"), true);
  EXPECT_EQ(bool_arg(args, "arr"), std::nullopt);
  EXPECT_EQ(bool_arg(args, "absent"), std::nullopt);
  // Fractions given as numbers are cut toward zero, so 4.9 gives 4 and -3.7 gives -3, while the
  // text "4.2" is refused. The unsigned maximum is held at INT64_MAX instead of wrapping.
  struct {
    const char* key;
    std::optional<std::int64_t> want;
  } numbers[] = {{"n", 42},   {"ref", 42},        {"sp", 7},  {"hash", 12},
                 {"frac", std::nullopt}, {"f", 4}, {"neg", -3}, {"huge", INT64_MAX},
                 {"only", std::nullopt}, {"arr", std::nullopt}, {"absent", std::nullopt}};
  for (const auto& c : numbers) EXPECT_EQ(int_arg(args, c.key), c.want) << c.key;
  EXPECT_EQ(str_arg(args, "y"), "YES");
  EXPECT_EQ(str_arg(args, "num"), "12");
  EXPECT_EQ(str_arg(args, "t"), "True");
  EXPECT_EQ(str_arg(args, "arr"), "");
  EXPECT_EQ(format_sender("  ", "a@b.test"), "a@b.test");
  EXPECT_EQ(format_sender(" Ann ", "a@b.test"), "Ann <a@b.test>");
  EXPECT_EQ(format_sender("a@b.test", "a@b.test"), "a@b.test");
}

TEST(MailToolArguments, AnAccountIsPickedByAddressIdOrLabel) {
  std::vector<FolderCounts> accounts(2);
  accounts[0].account.id = "a1";
  accounts[0].account.email = "ann@work.test";
  accounts[0].account.label = "Work";
  accounts[1].account.id = "a2";
  accounts[1].account.email = "ann@home.test";
  // The address is taken out of a full sender form and compared without regard to case.
  for (std::string_view name : {"Ann <ANN@home.test>", "a2"}) {
    auto picked = pick_account(accounts, name);
    ASSERT_TRUE(picked && *picked) << name;
    EXPECT_EQ((*picked)->account.id, "a2");
  }
  EXPECT_EQ((*pick_account(accounts, "WORK"))->account.id, "a1");
  // An empty name is no error: the call succeeds but picks no account. Only an unknown name gives
  // the error text, which lists what is connected.
  EXPECT_FALSE(*pick_account(accounts, ""));
  EXPECT_EQ(pick_account(accounts, "x@y.test").error(),
            "No connected account is \"x@y.test\". Connected: ann@work.test, ann@home.test.");
}

}  // namespace
}  // namespace bm::mail
