/*
 * Checks how a project path becomes a hub folder, how the right hub is found again when several
 * could match, and how numbered record files are claimed without collisions. A folder name is a
 * cleaned last name plus a hash, and folder.json inside records the project's path, which the
 * lookup goes by when the name alone is not enough. Claiming is tested in one process, with eight
 * processes at once, and with a process killed partway. The last tests fix which folder.json texts
 * are accepted.
 */
#include "hub/hub_folders.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>

#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "system/safe_name.h"
#include "record_test_support.h"
#include "support/forked.h"
#include "support/temp_dir.h"

namespace bm::hub {
namespace {

namespace fs = std::filesystem;
using bm::testing::read_bytes;
using bm::testing::write_bytes;

// The data folder is fixed at "/data" and stripped off again, so that the tests see the folder
// name alone.
std::string folder_name_of(const std::string& project) {
  return hub_folder_name(project, "/data").filename().string();
}

TEST(HubFolderName, NamePartIsTheSafeLastNameAndTheHashIsOfThePathAsGiven) {
  struct {
    const char* project;
    std::string part;
  } cases[] = {
      {"/work/shop", "shop"},
      {"/work/shop/", "shop"},
      {"/work/CON.v2", "_CON.v2"},
      {"/work/..hidden.", "hidden"},
      {"/", "project"},
      {"/work/..", "project"},
      {"/work/a:b", "a-b"},
  };
  for (const auto& c : cases) {
    std::string name = folder_name_of(c.project);
    // The 9 extra characters are a dash and eight hash digits.
    ASSERT_EQ(name.size(), c.part.size() + 9) << c.project;
    EXPECT_EQ(name.substr(0, c.part.size() + 1), c.part + "-") << c.project;
  }
  // Both paths have "shop" as their name part, so the difference comes from the hash, which takes
  // in the final slash.
  EXPECT_NE(folder_name_of("/work/shop"), folder_name_of("/work/shop/"));
  // FNV-1a of the empty string is the offset basis.
  EXPECT_EQ(hub_folder_name("", "/d"), fs::path("/d/hub/project-811c9dc5"));
  EXPECT_EQ(hub_folder_name("/d", "/x").parent_path(), fs::path("/x/hub"));
}

TEST(HubFolderName, LongNamesAreCutByCharacters) {
  std::string ascii200(200, 'a');
  EXPECT_EQ(folder_name_of("/w/" + ascii200).substr(0, 61), std::string(60, 'a') + "-");
  std::string ascii100(100, 'b');
  // 100 letters stay whole, while the 70 accented characters below are cut to 60 although they are
  // fewer. They take 140 bytes, so the length is judged in bytes but the cut is counted in
  // characters.
  EXPECT_EQ(folder_name_of("/w/" + ascii100).substr(0, 101), ascii100 + "-");
  std::string two_byte;
  for (int i = 0; i < 70; ++i) two_byte += "é";
  std::string cut;
  for (int i = 0; i < 60; ++i) cut += "é";
  // 60 characters of two bytes are 120 bytes, and the dash is byte 121.
  EXPECT_EQ(folder_name_of("/w/" + two_byte).substr(0, 121), cut + "-");
}

TEST(SafeNamePart, ReplacesControlAndReservedCharacters) {
  // The literal is split so that "b" is not read as part of the hex escape. The bytes C2 81 are
  // one control character, U+0081, and so give one dash, not two.
  EXPECT_EQ(system::safe_name_part("  a\x01" "b|c\xc2\x81 "), "a-b-c-");
  EXPECT_EQ(system::safe_name_part(" ... "), std::nullopt);
  // Device names match in either case, and the space before the dot does not hide them. "COM0" is
  // not among the reserved ones and stays as it is.
  EXPECT_EQ(system::safe_name_part("lpt3 .txt"), "_lpt3 .txt");
  EXPECT_EQ(system::safe_name_part("COM0"), "COM0");
}

TEST(ProjectHubDir, RefusesNamesThatLeaveTheHubRoot) {
  for (const char* bad : {"", "a/b", "a\\b", ".hidden", ".."}) {
    auto dir = project_hub_dir("/data", bad);
    ASSERT_FALSE(dir) << bad;
    EXPECT_EQ(dir.error(), "There is no such project.");
  }
  // The folder does not exist, so a valid name is turned into a path without asking the disk.
  EXPECT_EQ(project_hub_dir("/nowhere", "shop-0a1b2c3d").value(), fs::path("/nowhere/hub/shop-0a1b2c3d"));
}

class HubTree : public ::testing::Test {
 protected:
  bm::testing::TempDir data{"hub-tree"};
  fs::path hub(const std::string& name) { return data.path() / "hub" / name; }
  fs::path make(const std::string& name, const std::string& project) {
    fs::path dir = hub(name);
    // EXPECT is needed here because an ASSERT returns without a value, which does not compile in a
    // function that returns a path.
    EXPECT_TRUE(create_hub_folder(dir, project));
    return dir;
  }
  void fill(const fs::path& dir, int issues) {
    // Files are numbered from 1, so filling a hub again overwrites instead of adding: after 1 and
    // then 5, there are 5.
    for (int i = 1; i <= issues; ++i) write_bytes(dir / "issues" / (std::to_string(i) + ".json"), "{}");
  }
};

TEST_F(HubTree, CreateWritesFolderJsonAndClearsTheUnlistedMarker) {
  fs::path dir = hub("shop-00000001");
  fs::create_directories(dir);
  write_bytes(dir / "unlisted", "x");
  // The "\\?\" prefix of a drive path is dropped, so the stored path has its usual spelling. The
  // backslashes are doubled in the file because JSON escapes them.
  ASSERT_TRUE(create_hub_folder(dir, "\\\\?\\C:\\work\\shop"));
  EXPECT_EQ(read_bytes(dir / "folder.json"), R"({"path":"C:\\work\\shop"})");
  EXPECT_FALSE(fs::exists(dir / "unlisted"));
  // A network path keeps its prefix, since cutting it would leave "UNC\srv\x", which is another
  // path.
  ASSERT_TRUE(create_hub_folder(dir, "\\\\?\\UNC\\srv\\x"));
  EXPECT_EQ(read_folder_json(dir)->path, "\\\\?\\UNC\\srv\\x");
}

TEST_F(HubTree, ACreateThatCannotWriteFolderJsonSaysWhichFile) {
  fs::path dir = hub("shop-00000001");
  // A folder with something in it stands where the file should go, so the write fails. The error
  // names the file relative to the hub root.
  fs::create_directories(dir / "folder.json" / "x");
  auto made = create_hub_folder(dir, "/work/shop");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Could not save shop-00000001/folder.json.");
}

TEST_F(HubTree, RecordingHubsAreFoundForEitherSpellingOfThePath) {
  fs::path a = make("shop-aaaaaaaa", "/work/shop/");
  make("other-bbbbbbbb", "/work/other");
  fs::create_directories(hub(".hidden"));
  // This hidden folder records the same project and would be a second match if it were not passed
  // over.
  write_bytes(hub(".hidden") / "folder.json", R"({"path":"/work/shop"})");
  EXPECT_EQ(hubs_recording_project("/work/shop", data.path()), std::vector<fs::path>{a});
  EXPECT_EQ(hubs_recording_project("/work/shop//", data.path()), std::vector<fs::path>{a});
  // The folder's name does not carry the hash of this path; it is found by what its folder.json
  // records.
  EXPECT_EQ(hub_dir_for_project("/work/shop", data.path()), a);
}

TEST_F(HubTree, APrimaryFolderOfAnotherProjectGivesTheMovedName) {
  fs::path primary = hub_folder_name("/work/shop", data.path());
  // The expected folder name is taken, but by a project with another path. Using it would mix the
  // records of two projects, so a second name is worked out for this one.
  ASSERT_TRUE(create_hub_folder(primary, "/elsewhere/shop"));
  fs::path chosen = hub_dir_for_project("/work/shop", data.path());
  EXPECT_EQ(chosen, hub_folder_name("/work/shop", data.path(), kMovedProjectBytes));
  EXPECT_NE(chosen, primary);
  // The choice is made from what is on disk at each call; with the other project's folder gone,
  // the usual name comes back.
  fs::remove_all(primary);
  EXPECT_EQ(hub_dir_for_project("/work/shop", data.path()), primary);
}

TEST_F(HubTree, DuplicatesPreferTheListedHubThenTheFullestThenTheGreaterName) {
  fs::path a = make("shop-11111111", "/work/shop");
  fs::path b = make("shop-22222222", "/work/shop");
  fill(a, 5);
  write_bytes(a / "unlisted", "");
  fill(b, 1);
  // "a" has 5 issues against 1, but being unlisted weighs more than being fuller.
  EXPECT_EQ(hub_dir_for_project("/work/shop", data.path()), b);
  auto list = list_project_hubs(data.path());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].folder, "shop-22222222");

