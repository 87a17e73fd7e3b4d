/*
 * Checks the document store by calling its functions on a throwaway hub folder and comparing the
 * files, return values, error texts and log lines that result. Documents are plain .md files under
 * docs, with .tree.json beside them for parents, ids, pins and expiry times, and .trash for
 * deleted ones. The tests plant files directly, call the store, then read the disk back, so they
 * hold the on-disk format in place as well as the results. Refusals are checked by taking a
 * snapshot of the tree first and expecting the same snapshot afterwards.
 */
#include "hub/doc_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "hub/doc_names.h"
#include "hub/doc_trash.h"
#include "hub/docs_folder.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::hub {
namespace {

namespace fs = std::filesystem;
using bm::testing::read_text;
using bm::testing::tree_snapshot;
using bm::testing::write_file;

class DocStoreTest : public ::testing::Test {
 protected:
  // This gives the path without creating the folder, so a test can start from a hub that has no
  // docs folder yet.
  fs::path docs() const { return hub.path() / "docs"; }
  // The time goes through from_sys because the epoch of the file clock is up to the library.
  // Writing seconds since 1970 straight into a file time could land on another date.
  void set_time(const fs::path& file, std::int64_t seconds) {
    fs::last_write_time(file,
                        fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{seconds}}));
  }
  bm::testing::TempDir hub{"bm-doc-hub"};
};

TEST_F(DocStoreTest, NamesBecomeFileStemsByTheNameRule) {
  struct Case {
    std::string name, stem;
  } cases[] = {
      {"Plan", "Plan"},
      {"Plan.md", "Plan"},
      {"  notes  ", "notes"},
      {"a:b*c?", "a-b-c-"},
      {"CON", "_CON"},
      {"Ideas...", "Ideas"},
      {"q\"x|y<z>", "q-x-y-z-"},
      {"tab\there", "tab-here"},
      {"Cafe\xCC\x81", "Caf\xC3\xA9"},  // decomposed e + accent is composed
  };
  for (const auto& c : cases) {
    auto stem = doc_stem(c.name);
    ASSERT_TRUE(stem) << c.name << ": " << stem.error();
    EXPECT_EQ(*stem, c.stem) << c.name;
  }
  // 100 one-byte letters and 60 three-byte characters make 280 bytes, enough to force a cut.
  std::string long_name(100, 'a');
  for (int i = 0; i < 60; ++i) long_name += "\xEA\xB0\x80";  // 3-byte Hangul
  auto cut = doc_stem(long_name);
  ASSERT_TRUE(cut);
  EXPECT_LE(cut->size(), kMaxDocStemBytes);
  // Past the 100 letters the stem may grow by whole characters alone, so the rest must divide by
  // 3. A remainder of 1 or 2 would mean the stem ends in a broken UTF-8 sequence.
  EXPECT_EQ((cut->size() - 100) % 3, 0u) << "cut inside a character";
}

TEST_F(DocStoreTest, NamesThatCouldLeaveTheFolderAreRefusedAndTouchNothing) {
  write_file(docs() / "Plan.md", "# Plan\n");
  write_file(hub.path() / "outside.md", "keep");
  // The snapshot starts at the hub, one level above docs, so that a write which escapes to
  // outside.md or makes a new file there is noticed too.
  auto before = tree_snapshot(hub.path());
  struct Case {
    std::string name, error;
  } cases[] = {
      {"../outside", "The document needs a valid name."},
      {"a/b", "The document needs a valid name."},
      {"a\\b", "The document needs a valid name."},
      {".hidden", "The document needs a valid name."},
      {"..notes", "The document needs a valid name."},
      {"x..y", "The document needs a valid name."},
      {"/etc/passwd", "The document needs a valid name."},
      {"   ", "The document needs a name."},
      {".md", "The document needs a name."},
  };
  for (const auto& c : cases) {
    auto written = write_doc(hub.path(), c.name, "evil", "Me");
    ASSERT_FALSE(written) << c.name;
    EXPECT_EQ(written.error(), c.error) << c.name;
    auto read = read_doc(hub.path(), c.name);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error(), c.error) << c.name;
    auto trashed = trash_doc(hub.path(), c.name);
    ASSERT_FALSE(trashed) << c.name;
    EXPECT_EQ(trashed.error(), c.error) << c.name;
    // Renaming has one message for both kinds of bad name. A blank new name or a bare ".md" gives
    // "valid name" here, where the other three calls say "needs a name".
    auto renamed = rename_hub_doc(hub.path(), "Plan", c.name);
    ASSERT_FALSE(renamed) << c.name;
    EXPECT_EQ(renamed.error(), "The document needs a valid name.") << c.name;
  }
  EXPECT_EQ(tree_snapshot(hub.path()), before);
}

