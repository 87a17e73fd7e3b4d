// Opening project files by kind and size limit, on real files in a temporary folder.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "project/worktree_file_io.h"
#include "support/app_log.h"
#include "support/temp_dir.h"

namespace bm::project {
namespace {

namespace fs = std::filesystem;

class FileOpening : public ::testing::Test {
 protected:
  // Binary mode keeps line ends as given. The stream is a temporary that closes at the end of the
  // statement, so the bytes are in the file before anything opens it.
  void write(const std::string& name, const std::string& bytes) { std::ofstream(work.path() / name, std::ios::binary) << bytes; }
  // A file of the size with nothing written: measuring it costs nothing.
  void sparse(const std::string& name, std::uintmax_t size) {
    write(name, "");
    fs::resize_file(work.path() / name, size);
  }
  bm::testing::TempDir work{"file-open"};
};

TEST_F(FileOpening, KindsFollowTheNameAndTheLimitsIncludeTheirSize) {
  // Exactly 2 MiB is still text, and the extension is matched regardless of case. One byte more,
  // in the next file, makes it large.
  write("notes.TXT", std::string(2'097'152, 'a'));
  write("more.txt", std::string(2'097'153, 'a'));
  // The length is passed along because the string would otherwise end at the NUL byte. That byte
  // is what makes the file binary despite its name.
  write("nul.txt", std::string("a\0b", 3));
  write("logo.SVG", "<svg xmlns='http://www.w3.org/2000/svg'/>");
  write("big.svg", std::string(3 * 1'048'576, ' '));
  // Exactly 256 MiB, the most a video may have; the next file is one byte over.
  sparse("clip.mov", 268'435'456);
  sparse("long.webm", 268'435'457);
  // Far below the video limit and yet too large, since images have a smaller limit of their own.
  sparse("photo.jpg", 70'000'000);
  write("Makefile", "all:\n\ttrue\n");
  write("blob", std::string("\xff\xfe\x00", 3));
  struct {
    const char* name;
    FileKind kind;
    bool text;
  } cases[] = {
      {"notes.TXT", FileKind::text, true},    {"more.txt", FileKind::large, false},  {"nul.txt", FileKind::binary, false},
      {"logo.SVG", FileKind::image, true},    {"big.svg", FileKind::large, false},   {"clip.mov", FileKind::video, false},
      {"long.webm", FileKind::large, false},  {"photo.jpg", FileKind::large, false}, {"Makefile", FileKind::text, true},
      {"blob", FileKind::binary, false},
  };
  for (const auto& c : cases) {
    bm::testing::LogSince log;
    auto opened = open_project_file(work.path(), c.name);
    ASSERT_TRUE(opened) << c.name;
    EXPECT_EQ(opened->kind, c.kind) << c.name;
    EXPECT_EQ(!opened->text.empty(), c.text) << c.name;
    // A stamp of 24 characters comes with text and is empty for files whose text is not handed
    // out.
    EXPECT_EQ(opened->stamp.size(), c.text ? 24u : 0u) << c.name;
    EXPECT_EQ(opened->size, fs::file_size(work.path() / c.name));
    std::string kind_name(file_kind_word(c.kind));
    // The log writes the kind with a capital first letter, so text becomes Text. The arithmetic
    // relies on the word beginning with a lowercase letter.
    kind_name[0] = static_cast<char>(kind_name[0] - 'a' + 'A');
    EXPECT_TRUE(log.has(fmt::format("files: opened {} of {}: {}, {} bytes", c.name, work.path().string(), kind_name,
                                    opened->size)))
        << log.text();
  }
}

TEST_F(FileOpening, TextLosesItsMarkAndCarriageReturnsButIsStampedAsRead) {
  // A byte order mark of three bytes, one carriage return before a line feed and one standing
  // alone. The lone one becomes a line feed too.
  const std::string bytes = "\xEF\xBB\xBFone\r\ntwo\rthree\n";
  write("crlf.md", bytes);
  auto opened = open_project_file(work.path(), "crlf.md");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->text, "one\ntwo\nthree\n");
  EXPECT_EQ(opened->stamp, content_stamp(bytes));
  // The stamp belongs to the bytes on disk, so stamping the cleaned text would not match the file
  // even when nothing has changed.
  EXPECT_NE(opened->stamp, content_stamp(opened->text));
}

TEST_F(FileOpening, MediaIsReadByItsExtensionsLimit) {
  sparse("clip.mov", 268'435'456);
  auto clip = read_media_file(work.path(), "clip.mov");
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->size(), 268'435'456u);
  sparse("photo.jpg", 70'000'000);
  auto photo = read_media_file(work.path(), "photo.jpg");
  ASSERT_FALSE(photo);
  EXPECT_EQ(photo.error(), FileRefusal::large);
  // A file that is neither image nor video is refused as binary here, even though it holds plain
  // text.
  write("README.md", "# read me\n");
  auto readme = read_media_file(work.path(), "README.md");
  ASSERT_FALSE(readme);
  EXPECT_EQ(readme.error(), FileRefusal::binary);
  auto missing = read_media_file(work.path(), "gone.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), FileRefusal::missing);
  // Nothing was created at that path, yet the answer is outside and not missing, so the location
  // decides first.
  auto outside = open_project_file(work.path(), "../x.txt");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), FileRefusal::outside);
}

}  // namespace
}  // namespace bm::project