  fs::remove(a / "unlisted");
  EXPECT_EQ(hub_dir_for_project("/work/shop", data.path()), a);
  fill(b, 5);
  // Both hubs now hold 5 issues, so the greater folder name decides: 22222222 over 11111111.
  EXPECT_EQ(hub_dir_for_project("/work/shop", data.path()), b);
  list = list_project_hubs(data.path());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].folder, "shop-22222222");
  EXPECT_EQ(list[0].name, "shop");
}

TEST_F(HubTree, ADroppedDuplicateIsLoggedOncePerProcess) {
  make("dup-11111111", "/work/dup");
  make("dup-22222222", "/work/dup");
  // The log may already hold lines from earlier in this process, so the test compares with a count
  // taken beforehand. Two listings must add one line.
  std::size_t before = bm::testing::log_count("deduplicated duplicate project hub dup-11111111 in favor of dup-22222222");
  list_project_hubs(data.path());
  list_project_hubs(data.path());
  EXPECT_EQ(bm::testing::log_count("deduplicated duplicate project hub dup-11111111 in favor of dup-22222222"),
            before + 1);
  // The duplicate is left out of the list, but its folder stays on disk.
  EXPECT_TRUE(fs::exists(hub("dup-11111111")));
}

TEST_F(HubTree, ProjectListNamesAndOrder) {
  make("zeta-11111111", "/work/Zeta");
  fs::path named = make("a-22222222", "/work/a");
  write_bytes(named / "name", "  Beta  \n");
  fs::path blank = make("c-33333333", "/work/gamma");
  write_bytes(blank / "name", "   ");
  fs::create_directories(hub("loose-44444444"));
  fs::create_directories(hub("_all"));
  fs::path gone = make("gone-55555555", "/work/gone");
  write_bytes(gone / "unlisted", "");
  auto list = list_project_hubs(data.path());
  std::vector<std::string> names;
  for (const auto& p : list) names.push_back(p.name + "@" + p.folder);
  // The order ignores case: by bytes "Zeta" would come before "gamma". "Beta" is the trimmed name
  // file, "gamma" is the path's last name because its name file is blank, and "loose" is the
  // folder name without its hash. The "_all" folder and the unlisted hub do not appear.
  EXPECT_EQ(names, (std::vector<std::string>{"Beta@a-22222222", "gamma@c-33333333", "loose@loose-44444444",
                                             "Zeta@zeta-11111111"}));
  EXPECT_FALSE(list[2].path);
  EXPECT_EQ(list[0].path, "/work/a");
}

