/*
 * Puts two judgements about files to the test: whether a name marks a mail store, and whether a
 * path should have its folder opened in its place. The first works on the text of a name alone,
 * while the second also looks at permissions on disk, so its test builds real files in a temporary
 * folder.
 */
#include "open_checks.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace bm::app {
namespace {

namespace fs = std::filesystem;

TEST(OpenChecksTest, MailStoreNamesGoByTheirLastExtension) {
  struct {
    const char* name;
    bool mail;
  } cases[] = {
      {"Invoice.PDF", false}, {"report.EML", true},     {"report.eml  ", true}, {"report.eml...", true},
      {"noext", false},       {"a\\b\\c.emlx", true},   {"x/y/z.mbox", true},   {"go.mailtoloc", true},
      {"mbox", false},        {"note.eml\u00a0", true}, {"eml.txt", false},
  };
  // Case, folders and trailing spaces or dots do not count: "report.eml..." still ends in eml,
  // while "eml.txt" ends in txt and "mbox" has no extension.
  for (const auto& c : cases) EXPECT_EQ(is_mail_store_file(c.name), c.mail) << c.name;
  EXPECT_EQ(attachment_name_key(" dir/Ünïcode.EML. "), "ünïcode.eml");
  EXPECT_FALSE(is_mail_store_path(".."));
  EXPECT_TRUE(is_mail_store_path("/mail/box.mbox"));
}

TEST(OpenChecksTest, ProgramsByNameOrExecuteBitOpenTheirFolder) {
  testing::TempDir dir;
  auto make = [&](const char* name, fs::perms perms) {
    std::ofstream(dir / name) << "x";
    fs::permissions(dir / name, perms);
    return dir / name;
  };
  fs::path tool = make("tool", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  fs::path plain = make("plain", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(tool, dir / "link");
  EXPECT_TRUE(opens_folder_instead(dir / "setup.sh"));  // judged by name even when missing
  EXPECT_TRUE(opens_folder_instead(dir / "Invoice.PDF.exe"));
  EXPECT_FALSE(opens_folder_instead(dir / "Invoice.PDF"));
  EXPECT_TRUE(opens_folder_instead(tool));
  EXPECT_FALSE(opens_folder_instead(plain));
  // The link is judged by the program it points to.
  EXPECT_TRUE(opens_folder_instead(dir / "link"));
  fs::create_directory(dir / "folder");
  fs::permissions(dir / "folder", fs::perms::owner_all);
  // On a folder the execute bit means it may be entered, so it must not count as a program.
  EXPECT_FALSE(opens_folder_instead(dir / "folder"));
  EXPECT_TRUE(opens_folder_instead(dir / "go.mailtoloc"));
}

}  // namespace
}  // namespace bm::app
