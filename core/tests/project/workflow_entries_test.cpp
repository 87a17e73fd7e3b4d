/*
 * Checks how workflow definitions on disk become the sidebar's list, and how few files are opened
 * again when nothing moved. A case writes JSON files into the fixture's temporary folder and calls
 * read(), which returns the entries in file order and reports through the caller's counter how
 * many files it opened. SetUp empties the caches first, so a first call starts cold. Later calls
 * in the same case then show what a file's or the folder's stamp lets the caches answer.
 */
#include "project/workflow_entries.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <utime.h>

#include "git/git_fixture.h"
#include "support/temp_dir.h"

namespace bm::project {
namespace {
namespace fs = std::filesystem;
using git::testing::log_text;
using git::testing::write_file;

const char* kRoutine = R"({"kind":"none"})";

// The doubled braces are fmt's escapes for literal ones, while kRoutine goes in as an argument and
// keeps its single braces. Text in more lands right behind the 12 of "created", so it has to start
// with a comma.
std::string definition(int id, std::string_view name, std::string_view more = "") {
  return fmt::format(
      R"({{"id":{},"name":"{}","steps":[{{"kind":"shell","command":"make"}}],"routine":{},"created":12{}}})", id, name,
      kRoutine, more);
}

// Moves a file's modification time, so that a stamp changes without waiting.
void touch_later(const fs::path& path, int seconds) {
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  struct timespec times[2] = {info.st_atim, info.st_mtim};
  times[1].tv_sec += seconds;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::vector<std::uint64_t> ids_of(const std::vector<WorkflowMeta>& list) {
  std::vector<std::uint64_t> ids;
  for (const auto& meta : list) ids.push_back(meta.id);
  return ids;
}

class SidebarWorkflows : public ::testing::Test {
 protected:
  void SetUp() override {
    trim_workflow_caches({});
    fs::create_directories(folder);
  }
  std::vector<WorkflowMeta> read(std::uint64_t& reads) { return read_sidebar_workflows(folder, reads); }
  testing::TempDir dir;
  fs::path folder = dir / "workflows" / "project";
};

TEST(WorkflowFileNumber, NamesThatCarryANumber) {
  // A sign and leading zeros are accepted, but at least one digit is needed and ".json" must
  // follow the digits directly. The largest signed 64-bit value still parses; 12345678901234567890
  // lies above it and gives no number instead of a wrapped one.
  static const struct {
    const char* name;
    std::optional<std::int64_t> number;
  } cases[] = {
      {"1.json", 1},
      {"10.json", 10},
      {"-3.json", -3},
      {"+4.json", 4},
      {"07.json", 7},
      {"notes.json", {}},
      {".json", {}},
      {"+.json", {}},
      {"x1.json", {}},
      {"1.json.bak", {}},
      {"1 .json", {}},
      {"12345678901234567890.json", {}},
      {"9223372036854775807.json", INT64_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(workflow_file_number(c.name), c.number) << c.name;
}

TEST_F(SidebarWorkflows, ListsReadableDefinitionsByNumber) {
  // File -3.json holds id 3, so the order 3, 1, 2, 10 can come only from the file numbers: sorting
  // by id would put 3 behind 2, and sorting names as text would put 10.json before 2.json.
  for (int n : {1, 2, 10, -3}) write_file(folder / fmt::format("{}.json", n), definition(n < 0 ? 3 : n, "w"));
  for (const char* name : {"notes.json", ".json", "+.json", "x1.json"}) write_file(folder / name, definition(99, "x"));
  std::uint64_t reads = 0;
  auto list = read(reads);
  EXPECT_EQ(ids_of(list), (std::vector<std::uint64_t>{3, 1, 2, 10}));
  // The four files without a number hold valid definitions, yet they are not opened.
  EXPECT_EQ(reads, 4u);
}

TEST_F(SidebarWorkflows, TakesTheFiveKeysAndSkipsTheRest) {
  write_file(folder / "4.json", definition(4, "Nightly"));
  write_file(folder / "5.json",
             R"({"id":5,"folder":null,"name":"A","routine":{"kind":"daily","hour":3},"created":1.5,"engine":"x"})");
  write_file(folder / "6.json", R"({"id":6,"name":"B","routine":{"kind":"none"},"created":2,"folder":"Ops"})");
  // The array form is read by position: id, name, folder, routine, created.
  write_file(folder / "7.json", R"([7,"C",null,{"kind":"none"},3.25])");
  std::uint64_t reads = 0;
  auto list = read(reads);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].name, "Nightly");
  EXPECT_EQ(list[0].folder, std::nullopt);
  EXPECT_EQ(list[0].created, 12.0);
  EXPECT_EQ(list[0].routine.kind, "none");
  EXPECT_TRUE(list[0].stamp.has_value());
  EXPECT_EQ(list[1].folder, std::nullopt);
  EXPECT_EQ(list[1].routine.hour, 3);
  EXPECT_EQ(list[2].folder, "Ops");
  EXPECT_EQ(list[3].id, 7u);
  EXPECT_EQ(list[3].created, 3.25);
}

TEST_F(SidebarWorkflows, InvalidFilesAreLoggedAtEveryCallWhileTheOthersStayListed) {
  // Each text breaks one rule. In 24.json the repeated key is "steps", which the list does not
  // even use, and 27.json is an array one value short.
  static const struct {
    const char* file;
    const char* text;
  } bad[] = {
      {"20.json", R"({"id":-1,"name":"a","routine":{"kind":"none"},"created":1})"},
      {"21.json", R"({"id":1.5,"name":"a","routine":{"kind":"none"},"created":1})"},
      {"22.json", R"({"id":2,"routine":{"kind":"none"},"created":1})"},
      {"23.json", R"({"id":2,"name":"a","routine":null,"created":1})"},
      {"24.json", R"({"id":2,"name":"a","routine":{"kind":"none"},"created":1,"steps":[],"steps":[]})"},
      {"25.json", R"({"id":2,"name":"a","name":"b","routine":{"kind":"none"},"created":1})"},
      {"26.json", R"({"id":2,"name":null,"routine":{"kind":"none"},"created":1})"},
      {"27.json", R"([2,"a",null,{"kind":"none"}])"},
      {"28.json", R"({"id":2,"name":"a","routine":{"kind":"none"},"created":1} x)"},
      {"29.json", R"("just text")"},
  };
  write_file(folder / "1.json", definition(1, "good"));
  for (const auto& c : bad) write_file(folder / c.file, c.text);
  for (int call = 1; call <= 2; ++call) {
    std::uint64_t reads = 0;
    auto list = read(reads);
    EXPECT_EQ(ids_of(list), (std::vector<std::uint64_t>{1}));
    // A failed parse is not cached: the first call opens all 11 files, the second opens the 10 bad
    // ones again and takes 1.json from the cache.
    EXPECT_EQ(reads, call == 1 ? std::size(bad) + 1 : std::size(bad));
  }
  std::string log = log_text();
  for (const auto& c : bad) {
    std::string line = fmt::format("skipped invalid workflow metadata {}: ", (folder / c.file).string());
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    EXPECT_EQ(n, 2u) << c.file;
  }
}

TEST_F(SidebarWorkflows, UnchangedFilesAreNotReadAgainAndATouchedOneIs) {
  for (int n : {1, 2, 3}) write_file(folder / fmt::format("{}.json", n), definition(n, "w"));
  std::uint64_t reads = 0;
  read(reads);
  EXPECT_EQ(reads, 3u);
  reads = 0;
  EXPECT_EQ(read(reads).size(), 3u);
  EXPECT_EQ(reads, 0u);
  write_file(folder / "2.json", definition(2, "renamed"));
  // Two writes can fall within one tick of the file system's clock; moving the time five seconds
  // ahead makes the stamps differ for certain.
  touch_later(folder / "2.json", 5);
  reads = 0;
  auto list = read(reads);
  EXPECT_EQ(reads, 1u);
  EXPECT_EQ(list[1].name, "renamed");
}

TEST_F(SidebarWorkflows, AddedFileShowsThroughTheFolderStamp) {
  write_file(folder / "1.json", definition(1, "w"));
  std::uint64_t reads = 0;
  read(reads);
  write_file(folder / "2.json", definition(2, "w"));
  touch_later(folder, 5);
  reads = 0;
  // The moved folder stamp causes a new listing, but 1.json keeps its own stamp and so its cached
  // entry; the single read is 2.json.
  EXPECT_EQ(ids_of(read(reads)), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(reads, 1u);
}

TEST_F(SidebarWorkflows, RemovedFolderGivesAnEmptyList) {
  write_file(folder / "1.json", definition(1, "w"));
  std::uint64_t reads = 0;
  EXPECT_EQ(read(reads).size(), 1u);
  fs::remove_all(folder);
  reads = 0;
  EXPECT_TRUE(read(reads).empty());
  EXPECT_EQ(reads, 0u);
}

TEST_F(SidebarWorkflows, FullMetadataCacheLosesTheHalfParsedLongestAgo) {
  // 512 files parsed in two batches, the first batch older; one more file evicts 256.
  for (int n = 0; n < 512; ++n) write_file(folder / fmt::format("{}.json", n), definition(n, "w"));
  std::uint64_t reads = 0;
  EXPECT_EQ(read(reads).size(), 512u);
  ASSERT_EQ(reads, 512u);
  fs::path other = dir / "other";
  fs::create_directories(other);
  write_file(other / "1.json", definition(1, "new"));
  reads = 0;
  read_sidebar_workflows(other, reads);
  EXPECT_EQ(reads, 1u);
  reads = 0;
  // The file in the other folder pushed out 256 of the 512 entries, so 256 files here are still
  // cached and the other 256 have to be opened.
  read(reads);
  EXPECT_EQ(reads, 256u);
}

}  // namespace
}  // namespace bm::project