TEST_F(HubTree, ProjectNameAndHashSuffix) {
  fs::path bare = hub("-0a1b2c3d");
  fs::create_directories(bare);
  EXPECT_EQ(hub_project_name(bare), "");
  // Nothing would be left in front of the hash, so the suffix stays, although the project name of
  // the same folder is empty.
  EXPECT_EQ(strip_hub_hash_suffix("-0a1b2c3d"), "-0a1b2c3d");
  EXPECT_EQ(strip_hub_hash_suffix("shop-0A1B2C3D"), "shop");
  // Seven digits do not make a suffix; it takes eight, in either case.
  EXPECT_EQ(strip_hub_hash_suffix("shop-0a1b2c3"), "shop-0a1b2c3");
  EXPECT_EQ(hub_project_name(hub("my-shop-0a1b2c3d")), "my-shop");
  EXPECT_EQ(hub_project_name(make("x-12345678", "/work/Real Name/")), "Real Name");
}

std::string record_of(std::int64_t n) { return fmt::format(R"({{"id":{}}})", n); }

TEST_F(HubTree, ClaimSkipsArchivedNumbersAndTakenFiles) {
  fs::path issues = data.path() / "hub" / "h" / "issues";
  // The issues folder does not exist yet, so the claim has to create it.
  auto first = claim_record_number(issues, issues / "archive", "h", "issue", record_of);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(read_bytes(issues / "1.json"), R"({"id":1})");
  write_bytes(issues / "2.json", "{}");
  write_bytes(issues / "archive" / "5.json", "{}");
  write_bytes(issues / "6.json.bak", "");
  // 2 is taken and 5 is archived, so the next number comes after the highest of both: 6. The file
  // "6.json.bak" does not hold that number.
  EXPECT_EQ(claim_record_number(issues, issues / "archive", "h", "issue", record_of).value(), 6);
  EXPECT_EQ(claim_record_number(issues, issues / "archive", "h", "issue", record_of).value(), 7);
  EXPECT_EQ(claim_record_number(issues, std::nullopt, "h", "issue", record_of).value(), 8);
}

