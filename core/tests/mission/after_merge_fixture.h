#pragma once
#include <cstddef>
#include <string_view>

#include <gtest/gtest.h>

#include "git/git_fixture.h"
#include "hub/hub_folders.h"
#include "hub/record_caches.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::mission::testing {

// How many times the app log so far holds the text.
inline std::size_t count_in_log(std::string_view needle) {
  std::string log = git::testing::log_text();
  std::size_t n = 0;
  for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
  return n;
}

// A target repository with its project hub in a data folder where missions are graded,
// under the plain POSIX shell.
class AfterMergeFixture : public ::testing::Test {
 protected:
  bm::testing::ScopedEnv shell{"SHELL", "/bin/sh"};
  bm::testing::TempDir data{"after-merge"};
  std::filesystem::path hub = data.path() / "hub" / "shop-0a1b2c3d";
  git::testing::Repo repo{"target"};
  void SetUp() override {
    hub::reset_hub_caches_for_testing();
    ASSERT_TRUE(hub::create_hub_folder(hub, repo.path()));
    git::testing::write_file(data.path() / "grade-missions", "on");
  }
};

}  // namespace bm::mission::testing
