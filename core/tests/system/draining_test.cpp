/*
 * Raises one shared counter three times through begin_draining and counts the resulting log lines,
 * showing that the explanation about the timer comes with the raise from 0 alone.
 */
#include "system/draining.h"

#include <gtest/gtest.h>

#include "support/app_log.h"

namespace bm::system {
namespace {

TEST(Draining, TheFirstRaiseExplainsAndEveryRaiseIsLogged) {
  std::atomic<std::uint32_t> count{0};
  bm::testing::LogSince log;
  begin_draining(count, "an update restart");
  begin_draining(count, "an update restart");
  begin_draining(count, "a test");
  EXPECT_EQ(count.load(), 3u);
  EXPECT_EQ(log.count("update: draining for an update restart: the timer starts no new routine, resumed run or "
                      "scheduled task until the restart"),
            1u)
      << log.text();
  // Two of the three raises gave this reason, so the short line appears twice although the
  // explanation appeared once.
  EXPECT_EQ(log.count("update: draining for an update restart until this process ends"), 2u);
  EXPECT_EQ(log.count("update: draining for a test until this process ends"), 1u);
  EXPECT_EQ(log.count("draining for a test: the timer"), 0u) << "only the raise from 0 explains";
}

}  // namespace
}  // namespace bm::system
