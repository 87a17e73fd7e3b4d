// Session folders, their record and the small helpers every session operation shares.
#include "agent/session_record.h"

#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "agent/session_helpers.h"
#include "reliability/process.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;

using bm::testing::write_file;

// The loops pin the length limit from both sides: 64 bytes pass, while 65 and 0 are refused.
// Letters, digits, underscore and hyphen are enough for an id to pass.
TEST(SessionDir, AcceptsOnlyShortAsciiIdsAndQuotesTheRefusedOne) {
  fs::path data = "/d";
  for (std::string id : std::vector<std::string>{"3F2A0B1C", "a", "abc_DEF-9", std::string(64, 'x')}) {
    auto dir = session_dir(data, id);
    ASSERT_TRUE(dir.has_value()) << id;
    EXPECT_EQ(*dir, data / "sessions" / id);
  }
  // Dots and slashes are refused, so an id cannot lead out of the sessions folder or into a deeper
  // one. The last id ends in a two-byte UTF-8 letter, which is outside ASCII.
  for (std::string id : std::vector<std::string>{"", std::string(65, 'x'), "a.b", "a/b", "..", "caf\xc3\xa9"}) {
    EXPECT_FALSE(session_dir(data, id).has_value()) << id;
    EXPECT_FALSE(session_socket_path(data, id).has_value()) << id;
  }
  EXPECT_EQ(session_dir(data, "a b").error(), "\"a b\" is no session id");
  // A quote inside the id is escaped in the message, so the reader can still tell where the
  // refused id ends.
  EXPECT_EQ(session_dir(data, "a\"b").error(), "\"a\\\"b\" is no session id");
  EXPECT_EQ(*session_socket_path(data, "AB12_x-9"), data / "sessions" / "AB12_x-9" / "sock");
}

