// Moving a project file to the trash through the trash the caller hands in.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "project/worktree_entries.h"
#include "support/app_log.h"
#include "support/temp_dir.h"

namespace bm::project {
namespace {

namespace fs = std::filesystem;

TEST(FileTrash, TheTrashIsAskedOnlyForAFileInsideTheFolderAndItsFailureIsTold) {
  bm::testing::TempDir work{"file-trash"};
  std::ofstream(work.path() / "notes.txt") << "n";
  bm::testing::TempDir outside{"file-trash-out"};
  std::ofstream(outside.path() / "secret.txt") << "s";
  std::vector<fs::path> asked;
  std::string answer;  // empty: the move succeeds
  // Stands in for the system trash: it notes each path it is asked for and succeeds or fails as
  // the answer says, without moving anything.
  TrashOperation trash = [&](const fs::path& path) -> std::expected<void, std::string> {
    asked.push_back(path);
    if (!answer.empty()) return std::unexpected(answer);
    return {};
  };

  // Climbs out of the folder and into its neighbour, where the named file really exists, so the
  // refusal cannot come from a missing file.
  const std::string escape = "../" + outside.path().filename().string() + "/secret.txt";
  for (const std::string& path : {escape, outside.path().string() + "/secret.txt", std::string("../..")}) {
    auto refused = trash_project_file(work.path(), path, trash);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error().refusal, FileRefusal::outside) << path;
  }
  EXPECT_TRUE(asked.empty()) << "the trash was asked for a path outside the folder";

  answer = "the trash is on another file system";
  bm::testing::LogSince log;
  auto failed = trash_project_file(work.path(), "notes.txt", trash);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().refusal, FileRefusal::failed);
  // The reason given by the trash reaches the caller unchanged.
  EXPECT_EQ(failed.error().text, answer);
  EXPECT_TRUE(log.has(fmt::format("files: could not move notes.txt in {} to trash: {}", work.path().string(), answer)))
      << log.text();
  // The one request is for notes.txt; the three refused paths never got this far.
  ASSERT_EQ(asked.size(), 1u);

  answer.clear();
  // The first attempt left notes.txt in place, so the same file can be asked for again, now with a
  // trash that succeeds.
  ASSERT_TRUE(trash_project_file(work.path(), "notes.txt", trash));
  EXPECT_TRUE(log.has(fmt::format("files: moved notes.txt in {} to trash", work.path().string()))) << log.text();
}

}  // namespace
}  // namespace bm::project
