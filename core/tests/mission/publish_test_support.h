#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "../git/git_fixture.h"
#include "support/app_log.h"
#include "support/temp_dir.h"

namespace bm::mission::testing {

// A work repository on main whose origin is a local bare repository.
class RemoteRepo {
 public:
  RemoteRepo();
  bm::git::testing::Repo work{"work"};
  std::filesystem::path bare() const { return m_root.path() / "remote.git"; }
  // The commit a branch of the bare remote points at, empty when it has none.
  std::string remote_head(std::string_view branch) const;
  // Makes the origin unreachable the way a dropped network does, and back.
  void cut_network() const;
  void restore_network() const;

 private:
  bm::testing::TempDir m_root{"bm-remote"};
};

// The log lines written while `run` ran.
std::string logged_by(const std::function<void()>& run);
// Waits (bounded) until the log holds the text `count` times since the mark.
bool wait_for_log(const bm::testing::LogSince& since, std::string_view text, std::size_t count);
// The gh stand-in built beside the programs.
std::string fake_gh();

}  // namespace bm::mission::testing
