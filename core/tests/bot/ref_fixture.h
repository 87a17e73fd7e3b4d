/*
 * Builds a temporary root with a hub folder, a project folder and a path for a data folder, and
 * runs git in the project folder. The constructor links hub to project, but the repository exists
 * only after init_git, which has to come before commit.
 */
#pragma once
// A project hub whose folder.json names a real git repository, for the ref tests.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "git/runner.h"
#include "system/json.h"
#include "system/text.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::bot::test {

class RefProject {
 public:
  RefProject() {
    std::filesystem::create_directories(hub());
    std::filesystem::create_directories(repo());
    // Dumping the path as a JSON string escapes backslashes and quotes, so a Windows path stays
    // valid in the file.
    testing::write_file(hub() / "folder.json", "{\"path\":" + Json(repo().string()).dump() + "}");
  }
  std::filesystem::path hub() const { return m_root / "hub" / "shop-0a1b2c3d"; }
  std::filesystem::path repo() const { return m_root / "shop"; }
  std::filesystem::path data() const { return m_root / "data"; }
  std::filesystem::path root() const { return m_root.path(); }

  // A failed ASSERT leaves this helper but not the calling test, which goes on with the failure
  // recorded.
  void git(const std::vector<std::string>& args) const {
    auto out = bm::git::spawn_git(args, repo());
    ASSERT_TRUE(out.ok) << out.stderr_text;
  }
  std::string git_out(const std::vector<std::string>& args) const {
    return bm::git::trim_text(bm::git::spawn_git(args, repo()).stdout_text);
  }
  void init_git() const {
    // The branch, identity and signing are set for this repository, so commits do not depend on
    // the git settings of the machine.
    git({"init", "-q", "-b", "main"});
    git({"config", "user.name", "Ada"});
    git({"config", "user.email", "ada@example.com"});
    git({"config", "commit.gpgsign", "false"});
  }
  // Writes the files, commits them all, and gives the full sha.
  std::string commit(const std::vector<std::pair<std::string, std::string>>& files, const std::string& subject) const {
    for (const auto& [path, text] : files) testing::write_file(repo() / path, text);
    git({"add", "-A"});
    git({"commit", "-q", "-m", subject});
    return git_out({"rev-parse", "HEAD"});
  }

 private:
  testing::TempDir m_root{"bm-refs"};
};

}  // namespace bm::bot::test
