// Issue attachments a phone may fetch: inside the project or the issue's own files, whole
// up to the limit; and the text members of request bodies.
#include "phone/phone_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "hub/issue_files.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/paths.h"

namespace bm::phone {
namespace {

namespace fs = std::filesystem;

// Checks three independent helpers for what a phone may be sent or may send: a path test that
// keeps attachments within bounds, a file read with a size limit, and a lookup that takes only
// strings from a JSON body. The tests share no state; those that need files make their own
// temporary folder.
TEST(PhoneFiles, AnAttachmentLeavesOnlyFromTheProjectOrItsIssuesFiles) {
  bm::testing::TempDir data{"bm-phone-files"};
  bm::testing::ScopedEnv home("BRINDLEMOR_HOME", data.path().c_str());
  fs::path root = fs::canonical(data.path());
  fs::path project = root / "repos" / "shop";
  fs::path sibling = root / "repos" / "shop-old";
  // data_dir is asked only after BRINDLEMOR_HOME has been set, so the hub lies in the test's
  // folder.
  fs::path hub = system::data_dir() / "hub" / "shop-1a2b3c4d";
  for (const auto& folder : {project / "docs", sibling, hub::issue_files_dir(hub, 7), hub::issue_files_dir(hub, 8)})
    fs::create_directories(folder);
  // canonical needs an existing path, so it follows the creation of the folders.
  fs::path seven = fs::canonical(hub::issue_files_dir(hub, 7));
  fs::path eight = fs::canonical(hub::issue_files_dir(hub, 8));
  // shop-old begins with the same letters as shop, so a plain text prefix test would let it
  // through. Issue 8's file is refused because the question is asked for issue 7. The files
  // themselves are never created: the answer depends on the path.
  const std::pair<fs::path, bool> cases[] = {
      {project / "docs" / "a.pdf", true},
      {project, true},
      {seven / "shot.png", true},
      {eight / "shot.png", false},
      {sibling / "a.pdf", false},
      {root / "repos", false},
      {fs::path("/etc/passwd"), false},
  };
  for (const auto& [path, allowed] : cases)
    EXPECT_EQ(attachment_within_bounds(project, hub, 7, path), allowed) << path;
  EXPECT_TRUE(attachment_within_bounds(project, hub, 8, eight / "shot.png"));
  // A project folder that is gone leaves only the issue's files as a bound.
  EXPECT_TRUE(attachment_within_bounds(root / "gone", hub, 7, seven / "x"));
  EXPECT_FALSE(attachment_within_bounds(root / "gone", hub, 9, seven / "x"));
}

TEST(PhoneFiles, AReadStopsAtTheLimit) {
  bm::testing::TempDir dir{"bm-phone-read"};
  fs::path file = dir.path() / "big.bin";
  bm::testing::write_file(file, "");
  // Resizing gives the file its length without writing the content; exactly the limit is still
  // accepted.
  fs::resize_file(file, kAttachmentLimit);
  auto whole = read_attachment_capped(system::UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC)));
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->size(), kAttachmentLimit);
  // One byte over gives an error, not a shortened file.
  fs::resize_file(file, kAttachmentLimit + 1);
  auto over = read_attachment_capped(system::UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC)));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "attachment exceeds maximum size");
  auto folder = read_attachment_capped(system::UniqueFd(::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC)));
  EXPECT_FALSE(folder) << "a folder cannot be read as a file";
}

TEST(PhoneFiles, OnlyATextMemberIsTaken) {
  Json body = Json::parse(R"({"path":"a/b.txt","n":5,"list":["x"],"none":null})");
  EXPECT_EQ(json_text_member(body, "path"), "a/b.txt");
  for (const char* key : {"n", "list", "none", "missing"}) EXPECT_EQ(json_text_member(body, key), "") << key;
  // A body that is not an object gives the empty text too, even when it contains the word itself.
  EXPECT_EQ(json_text_member(Json::array({"path"}), "path"), "");
  EXPECT_EQ(json_text_member(Json("path"), "path"), "");
}

}  // namespace
}  // namespace bm::phone
