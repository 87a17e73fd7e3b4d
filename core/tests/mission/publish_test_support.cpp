#include "publish_test_support.h"

#include <chrono>
#include <thread>

namespace bm::mission::testing {

namespace fs = std::filesystem;
using bm::git::testing::git_ok;
using bm::git::testing::git_try;
using bm::git::testing::log_text;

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
  std::string before = log_text();
  run();
  return log_text().substr(before.size());
}

bool wait_for_log(std::size_t from, std::string_view text, std::size_t count) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    std::string added = log_text().substr(from);
    std::size_t seen = 0;
    for (auto at = added.find(text); at != std::string::npos; at = added.find(text, at + 1)) ++seen;
    if (seen >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace bm::mission::testing
