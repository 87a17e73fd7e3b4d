#pragma once
// The shared test helpers under the short names the mission tests call them by; a test
// takes them in with `using namespace testing;`.
#include "../git/git_fixture.h"
#include "../git/log_since.h"
#include "../hub/record_test_support.h"

namespace bm::mission::testing {

using bm::git::testing::git_ok;
using bm::git::testing::git_try;
using bm::git::testing::log_text;
using bm::git::testing::read_file;
using bm::git::testing::Repo;
using bm::git::testing::write_file;
using bm::testing::log_count;
using bm::testing::LogSince;
using bm::testing::read_bytes;
using bm::testing::write_bytes;

}  // namespace bm::mission::testing
