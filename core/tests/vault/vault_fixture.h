// A fresh home with the default data folder in it, so the master key's cache and the
// Secret Service item of one test never meet another's.
#pragma once
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/base64.h"

namespace bm::vault::testing {

struct FreshHome {
  bm::testing::TempDir dir{"bm-vault-home"};
  bm::testing::ScopedEnv home{"HOME", dir.path().c_str()};
  bm::testing::ScopedEnv data_home{"BRINDLEMOR_HOME", (dir.path() / ".brindlemor").c_str()};
  std::filesystem::path data() const { return dir.path() / ".brindlemor"; }
};

// A custom data folder: the key lives in its vault.key, never in the Secret Service.
struct CustomHome {
  bm::testing::TempDir dir{"bm-vault-custom"};
  bm::testing::ScopedEnv home{"HOME", (dir.path() / "home").c_str()};
  bm::testing::ScopedEnv data_home{"BRINDLEMOR_HOME", (dir.path() / "data").c_str()};
  std::filesystem::path data() const { return dir.path() / "data"; }
};

// Polls the condition for up to a minute; false when it never held.
inline bool wait_until(const std::function<bool()>& holds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The key's bytes in any form a log line could carry them.
inline void expect_not_in_log(const std::string& log, const std::string& secret) {
  ASSERT_FALSE(secret.empty());
  EXPECT_EQ(log.find(secret), std::string::npos) << "a secret reached the log";
  EXPECT_EQ(log.find(system::base64_encode(secret)), std::string::npos) << "a secret reached the log";
  std::string hex;
  for (unsigned char c : secret) hex += fmt::format("{:02x}", c);
  EXPECT_EQ(log.find(hex), std::string::npos) << "a secret reached the log";
}

}  // namespace bm::vault::testing
