/*
 * Gives the publishing tests a work repository with a bare remote, a way to cut that remote off,
 * and access to the log. The constructor creates the bare repository before the first push needs
 * it; cutting and restoring only rewrite origin's address, so the bare repository can still be
 * read meanwhile.
 */
#include "publish_test_support.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include "support/env.h"

namespace bm::mission::testing {

namespace fs = std::filesystem;
using bm::git::testing::git_ok;
using bm::git::testing::git_try;

RemoteRepo::RemoteRepo() {
  git_ok(m_root.path(), {"init", "-q", "--bare", "-b", "main", bare().string()});
  work.git({"remote", "add", "origin", bare().string()});
  work.git({"push", "-q", "-u", "origin", "main"});
}

std::string RemoteRepo::remote_head(std::string_view branch) const {
  auto [ok, out] = git_try(bare(), {"rev-parse", "--verify", "-q", "refs/heads/" + std::string(branch)});
  if (!ok) return {};
  return out.substr(0, out.find('\n'));
}

void RemoteRepo::cut_network() const { work.git({"remote", "set-url", "origin", "http://127.0.0.1:1/remote.git"}); }
void RemoteRepo::restore_network() const { work.git({"remote", "set-url", "origin", bare().string()}); }

std::string logged_by(const std::function<void()>& run) {
  bm::testing::LogSince since;
  run();
  return since.text();
}

bool wait_for_log(const bm::testing::LogSince& since, std::string_view text, std::size_t count) {
  // The log is polled every 20 ms; without this limit, a line that does not come would hang the
  // test instead of failing it.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (since.count(text) < count) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string fake_gh() { return bm::testing::built_program("bm-fake-gh").string(); }

}  // namespace bm::mission::testing
