/*
 * Races eight threads for one listing key and checks that a single claim wins, that another key
 * stays free meanwhile, and that the key can be claimed again once the winning claim is destroyed.
 */
#include "missions/listing_claims.h"

#include <gtest/gtest.h>

#include <barrier>
#include <optional>
#include <thread>
#include <vector>

namespace bm::app::missions {
namespace {

TEST(ListingClaims, OneThreadOfManyGetsTheKeyUntilItsClaimEnds) {
  constexpr int kThreads = 8;
  std::barrier start(kThreads);
  // Claims live outside the threads, so the winner's claim outlasts its thread; each thread writes
  // its own slot, so no lock is needed.
  std::vector<std::optional<ListingClaim>> claims(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      if (auto claim = claim_listing_key("project-a/tree")) claims[i].emplace(std::move(*claim));
    });
  for (auto& t : threads) t.join();
  int held = 0;
  for (const auto& claim : claims) held += claim.has_value();
  EXPECT_EQ(held, 1);

  EXPECT_TRUE(claim_listing_key("project-b/tree")) << "another listing is not held up";
  EXPECT_FALSE(claim_listing_key("project-a/tree"));
  claims.clear();
  auto again = claim_listing_key("project-a/tree");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->key(), "project-a/tree");
  // A claim moved elsewhere still holds the key, and only once.
  auto moved = std::move(*again);
  // Destroying the moved-from claim must not release the key.
  again.reset();
  EXPECT_FALSE(claim_listing_key("project-a/tree"));
}

}  // namespace
}  // namespace bm::app::missions
