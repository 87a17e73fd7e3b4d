// IPC folder registrations, their owner records and the sweep of stale ones.
#include "support/files.h"
#include "agent/session_ipc.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include "agent/session_record.h"
#include "support/temp_dir.h"
#include "system/json.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;

using bm::testing::read_text;

// Moves the modification time back and keeps the access time. It returns void because the ASSERT
// macros leave the function with a plain return.
void age(const fs::path& path, int seconds) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  struct utimbuf times {
    st.st_atime, st.st_mtime - seconds
  };
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

// The keys are added in a fixed order because a test compares the written text. An empty approval
// leaves the key out instead of storing an empty string.
Json registration(std::string_view approval = "") {
  Json value = Json::object();
  value["directory"] = "/d/hub/p";
  value["author"] = "Claude 3F2A";
  value["project"] = "/src/p";
  if (!approval.empty()) value["approval"] = std::string(approval);
  return value;
}

TEST(IpcOwnerPath, NamesOneRecordPerFolder) {
  fs::path data = "/d";
  auto name = ipc_owner_path(data, "/d/sessions/X/ipc");
  EXPECT_EQ(name.parent_path(), data / "ipc-owners");
  // The file name is 32 characters followed by the five of ".json".
  EXPECT_EQ(name.filename().string().size(), 32 + 5);
  // A trailing slash, backslashes as separators and a slash after the data folder all lead to the
  // same record, so different spellings of one folder share an owner.
  EXPECT_EQ(ipc_owner_path(data, "/d/sessions/X/ipc/"), name);
  EXPECT_EQ(ipc_owner_path(data, "/d/sessions\\X\\ipc"), name);
  EXPECT_EQ(ipc_owner_path("/d/", "/d/sessions/X/ipc"), name);
  // Inside the data folder only the relative part counts, so a moved data folder keeps it.
  EXPECT_EQ(ipc_owner_path("/e", "/e/sessions/X/ipc").filename(), name.filename());
  // Here the folder lies outside the data folder /e, so there is no relative part to use and the
  // name differs.
  EXPECT_NE(ipc_owner_path("/e", "/d/sessions/X/ipc").filename(), name.filename());
  EXPECT_NE(ipc_owner_path(data, "/d/sessions/Y/ipc"), name);
}

TEST(IpcRegistration, WritesTheFolderTheRegistrationAndTheOwnerRecord) {
  bm::testing::TempDir data;
  // The time of the last sweep is shared by the whole process. Resetting it keeps earlier tests
  // from deciding whether this registration sweeps.
  reset_ipc_sweep_clock_for_testing();
  fs::path folder = data / "sessions" / "AB" / "ipc";
  ASSERT_TRUE(write_ipc_registration(data.path(), folder, registration()).has_value());
  // The registration is stored as passed in, with its key order. The folder path is added to the
  // owner record and not to this file.
  EXPECT_EQ(read_text(folder / "hub.json"), R"({"directory":"/d/hub/p","author":"Claude 3F2A","project":"/src/p"})");
  auto owner = parse_json(read_text(ipc_owner_path(data.path(), folder)));
  ASSERT_TRUE(owner.has_value());
  EXPECT_EQ((*owner)["ipcDir"], folder.string());
  EXPECT_FALSE(owner->contains("tokenHash"));
  EXPECT_EQ(read_ipc_owner(data.path(), folder), (Pointer{"/d/hub/p", "Claude 3F2A", "/src/p", std::nullopt}));
}

TEST(IpcRegistration, HashesTheTokenOnlyForApprovalAll) {
  bm::testing::TempDir data;
  // The approval is compared exactly, so another case or a trailing space gets no token hash.
  struct {
    const char* approval;
    bool hashed;
  } cases[] = {{"all", true}, {"All", false}, {"all ", false}};
  for (const auto& c : cases) {
    // A folder per approval gives each case an owner record of its own, so a hash from the first
    // case cannot show up in the next.
    fs::path folder = data / "workflow-tools" / c.approval;
    ASSERT_TRUE(write_ipc_registration(data.path(), folder, registration(c.approval)).has_value());
    auto owner = *parse_json(read_text(ipc_owner_path(data.path(), folder)));
    EXPECT_EQ(owner.contains("tokenHash"), c.hashed) << c.approval;
    if (c.hashed) {
      EXPECT_EQ(owner["tokenHash"], ipc_token_hash(ipc_token()));
    }
  }
  EXPECT_EQ(ipc_token().size(), 64u);
  EXPECT_EQ(ipc_token_hash("x").size(), 64u);
  EXPECT_NE(ipc_token_hash("x"), ipc_token_hash("y"));
}

TEST(IpcRegistration, KeepsTheCallersIpcDirPosition) {
  bm::testing::TempDir data;
  Json value = Json::object();
  // The caller's ipcDir comes first and holds a wrong value. The real folder replaces the value
  // while the key stays in first place.
  value["ipcDir"] = "elsewhere";
  value["directory"] = "/h";
  value["author"] = "a";
  fs::path folder = data / "tools";
  ASSERT_TRUE(write_ipc_registration(data.path(), folder, value).has_value());
  EXPECT_EQ(read_text(ipc_owner_path(data.path(), folder)),
            fmt::format(R"({{"ipcDir":"{}","directory":"/h","author":"a"}})", folder.string()));
}

