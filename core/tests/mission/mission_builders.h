#pragma once
// Mission records for tests, down to a mission that did its work on a branch of its own.
// Header-only, so that the companion's and the desktop's tests build them too.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "../git/git_fixture.h"
#include "hub/mission_record.h"
#include "hub/mission_save.h"

namespace bm::mission::testing {

// A record with only the required fields.
inline hub::Mission plain_mission(std::int64_t id, std::string status = "planning") {
  hub::Mission m;
  m.id = id;
  m.title = "Title";
  m.goal = "Goal";
  m.status = std::move(status);
  return m;
}

inline hub::Criterion criterion(std::int64_t id, std::string text) {
  hub::Criterion c;
  c.id = id;
  c.text = std::move(text);
  return c;
}

// What a mission did on its branch, and the one criterion that checks it.
struct BranchWork {
  std::string file;
  std::string text = "done\n";
  std::string message = "mission work";
  std::string check;
  std::string criterion = "the mission's file is there";
  std::string base = "develop";
  std::optional<double> lined = std::nullopt;
  bool finished = true;
};

// Commits the work on "mission-<id>" off its base in a new worktree of `repo` at
// `worktree`, and saves mission `id` running there with its one criterion, after `more`
// has changed the record.
inline void save_branch_mission(const std::filesystem::path& hub_folder, const std::filesystem::path& repo,
                                const std::filesystem::path& worktree, std::int64_t id, const BranchWork& work,
                                const std::function<void(hub::Mission&)>& more = {}) {
  auto branch = fmt::format("mission-{}", id);
  git::testing::git_ok(repo, {"worktree", "add", "-q", "-b", branch, worktree.string(), work.base});
  git::testing::write_file(worktree / work.file, work.text);
  git::testing::git_ok(worktree, {"add", "-A"});
  git::testing::git_ok(worktree, {"commit", "-qm", work.message});
  hub::Mission m = plain_mission(id, "running");
  m.directory = worktree.string();
  m.branch = branch;
  m.base_branch = work.base;
  if (work.finished) m.finished = true;
  m.lined = work.lined;
  hub::Criterion c = criterion(1, work.criterion);
  c.check = work.check;
  m.criteria.push_back(c);
  if (more) more(m);
  auto saved = hub::save_mission(hub_folder, std::move(m));
  ASSERT_TRUE(saved) << saved.error();
}

}  // namespace bm::mission::testing
