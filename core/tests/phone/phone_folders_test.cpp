// The folders a phone may walk below a home folder of real folders, files and links.
#include "phone/phone_folders.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>

#include "hub/hub_folders.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::phone {
namespace {

namespace fs = std::filesystem;

// Builds a small home folder on disk and asks which of its folders a phone may open and how they
// are listed. resolve_device_folder turns the phone's text into a real folder or refuses it, and
// list_device_folders answers with the JSON reply that list() checks and parses. SetUp also
// registers code/shop as a project, so that listings have something to mark as added.
class PhoneFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // A mixture of ordinary, hidden and specially named folders. Library appears both at the top
    // of the home folder, where it is refused, and below code, where it is allowed.
    for (const char* folder : {"Documents/.git", "Library/Caches", "AppData", ".ssh", "code/shop/.git", "code/blog",
                               "code/.hidden", "Zeta", "alpha", "code/a..b", "code/Library"})
      fs::create_directories(home / folder);
    bm::testing::write_file(home / "notes.txt", "not a folder");
    bm::testing::write_file(outside / "secret.txt", "x");
    // Three links with different targets: outside the home folder, into a hidden folder, and to an
    // ordinary folder inside it. Only the last may be followed.
    fs::create_directory_symlink(outside, home / "away");
    fs::create_directory_symlink(home / ".ssh", home / "keys");
    fs::create_directory_symlink(home / "code" / "shop", home / "shop-link");
    // shop is a project already.
    fs::path hub = hub::hub_folder_name(home / "code" / "shop", data.path());
    ASSERT_TRUE(hub::create_hub_folder(hub, home / "code" / "shop"));
  }
  Json list(std::string_view path, int status = 200) {
    PhoneReply reply = list_device_folders(data.path(), home, path, "devF1");
    EXPECT_EQ(reply.status, status) << path << " " << reply.body;
    return Json::parse(reply.body);
  }
  static std::vector<std::string> names(const Json& listing) {
    std::vector<std::string> out;
    for (const auto& entry : listing["entries"]) out.push_back(entry["name"]);
    return out;
  }
  bm::testing::TempDir data{"bm-phone-folders"};
  bm::testing::TempDir outer{"bm-phone-outside"};
  // Links are resolved first, because resolved folders are compared with paths built from home.
  // Members are initialised in the order they are declared, so data must stay above this line.
  fs::path home = fs::canonical(data.path()) / "home";
  fs::path outside = outer.path();
};

TEST_F(PhoneFolders, PathsOutsideTheHomeFolderOrIntoHiddenOnesAreRefused) {
  // Each pair is what the phone sends and the cleaned path expected back, or nothing for a
  // refusal. Backslashes count as slashes, and doubled or trailing slashes are dropped. Two dots
  // are refused even inside a name, as in a..b.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"", ""},
      {"code", "code"},
      {"code\\shop", "code/shop"},
      {"//", std::nullopt},
      {"code//shop/", "code/shop"},
      {"shop-link", "shop-link"},
      {"/etc", std::nullopt},
      {"code/../..", std::nullopt},
      {"code/a..b", std::nullopt},
      {".ssh", std::nullopt},
      {"code/.hidden", std::nullopt},
      {"Library", std::nullopt},
      {"AppData", std::nullopt},
      {"code/Library", "code/Library"},
      {"away", std::nullopt},
      {"keys", std::nullopt},
      {"notes.txt", std::nullopt},
      {"missing", std::nullopt},
  };
  for (const auto& [path, expected] : cases) {
    auto resolved = resolve_device_folder(home, path);
    EXPECT_EQ(resolved ? std::optional<std::string>(resolved->path) : std::nullopt, expected) << path;
  }
  // The path keeps the link's name for the phone, while the folder is the real target.
  EXPECT_EQ(resolve_device_folder(home, "shop-link")->folder, home / "code" / "shop") << "links are resolved";
  EXPECT_FALSE(resolve_device_folder(data.path() / "nobody", ""));

  bm::testing::LogSince log;
  // The refusals share one status and text, so the phone does not learn the reason. code/.. is
  // refused although it would lead back to the home folder itself.
  for (const char* refused : {"/etc", "code/..", "away", "keys", ".ssh"})
    EXPECT_EQ(list(refused, 403), Json({{"error", "This folder can't be opened."}})) << refused;
  EXPECT_TRUE(log.has("mobile: device devF1 asked for a folder it may not open"));
}

TEST_F(PhoneFolders, AListingMarksRepositoriesAndProjects) {
  bm::testing::LogSince log;
  Json top = list("");
  EXPECT_EQ(top["name"], "~");
  EXPECT_EQ(top["git"], false);
  EXPECT_EQ(top["more"], false);
  EXPECT_EQ(names(top), (std::vector<std::string>{"alpha", "code", "Documents", "shop-link", "Zeta"}))
      << "hidden, Library, AppData, files and links leading out are left out; sorted by lower-cased name";
  // Documents does contain a .git folder, so false here shows that it was not examined.
  for (const auto& entry : top["entries"]) {
    if (entry["name"] == "Documents") {
      EXPECT_EQ(entry["git"], false) << "a well-known folder is not looked into";
    }
    if (entry["name"] == "shop-link") {
      EXPECT_EQ(entry["added"], true) << "its folder is a project's";
    }
  }
  EXPECT_TRUE(log.has("mobile: device devF1 listed a folder 0 deep: 5 folder(s)"));

  Json code = list("code");
  // Library sorts between blog and shop because capitals are ignored.
  EXPECT_EQ(code["entries"], Json::parse(R"([{"name":"blog","path":"code/blog","git":false,"added":false},)"
                                         R"({"name":"Library","path":"code/Library","git":false,"added":false},)"
                                         R"({"name":"shop","path":"code/shop","git":true,"added":true}])"));
  Json shop = list("code\\shop");
  EXPECT_EQ(shop["path"], "code/shop");
  EXPECT_EQ(shop["name"], "shop");
  EXPECT_EQ(shop["git"], true);
  EXPECT_EQ(shop["added"], true);
  // Two deep for code/shop, and no folders, since its only one is the hidden .git.
  EXPECT_TRUE(log.has("mobile: device devF1 listed a folder 2 deep: 0 folder(s)"));

  fs::create_directory(home / "many");
  // Created from d599 down to d000, so the order of creation cannot pass for sorting.
  for (int i = 0; i < 600; ++i) fs::create_directory(home / "many" / fmt::format("d{:03}", 599 - i));
  Json many = list("many");
  EXPECT_EQ(many["entries"].size(), 500u);
  EXPECT_EQ(many["more"], true);
  // Entry 499 is d499 only if all 600 names were sorted before the list was cut to 500.
  EXPECT_EQ(many["entries"][499]["name"], "d499");
}

}  // namespace
}  // namespace bm::phone