TEST_F(HubTree, AClaimIntoAFolderThatCannotBeMadeGivesTheSystemError) {
  // A plain file stands where the parent folder should be, so creating the folder below it fails.
  // The text differs between systems, so the test asks for something other than the fixed message
  // and not empty.
  write_bytes(data.path() / "plain", "x");
  auto claimed = claim_record_number(data.path() / "plain" / "issues", std::nullopt, "h", "issue", record_of);
  ASSERT_FALSE(claimed);
  EXPECT_NE(claimed.error(), "Could not create the issue file.");
  EXPECT_FALSE(claimed.error().empty());
}

TEST(NumberedFiles, OnlySignedDecimalStemsCount) {
  bm::testing::TempDir dir("numbered");
  for (const char* name : {"7.json", "+8.json", "-3.json", "007.json", "7.json.bak", "notes.json", ".json", "+.json",
                           "x7.json", "+-4.json", "99999999999999999999.json"})
    write_bytes(dir.path() / name, "");
  std::vector<std::int64_t> numbers;
  for (const auto& [n, path] : numbered_json_files(dir.path())) numbers.push_back(n);
  std::sort(numbers.begin(), numbers.end());
  // "7" and "007" are different files with the same value, so 7 appears twice. The twenty-digit
  // name does not fit in 64 bits and is skipped instead of wrapping round.
  EXPECT_EQ(numbers, (std::vector<std::int64_t>{-3, 7, 7, 8}));
  EXPECT_EQ(numbered_json_entries(dir.path()).size(), 4u);
  EXPECT_TRUE(numbered_json_files(dir.path() / "missing").empty());
}

TEST(InternText, EqualTextsShareOneCopy) {
  auto a = intern_text("doing-shared-word");
  auto b = intern_text(std::string("doing-shared-word"));
  // The pointers are compared, not the texts: both handles have to lead to the same object while
  // they are held.
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(*a, "doing-shared-word");
}

}  // namespace
}  // namespace bm::hub

