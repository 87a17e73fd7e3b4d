#include "mission/shipped_prs.h"

#include <gtest/gtest.h>

#include "../git/git_fixture.h"
#include "../git/log_since.h"
#include "support/temp_dir.h"

namespace bm::mission {
namespace {
using git::testing::LogSince;
using git::testing::write_file;

TEST(ShippedPrLedger, ReadsObjectsAndSixValueArraysInFileOrder) {
  bm::testing::TempDir hub("bm-ledger");
  EXPECT_TRUE(read_shipped_prs(hub.path()).empty());  // no file: silently nothing
  write_file(hub / "shipped-prs.json",
             R"([{"branch":"ship/w/abc","tipSha":"abc","prUrl":"u1","baseBranch":"main","created":5,"extra":[1]},
                 ["ship/w/def","def","u2","main","w",-7]])");
  auto entries = read_shipped_prs(hub.path());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].branch, "ship/w/abc");
  EXPECT_EQ(entries[0].tip_sha, "abc");
  EXPECT_EQ(entries[0].work_branch, "");
  EXPECT_EQ(entries[0].created, 5);
  EXPECT_EQ(entries[1].pr_url, "u2");
  EXPECT_EQ(entries[1].work_branch, "w");
  EXPECT_EQ(entries[1].created, -7);
}

TEST(ShippedPrLedger, AnInvalidLedgerReadsAsEmptyAndIsLogged) {
  const char* bad[] = {
      R"([{"branch":"b","tipSha":"t","prUrl":"u","baseBranch":"main"}])",                       // no created
      R"([{"branch":"b","branch":"c","tipSha":"t","prUrl":"u","baseBranch":"m","created":1}])",  // a key twice
      R"([["b","t","u","m","w"]])",
      R"({"branch":"b"})",
      "[",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    bm::testing::TempDir hub("bm-ledger");
    write_file(hub / "shipped-prs.json", text);
    LogSince log;
    EXPECT_TRUE(read_shipped_prs(hub.path()).empty());
    EXPECT_TRUE(log.has("invalid shipped-prs.json in " + hub.path().filename().string() + ": "));
  }
  bm::testing::TempDir hub("bm-ledger");
  std::filesystem::create_directories(hub / "shipped-prs.json");
  LogSince log;
  EXPECT_TRUE(read_shipped_prs(hub.path()).empty());
  EXPECT_TRUE(log.has("could not read shipped-prs.json in " + hub.path().filename().string() + ": "));
}

}  // namespace
}  // namespace bm::mission