TEST_F(DocStoreTest, WritesReadsAndListsDocuments) {
  ASSERT_TRUE(write_doc(hub.path(), "Plan.md", "# Plan\n", "Me"));  // creates the docs folder
  EXPECT_EQ(read_text(docs() / "Plan.md"), "# Plan\n");
  auto text = read_doc(hub.path(), "Plan.md");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "# Plan\n");
  // The count is of the text: "# Plan" is 6 characters and the line break makes 7.
  EXPECT_NE(bm::testing::app_log_text().find("docs/Plan.md saved by Me (7 chars)"), std::string::npos);
  EXPECT_NE(read_text(hub.path() / "events" / "events.jsonl").find("doc.written"), std::string::npos);

  // The literal is split after \xFF because a hex escape takes in as many hex digits as follow,
  // and "b" is one. The stray byte is not valid UTF-8, so reading gives U+FFFD (EF BF BD) in its
  // place instead of failing.
  write_file(docs() / "bad.md",
             "a\xFF"
             "b");
  EXPECT_EQ(*read_doc(hub.path(), "bad"),
            "a\xEF\xBF\xBD"
            "b");
  // The message quotes the name as the caller gave it, with its spaces, not the cleaned stem.
  auto missing = read_doc(hub.path(), " Nope ");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "There is no document named \" Nope \".");

  // A file stored decomposed is found and overwritten through its composed name.
  write_file(docs() / "Cafe\xCC\x81.md", "old");
  ASSERT_TRUE(write_doc(hub.path(), "Caf\xC3\xA9", "new", ""));
  EXPECT_EQ(read_text(docs() / "Cafe\xCC\x81.md"), "new");
  // A second file under the composed spelling would give two documents with the same visible name,
  // so the save has to reuse the file it found.
  EXPECT_FALSE(fs::exists(docs() / "Caf\xC3\xA9.md"));

  // With equal times the order falls to the names, where capitals sort before small letters in
  // byte order: "C", "P", then "b".
  for (auto name : {"Plan.md", "bad.md", "Cafe\xCC\x81.md"}) set_time(docs() / name, 1'700'000'000);
  write_file(docs() / ".tree.json", R"({"parents":{},"pinned":["Plan"]})");
  write_file(docs() / ".1.2.tmp", "half");
  fs::create_directories(docs() / ".trash");
  auto listed = read_docs_folder(hub.path());
  // Three documents remain because the tree file, the half-written temporary file and the trash
  // folder, whose names begin with a dot, are not listed.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].name, "Caf\xC3\xA9");  // equal times: by name in byte order
  EXPECT_EQ(listed[1].name, "Plan");
  EXPECT_EQ(listed[2].name, "bad");
  EXPECT_TRUE(listed[1].pinned);
  EXPECT_FALSE(listed[1].expires_at);
  // An unpinned document without a stored expiry gets one from its change time: 1'209'600'000 ms
  // is 14 days of 86'400'000 ms. The pinned one above has none.
  EXPECT_EQ(listed[2].expires_at, std::optional<std::int64_t>(1'700'000'000'000 + 1'209'600'000));
  EXPECT_TRUE(read_docs_folder(hub.path() / "nothing").empty());
}

TEST_F(DocStoreTest, TheSizeLimitIsCheckedBeforeAnythingChanges) {
  // Exactly kMaxDocBytes is still accepted, and one byte more is refused. The different fill
  // letters show that the first text survived the refused save.
  ASSERT_TRUE(write_doc(hub.path(), "Big", std::string(kMaxDocBytes, 'x'), "Me"));
  auto refused = write_doc(hub.path(), "Big", std::string(kMaxDocBytes + 1, 'y'), "Me");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "A document can hold at most 1000000 bytes. Split it into several.");
  EXPECT_EQ(read_text(docs() / "Big.md"), std::string(kMaxDocBytes, 'x'));
}

TEST_F(DocStoreTest, AFailedSaveLeavesTheOldTextAndNoTemporaryFile) {
  write_file(docs() / "Plan.md", "old");
  // A folder cannot be replaced by a file, so this makes the save fail late, at a point where a
  // temporary file could be left behind.
  fs::create_directories(docs() / "Locked.md");  // a folder where the file should go
  auto refused = write_doc(hub.path(), "Locked", "new", "Me");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Could not save the document.");
  for (const auto& [path, bytes] : tree_snapshot(docs())) EXPECT_FALSE(path.ends_with(".tmp")) << path;
  EXPECT_EQ(read_text(docs() / "Plan.md"), "old");
}

TEST_F(DocStoreTest, RenamesCarryTheTreeEntries) {
  write_file(docs() / "Plan.md", "plan");
  write_file(docs() / "Child.md", "child");
  write_file(docs() / "Other.md", "other");
  // "Plan" stands in five places here: as a parent, as a child, and under ids, pinned and
  // expiresAt. A rename that missed one would cut the document off from its place, id or pin.
  write_file(
      docs() / ".tree.json",
      R"({"parents":{"Child":"Plan","Plan":"Other"},"ids":{"Plan":"abc123"},"pinned":["Plan"],"expiresAt":{"Plan":5}})");
  auto renamed = rename_hub_doc(hub.path(), "Plan", " Roadmap.md ");
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(*renamed, "Roadmap");
  EXPECT_FALSE(fs::exists(docs() / "Plan.md"));
  EXPECT_EQ(read_text(docs() / "Roadmap.md"), "plan");
  // The whole text is compared, so the two-space indent, the order of the sections and the missing
  // final line break are part of what is fixed here.
  EXPECT_EQ(read_text(docs() / ".tree.json"), R"({
  "parents": {
    "Child": "Roadmap",
    "Roadmap": "Other"
  },
  "ids": {
    "Roadmap": "abc123"
  },
  "pinned": [
    "Roadmap"
  ],
  "expiresAt": {
    "Roadmap": 5
  }
})");

  // Only the case changes: through a temporary name, no "already exists".
  auto recased = rename_hub_doc(hub.path(), "Roadmap", "roadmap");
  ASSERT_TRUE(recased) << recased.error();
  EXPECT_EQ(*recased, "roadmap");
  EXPECT_TRUE(fs::exists(docs() / "roadmap.md"));
  EXPECT_FALSE(fs::exists(docs() / "Roadmap.md"));

  auto before = tree_snapshot(hub.path());
  auto taken = rename_hub_doc(hub.path(), "roadmap", "Other");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "A document named \"Other\" already exists.");
  auto missing = rename_hub_doc(hub.path(), "Gone", "New");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "There is no document named \"Gone\".");
  auto empty = rename_hub_doc(hub.path(), "roadmap", " ... ");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "The document needs a valid name.");
  EXPECT_EQ(tree_snapshot(hub.path()), before);
  // A new name that cleans to the current one succeeds, although a file of that name exists,
  // because that file is the document itself.
  auto same = rename_hub_doc(hub.path(), "roadmap", "roadmap.md");
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, "roadmap");
}

