#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "git_fixture.h"
#include "support/temp_dir.h"

namespace bm::git::testing {

// A checkout on main whose origin is a bare repository in a temporary folder, main
// pushed there.
struct WithOrigin {
  Repo repo;
  bm::testing::TempDir remote_dir{"bm-origin"};
  std::filesystem::path bare = remote_dir / "origin.git";
  WithOrigin();
  // A clone of origin standing in for another computer, made on first use.
  std::filesystem::path other() const;
  // Commits a file on the branch in the other clone and pushes it; the new commit.
  std::string push_from_other(const std::string& branch, const std::string& file, const std::string& text) const;
  // The commit a ref names in the checkout, empty when none.
  std::string rev(const std::string& ref) const;
};

// The text without its trailing line feeds.
std::string trimmed(std::string text);

// An executable shell script.
void write_script(const std::filesystem::path& path, std::string_view body);

}  // namespace bm::git::testing