TEST(IpcOwner, IsUntrustedWhenMissingLinkedOrMalformed) {
  bm::testing::TempDir data;
  fs::path folder = data / "f";
  // With no record on disk the answer is empty.
  EXPECT_EQ(read_ipc_owner(data.path(), folder), std::nullopt);
  fs::path record = ipc_owner_path(data.path(), folder);
  fs::create_directories(record.parent_path());
  // In turn: no directory, a repeated author, an author that is a number, and text that is not
  // JSON. Opening the stream truncates the file, so each case stands alone.
  for (const char* text : {R"({"author":"a"})", R"({"directory":"d","author":"a","author":"b"})",
                           R"({"directory":"d","author":3})", "nope"}) {
    std::ofstream(record) << text;
    EXPECT_EQ(read_ipc_owner(data.path(), folder), std::nullopt) << text;
  }
  // A null project reads the same as a missing one, and an unknown key does not spoil the record.
  std::ofstream(record) << R"({"directory":"d","author":"a","project":null,"extra":1})";
  EXPECT_EQ(read_ipc_owner(data.path(), folder), (Pointer{"d", "a", std::nullopt, std::nullopt}));
}

TEST(IpcSweep, RemovesOnlyRecordsThatVouchForNothing) {
  bm::testing::TempDir data;
  fs::path owners = data / "ipc-owners";
  fs::create_directories(owners);
  fs::path live_session = data / "sessions" / "LIVE" / "ipc";
  fs::path live_tool = data / "workflow-tools" / "t";
  fs::create_directories(live_session);
  fs::create_directories(live_tool);
  // Records of live folders stay even when unreadable.
  std::ofstream(ipc_owner_path(data.path(), live_session)) << "garbage";
  std::ofstream(ipc_owner_path(data.path(), live_tool)) << "garbage";
  // At 600 seconds the record is well past the age limit for unreadable ones, so it is its live
  // folder that keeps it.
  age(ipc_owner_path(data.path(), live_session), 600);
  // This record is brand new but names a folder that does not exist, and that alone is enough to
  // remove it.
  std::ofstream(owners / "gone.json") << R"({"ipcDir":")" << (data / "gone").string() << R"("})";
  // The data folder itself serves as the existing folder this record names.
  std::ofstream(owners / "here.json") << R"({"ipcDir":")" << data.path().string() << R"("})";
  // A record without ipcDir is judged by its age. At 30 seconds it stays, as it could still be in
  // the middle of being written, and at 61 seconds the next one goes.
  std::ofstream(owners / "young.json") << "{}";
  age(owners / "young.json", 30);
  std::ofstream(owners / "old.json") << "{}";
  age(owners / "old.json", 61);
  // A file named just ".json" stays although it is old and empty of content.
  std::ofstream(owners / ".json") << "{}";
  age(owners / ".json", 600);
  fs::create_symlink(owners / "gone.json", owners / "link.json");

  // The two removed are gone.json and old.json.
  EXPECT_EQ(sweep_ipc_owners(data.path()), 2u);
  EXPECT_FALSE(fs::exists(owners / "gone.json"));
  EXPECT_FALSE(fs::exists(owners / "old.json"));
  for (fs::path kept : {owners / "here.json", owners / "young.json", owners / ".json",
                        ipc_owner_path(data.path(), live_session), ipc_owner_path(data.path(), live_tool)})
    EXPECT_TRUE(fs::exists(kept)) << kept;
  // The link's target has been removed by now, and exists() would follow the link and answer
  // false. The link itself must be tested.
  EXPECT_TRUE(fs::is_symlink(owners / "link.json"));
  EXPECT_EQ(sweep_ipc_owners(data / "nothing"), 0u);
}

TEST(IpcSweep, RunsWithTheFirstRegistrationAndThenAtMostOnceAMinute) {
  bm::testing::TempDir data;
  reset_ipc_sweep_clock_for_testing();
  fs::path owners = data / "ipc-owners";
  // The folder is created here because the first call comes before any registration has made it.
  // The record names a missing folder, so a sweep would remove it at any age.
  auto stale = [&](const char* name) {
    fs::create_directories(owners);
    std::ofstream(owners / name) << R"({"ipcDir":"/no/such/folder"})";
  };
  stale("a.json");
  ASSERT_TRUE(write_ipc_registration(data.path(), data / "one", registration()).has_value());
  EXPECT_FALSE(fs::exists(owners / "a.json"));
  stale("b.json");
  ASSERT_TRUE(write_ipc_registration(data.path(), data / "two", registration()).has_value());
  // The second registration is written as usual, but the sweep is skipped because the first one
  // ran moments ago.
  EXPECT_TRUE(fs::exists(owners / "b.json")) << "swept less than a minute ago";
}

}  // namespace
}  // namespace bm::agent