TEST_F(DocStoreTest, TrashRestoreAndPurge) {
  write_file(docs() / "notes.md", "first");
  write_file(docs() / ".tree.json", R"({"parents":{},"pinned":["notes"]})");
  ASSERT_TRUE(trash_doc(hub.path(), "notes"));
  EXPECT_FALSE(fs::exists(docs() / "notes.md"));
  auto again = trash_doc(hub.path(), "notes");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "There is no document named \"notes\".");
  EXPECT_NE(read_text(docs() / ".tree.json").find("notes"), std::string::npos) << "tree entries stay";

  auto trashed = list_trashed_docs(hub.path());
  ASSERT_EQ(trashed.size(), 1u);
  EXPECT_EQ(trashed[0].name, "notes");
  EXPECT_EQ(trashed[0].bytes, 5u);
  // Deletion times are in milliseconds but come from whole seconds, the same number that starts
  // the trash file's name. That is why dividing by 1000 gives the prefix back.
  EXPECT_EQ(trashed[0].deleted_at % 1000, 0);
  EXPECT_GT(trashed[0].deleted_at, 1'700'000'000'000);
  EXPECT_EQ(trashed[0].file, std::to_string(trashed[0].deleted_at / 1000) + "-notes.md");

  // The same name trashed twice within a second keeps both.
  write_file(docs() / "notes.md", "second");
  ASSERT_TRUE(trash_doc(hub.path(), "notes"));
  write_file(docs() / ".trash" / "plain.md", "p");
  // Names without a leading time still count as trash. "x-1.md" loses the part before its dash and
  // is called "1", "plain.md" keeps its whole stem, and both get time 0, which puts them after the
  // two dated files.
  write_file(docs() / ".trash" / "x-1.md", "x");
  trashed = list_trashed_docs(hub.path());
  ASSERT_EQ(trashed.size(), 4u);
  EXPECT_EQ(trashed[2].name, "1");
  EXPECT_EQ(trashed[2].deleted_at, 0);
  EXPECT_EQ(trashed[3].name, "plain");
  EXPECT_EQ(trashed[3].deleted_at, 0);

  // Restoring while the name is taken picks a numbered name; the pin comes back with the name.
  write_file(docs() / "notes.md", "current");
  EXPECT_EQ(trashed[0].name, "notes");
  EXPECT_EQ(trashed[1].name, "notes");
  EXPECT_NE(trashed[0].file, trashed[1].file);
  std::string first = trashed[0].file, second = trashed[1].file;
  auto restored = restore_trashed_doc(hub.path(), first);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(*restored, "notes (2)");
  restored = restore_trashed_doc(hub.path(), second);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(*restored, "notes (3)");
  EXPECT_EQ(read_text(docs() / "notes.md"), "current");

  auto before = tree_snapshot(hub.path());
  // Both calls take a file name from the caller, so empty names, separators and ".." are refused
  // before the disk is touched. "x..md" shows that two dots inside a name are enough.
  for (std::string bad : {"", "../x", "a/b", "a\\b", "x..md"}) {
    auto r = restore_trashed_doc(hub.path(), bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Invalid trash file name.");
    auto p = purge_trashed_docs(hub.path(), bad);
    ASSERT_FALSE(p) << bad;
    EXPECT_EQ(p.error(), "Invalid trash file name.");
  }
  auto gone = restore_trashed_doc(hub.path(), "123-gone.md");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "That trashed document no longer exists.");
  // Purging a file that is not there succeeds with a count of 0, while restoring it is an error.
  EXPECT_EQ(*purge_trashed_docs(hub.path(), std::string("123-gone.md")), 0u);
  EXPECT_EQ(tree_snapshot(hub.path()), before);

  EXPECT_EQ(*purge_trashed_docs(hub.path(), std::string("plain.md")), 1u);
  EXPECT_FALSE(fs::exists(docs() / ".trash" / "plain.md"));
  // No name means the whole trash. One file is left by now, "x-1.md", since both notes were
  // restored and "plain.md" was purged by name.
  EXPECT_EQ(*purge_trashed_docs(hub.path(), std::nullopt), 1u);
  EXPECT_TRUE(list_trashed_docs(hub.path()).empty());
  EXPECT_EQ(*purge_trashed_docs(hub.path(), std::nullopt), 0u);
  // A hub without a docs or trash folder counts as an empty trash, not as a failure.
  bm::testing::TempDir fresh{"bm-doc-fresh"};
  EXPECT_EQ(*purge_trashed_docs(fresh.path(), std::nullopt), 0u);
}

}  // namespace
}  // namespace bm::hub