namespace bm::hub {
namespace {

std::string claimed_record(std::int64_t n) { return fmt::format(R"({{"id":{}}})", n); }

// Eight processes claim numbers from one folder at the same moment: every number is
// handed out once, and together they fill 1..N without a gap.
TEST(ClaimRecordNumber, EightProcessesNeverCollideNorSkip) {
  bm::testing::TempDir dir;
  auto issues = dir / "issues";
  std::filesystem::create_directories(issues / "archive");
  constexpr int kProcesses = 8, kEach = 25;
  auto race = bm::testing::race_children(kProcesses, [&] {
    std::string piece;
    for (int i = 0; i < kEach; ++i) {
      auto n = claim_record_number(issues, issues / "archive", "race", "issue", claimed_record);
      // A failed claim is sent back as -1, which sorts to the front and breaks the comparison with
      // 1..N below.
      int64_t value = n ? *n : -1;
      // The children are separate processes, so their numbers travel back as raw bytes, 8 for each
      // number.
      piece.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    return piece;
  });
  EXPECT_TRUE(race.all_exited);
  std::vector<int64_t> got(race.bytes.size() / sizeof(int64_t));
  std::memcpy(got.data(), race.bytes.data(), got.size() * sizeof(int64_t));
  // 8 processes with 25 claims each must give 200 numbers. Checking this first keeps a child that
  // returned too little from passing as a shorter run without gaps.
  ASSERT_EQ(got.size(), size_t(kProcesses * kEach));
  std::sort(got.begin(), got.end());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], int64_t(i + 1));
  EXPECT_EQ(numbered_json_files(issues).size(), size_t(kProcesses * kEach));
  // The content is compared with the number in the file's name, so a record written under another
  // claim's number would be found.
  for (const auto& [n, path] : numbered_json_files(issues)) EXPECT_EQ(bm::testing::read_bytes(path), claimed_record(n));
}

// A creator dies while its number's record is written, or just after the claim: no empty
// record is left, and no number is lost to one.
TEST(ClaimRecordNumber, AKilledCreatorLeavesNoEmptyRecord) {
  bm::testing::TempDir dir;
  auto issues = dir / "issues";
  auto die = [&](bool during_write) {
    int status = bm::testing::killed_child_status(
        during_write, [&] { (void)claim_record_number(issues, issues / "archive", "h", "issue", claimed_record); });
    // The child must have ended by a signal. A normal exit would mean that it got past the point
    // where it was to die, and the checks after it would prove nothing.
    EXPECT_TRUE(WIFSIGNALED(status));
  };
  auto no_empty_record = [&] {
    for (const auto& [n, path] : numbered_json_files(issues)) EXPECT_EQ(bm::testing::read_bytes(path), claimed_record(n)) << path;
  };
  std::filesystem::create_directories(issues);
  die(true);
  no_empty_record();
  // Death during the write leaves number 1 free, so the next claim gets it.
  EXPECT_EQ(claim_record_number(issues, std::nullopt, "h", "issue", claimed_record).value(), 1);
  die(false);
  no_empty_record();
  // Death after the claim leaves a complete record 2 behind, so the next number is 3.
  EXPECT_EQ(claim_record_number(issues, std::nullopt, "h", "issue", claimed_record).value(), 3);
  no_empty_record();
}

}  // namespace
}  // namespace bm::hub

