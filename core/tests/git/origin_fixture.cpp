/*
 * Sets up a bare origin and a checkout that has pushed main to it, and lets a test change origin
 * from a second clone. The checkout's own origin refs do not show such a push until it fetches.
 */
#include "origin_fixture.h"

#include <sys/stat.h>

#include "support/files.h"

namespace bm::git::testing {
namespace fs = std::filesystem;

WithOrigin::WithOrigin() {
  git_ok(remote_dir.path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
  repo.git({"remote", "add", "origin", bare.string()});
  repo.git({"push", "-q", "origin", "main"});
  repo.git({"fetch", "-q", "origin"});
}

fs::path WithOrigin::other() const {
  auto path = remote_dir / "other";
  if (!fs::exists(path)) git_ok(remote_dir.path(), {"clone", "-q", bare.string(), path.string()});
  return path;
}

std::string WithOrigin::push_from_other(const std::string& branch, const std::string& file,
                                        const std::string& text) const {
  auto dir = other();
  // Without this fetch, a branch pushed from the checkout since the last call would be missing or
  // old here.
  git_ok(dir, {"fetch", "-q", "origin"});
  auto [exists, ignored] = git_try(dir, {"rev-parse", "-q", "--verify", "refs/remotes/origin/" + branch});
  // A branch that origin lacks starts from origin/main. -B resets a local branch left by an
  // earlier call, so the new commit sits on the tip just fetched.
  if (exists)
    git_ok(dir, {"checkout", "-q", "-B", branch, "origin/" + branch});
  else
    git_ok(dir, {"checkout", "-q", "-B", branch, "origin/main"});
  write_file(dir / file, text);
  git_ok(dir, {"add", "-A"});
  git_ok(dir, {"commit", "-q", "-m", "other: " + file});
  git_ok(dir, {"push", "-q", "-f", "origin", branch});
  return trimmed(git_ok(dir, {"rev-parse", "HEAD"}));
}

std::string WithOrigin::rev(const std::string& ref) const {
  // The ^{commit} suffix follows an annotated tag to its commit.
  auto [ok, out] = git_try(repo.path(), {"rev-parse", "-q", "--verify", ref + "^{commit}"});
  return ok ? trimmed(out) : std::string();
}

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void write_script(const fs::path& path, std::string_view body) {
  bm::testing::write_executable(path, "#!/bin/sh\n" + std::string(body));
}

}  // namespace bm::git::testing
