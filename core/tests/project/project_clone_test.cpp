#include "mission/setup/project_clone.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "bot/project_defaults.h"
#include "git/git_fixture.h"
#include "mission/setup/add_project.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/forked.h"
#include "support/temp_dir.h"
#include "workflow/workflow_file.h"

namespace bm::project {
namespace {
namespace fs = std::filesystem;
using git::testing::git_ok;
using git::testing::read_file;
using git::testing::write_file;

TEST(CloneAddress, LabelsHideUserInformationAndQuery) {
  static const struct {
    const char* address;
    const char* label;
  } cases[] = {
      {"https://alice:s3cret@git.example.org/team/tool.git?ref=x", "git.example.org/team/tool"},
      {"  git@git.example.org:team/tool.git  ", "git.example.org:team/tool"},
      {"file:///srv/repos/tool.git#frag", "/srv/repos/tool"},
      {"#only-a-fragment", "an empty address"},
      {"   ", "an empty address"},
      {"/srv/a@b/tool", "/srv/a@b/tool"},
  };
  for (const auto& c : cases) EXPECT_EQ(mission::address_for_log(c.address), c.label) << c.address;
}

TEST(CloneAddress, FolderNames) {
  static const struct {
    const char* address;
    const char* name;
  } cases[] = {
      {"git@git.example.org:team/tool.git", "tool"},
      {"https://git.example.org/team/tool/", "tool"},
      {"https://git.example.org/team/tool.GIT", "tool.GIT"},
      {"https://git.example.org/team/.git", ""},
      {"C:\\repos\\tool.git", "tool"},
      {"  / ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(mission::folder_name_from_address(c.address), c.name) << c.address;
}

TEST(CloneAddress, ArgumentsPutTheAddressAfterTheOptionsEnd) {
  EXPECT_EQ(mission::clone_arguments("-x", "/p/d", false), (std::vector<std::string>{"clone", "--progress", "--", "-x", "/p/d"}));
  EXPECT_EQ(mission::clone_arguments("u", "/p/d", true),
            (std::vector<std::string>{"-c", "protocol.file.allow=never", "-c", "protocol.ext.allow=never", "clone",
                                      "--progress", "--", "u", "/p/d"}));
}

TEST(CloneProgress, ReadsStagesAndPercentages) {
  static const struct {
    const char* line;
    std::optional<mission::CloneProgressEvent> event;
  } cases[] = {
      {"remote: Counting objects:  40% (2/5)", mission::CloneProgressEvent{1, 40, 1}},
      {"remote: Enumerating objects: 5, done.", mission::CloneProgressEvent{0, 0, 1}},
      {"remote: Compressing objects", mission::CloneProgressEvent{0, 0, 2}},
      {"Receiving objects: 100% (5/5), 1.2 MiB | 3 MiB/s, done.", mission::CloneProgressEvent{1, 100, 3}},
      {"Resolving deltas:   7% (1/14)", mission::CloneProgressEvent{1, 7, 4}},
      {"Updating files:  50% (1/2)", mission::CloneProgressEvent{1, 50, 5}},
      {"Checking out files: 999% (x)", mission::CloneProgressEvent{1, 100, 5}},
      {"Receiving objects: %", mission::CloneProgressEvent{0, 0, 3}},
      {"remote: Total 5 (delta 0), reused 0", std::nullopt},
      {"fatal: Receiving objects", std::nullopt},
      {"remote", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mission::read_clone_progress_line(c.line), c.event) << c.line;
}

TEST(CloneProgress, SendsOnlyNewStagesAndNewPercentages) {
  mission::CloneLineHandler handler;
  std::vector<std::string> kept;
  std::vector<mission::CloneProgressEvent> sent;
  for (const char* line : {"Cloning into 'tool'...", "remote: Counting objects:  40% (2/5)",
                           "remote: Counting objects:  40% (2/5)", "remote: Compressing objects", "  ",
                           "Receiving objects:  10% (1/10)", "Receiving objects:  10% (1/10)",
                           "remote: Counting objects:  90% (2/5)", "Receiving objects:  20% (2/10)",
                           "warning: something odd", "Receiving objects: done"}) {
    if (auto event = handler.handle(line, kept)) sent.push_back(*event);
  }
  EXPECT_EQ(sent, (std::vector<mission::CloneProgressEvent>{{1, 40, 1}, {0, 0, 2}, {1, 10, 3}, {1, 20, 3}}));
  EXPECT_EQ(kept, std::vector<std::string>{"warning: something odd"});
}

TEST(CloneProgress, ReaderSplitsRewrittenLinesAndKeepsTheTail) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto shared = std::make_shared<mission::CloneShared>();
  std::thread reader(mission::clone_stderr_reader, system::UniqueFd(fds[0]), shared);
  std::string text = "Cloning into 'x'...\nReceiving objects:  10% (1/10)\rReceiving objects:  60% (6/10)\r";
  text += "Receiving objects: 100% (10/10), done.\nfatal: early EOF";
  // Written in two pieces so that a line spans two reads.
  ASSERT_EQ(::write(fds[1], text.data(), 40), 40);
  ASSERT_EQ(::write(fds[1], text.data() + 40, text.size() - 40), static_cast<ssize_t>(text.size() - 40));
  ::close(fds[1]);
  reader.join();
  EXPECT_TRUE(shared->done);
  ASSERT_EQ(shared->queue.size(), 3u);
  EXPECT_EQ(shared->queue[1], (mission::CloneProgressEvent{1, 60, 3}));
  EXPECT_EQ(shared->kept, std::vector<std::string>{"fatal: early EOF"});
}

TEST(CloneNames, WindowAndPhoneStagesAndFraction) {
  EXPECT_EQ(mission::window_clone_stage_name(2), "packing");
  EXPECT_EQ(mission::window_clone_stage_name(5), "checkingOut");
  EXPECT_EQ(mission::phone_clone_stage_name(2), "preparing");
  EXPECT_EQ(mission::phone_clone_stage_name(5), "writing");
  EXPECT_DOUBLE_EQ(mission::clone_fraction({1, 50, 3}), 0.45);
  EXPECT_DOUBLE_EQ(mission::clone_fraction({0, 50, 4}), 0.85);
  EXPECT_DOUBLE_EQ(mission::clone_fraction({1, 100, 5}), 1.0);
}

TEST(CloneNames, PhoneOutcomeCodes) {
  using R = std::expected<std::string, mission::CloneFailure>;
  static const struct {
    R result;
    const char* code;
  } cases[] = {
      {R("tool-0a1b2c3d"), "added"},
      {R(std::unexpected(mission::CloneFailure{true, ""})), "stopped"},
      {R(std::unexpected(mission::CloneFailure{false, "fatal: repository 'x' does not exist"})), "notFound"},
      {R(std::unexpected(mission::CloneFailure{false, "fatal: Authentication failed for 'x'"})), "signIn"},
      {R(std::unexpected(mission::CloneFailure{false, "fatal: Could not resolve host: x"})), "network"},
      {R(std::unexpected(mission::CloneFailure{false, "fatal: something else"})), "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(mission::phone_clone_outcome_code(c.result), c.code) << c.code;
}

TEST(RemoveFolder, RemovesTreesAndSucceedsOnMissing) {
  testing::TempDir dir;
  write_file(dir / "a" / "b" / "c.txt", "x");
  EXPECT_TRUE(mission::remove_folder_with_retries(dir / "a"));
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_TRUE(mission::remove_folder_with_retries(dir / "never"));
}

// A bare repository with enough incompressible data that its transfer takes a while.
class CloneFromBare : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937_64 random(7);
    std::string blob(3 << 20, '\0');
    for (auto& c : blob) c = static_cast<char>(random());
    source.write("data.bin", blob);
    source.write("src/main.c", "int main(void) { return 0; }\n");
    source.commit_all("add data");
    git_ok(root.path(), {"clone", "--bare", "-q", source.path().string(), bare.string()});
  }
  std::vector<mission::CloneProgressEvent> events;
  mission::CloneProgressSink sink = [this](const mission::CloneProgressEvent& e) { events.push_back(e); };
  mission::CloneStopFlag stop = std::make_shared<std::atomic<bool>>(false);
  git::testing::Repo source{"source"};
  testing::TempDir root;
  fs::path bare = root / "tool.git";
  fs::path parent = root / "projects" / "nested";
};

TEST_F(CloneFromBare, ClonesByPathAndByFileAddress) {
  for (const std::string& address : std::vector<std::string>{bare.string(), "file://" + bare.string()}) {
    SCOPED_TRACE(address);
    events.clear();
    testing::LogSince log;
    auto folder = mission::clone_into_folder("  " + address + "  ", parent, stop, sink, false);
    ASSERT_TRUE(folder) << folder.error().text;
    EXPECT_EQ(*folder, parent / "tool");
    EXPECT_EQ(read_file(*folder / "src" / "main.c"), "int main(void) { return 0; }\n");
    EXPECT_EQ(git_ok(*folder, {"rev-parse", "HEAD"}), git_ok(bare, {"rev-parse", "HEAD"}));
    ASSERT_FALSE(events.empty());
    for (size_t n = 1; n < events.size(); ++n) EXPECT_LE(events[n - 1].stage, events[n].stage);
    EXPECT_EQ(events.back().stage, 5);
    EXPECT_TRUE(log.has(fmt::format("cloning {} into {}", mission::address_for_log(address), folder->string())));
    EXPECT_TRUE(log.has(fmt::format("cloned {} into {} in ", mission::address_for_log(address), folder->string())));
    fs::remove_all(*folder);
  }
  // A file:// clone goes through a pack, so git reports the transfer itself.
  bool received = false;
  for (const auto& e : events) received = received || e.stage == 3;
  EXPECT_TRUE(received);
}

TEST_F(CloneFromBare, ARelativeParentIsTheFolderAsThisProcessSeesIt) {
  struct Back {
    fs::path was = fs::current_path();
    ~Back() { fs::current_path(was); }
  } back;
  fs::current_path(root.path());
  auto folder = mission::clone_into_folder(bare.string(), "projects/nested", stop, sink, false);
  ASSERT_TRUE(folder) << folder.error().text;
  EXPECT_EQ(*folder, root / "projects" / "nested" / "tool");
  EXPECT_TRUE(fs::exists(root / "projects" / "nested" / "tool" / "src" / "main.c"));
  EXPECT_FALSE(fs::exists(root / "projects" / "nested" / "projects"));
}

TEST_F(CloneFromBare, AParentThatCannotHoldTheCloneLeavesNothing) {
  fs::path place = root / "place";
  write_file(place / "plain.txt", "keep me\n");
  fs::create_symlink(place / "gone", place / "dangling");
  fs::create_directory(place / "locked");
  for (const fs::path& folder : {root.path(), place, bare, source.path()}) ::chmod(folder.c_str(), 0755);
  ::chmod((place / "locked").c_str(), 0555);
  auto before = testing::tree_snapshot(place);
  for (const char* parent_name : {"plain.txt", "dangling", "locked"}) {
    SCOPED_TRACE(parent_name);
    // As "nobody" when the tests run as root, who could write into the locked folder.
    auto outcome = testing::race_children(1, [&] {
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return std::string("no drop");
      auto folder = mission::clone_into_folder(bare.string(), place / parent_name, stop, nullptr, false);
      if (folder) return "cloned " + folder->string();
      return folder.error().stopped ? std::string("stopped") : "failed: " + folder.error().text;
    });
    EXPECT_TRUE(outcome.all_exited);
    EXPECT_TRUE(outcome.bytes.starts_with("failed: ") && outcome.bytes.size() > 8) << outcome.bytes;
  }
  ::chmod((place / "locked").c_str(), 0755);
  EXPECT_EQ(testing::tree_snapshot(place), before);
  EXPECT_FALSE(fs::exists(place / "gone"));
}

TEST_F(CloneFromBare, AFinishedCloneIsAddedWithItsDefaultWorkflows) {
  fs::path data = root / "data";
  testing::ScopedEnv worktrees{"BRINDLEMOR_WORKTREES", (root / "wt").c_str()};
  testing::ScopedEnv branch{"BRINDLEMOR_WORK_BRANCH", "work-lane"};
  mission::set_project_defaults_hook(
      [](const fs::path& d, const std::string& k, const fs::path& folder) -> std::expected<void, std::string> {
        auto made = bot::ensure_project_default_workflows(d, k, folder);
        if (!made) return std::unexpected(made.error());
        return {};
      });
  auto key = mission::clone_repository(bare.string(), parent, data, stop, sink, false);
  mission::set_project_defaults_hook(nullptr);
  ASSERT_TRUE(key) << key.error().text;
  std::vector<std::string> names;
  for (const auto& w : workflow::list_workflows(data / "workflows" / *key)) names.push_back(w.name);
  EXPECT_EQ(names, (std::vector<std::string>{"work-lane to main", "origin to local main/work-lane", "Tidy to do board",
                                             "Strengthen project essence"}));
}

TEST_F(CloneFromBare, RefusesOptionAndCommandAddressesBeforeGitStarts) {
  fs::path marker = root / "ran";
  for (const std::string& address : std::vector<std::string>{"--upload-pack=touch " + marker.string() + " " + bare.string(),
                                    "-u touch " + marker.string() + " tool", "ext::sh -c touch% " + marker.string(),
                                    "EXT::sh -c touch% " + marker.string(), std::string("fd::0/tool")}) {
    SCOPED_TRACE(address);
    testing::LogSince log;
    auto folder = mission::clone_into_folder(address, parent, stop, sink, false);
    ASSERT_FALSE(folder);
    EXPECT_FALSE(folder.error().stopped);
    EXPECT_EQ(folder.error().text, "Check the repository's address.");
    EXPECT_FALSE(log.has("cloning "));
  }
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(fs::exists(parent));
}

TEST_F(CloneFromBare, RefusesUnusableNamesAndExistingFolders) {
  for (const char* address : {"   ", "https://git.example.org/team/.git", "https://git.example.org/-tool",
                              "https://git.example.org/.tool"}) {
    auto folder = mission::clone_into_folder(address, parent, stop, sink, false);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().text, "Check the repository's address.") << address;
  }
  write_file(parent / "tool" / "mine.txt", "keep");
  auto folder = mission::clone_into_folder(bare.string(), parent, stop, sink, false);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text,
            "The folder tool is already there. You can add it with 'Choose Folder…'.");
  EXPECT_EQ(read_file(parent / "tool" / "mine.txt"), "keep");
  EXPECT_TRUE(events.empty());
}

TEST_F(CloneFromBare, FailureGivesWhatGitSaidAndLeavesNoFolder) {
  std::string missing = (root / "missing.git").string();
  testing::LogSince log;
  auto folder = mission::clone_into_folder(missing, parent, stop, sink, false);
  ASSERT_FALSE(folder);
  EXPECT_FALSE(folder.error().stopped);
  // The raw address in git's line gives way to its label.
  EXPECT_EQ(folder.error().text, fmt::format("fatal: repository '{}' does not exist", mission::address_for_log(missing)));
  EXPECT_EQ(mission::phone_clone_outcome_code(std::unexpected(folder.error())), "notFound");
  EXPECT_FALSE(fs::exists(parent / "missing"));
  EXPECT_TRUE(log.has(fmt::format("could not clone {} into {}: {}", mission::address_for_log(missing),
                                  (parent / "missing").string(), folder.error().text)));

  // git explains a missing file:// repository over several lines, which all stand, as
  // one text; its last line alone is the tail of a sentence.
  auto by_address = mission::clone_into_folder("file://" + missing, parent, stop, sink, false);
  ASSERT_FALSE(by_address);
  EXPECT_EQ(by_address.error().text,
            fmt::format("fatal: '{}' does not appear to be a git repository fatal: Could not read from remote "
                        "repository. Please make sure you have the correct access rights and the repository exists.",
                        missing));
  EXPECT_EQ(mission::phone_clone_outcome_code(std::unexpected(by_address.error())), "notFound");
}

TEST_F(CloneFromBare, UserInformationNeverReachesTextOrLog) {
  // Nothing listens on port 1 of the loopback address, so git fails at once.
  testing::LogSince log;
  auto folder = mission::clone_into_folder("https://alice:s3cret@127.0.0.1:1/team/tool.git", parent, stop, sink, false);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text.find("s3cret"), std::string::npos) << folder.error().text;
  EXPECT_EQ(log.text().find("s3cret"), std::string::npos);
  EXPECT_EQ(log.text().find("alice"), std::string::npos);
  EXPECT_TRUE(log.has("cloning 127.0.0.1:1/team/tool into "));
  EXPECT_FALSE(fs::exists(parent / "tool"));
}

TEST_F(CloneFromBare, RestrictedClonesRefuseLocalRepositories) {
  auto folder = mission::clone_into_folder("file://" + bare.string(), parent, stop, sink, true);
  ASSERT_FALSE(folder);
  EXPECT_FALSE(fs::exists(parent / "tool"));
}

// The server side holds the pack back after its first bytes, so a stop sent at the
// first transfer report lands while git is still receiving.
TEST_F(CloneFromBare, StopHalfWayKillsTheGroupAndLeavesNoFolder) {
  fs::path pid_file = root / "hook.pid";
  fs::path hook = root / "slow-pack";
  write_file(hook, fmt::format("#!/bin/sh\necho $$ > '{}'\n\"$@\" | {{ head -c 200000; sleep 60; cat; }}\n",
                               pid_file.string()));
  fs::permissions(hook, fs::perms::owner_all);
  fs::path config = root / "global.gitconfig";
  write_file(config, fmt::format("[uploadpack]\n\tpackObjectsHook = {}\n", hook.string()));
  testing::ScopedEnv global("GIT_CONFIG_GLOBAL", config.c_str());

  bool folder_seen = false;
  mission::CloneProgressSink stop_on_receive = [&](const mission::CloneProgressEvent& e) {
    events.push_back(e);
    if (e.stage == 3 && !stop->load()) {
      folder_seen = fs::exists(parent / "tool" / ".git");
      stop->store(true);
    }
  };
  testing::LogSince log;
  auto folder = mission::clone_into_folder("file://" + bare.string(), parent, stop, stop_on_receive, false);
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().stopped);
  EXPECT_TRUE(folder.error().text.empty());
  EXPECT_TRUE(folder_seen);
  EXPECT_FALSE(fs::exists(parent / "tool"));
  EXPECT_TRUE(log.has(fmt::format("stopping the clone of {}", mission::address_for_log("file://" + bare.string()))));
  EXPECT_TRUE(log.has(fmt::format("removed the unfinished clone at {}", (parent / "tool").string())));
  EXPECT_TRUE(log.has(fmt::format("clone of {} stopped by the user after ", mission::address_for_log(bare.string()))));
  // The hook ran in git's process group, so the stop ended it as well.
  int hook_pid = std::stoi(read_file(pid_file));
  auto running = [&] {
    // A killed process that nobody reaped yet reads as a zombie ("Z").
    std::string stat = read_file(fs::path("/proc") / std::to_string(hook_pid) / "stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
  };
  for (int n = 0; n < 100 && running(); ++n) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(running());
}

// A git that ends without a word, the way a crash or a kill from outside leaves it; it
// notes what it was given and makes the destination first, as a real clone does.
class CloneWithSilentGit : public ::testing::Test {
 protected:
  void use_git(std::string_view ending) {
    write_file(bin / "git", fmt::format("#!/bin/sh\nprintf '%s\\n' \"$@\" > '{0}/args'\n"
                                        "env | grep '^GIT_' | sort > '{0}/env'\n"
                                        "for last; do :; done\nmkdir -p \"$last/.git\"\n{1}\n",
                                        root.path().string(), ending));
    fs::permissions(bin / "git", fs::perms::owner_all);
  }
  testing::TempDir root;
  fs::path bin = root / "bin";
  fs::path parent = root / "projects";
  testing::ScopedEnv path{"PATH", (bin.string() + ":/usr/bin:/bin").c_str()};
  mission::CloneStopFlag stop = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(CloneWithSilentGit, AnEndWithoutWordsGivesItsStatusAndLeavesNoFolder) {
  static const struct {
    const char* ending;
    const char* text;
  } cases[] = {
      {"exit 3", "git clone exited with status 3"},
      {"kill -9 $$", "git clone exited with status -1"},
  };
  const std::string address = "https://alice:pw@git.example.org/team/tool.git";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending);
    use_git(c.ending);
    testing::LogSince log;
    auto folder = mission::clone_into_folder(address, parent, stop, nullptr, false);
    ASSERT_FALSE(folder);
    EXPECT_FALSE(folder.error().stopped);
    EXPECT_EQ(folder.error().text, c.text);
    EXPECT_FALSE(fs::exists(parent / "tool"));
    EXPECT_TRUE(log.has(fmt::format("removed the unfinished clone at {}", (parent / "tool").string())));
    EXPECT_TRUE(log.has(fmt::format("could not clone git.example.org/team/tool into {}: {}",
                                    (parent / "tool").string(), c.text)));
    // The address only ever follows the end of git's options; progress comes at once.
    std::string args = read_file(root / "args");
    EXPECT_NE(args.find("clone\n--progress\n--\n" + address + "\n" + (parent / "tool").string() + "\n"),
              std::string::npos)
        << args;
    std::string env = read_file(root / "env");
    EXPECT_NE(env.find("GIT_OPTIONAL_LOCKS=0\n"), std::string::npos) << env;
    EXPECT_NE(env.find("GIT_PROGRESS_DELAY=0\n"), std::string::npos) << env;
  }
}

}  // namespace
}  // namespace bm::project