namespace bm::hub {
namespace {

// The counter only spares a listing: numbers given to files made by other writers (by
// hand, by a pull, into the archive) are never handed out, and a counter that cannot be
// read falls back to the listing.
TEST(ClaimRecordNumber, TheCounterNeverHandsOutANumberOthersMade) {
  bm::testing::TempDir dir;
  auto issues = dir / "issues";
  auto claim = [&] { return claim_record_number(issues, issues / "archive", "h", "issue", claimed_record).value(); };
  EXPECT_EQ(claim(), 1);
  EXPECT_EQ(claim(), 2);
  // These two are written past the counter, which stands at 2. Handing out 3 next would hit an
  // existing record.
  bm::testing::write_bytes(issues / "3.json", claimed_record(3));
  bm::testing::write_bytes(issues / "4.json", claimed_record(4));
  EXPECT_EQ(claim(), 5);
  bm::testing::write_bytes(issues / "archive" / "40.json", claimed_record(40));
  EXPECT_EQ(claim(), 41);
  // The replaced counter starts with 2, but 41 is already in use. The claim has to give 42, and 43
  // once the counter is gone altogether.
  bm::testing::write_bytes(issues / ".last-number", "2 0 0 0 0 0 0 0 0 0000000000000000\n");
  EXPECT_EQ(claim(), 42);
  std::filesystem::remove(issues / ".last-number");
  EXPECT_EQ(claim(), 43);
  // An empty file holds its number just as a full one does: 44 is skipped and the file is left
  // untouched.
  bm::testing::write_bytes(issues / "44.json", "");
  EXPECT_EQ(claim(), 45);
  EXPECT_EQ(bm::testing::read_bytes(issues / "44.json"), "");
}

// folder.json takes its one key in an object or as an array of one string.
TEST(FolderRecord, ParseFolderJsonReadsThePathByItsRules) {
  struct Case {
    const char* text;
    const char* path;   // none: refused
    const char* error;  // a part of the refusal
  };
  const Case cases[] = {
      {R"({"path":"/p","more":[{"a":[1,{"b":null}]}]})", "/p", nullptr},
      {R"({"more":1,"path":"/q"})", "/q", nullptr},
      {R"(["/p"])", "/p", nullptr},
      {"{\"path\":\"/p\"}\n", "/p", nullptr},
      {"[]", nullptr, "invalid length 0"},
      {R"(["/p","/q"])", nullptr, "trailing characters"},
      {R"({"path":"/p","path":"/p"})", nullptr, "duplicate field `path`"},
      {R"({"path":null})", nullptr, "invalid type"},
      {R"({"path":7})", nullptr, "invalid type"},
      {R"({"other":"/p"})", nullptr, "missing field `path`"},
      {R"({"path":"/p"}{"path":"/q"})", nullptr, "trailing characters"},
      {R"("/p")", nullptr, "invalid type"},
  };
  // Other keys are skipped with whatever is nested in them, and a line break at the end is
  // allowed. More text after the value, or path given twice, is refused even when both say the
  // same.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto folder = parse_folder_json(c.text);
    if (c.path) {
      ASSERT_TRUE(folder) << folder.error();
      EXPECT_EQ(folder->path, c.path);
    } else {
      ASSERT_FALSE(folder);
      // A part of the message is enough, so the position or detail around it may change.
      EXPECT_NE(folder.error().find(c.error), std::string::npos) << folder.error();
    }
  }
}

TEST(FolderRecord, ReadFolderJsonGivesNoneForWhatDoesNotReadAndLogsNothing) {
  testing::TempDir dir;
  const fs::path hub = dir / "hub" / "p-00000000";
  // The hub folder does not exist yet, which gives none, the same as a file that cannot be read.
  EXPECT_FALSE(read_folder_json(hub));
  ASSERT_TRUE(create_hub_folder(hub, "/work/p"));
  EXPECT_EQ(read_bytes(hub / "folder.json"), R"({"path":"/work/p"})");
  EXPECT_EQ(read_folder_json(hub)->path, "/work/p");
  // The log watch starts after the hub is created, so that the lines it could catch come from the
  // failed reads.
  bm::testing::LogSince log;
  // The three texts fail in different ways: a byte that is not UTF-8, a repeated key, and an
  // object that is not closed.
  for (const char* bad : {"{\"path\":\"/p\xff\"}", R"({"path":"/p","path":"/q"})", "{"}) {
    write_bytes(hub / "folder.json", bad);
    EXPECT_FALSE(read_folder_json(hub)) << bad;
  }
  EXPECT_EQ(log.text(), "");
}

}  // namespace
}  // namespace bm::hub
