// Uploads in pieces, their previews and the phone screens, through the sealed exchange
// of the stand-in phone, against real files in a temporary folder.
#include "phone/phone_uploads.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cctype>

#include "phone/phone_screens.h"
#include "phone_fixture.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "system/hash.h"

namespace bm::phone::testing {
namespace {

namespace fs = std::filesystem;
using bm::testing::PhoneAnswer;

TEST(PhoneUploadNames, AreCleanedForEveryFileSystem) {
  // Only the part after the last slash or backslash is kept, and characters some file systems
  // forbid become hyphens. Dots and spaces at the ends are trimmed, and "file" stands in when
  // nothing is left. Reserved Windows device names get an underscore if the whole stem matches in
  // any case, so "console" passes. A final ".part" is altered because that ending marks an
  // unfinished upload. The cut to 120 keeps the extension: 116 letters and ".jpg". The explicit
  // length 10 carries the zero byte into the string.
  const std::pair<std::string, std::string> cases[] = {
      {"a/b\\c/re:po*rt?.pdf", "re-po-rt-.pdf"},
      {"my photo.jpg", "my-photo.jpg"},
      {".hidden.txt", "hidden.txt"},
      {" . . ", "file"},
      {"....", "file"},
      {"", "file"},
      {"con.txt", "_con.txt"},
      {"CoN", "_CoN"},
      {"console.txt", "console.txt"},
      {"movie.part", "movie.part-"},
      {"notes.txt. ", "notes.txt"},
      {"tab\there", "tab-here"},
      {"\"q\"<x>|y", "-q--x--y"},
      {std::string(196, 'a') + ".jpg", std::string(116, 'a') + ".jpg"},
      {std::string(130, 'b'), std::string(120, 'b')},
      // Bidirectional controls are dropped, so the name reads as it is: "photo_gpj.exe".
      {"photo_\u202Egpj.exe", "photo_gpj.exe"},
      {"\u2066a\u2069\u200Fb\u061C.txt", "ab.txt"},
      {std::string("nul\0in.txt", 10), "nulin.txt"},
  };
  for (const auto& [name, cleaned] : cases) EXPECT_EQ(clean_upload_name(name), cleaned) << name;
  // Korean letters count as characters, not bytes.
  std::string korean;
  for (int i = 0; i < 125; ++i) korean += "가";
  std::string kept = clean_upload_name(korean);
  // Each letter takes three bytes in UTF-8: 375 bytes come in, and 120 letters, 360 bytes, are
  // kept. A cut by bytes would leave only 40 letters.
  EXPECT_EQ(kept.size(), 120u * 3);
}

TEST(PhoneUploadNames, IdsAndContentTypes) {
  EXPECT_TRUE(is_upload_id("0123456789abcdef"));
  // An id is exactly sixteen lower-case hex digits. It becomes a folder name under the uploads
  // folder, so nothing that could form a path may pass.
  for (const char* bad : {"0123456789ABCDEF", "0123456789abcde", "0123456789abcdefa", "../../etc/passwd0", ""})
    EXPECT_FALSE(is_upload_id(bad)) << bad;
  // The extension is matched without regard to case, and an unknown or absent one falls back to
  // plain bytes.
  EXPECT_EQ(content_type_for_path("a/B.JPG"), "image/jpeg");
  EXPECT_EQ(content_type_for_path("x.heif"), "image/heic");
  EXPECT_EQ(content_type_for_path("notes.md"), "text/plain; charset=utf-8");
  EXPECT_EQ(content_type_for_path("run.sh"), "application/octet-stream");
  EXPECT_EQ(content_type_for_path("README"), "application/octet-stream");
}

// Gives each test a phone that is already paired, and sends every request through exchange, so the
// upload code is reached the way a phone reaches it and not by direct calls.
class PhoneUploadTest : public PhoneHostTest {
 protected:
  // Overriding replaces the base version, so it has to be called here, and before pair(), which
  // works on what it sets up.
  void SetUp() override {
    PhoneHostTest::SetUp();
    pair();
  }
  PhoneAnswer call(const std::string& method, const std::string& path, const std::string& body = "") {
    return exchange({method, path, phone->auth_headers(), body});
  }
  PhoneAnswer start(const std::string& name, Json size) {
    return call("POST", "/uploads", Json{{"name", name}, {"size", size}}.dump());
  }
  // The offset travels in the query and the body is the raw bytes, with no JSON around them.
  PhoneAnswer piece(const std::string& id, std::uint64_t offset, const std::string& bytes) {
    return call("POST", "/uploads/" + id + "?offset=" + std::to_string(offset), bytes);
  }
  // Gives an empty string when the answer has no "error" key, so comparing with a message fails on
  // a success instead of throwing.
  static std::string error_of(const PhoneAnswer& answer) { return answer.json().value("error", ""); }
};

TEST_F(PhoneUploadTest, AFileGoesUpInPiecesAndIsPreviewed) {
  bm::testing::LogSince log;
  auto started = start("../Photos/cat pic.jpg", 10);
  ASSERT_EQ(started.status, 200) << started.body;
  Json answer = started.json();
  std::string id = answer["id"];
  EXPECT_TRUE(is_upload_id(id));
  // Compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(started.body, Json({{"id", id}, {"name", "cat-pic.jpg"}, {"chunk", 98304}}).dump());
  EXPECT_TRUE(log.has(fmt::format("upload {} started: 10 bytes, .jpg", id)));
  fs::path folder = host->uploads_folder / id;
  struct stat info {};
  // The part file exists from the start, before the first piece, and is already closed to other
  // users.
  ASSERT_EQ(::stat((folder / "cat-pic.jpg.part").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Not previewable while it is still a part file.
  EXPECT_EQ(error_of(call("GET", "/uploads/" + id)), "No such upload.");

  // A piece must begin exactly where the held bytes end: first at 0, then at 5. The count in the
  // answer is the next offset to send.
  EXPECT_EQ(piece(id, 0, "hello").body, R"({"received":5,"done":false})");
  // The same piece again: the computer says how much it holds and writes nothing.
  auto twice = piece(id, 0, "hello");
  EXPECT_EQ(twice.status, 409);
  EXPECT_EQ(error_of(twice), "This computer has 5 bytes of this file.");
  // Five bytes held and six sent make 11, over the announced 10. The piece is refused whole, not
  // cut to fit, so the file still holds "hello".
  auto longer = piece(id, 5, "world!");
  EXPECT_EQ(longer.status, 400);
  EXPECT_EQ(error_of(longer), "The file is longer than announced.");
  EXPECT_EQ(bm::testing::read_text(folder / "cat-pic.jpg.part"), "hello");
  for (const char* query : {"", "?offset=x", "?offset=-1", "?other=5"}) {
    auto bad = call("POST", "/uploads/" + id + query, "abc");
    EXPECT_EQ(bad.status, 400) << query;
    EXPECT_EQ(error_of(bad), "The piece could not be read.") << query;
  }
  // Offset 5 is right here; the empty body alone is the reason for the refusal.
  EXPECT_EQ(error_of(call("POST", "/uploads/" + id + "?offset=5", "")), "The piece could not be read.");
  // The tenth byte completes the announced size, and the part file takes its final name. From then
  // on the preview and staged_upload_path can find it.
  EXPECT_EQ(piece(id, 5, "world").body, R"({"received":10,"done":true})");
  EXPECT_TRUE(log.has(fmt::format("upload {} received whole (10 bytes)", id)));
  EXPECT_EQ(bm::testing::read_text(folder / "cat-pic.jpg"), "helloworld");
  EXPECT_FALSE(fs::exists(folder / "cat-pic.jpg.part"));
  // A finished upload accepts no more pieces, so this is 404 and not the 409 of a wrong offset.
  EXPECT_EQ(piece(id, 10, "x").status, 404);

  auto preview = call("GET", "/uploads/" + id);
  EXPECT_EQ(preview.status, 200);
  EXPECT_EQ(preview.type, "image/jpeg");
  EXPECT_EQ(preview.body, "helloworld");
  EXPECT_EQ(staged_upload_path(host->uploads_folder, id), folder / "cat-pic.jpg");
  // Empty, unknown and traversing ids, and ids with a slash, are no uploads.
  EXPECT_EQ(error_of(call("GET", "/uploads/")), "No such upload.");
  EXPECT_EQ(error_of(call("GET", "/uploads/ffffffffffffffff")), "No such upload.");
  EXPECT_EQ(piece("../../mobile", 0, "x").status, 404);
  EXPECT_EQ(call("POST", "/uploads/" + id + "/x?offset=0", "x").status, 404);
  // An extra path segment matches no upload route at all, hence the general message and not "No
  // such upload."
  EXPECT_EQ(error_of(call("POST", "/uploads/" + id + "/x?offset=0", "x")), "Not found.");
}

TEST_F(PhoneUploadTest, StartsAreRefusedWithTheirReasons) {
  // Sizes are not converted: a negative, fractional or quoted number counts as unreadable. Zero is
  // a readable number and gets its own message. The last case is one byte over 25 * 1024 * 1024 =
  // 26214400.
  const struct {
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {"not json", 400, "The upload could not be read."},
      {R"({"name":5,"size":3})", 400, "The upload could not be read."},
      {R"({"name":"a","size":-1})", 400, "The upload could not be read."},
      {R"({"name":"a","size":1.5})", 400, "The upload could not be read."},
      {R"({"name":"a","size":"3"})", 400, "The upload could not be read."},
      {R"({"name":"a","size":0})", 400, "The file is empty."},
      {R"({"name":"a","size":26214401})", 413, "The file is over 25 MB."},
  };
  for (const auto& c : cases) {
    auto answer = call("POST", "/uploads", c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(error_of(answer), c.error) << c.body;
  }
  // Holds only if all checks come before anything is created on disk.
  EXPECT_FALSE(fs::exists(host->uploads_folder)) << "a refused start makes no folder";
  // The limit itself is allowed. Only the announcement is made; no bytes need to follow.
  EXPECT_EQ(start("big.bin", 26214400).status, 200);
}

TEST_F(PhoneUploadTest, SixteenInProgressAndAVanishedPartFile) {
  std::vector<std::string> ids;
  // Two bytes are announced for each and none sent, so all sixteen stay in progress.
  for (int i = 0; i < 16; ++i) {
    auto started = start(fmt::format("f{}.txt", i), 2);
    ASSERT_EQ(started.status, 200) << started.body;
    ids.push_back(started.json()["id"]);
  }
  auto seventeenth = start("late.txt", 2);
  EXPECT_EQ(seventeenth.status, 429);
  EXPECT_EQ(error_of(seventeenth), "Too many uploads in progress. Wait for one to finish.");
  // Both bytes arrive at once, which finishes this upload and frees its place for the next start.
  EXPECT_EQ(piece(ids[0], 0, "ok").json()["done"], true);
  EXPECT_EQ(start("late.txt", 2).status, 200);

  // A part file deleted by hand: its id is forgotten.
  fs::remove(host->uploads_folder / ids[1] / "f1.txt.part");
  EXPECT_EQ(piece(ids[1], 0, "ok").status, 404);
  // Asked a second time to show that the first failure neither made the file again nor left the
  // upload open.
  EXPECT_EQ(piece(ids[1], 0, "ok").status, 404);
}

TEST_F(PhoneUploadTest, OldUploadsAndLinksAreCleanedAtTheNextStart) {
  auto started = start("old.txt", 1);
  std::string id = started.json()["id"];
  ASSERT_EQ(piece(id, 0, "x").status, 200);
  // The link points at the test's own temporary folder, so a cleanup that followed it would delete
  // the ground under the test.
  fs::create_directory_symlink(dir.path(), host->uploads_folder / "link");
  // Seven days and a little more after the folder was last written (the file clock runs ahead of the test's).
  clock += 604800 + 30;
  bm::testing::LogSince log;
  // Cleaning happens as part of a start, so this request is what triggers it.
  EXPECT_EQ(start("new.txt", 1).status, 200);
  EXPECT_FALSE(fs::exists(host->uploads_folder / id));
  EXPECT_FALSE(fs::is_symlink(host->uploads_folder / "link"));
  EXPECT_TRUE(fs::exists(dir.path())) << "a link is removed, never followed";
  // The finished upload and the link count as one each.
  EXPECT_TRUE(log.has("disk: removed 2 phone upload(s) older than 7 days")) << log.text();
}

TEST_F(PhoneUploadTest, AFinishedUploadIsFoundOnlyWholeAndReleasedOnce) {
  // No upload was started under this id: staged_upload_path is given only the folder and the id,
  // and judges by what lies on disk.
  const std::string id = "0123456789abcdef";
  fs::path folder = host->uploads_folder / id;
  bm::testing::write_file(folder / "report.pdf.part", "half");
  EXPECT_FALSE(staged_upload_path(host->uploads_folder, id)) << "still being written";
  fs::rename(folder / "report.pdf.part", folder / "report.pdf");
  EXPECT_EQ(staged_upload_path(host->uploads_folder, id), folder / "report.pdf");
  // The upper-case id matters on file systems that ignore case, where it would lead to the same
  // folder; the id's form must be checked first.
  for (const char* other : {"0123456789ABCDEF", "0123456789abcde", "0123456789abcdef0"})
    EXPECT_FALSE(staged_upload_path(host->uploads_folder, other)) << other;

  // Two entries, a folder, or a link in the upload's folder: no finished upload.
  bm::testing::write_file(folder / "second.pdf", "x");
  // With two files there is no telling which one is the upload, so neither is returned.
  EXPECT_FALSE(staged_upload_path(host->uploads_folder, id));
  fs::remove(folder / "second.pdf");
  fs::path lone = host->uploads_folder / "fedcba9876543210";
  fs::create_directories(lone / "inner");
  EXPECT_FALSE(staged_upload_path(host->uploads_folder, "fedcba9876543210"));
  fs::remove(lone / "inner");
  bm::testing::write_file(dir.path() / "outside.txt", "secret");
  fs::create_symlink(dir.path() / "outside.txt", lone / "outside.txt");
  EXPECT_FALSE(staged_upload_path(host->uploads_folder, "fedcba9876543210")) << "a link is never followed out";

  // Releasing forgets the upload in progress too, and a second release does nothing.
  {
    // The map of uploads is touched only under its lock. The braces end the guard before
    // release_phone_upload runs, since that call changes the same map.
    std::lock_guard guard(host->uploads_lock);
    host->uploads[id] = PendingUpload{"report.pdf", 4};
  }
  release_phone_upload(host.get(), host->uploads_folder, id);
  EXPECT_FALSE(fs::exists(folder));
  {
    std::lock_guard guard(host->uploads_lock);
    EXPECT_FALSE(host->uploads.contains(id));
  }
  release_phone_upload(host.get(), host->uploads_folder, id);
  // A malformed id is ignored like an unknown one; the two checks below show that nothing around
  // the folder was removed.
  release_phone_upload(host.get(), host->uploads_folder, "../../x0123456789");
  EXPECT_TRUE(fs::exists(dir.path() / "outside.txt"));
  EXPECT_TRUE(fs::exists(lone)) << "only the named upload goes";
}

TEST_F(PhoneUploadTest, ScreensManifestAndFiles) {
  fs::path screens = dir.path() / "MobileWeb";
  bm::testing::write_file(screens / "index.html", "<p>hi</p>");
  bm::testing::write_file(screens / "img" / "Logo.PNG", "png bytes");
  // From here on come entries that must stay out of the manifest: names starting with a dot, a
  // name with a space, and a link, even though it points at a file that is itself offered.
  bm::testing::write_file(screens / ".git" / "config", "x");
  bm::testing::write_file(screens / ".DS_Store", "x");
  bm::testing::write_file(screens / "bad name.js", "x");
  fs::create_symlink(screens / "index.html", screens / "link.html");
  host->screens_folder = screens;

  auto manifest = call("GET", "/bundle/manifest").json();
  std::string build = manifest["build"];
  // The build is 32 characters, half the length of a SHA-256 in hex.
  EXPECT_EQ(build.size(), 32u);
  EXPECT_EQ(manifest["schema"], 1);
  EXPECT_EQ(manifest["shell"], 1);
  ASSERT_EQ(manifest["assets"].size(), 2u) << manifest.dump();
  // The path is relative to the screens folder and keeps its case, while the type is found from
  // ".PNG" all the same. This entry is expected ahead of index.html.
  EXPECT_EQ(
      manifest["assets"][0],
      (Json{
          {"path", "img/Logo.PNG"}, {"sha256", system::sha256_hex("png bytes")}, {"size", 9}, {"type", "image/png"}}));
  EXPECT_EQ(manifest["assets"][1]["type"], "text/html; charset=utf-8");
  for (const auto& asset : manifest["assets"]) {
    // Files are fetched by the hash of their contents, not by path, so a phone can ask only for
    // what the manifest lists.
    auto file = call("GET", "/bundle/files/" + asset["sha256"].get<std::string>());
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.type, asset["type"]);
    EXPECT_EQ(file.body.size(), asset["size"].get<std::size_t>());
    EXPECT_EQ(file.screens, build) << "every sealed answer carries the build";
  }
  bm::testing::LogSince log;
  std::string upper = system::sha256_hex("png bytes");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The hash is matched exactly, in lower case; the same digits in capitals find nothing.
  EXPECT_EQ(error_of(call("GET", "/bundle/files/" + upper)), "No such file.");
  EXPECT_EQ(error_of(call("GET", "/bundle/files/img/Logo.PNG")), "No such file.");
  // Only the first twelve characters of what was asked for reach the log, and the line break in
  // the expected text makes sure nothing follows them.
  EXPECT_TRUE(log.has("a phone asked for a screen file the Mac does not have (" + upper.substr(0, 12) + ")\n"));

  // Only the contents change, not the name or the list of files, and that alone must give a new
  // build. The next manifest request notices it without a restart.
  bm::testing::write_file(screens / "index.html", "<p>changed</p>");
  std::string next = call("GET", "/bundle/manifest").json()["build"];
  EXPECT_NE(next, build);
  EXPECT_TRUE(
      log.has(fmt::format("the phone's screens changed: build {} is now {}; open phones hear of it with "
                          "their next answer",
                          build, next)));
  // The last extension decides, so "min" plays no part.
  EXPECT_EQ(content_type_for("app.min.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("README"), "application/octet-stream");
}

TEST_F(PhoneUploadTest, NoScreensFolderGivesTheEmptyBundle) {
  // This test leaves screens_folder alone and points the environment variable at a folder that
  // does not exist.
  bm::testing::ScopedEnv none("BRINDLEMOR_MOBILE_WEB", (dir.path() / "missing").c_str());
  auto manifest = call("GET", "/bundle/manifest").json();
  // A missing folder is no error to the phone: it gets a normal manifest whose list is empty, with
  // a build that is the same each time.
  EXPECT_EQ(manifest["assets"], Json::array());
  EXPECT_EQ(manifest["build"], system::sha256_hex("").substr(0, 32));
}

}  // namespace
}  // namespace bm::phone::testing
