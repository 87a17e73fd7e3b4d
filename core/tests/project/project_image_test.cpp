#include "project/project_image.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::project {
namespace {

namespace fs = std::filesystem;
using bm::testing::write_file;

class ProjectImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(project.path() / "shots" / "a b.png", "\x89PNG-bytes");
    write_file(project.path() / "logo.JPG", "jpeg");
    write_file(project.path() / "notes.txt", "text");
    write_file(project.path() / "art.svg", "<svg/>");
    write_file(project.path() / ".git" / "x.png", "git");
    write_file(project.path() / "keys" / "id_rsa.png", "key");
    write_file(outside.path() / "picture.png", "outside");
    write_file(shots.path() / "shot.webp", "shot");
    fs::create_symlink(outside.path() / "picture.png", project.path() / "link.png");
  }
  std::expected<ProjectImage, std::string> load(std::string_view path) {
    return load_project_image(project.path(), path, {shots.path()});
  }
  bm::testing::TempDir project{"bm-img-project"};
  bm::testing::TempDir outside{"bm-img-outside"};
  bm::testing::TempDir shots{"bm-img-shots"};
};

TEST_F(ProjectImageTest, ReadsPicturesInsideTheProjectAndTheScreenshotFolders) {
  struct Case {
    std::string path, bytes, type;
  } cases[] = {
      {"shots/a b.png", "\x89PNG-bytes", "image/png"},
      {"FILE://" + (project.path() / "shots").string() + "/a%20b.png", "\x89PNG-bytes", "image/png"},
      {"logo.JPG", "jpeg", "image/jpeg"},
      {"./shots/../logo.JPG", "", ""},  // climbs, even when it comes back
  };
  for (const auto& c : cases) {
    auto image = load(c.path);
    if (c.bytes.empty()) {
      ASSERT_FALSE(image) << c.path;
      EXPECT_EQ(image.error(), "The image path climbs out of the project.");
      continue;
    }
    ASSERT_TRUE(image) << c.path << ": " << image.error();
    EXPECT_EQ(image->bytes, c.bytes);
    EXPECT_EQ(image->media_type, c.type);
  }
  auto shot = load((shots.path() / "shot.webp").string());
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(shot->media_type, "image/webp");
}

TEST_F(ProjectImageTest, RefusesWhatLeavesTheProjectOrIsNoPicture) {
  struct Case {
    std::string path, error;
  } cases[] = {
      {"../picture.png", "The image path climbs out of the project."},
      {"", "The image path climbs out of the project."},
      {"C:/x.png", "The image path climbs out of the project."},
      {(outside.path() / "picture.png").string(), "The image is outside the project folder."},
      {"/home/other/picture.png", "No such image."},
      {"link.png", "The image is outside the project folder."},
      {"notes.txt", "Only image files are shown."},
      {"art.svg", "Only image files are shown."},
      {".git/x.png", "No such image."},
      {"keys/id_rsa.png", "No such image."},
      {"%2Egit/x.png", "No such image."},
      {"missing.png", "No such image."},
  };
  for (const auto& c : cases) {
    auto image = load(c.path);
    ASSERT_FALSE(image) << c.path;
    EXPECT_EQ(image.error(), c.error) << c.path;
  }
  EXPECT_NE(bm::testing::app_log_text().find("image refused: decoded path targets a secret location"),
            std::string::npos);
}

TEST_F(ProjectImageTest, RefusesAPictureOverTheLimit) {
  write_file(project.path() / "huge.png", std::string(kMaxProjectImageBytes + 1, 'x'));
  auto image = load("huge.png");
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), "The image is too large to show.");
}

}  // namespace
}  // namespace bm::project