TEST(SessionMeta, WritesCompactInPlaceAndReadsAnyJsonBack) {
  bm::testing::TempDir dir;
  Json meta = Json::object();
  meta["id"] = "3F2A0B1C";
  // JSON has no number for infinity, so the time is written as null, as the expected text below
  // shows.
  meta["lastActive"] = session_time_json(std::numeric_limits<double>::infinity());
  meta["desktop"] = true;
  ASSERT_TRUE(write_session_meta(dir.path(), meta).has_value());
  std::ifstream in(dir / "meta.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // Comparing the raw text pins the key order as well as the values: id, lastActive, desktop is
  // the order of insertion, not of the alphabet.
  EXPECT_EQ(text, R"({"id":"3F2A0B1C","lastActive":null,"desktop":true})");
  EXPECT_EQ(*read_session_meta(dir.path()), meta);

  // Reading does not insist on an object. An array comes back as a success, so a caller must check
  // the type before it looks up keys.
  write_file(dir / "meta.json", "[]");
  EXPECT_TRUE(read_session_meta(dir.path())->is_array());
  write_file(dir / "meta.json", "{\"id\":");
  EXPECT_TRUE(read_session_meta(dir.path()).error().starts_with("meta.json does not read: "));
  fs::remove(dir / "meta.json");
  EXPECT_FALSE(read_session_meta(dir.path()).has_value());
  EXPECT_FALSE(write_session_meta(dir / "missing", meta).has_value()) << "the folder must exist";
}

TEST(SessionNames, CarryTheKindAndFourDigitsThatStartTheId) {
  // An engine that is not known, such as "nonsense", is named like a shell.
  std::regex terminal("Terminal [0-9A-F]{4}");
  EXPECT_TRUE(std::regex_match(new_session_name("shell"), terminal));
  EXPECT_TRUE(std::regex_match(new_session_name("nonsense"), terminal));
  EXPECT_TRUE(std::regex_match(new_session_name("tav"), std::regex("TAV [0-9A-F]{4}")));
  {
    bm::testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
    EXPECT_TRUE(new_session_name("shell").starts_with("터미널 "));
  }
  std::string name = new_session_name("claude");
  ASSERT_TRUE(std::regex_match(name, std::regex("Claude [0-9A-F]{4}")));
  std::string id = new_session_id(name);
  // "Claude " takes seven characters, so substr(7) is the four digits: the name "Claude 3F2A"
  // gives an id that starts with 3F2A.
  EXPECT_EQ(id.substr(0, 4), name.substr(7));

  // Lower-case digits in a name are accepted and raised, so the id stays upper case.
  EXPECT_EQ(new_session_id("Claude 3f2a").substr(0, 4), "3F2A");
  // Three digits, a letter outside hex or an empty name offer no usable start. The id is then
  // still eight hex digits, just not tied to the name.
  for (std::string prefix : {"Claude 3f2", "Claude 3g2a", ""})
    EXPECT_TRUE(std::regex_match(new_session_id(prefix), std::regex("[0-9A-F]{8}"))) << prefix;
}

TEST(SessionIds, TakeTheClockLowBitsAndThePidAboveThem) {
  // The clock keeps its low 32 bits, so 0x12340000ABCD leaves 0000ABCD. The pid sits 16 bits
  // higher: pid 0x12 with clock 0xABCD gives 0012ABCD.
  EXPECT_EQ(fresh_session_id(0x1234'0000'ABCDull, 0), "0000ABCD");
  EXPECT_EQ(fresh_session_id(0xABCD, 0x12), "0012ABCD");
  EXPECT_EQ(fresh_session_id(0x1'0000'0001ull, 0), "00000001") << "reduced modulo 2^32";
}

TEST(SessionKinds, AreExactEngineIds) {
  // The last case shows that matching is case-sensitive: "Claude" is not the id "claude" and falls
  // back to the shell's name.
  struct {
    const char* engine;
    const char* kind;
  } cases[] = {{"claude", "Claude"}, {"codex", "Codex"}, {"antigravity", "Antigravity"},
               {"grok", "Grok"},     {"dadi", "Voru"},   {"tav", "TAV"},
               {"shell", "Shell"},   {"Claude", "Shell"}};
  for (const auto& c : cases) EXPECT_EQ(session_kind_name(c.engine), c.kind) << c.engine;
}

TEST(SessionIdsInText, ListEachIdOnceInOrderOfMention) {
  std::string text =
      "see /d/sessions/AB12CD34/ipc and /d/sessions/AB12CD34 then /d/sessions/x-y_z. and "
      "/d/sessions//x /d/sessions/.";
  // AB12CD34 is mentioned twice but listed once. The dot after x-y_z ends that id, and the last
  // two paths hold no id directly after the slash, so they add nothing.
  EXPECT_EQ(session_ids_in_text(text, {"/d"}), (std::vector<std::string>{"AB12CD34", "x-y_z"}));
  // With several data folders, the order of the folders comes before the order in the text: B is
  // mentioned first, yet A leads because /d is given first.
  EXPECT_EQ(session_ids_in_text("/e/sessions/B /d/sessions/A", {"/d", "/e"}), (std::vector<std::string>{"A", "B"}));
}

TEST(PathTexts, CompareAsPlainText) {
  EXPECT_TRUE(path_within("/a/b", "/a/b"));
  // A shared prefix is not enough: the folder's text must be followed by a separator or by the
  // end. Both slash and backslash count as one.
  EXPECT_FALSE(path_within("/a/bc", "/a/b"));
  EXPECT_TRUE(path_within("/a/b/c", "/a/b"));
  EXPECT_TRUE(path_within("/a/b\\c", "/a/b"));
  // The folder's own trailing slash is not trimmed here, so callers that may hold one should run
  // trim_trailing_separators first.
  EXPECT_FALSE(path_within("/a/b", "/a/b/"));
  EXPECT_EQ(trim_trailing_separators("/a/b//"), "/a/b");
  EXPECT_EQ(trim_trailing_separators("///"), "");
  EXPECT_TRUE(same_folder("/home/u/hub/", "/home/u/hub"));
  // The root trims to empty text, as "///" does above, and is not reported as the same folder even
  // as itself. Dot segments in the next case are not resolved either.
  EXPECT_FALSE(same_folder("/", "/"));
  EXPECT_FALSE(same_folder("/home/u/./hub", "/home/u/hub"));
}

TEST(SessionFailure, IsTakenOnceAndJoinsItsDetails) {
  bm::testing::TempDir dir;
  fs::path file = dir / "ipc" / "failure.json";
  struct {
    const char* json;
    std::optional<SessionFailure> expected;
  } cases[] = {
      {R"({"error_details":"quota"})", SessionFailure{"", "quota"}},
      {R"({"error":"rate","error_details":"a","last_assistant_message":"b"})", SessionFailure{"rate", "a\nb"}},
      {R"({"error":5,"other":"x"})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(file, c.json);
    EXPECT_EQ(take_session_failure(dir.path()), c.expected) << c.json;
    // The file goes even when its content was unusable, so a broken report is not read again on
    // the next call.
    EXPECT_FALSE(fs::exists(file)) << c.json;
  }
  EXPECT_EQ(take_session_failure(dir.path()), std::nullopt);
}

TEST(AgentPath, KeepsTheInheritedOrderAndAddsTheSystemFolders) {
  bm::testing::ScopedEnv path("PATH", "/usr/bin:/opt/x");
  fs::create_directories(bm::testing::test_home() / ".local/bin");
  std::string value = agent_path();
  std::string local = (bm::testing::test_home() / ".local/bin").string();
  EXPECT_TRUE(value.starts_with("/usr/bin:/opt/x:" + local + ":")) << value;
  EXPECT_TRUE(value.ends_with(":/bin:/usr/sbin:/sbin")) << value;
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    auto colon = value.find(':', start);
    // At the last entry colon is npos, so the count is far too large and substr simply stops at
    // the end of the text.
    parts.push_back(value.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  // An inherited folder must not be added a second time with the system ones.
  EXPECT_EQ(std::count(parts.begin(), parts.end(), "/usr/bin"), 1) << value;
}

TEST(LoginShell, WrapsTheAgentInAnAcceptedShell) {
  {
    // Fish is not among the accepted shells, so /bin/sh stands in for it.
    bm::testing::ScopedEnv shell("SHELL", "/usr/bin/fish");
    auto wrapped = login_shell_command({"claude", "--x"});
    ASSERT_EQ(wrapped.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(wrapped.begin(), wrapped.begin() + 3), (std::vector<std::string>{"/bin/sh", "-l", "-c"}));
    EXPECT_TRUE(wrapped[3].ends_with("export PATH; exec \"$@\"")) << wrapped[3];
    // With -c, the first word after the script becomes $0. The extra name fills that place, so
    // "$@" starts at the agent's own program.
    EXPECT_EQ(std::vector<std::string>(wrapped.begin() + 4, wrapped.end()),
              (std::vector<std::string>{"brindlemor-agent", "claude", "--x"}));
  }
  {
    bm::testing::ScopedEnv shell("SHELL", "/bin/zsh");
    EXPECT_EQ(login_shell_command({"claude"}).front(), "/bin/zsh");
    // For agy the script registers the MCP server before it hands over with exec; nothing placed
    // after the exec would run.
    auto agy = login_shell_command({"agy"});
    EXPECT_NE(agy[3].find("mcp add -- brindlemor"), std::string::npos);
    EXPECT_TRUE(agy[3].ends_with("exec \"$@\""));
  }
  // The command here already is the user's login shell, so it comes back unwrapped.
  bm::testing::ScopedEnv shell("SHELL", "/bin/bash");
  EXPECT_EQ(login_shell_command({"/bin/bash", "-l"}), (std::vector<std::string>{"/bin/bash", "-l"}));
}

// A login profile that sets PATH afresh (as Debian's /etc/profile does): a tool found only
// on the session's agent search path must still start through the real login shell.
TEST(LoginShell, KeepsTheAgentSearchPathAfterTheProfile) {
  bm::testing::TempDir home;
  bm::testing::TempDir tools;
  // The profile drops the tools folder from PATH, so the tool is found only if the wrapper
  // restores the search path afterwards.
  bm::testing::write_file(home / ".profile", "PATH=/usr/bin:/bin\nexport PATH\n");
  bm::testing::write_executable(tools / "only-here-tool", "#!/bin/sh\necho \"found $1\"\n");
  std::string agent_path = tools.path().string() + ":/usr/bin:/bin";
  bm::testing::ScopedEnv shell("SHELL", "/bin/bash");
  auto wrapped = login_shell_command({"only-here-tool", "it"});
  struct Case {
    bool keep;
    // 127 is the shell's exit code for a command it cannot find, expected when the search path is
    // not handed over.
    int code;
    std::string out;
  } cases[] = {{true, 0, "found it\n"}, {false, 127, ""}};
  for (const auto& c : cases) {
    reliability::ChildCommand command{wrapped.front(), {wrapped.begin() + 1, wrapped.end()}, home.path(), {}, {}};
    command.base_env = std::vector<std::string>{"HOME=" + home.path().string(), "PATH=" + agent_path};
    if (c.keep) command.base_env->push_back("BRINDLEMOR_AGENT_PATH=" + agent_path);
    auto out = reliability::wait_with_timeout(command, std::chrono::seconds(30), false);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->code, c.code) << c.keep << out->stderr_bytes;
    EXPECT_EQ(out->stdout_bytes, c.out) << c.keep;
  }
}

TEST(ZorBinary, TakesANamedFileButNotAFolder) {
  bm::testing::TempDir dir;
  write_file(dir / "zor", "#!/bin/sh\n");
  {
    bm::testing::ScopedEnv named("BRINDLEMOR_ZOR", (dir / "zor").c_str());
    EXPECT_EQ(find_zor_binary(), dir / "zor");
  }
  bm::testing::ScopedEnv named("BRINDLEMOR_ZOR", dir.path().c_str());
  auto found = find_zor_binary();
  EXPECT_NE(found, std::optional<fs::path>(dir.path()));
  // Whether a binary is found besides the refused folder depends on the machine, so only the name
  // of a found one is checked.
  if (found) {
    EXPECT_EQ(found->filename(), "brindlemor-zor");
  }
}

TEST(SessionAccount, TakesTheLaunchPairBeforeTheAccountState) {
  bm::testing::TempDir data;
  SessionLaunch launch;
  launch.engine = "claude";
  // The variable's name is matched without regard to case.
  launch.env = {{"claude_config_dir", "/x"}};
  EXPECT_EQ(session_account_dir(data.path(), launch), "/x");
  // An empty value still counts as an answer.
  launch.env = {{"CLAUDE_CONFIG_DIR", ""}};
  EXPECT_EQ(session_account_dir(data.path(), launch), "") << "the user's own account has no folder";
  // A shell has no account, so the pair is ignored for it.
  launch.engine = "shell";
  launch.env = {{"CLAUDE_CONFIG_DIR", "/x"}};
  EXPECT_EQ(session_account_dir(data.path(), launch), "");
}

TEST(TavConversation, LivesInTheIpcFolderOrAFreshPrivateFolder) {
  bm::testing::TempDir data;
  EXPECT_EQ(tav_conversation_dir(data.path(), ToolContext{"m", "z", "/s/ipc"}), fs::path("/s/ipc/tav"));
  // Without a tool context the folder is not only named but also created, as the last check shows.
  auto made = tav_conversation_dir(data.path(), std::nullopt);
  EXPECT_EQ(made.parent_path(), data / "tmp" / "brindlemor-tav");
  EXPECT_TRUE(made.filename().string().starts_with("session-"));
  EXPECT_TRUE(fs::is_directory(made));
}

}  // namespace
}  // namespace bm::agent
