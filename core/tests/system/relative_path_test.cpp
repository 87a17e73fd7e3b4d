/*
 * Checks the splitting of a relative path into its parts, where a path that could leave the
 * folder, is not in plain form or reaches into .git gives no parts at all.
 */
#include "system/relative_path.h"

#include <gtest/gtest.h>
#include <optional>

namespace bm::system {
namespace {

using Parts = std::vector<std::string>;

TEST(RelativePath, KeepsPathsInsideTheFolderAndOutOfGit) {
  struct Case {
    std::string path;
    std::optional<Parts> parts;
  } cases[] = {
      {"a.txt", Parts{"a.txt"}},
      {"src/a b/c.h", Parts{"src", "a b", "c.h"}},
      {".github/ci.yml", Parts{".github", "ci.yml"}},
      {".gitignore", Parts{".gitignore"}},
      {"...", Parts{"..."}},
      {"", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"C:/x", std::nullopt},
      {"a\\b", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"a//b", std::nullopt},
      {"a/", std::nullopt},
      {"./a", std::nullopt},
      {"a/../../b", std::nullopt},
      {".git/config", std::nullopt},
      {"sub/.GIT. /hooks", std::nullopt},
  };
  // The .git test ignores letter case and trailing dots and blanks, so \".GIT. \" is refused at
  // depth too, while .github and .gitignore pass.
  for (const auto& c : cases) EXPECT_EQ(split_relative_path(c.path), c.parts) << c.path;
}

}  // namespace
}  // namespace bm::system
