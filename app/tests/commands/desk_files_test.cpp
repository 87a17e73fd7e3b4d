/*
 * Runs the commands that open, save, search, create, rename, copy and trash files, and checks both
 * the JSON answers and the files left on disk. Text makes a round trip: file_open hands out
 * normalized text with a stamp of the raw bytes, and file_save takes that stamp back and refuses
 * when the file has changed since. Refusals are mostly short codes such as outside, missing,
 * exists or binary. Many tests set up a file that differs in a single respect, so that the code
 * returned points to one rule.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "commands/desk_fixture.h"
#include "project/worktree_file_io.h"
#include "support/app_log.h"
#include "support/env.h"
#include "system/hash.h"

namespace bm::app::commands {
namespace {

using git::testing::read_file;
using bm::testing::app_log_text;

// A file of the size with nothing written: reading its size costs nothing.
void sparse_file(const fs::path& path, std::uintmax_t size) {
  // resize_file works on an existing file only, so an empty one is made first. The grown part
  // reads as zeros.
  git::testing::write_file(path, "");
  fs::resize_file(path, size);
}

// The stamp a test expects: the first 12 bytes of the SHA-256 digest as hex, which makes 24
// characters.
std::string stamp_of(std::string_view bytes) { return system::digest_hex(system::sha256_digest(bytes), 12); }

TEST_F(DeskCommandsTest, FileOpenNormalizesTextButStampsTheBytesOnDisk) {
  // A byte order mark and three kinds of line end: CRLF, a lone CR and LF. Opening drops the mark
  // and turns each line end into a single newline.
  const std::string bytes = "\xEF\xBB\xBFone\r\ntwo\rthree\n";
  repo.write("notes.txt", bytes);
  Json opened = ok("file_open", {{"project", key}, {"path", "notes.txt"}});
  // The size is that of the file, not of the text: 3 + 5 + 4 + 6 = 18 bytes on disk, against 14
  // characters of normalized text.
  EXPECT_EQ(opened, (Json{{"path", "notes.txt"},
                          {"kind", "text"},
                          {"text", "one\ntwo\nthree\n"},
                          {"stamp", stamp_of(bytes)},
                          {"bytes", bytes.size()}}));
  EXPECT_EQ(opened["stamp"].get<std::string>().size(), 24u);
  // Guards against a stamp taken over the normalized text, which would stay the same when only the
  // line ends on disk change.
  EXPECT_NE(opened["stamp"], stamp_of("one\ntwo\nthree\n"));
}

TEST_F(DeskCommandsTest, FileOpenDecidesTheKindFromNameAndSizeBeforeReading) {
  std::string big(3'000'000, 'a');
  repo.write("big.txt", big);
  // The extension is matched without regard to case. An SVG is an image, yet its text is sent
  // along as well, unlike that of a PNG.
  repo.write("icon.SVG", "<svg xmlns='http://www.w3.org/2000/svg'/>");
  // The size limit depends on the kind: a picture of 70,000,000 bytes is large, while a clip of
  // 100,000,000 bytes is still a video.
  sparse_file(repo / "huge.png", 70'000'000);
  sparse_file(repo / "clip.mp4", 100'000'000);
  // The content is no PNG, but the kind comes from the name, so the answer is image.
  repo.write("small.png", "not really a png");
  // A NUL byte makes a file binary whatever its name says. The length 9 keeps the part behind the
  // NUL in the string.
  repo.write("nul.txt", std::string("text\0more", 9));
  // A lone E9 byte is not valid UTF-8, so the file counts as binary too.
  repo.write("latin1.txt", "caf\xE9");
  struct Case {
    const char* path;
    const char* kind;
    bool has_text;
  };
  for (const Case& c : {Case{"big.txt", "large", false}, Case{"icon.SVG", "image", true},
                        Case{"huge.png", "large", false}, Case{"clip.mp4", "video", false},
                        Case{"small.png", "image", false}, Case{"nul.txt", "binary", false},
                        Case{"latin1.txt", "binary", false}}) {
    Json opened = ok("file_open", {{"project", key}, {"path", c.path}});
    EXPECT_EQ(opened["kind"], c.kind) << c.path;
    EXPECT_EQ(!opened["text"].get<std::string>().empty(), c.has_text) << c.path;
    // Text and stamp go together: where no text is handed out there is no stamp either, and so
    // nothing to save with.
    EXPECT_EQ(!opened["stamp"].get<std::string>().empty(), c.has_text) << c.path;
    EXPECT_EQ(opened["bytes"], fs::file_size(repo / c.path)) << c.path;
  }
}

TEST_F(DeskCommandsTest, PathsFromThePageNeverLeaveTheWorkFolder) {
  bm::testing::TempDir outside{"desk-outside"};
  // A real file outside the work folder. The two links below lead to it, one directly and one
  // through its folder.
  git::testing::write_file(outside.path() / "secret.txt", "secret\n");
  fs::create_symlink(outside.path() / "secret.txt", repo / "link-out.txt");
  fs::create_symlink(outside.path(), repo / "folder-out");
  fs::create_directories(repo / "src");
  repo.write("src/inside.txt", "inside\n");
  fs::create_symlink("src/inside.txt", repo / "link-in.txt");
  // Some of these are refused for their form alone, such as ./README and a//b, which would stay
  // inside. Others try .git in different spellings, lead out through a link, or name a folder
  // where a file is needed.
  for (const char* path : {"../desk-outside/secret.txt", "src/../../x", "/etc/passwd", "C:/Windows", "a//b", "./README",
                           "src\\inside.txt", ".git/config", ".GIT/HEAD", ".git. /config", "link-out.txt",
                           "folder-out/secret.txt", "src", ""}) {
    EXPECT_EQ(refused("file_open", {{"project", key}, {"path", path}}), "outside") << path;
    EXPECT_EQ(refused("file_save", {{"project", key}, {"path", path}, {"text", "x"}, {"stamp", ""}}), "outside")
        << path;
  }
  // The length 7 keeps the NUL and what follows it; a plain literal would arrive as REA.
  EXPECT_EQ(refused("file_open", {{"project", key}, {"path", std::string("REA\0DME", 7)}}), "outside");
  // A well-formed path to nothing gets its own code, so missing and outside can be told apart.
  EXPECT_EQ(refused("file_open", {{"project", key}, {"path", "nothing-here.txt"}}), "missing");
  // A link that stays inside is followed.
  EXPECT_EQ(ok("file_open", {{"project", key}, {"path", "link-in.txt"}})["text"], "inside\n");
  // The loop also tried to save x through both links, so the unchanged content shows that nothing
  // was written through them.
  EXPECT_EQ(read_file(outside.path() / "secret.txt"), "secret\n");
  EXPECT_NE(app_log_text().find("link-out.txt in "), std::string::npos);
}

TEST_F(DeskCommandsTest, TheWorktreeArgumentPicksOneOfTheProjectsWorktreesOnly) {
  fs::path feature = add_worktree("feature");
  git::testing::write_file(feature / "README", "feature readme\n");
  bm::testing::TempDir links{"desk-links"};
  fs::create_symlink(feature, links.path() / "via-link");
  // The same worktree spelled three ways: plain, with a trailing slash and through a link. The
  // folder is compared by what it resolves to and not as a string.
  for (std::string named : {feature.string(), feature.string() + "/", (links.path() / "via-link").string()})
    EXPECT_EQ(ok("file_open", {{"project", key}, {"worktree", named}, {"path", "README"}})["text"], "feature readme\n")
        << named;
  bm::testing::TempDir stranger{"stranger"};
  git::testing::write_file(stranger.path() / "README", "stranger\n");
  // A foreign, null or empty worktree is not refused. The call still answers with a README, just
  // not the stranger's.
  for (Json named : {Json(stranger.path().string()), Json(nullptr), Json("")})
    EXPECT_NE(ok("file_open", {{"project", key}, {"worktree", named}, {"path", "README"}})["text"], "stranger\n");
  EXPECT_EQ(refused("file_open", {{"project", "unknown"}, {"path", "README"}}),
            "This project's folder could not be found.");
}

TEST_F(DeskCommandsTest, FileImageHandsOverPicturesOnly) {
  // Eleven bytes with a NUL, a CR LF pair and FF among them, so a loss in text handling or in the
  // sign of a char would show.
  const std::string png("\x89PNG\r\n\x1a\n\0\x01\xff", 11);
  repo.write("shot.png", png);
  Json bytes = ok("file_image", {{"project", key}, {"path", "shot.png"}});
  ASSERT_TRUE(bytes.is_array());
  std::string got;
  // Each byte arrives as a number, and the cast to char gives the original byte back, also above
  // 127.
  for (const auto& value : bytes) got += static_cast<char>(value.get<int>());
  EXPECT_EQ(got, png);
  repo.write("plain.txt", "text");
  ::chmod((repo / "plain.txt").c_str(), 0);  // refused before the file is looked at
  EXPECT_EQ(refused("file_image", {{"project", key}, {"path", "plain.txt"}}), "binary");
  sparse_file(repo / "huge.webp", 70'000'000);
  // The name passes as a picture, so it is the size of 70,000,000 bytes that refuses this one.
  EXPECT_EQ(refused("file_image", {{"project", key}, {"path", "huge.webp"}}), "large");
  EXPECT_EQ(refused("file_image", {{"project", key}, {"path", "gone.png"}}), "missing");
}

TEST_F(DeskCommandsTest, FileSearchListsNameHitsFirstThenLines) {
  repo.write("docs/widget/guide.md", "How to build\nthe WIDGET here\n");
  repo.write("src/widget.cpp", "// widget code\nint x;\n");
  repo.write("src/other.cpp", "no match\n");
  repo.commit_all("files");
  // Written after the commit, so a hit here shows that the search covers untracked files as well.
  repo.write("untracked.txt", "a Widget line\n");
  // The blanks around the word are trimmed off; with them the search would miss src/widget.cpp.
  Json hits = ok("file_search", {{"project", key}, {"words", "  widget "}});
  ASSERT_GE(hits.size(), 4u) << hits.dump();
  EXPECT_EQ(hits[0], (Json{{"path", "src/widget.cpp"}, {"line", nullptr}, {"text", ""}}));
  EXPECT_EQ(hits[1]["path"], "docs/widget/guide.md");
  EXPECT_TRUE(hits[1]["line"].is_null());
  // Line hits are collected in a set because their order among themselves is not part of what is
  // checked. The case of the letters does not matter: widget finds WIDGET and Widget.
  std::set<std::string> lines;
  for (size_t i = 2; i < hits.size(); ++i) {
    EXPECT_FALSE(hits[i]["line"].is_null());
    lines.insert(fmt::format("{}:{}:{}", hits[i]["path"].get<std::string>(), hits[i]["line"].get<int>(),
                             hits[i]["text"].get<std::string>()));
  }
  EXPECT_EQ(lines, (std::set<std::string>{"docs/widget/guide.md:2:the WIDGET here", "src/widget.cpp:1:// widget code",
                                          "untracked.txt:1:a Widget line"}));
  EXPECT_EQ(ok("file_search", {{"project", key}, {"words", "   "}}), Json::array());
}

TEST_F(DeskCommandsTest, FileSearchStopsAtTwoHundredHits) {
  std::string many;
  for (int i = 0; i < 500; ++i) many += "needle\n";
  // The file name does not contain the word, so the 200 hits are lines out of 500 that match.
  repo.write("haystack.txt", many);
  Json hits = ok("file_search", {{"project", key}, {"words", "needle"}});
  EXPECT_EQ(hits.size(), 200u);
}

TEST_F(DeskCommandsTest, FileSearchOutsideGitWalksAndScans) {
  bm::testing::TempDir plain{"plain-project"};
  git::testing::write_file(plain.path() / "notes/todo.txt", "buy milk\nfix the Gizmo\n");
  git::testing::write_file(plain.path() / "gizmo.md", "nothing\n");
  // Matches by name and by content but must not turn up below, since the walk leaves node_modules
  // out.
  git::testing::write_file(plain.path() / "node_modules/gizmo.js", "gizmo\n");
  fs::path plain_hub = hub::hub_folder_name(plain.path(), system::data_dir(), "");
  ASSERT_TRUE(hub::create_hub_folder(plain_hub, plain.path()));
  Json hits = ok("file_search", {{"project", plain_hub.filename().string()}, {"words", "gizmo"}});
  EXPECT_EQ(hits, (Json{{{"path", "gizmo.md"}, {"line", nullptr}, {"text", ""}},
                        {{"path", "notes/todo.txt"}, {"line", 2}, {"text", "fix the Gizmo"}}}));
  std::error_code ec;
  // The overload with an error code keeps a failed clean-up from throwing out of the test.
  fs::remove_all(plain_hub, ec);
}

TEST_F(DeskCommandsTest, FolderNameIsTheFolderOrThePoolSlotsBranch) {
  EXPECT_EQ(ok("folder_name", {{"project", key}}), repo.path().filename().string());
  fs::create_directories(mission_worktrees / ".pool");
  fs::path slot = mission_worktrees / ".pool" / "slot-1";
  repo.git({"worktree", "add", "-q", "-b", "mission/42", slot.string()});
  // A pool slot's folder is called slot-1, which says nothing about the work in it, so the branch
  // name is given instead.
  EXPECT_EQ(ok("folder_name", {{"project", key}, {"worktree", slot.string()}}), "mission/42");
  // An unknown project gives an empty name and a log entry here, where file_open refuses.
  EXPECT_EQ(ok("folder_name", {{"project", "unknown"}}), "");
  EXPECT_NE(app_log_text().find("folder name: project has no folder, find bar shows no branch label"),
            std::string::npos);
}

TEST_F(DeskCommandsTest, SaveChecksTheStampAndKeepsTheFilesForm) {
  repo.write("a.txt", "one\ntwo\n");
  Json opened = ok("file_open", {{"project", key}, {"path", "a.txt"}});
  Json save = {{"project", key}, {"path", "a.txt"}, {"text", "one\n2\n"}, {"stamp", opened["stamp"]}};
  // A save answers with the stamp of the new bytes, which is the one a following save has to send.
  Json stamp = ok("file_save", save);
  EXPECT_EQ(read_file(repo / "a.txt"), "one\n2\n");
  EXPECT_EQ(stamp, stamp_of("one\n2\n"));
  // The arguments still carry the stamp from before the first save. It no longer fits the file, so
  // the write is refused and the content stays.
  save["text"] = "stale write";
  EXPECT_EQ(refused("file_save", save), "changed");
  EXPECT_EQ(read_file(repo / "a.txt"), "one\n2\n");

  struct Case {
    std::string old_bytes, new_text, saved;
  };
  // Unchanged lines keep their own line end, as b keeps its CRLF in the second case. In the third,
  // x and y keep their CR and z gets none because the new text ends without one. In the fourth,
  // last gains a newline in the file's own style because a line now follows it.
  for (const Case& c : {
           // The literal is split because a is a hex digit: written together, the escape would run
           // on past BF.
           Case{"\xEF\xBB\xBF" "a\r\nb\r\nc\r\n", "a\nB\nc\n", "\xEF\xBB\xBF" "a\r\nB\r\nc\r\n"},
           Case{"a\nb\r\nc\nd\n", "a\nb\nc\nD\nnew\n", "a\nb\r\nc\nD\nnew\n"},
           Case{"x\ry\r", "x\ny\nz", "x\ry\rz"},
           Case{"keep\nlast", "keep\nlast\nmore", "keep\nlast\nmore"},
       }) {
    repo.write("form.txt", c.old_bytes);
    Json args = {{"project", key}, {"path", "form.txt"}, {"text", c.new_text}, {"stamp", stamp_of(c.old_bytes)}};
    ok("file_save", args);
    EXPECT_EQ(read_file(repo / "form.txt"), c.saved) << c.old_bytes;
  }

  repo.write("latin1.txt", "caf\xE9");
  // The stamp is right, so the refusal comes from the content on disk, which is not text that
  // could be merged with the new one.
  EXPECT_EQ(refused("file_save", {{"project", key}, {"path", "latin1.txt"}, {"text", "x"}, {"stamp", stamp_of("caf\xE9")}}),
            "binary");
  EXPECT_EQ(refused("file_save", {{"project", key},
                                  {"path", "a.txt"},
                                  {"text", std::string(2'097'153, 'x')},
                                  {"stamp", stamp_of("one\n2\n")}}),
            "large");
}

TEST_F(DeskCommandsTest, SavingKeepsPermissionBitsAndRefusesAFileWithoutWriteBits) {
  repo.write("run.sh", "#!/bin/sh\n");
  ::chmod((repo / "run.sh").c_str(), 0754);
  ok("file_save", {{"project", key}, {"path", "run.sh"}, {"text", "#!/bin/sh\necho hi\n"}, {"stamp", stamp_of("#!/bin/sh\n")}});
  // The execute bits must survive the save, or a script would stop being runnable after an edit.
  EXPECT_EQ(fs::status(repo / "run.sh").permissions() & fs::perms::mask, static_cast<fs::perms>(0754));

  repo.write("frozen.txt", "cold\n");
  ::chmod((repo / "frozen.txt").c_str(), 0444);
  // The stamp fits, so the missing write bits are the only reason left. Root could write the file
  // regardless, so the bits themselves have to be looked at.
  EXPECT_EQ(refused("file_save", {{"project", key}, {"path", "frozen.txt"}, {"text", "warm\n"}, {"stamp", stamp_of("cold\n")}}),
            "locked");
  EXPECT_EQ(read_file(repo / "frozen.txt"), "cold\n");
  // No half-finished save file may stay behind in the folder, neither from the successful save nor
  // from the refused one.
  for (const auto& entry : fs::directory_iterator(repo.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".bm-save-")) << entry.path();
}

TEST_F(DeskCommandsTest, CreateMakesFilesAndFoldersOnlyWhereNothingIs) {
  // The missing folders a and a/b are made along the way, and the new file is empty.
  EXPECT_EQ(ok("file_create", {{"project", key}, {"path", "a/b/c.txt"}}), "a/b/c.txt");
  EXPECT_TRUE(fs::is_regular_file(repo / "a/b/c.txt"));
  EXPECT_EQ(fs::file_size(repo / "a/b/c.txt"), 0u);
  EXPECT_EQ(refused("file_create", {{"project", key}, {"path", "a/b/c.txt"}}), "exists");
  // The link's target does not exist, so a check that follows links would call the name free. It
  // is taken all the same.
  fs::create_symlink(repo / "dangling-target", repo / "broken");
  EXPECT_EQ(refused("file_create", {{"project", key}, {"path", "broken"}}), "exists");
  bm::testing::TempDir outside{"desk-outside"};
  fs::create_symlink(outside.path(), repo / "linked");
  fs::create_symlink(repo / "a", repo / "inner-link");
  // Creating does not go through links, even inner-link, whose target lies inside; file_open does
  // follow such a link. README/x fails because README is a file and cannot hold entries.
  for (const char* path : {"linked/new.txt", "inner-link/new.txt", ".git/hooks/x", "../escape.txt", "README/x"})
    EXPECT_EQ(refused("file_create", {{"project", key}, {"path", path}}), "outside") << path;
  EXPECT_TRUE(fs::is_empty(outside.path()));
  // Only dots and blanks is a name like any other; it is not a step up.
  EXPECT_EQ(ok("file_create", {{"project", key}, {"path", "a/..."}}), "a/...");
  EXPECT_TRUE(fs::is_regular_file(repo / "a/..."));
  // The trailing slash is dropped, and the answer gives the path in the form the other commands
  // use.
  EXPECT_EQ(ok("folder_create", {{"project", key}, {"path", "docs/"}}), "docs");
  EXPECT_TRUE(fs::is_directory(repo / "docs"));
  EXPECT_EQ(refused("folder_create", {{"project", key}, {"path", "docs"}}), "exists");
}

TEST_F(DeskCommandsTest, RenameStaysInItsFolder) {
  repo.write("docs/Notes.md", "notes\n");
  // The new name is trimmed, and a change of case alone counts as a real rename.
  EXPECT_EQ(ok("file_rename", {{"project", key}, {"path", "docs/Notes.md"}, {"newName", " notes.md "}}), "docs/notes.md");
  EXPECT_TRUE(fs::exists(repo / "docs/notes.md"));
  EXPECT_FALSE(fs::exists(repo / "docs/Notes.md"));
  // A new name is one name and not a path, so both kinds of slash are refused, as are empty and
  // blank names.
  for (const char* name : {"", "   ", "a/b", "..\\x", "../up"})
    EXPECT_EQ(refused("file_rename", {{"project", key}, {"path", "docs/notes.md"}, {"newName", name}}), "outside")
        << name;
  // Renaming to the same name succeeds without touching the folder. A real rename, even there and
  // back, would change the folder's modification time.
  auto before = fs::last_write_time(repo / "docs");
  EXPECT_EQ(ok("file_rename", {{"project", key}, {"path", "docs/notes.md"}, {"newName", "notes.md"}}), "docs/notes.md");
  EXPECT_EQ(fs::last_write_time(repo / "docs"), before);
  repo.write("docs/taken.md", "x");
  EXPECT_EQ(refused("file_rename", {{"project", key}, {"path", "docs/notes.md"}, {"newName", "taken.md"}}), "exists");
  // The link leads to the work folder itself, so following it would rename, copy or trash the
  // whole project.
  fs::create_symlink(repo.path(), repo / "self");
  for (const char* name : {"file_rename", "file_duplicate", "file_trash"}) {
    Json args = {{"project", key}, {"path", "self"}, {"newName", "other"}};
    EXPECT_EQ(refused(name, args), "outside") << name;
  }
}

TEST_F(DeskCommandsTest, DuplicateNamesCopiesLikeAFileManager) {
  repo.write("notes.txt", "n\n");
  ::chmod((repo / "notes.txt").c_str(), 0640);
  EXPECT_EQ(ok("file_duplicate", {{"project", key}, {"path", "notes.txt"}}), "notes copy.txt");
  // The first copy has no number and the second gets 2, both placed before the extension.
  EXPECT_EQ(ok("file_duplicate", {{"project", key}, {"path", "notes.txt"}}), "notes copy 2.txt");
  EXPECT_EQ(read_file(repo / "notes copy 2.txt"), "n\n");
  EXPECT_EQ(fs::status(repo / "notes copy.txt").permissions() & fs::perms::mask, static_cast<fs::perms>(0640));
  repo.write(".env", "KEY=1\n");
  // The leading dot is part of the name and starts no extension, so copy goes to the end.
  EXPECT_EQ(ok("file_duplicate", {{"project", key}, {"path", ".env"}}), ".env copy");
  repo.write("src/a.cpp", "a\n");
  repo.write("src/deep/b.cpp", "b\n");
  fs::create_symlink("a.cpp", repo / "src/link.cpp");
  EXPECT_EQ(ok("file_duplicate", {{"project", key}, {"path", "src"}}), "src copy");
  EXPECT_EQ(read_file(repo / "src copy/deep/b.cpp"), "b\n");
  EXPECT_TRUE(fs::exists(repo / "src copy/a.cpp"));
  // symlink_status looks at the link itself, so the check also catches a link that was copied but
  // leads nowhere. Links are left out of a copied folder.
  EXPECT_FALSE(fs::exists(fs::symlink_status(repo / "src copy/link.cpp")));
}

TEST_F(DeskCommandsTest, CopyInTakesOutsideEntriesUnderFreeNames) {
  bm::testing::TempDir elsewhere{"desk-drop"};
  git::testing::write_file(elsewhere.path() / "report.pdf", "pdf");
  repo.write("inbox/report.pdf", "older");
  // Slashes around the folder are accepted. One of the two sources does not exist; it is skipped
  // and the other is still copied, under a free name because report.pdf is taken.
  Json copied = ok("file_copy_in", {{"project", key},
                                    {"folder", "/inbox/"},
                                    {"sources", {(elsewhere.path() / "report.pdf").string(),
                                                 (elsewhere.path() / "missing.pdf").string()}}});
  EXPECT_EQ(copied, Json::array({"inbox/report copy.pdf"}));
  EXPECT_EQ(read_file(repo / "inbox/report copy.pdf"), "pdf");
  // With no source left to copy the call is refused, instead of answering with an empty list.
  EXPECT_EQ(refused("file_copy_in",
                    {{"project", key}, {"folder", ""}, {"sources", {(elsewhere.path() / "missing.pdf").string()}}}),
            "missing");
  repo.write("tree/sub/x.txt", "x");
  // Copying tree into its own subfolder would make the copy part of its own source.
  EXPECT_EQ(refused("file_copy_in", {{"project", key}, {"folder", "tree/sub"}, {"sources", {(repo / "tree").string()}}}),
            "outside");
  EXPECT_EQ(ok("file_copy_in", {{"project", key}, {"folder", ""}, {"sources", {elsewhere.path().string()}}}),
            Json::array({elsewhere.path().filename().string()}));
  EXPECT_EQ(read_file(repo.path() / elsewhere.path().filename() / "report.pdf"), "pdf");
}

TEST_F(DeskCommandsTest, WriteInStoresDroppedBytes) {
  EXPECT_EQ(refused("file_write_in", {{"project", key}, {"folder", ""}, {"name", ".."}, {"bytes", Json::array()}}),
            "outside");
  EXPECT_EQ(refused("file_write_in", {{"project", key}, {"folder", ""}, {"name", "a/b"}, {"bytes", Json::array()}}),
            "outside");
  // The name is trimmed, and an empty byte list is valid: it makes an empty file.
  EXPECT_EQ(ok("file_write_in", {{"project", key}, {"folder", ""}, {"name", " empty.bin "}, {"bytes", Json::array()}}),
            "empty.bin");
  EXPECT_EQ(fs::file_size(repo / "empty.bin"), 0u);
  EXPECT_EQ(ok("file_write_in", {{"project", key}, {"folder", ""}, {"name", "empty.bin"}, {"bytes", {0, 255, 65}}}),
            "empty copy.bin");
  // The length 3 is needed because the first byte is NUL. The literal is split because A is a hex
  // digit and would be read into the escape before it.
  EXPECT_EQ(read_file(repo / "empty copy.bin"), std::string("\0\xff" "A", 3));
  // The target folder must exist already; unlike file_create, this command does not make it.
  EXPECT_EQ(refused("file_write_in", {{"project", key}, {"folder", "nope"}, {"name", "x"}, {"bytes", Json::array()}}),
            "missing");
}

TEST_F(DeskCommandsTest, TrashMovesEntriesIntoTheFreedesktopTrash) {
  bm::testing::TempDir data_home{"desk-xdg"};
  // A trash of its own, so the first file surely finds its name free and the .2 below comes from
  // this test's second file.
  bm::testing::ScopedEnv xdg("XDG_DATA_HOME", data_home.path().c_str());
  fs::path trash = data_home.path() / "Trash";
  repo.write("a b.txt", "first");
  EXPECT_EQ(ok("file_trash", {{"project", key}, {"path", "a b.txt"}}), Json(nullptr));
  // The same path is trashed twice with different content, to show that the second does not
  // replace the first.
  repo.write("a b.txt", "second");
  EXPECT_EQ(ok("file_trash", {{"project", key}, {"path", "a b.txt"}}), Json(nullptr));
  EXPECT_FALSE(fs::exists(repo / "a b.txt"));
  EXPECT_EQ(read_file(trash / "files/a b.txt"), "first");
  EXPECT_EQ(read_file(trash / "files/a b.txt.2"), "second");
  // The info file is named after the stored name, with .2, while the Path inside keeps the
  // original name, with the blank written as %20.
  std::string info = read_file(trash / "info/a b.txt.2.trashinfo");
  std::string encoded_folder = fs::canonical(repo.path()).string();
  EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=")) << info;
  EXPECT_NE(info.find("/a%20b.txt\nDeletionDate="), std::string::npos) << info;
  repo.write("dir/inner.txt", "x");
  ok("file_trash", {{"project", key}, {"path", "dir"}});
  EXPECT_TRUE(fs::exists(trash / "files/dir/inner.txt"));
  EXPECT_EQ(refused("file_trash", {{"project", key}, {"path", "gone.txt"}}), "missing");
}

TEST_F(DeskCommandsTest, VideoClipsComeOnlyFromTheProgramsOwnFolders) {
  // The home folder lies in the test's temporary folder; a temporary folder of its own
  // puts it outside every allowed folder.
  bm::testing::TempDir temp_root{"desk-tmp"};
  fs::create_directories(temp_root.path() / "tmp");
  bm::testing::ScopedEnv tmpdir("TMPDIR", (temp_root.path() / "tmp").c_str());
  repo.write("demo.mp4", "clip bytes");
  git::testing::write_file(system::home_dir() / "Videos/home.mp4", "home");
  git::testing::write_file(temp_root.path() / "tmp/theirs.webm", "theirs");
  // Giving a file to another account needs root rights on Linux; without them the test stops here.
  ASSERT_EQ(::chown((temp_root.path() / "tmp/theirs.webm").c_str(), 65534, 65534), 0);
  git::testing::write_file(temp_root.path() / "tmp/mine.mov", "mine");
  // The link is named like a clip but leads to README, so the name of the target has to decide.
  fs::create_symlink(repo / "README", temp_root.path() / "tmp/fake.mp4");
  // Returns the raw result and not just the value, because the cases below need the error as well.
  auto clip = [&](std::string path, Json directory = nullptr) {
    return call("video_clip", {{"path", path}, {"directory", directory}});
  };
  auto text_of = [](const Json& bytes) {
    std::string out;
    for (const auto& value : bytes) out += static_cast<char>(value.get<int>());
    return out;
  };
  EXPECT_EQ(text_of(clip((repo / "demo.mp4").string()).value()), "clip bytes");
  EXPECT_EQ(text_of(clip("file://" + (repo / "demo.mp4").string()).value()), "clip bytes");
  // A relative path is resolved against the directory argument.
  EXPECT_EQ(text_of(clip("demo.mp4", repo.path().string()).value()), "clip bytes");
  EXPECT_EQ(text_of(clip((temp_root.path() / "tmp/mine.mov").string()).value()), "mine");
  struct Case {
    std::string path;
    Json directory;
    const char* code;
  };
  // Both home.mp4 and theirs.webm exist, so binary stands for a place or an owner that is not
  // accepted. missing is given just for the path inside the project, where a clip would have been
  // allowed.
  for (const Case& c : {Case{"//server/share/a.mp4", nullptr, "binary"},
                        Case{"file://server/a.mp4", nullptr, "binary"},
                        Case{(system::home_dir() / "Videos/home.mp4").string(), nullptr, "binary"},
                        Case{"~/Videos/home.mp4", nullptr, "binary"},
                        Case{"home.mp4", (system::home_dir() / "Videos").string(), "binary"},
                        Case{(temp_root.path() / "tmp/theirs.webm").string(), nullptr, "binary"},
                        Case{(temp_root.path() / "tmp/fake.mp4").string(), nullptr, "binary"},
                        Case{(repo / "README").string(), nullptr, "binary"},
                        Case{(repo / "gone.mp4").string(), nullptr, "missing"}}) {
    auto answer = clip(c.path, c.directory);
    ASSERT_FALSE(answer) << c.path;
    EXPECT_EQ(answer.error(), c.code) << c.path;
  }
  // The code is the same for several reasons, so the log is where the owner shows up as the cause.
  EXPECT_NE(bm::testing::app_log_text().find("(another account's file): binary"), std::string::npos);
}

}  // namespace
}  // namespace bm::app::commands
