// `vault-env`: the reply of the desktop program turned into shell settings, and the
// real companion's silence wherever it has nothing sound to say.
#include "subcommands/vault_env_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/session_ipc.h"
#include "support/app_log.h"
#include "support/temp_dir.h"
#include "system/json.h"
#include "system/paths.h"
#include "zor_process.h"

namespace bm::mcp {
namespace {
namespace fs = std::filesystem;

// Turns vault replies into shell text and compares the result whole, then runs the companion
// itself to see what reaches a shell when no reply comes. The first tests call the script writer,
// the quoting and the reply parser on values built in memory, and vault_env_output joins parser
// and writer behind the log. The later tests start the program as a child process on a session
// folder made by the fixture, where register_owner() has to come first if the companion is meant
// to accept that folder.
VaultEnvReply reply_of(std::map<std::string, std::string> vars, std::string rev = "7") {
  return VaultEnvReply{std::move(vars), std::move(rev)};
}

TEST(VaultEnvScript, WritesRemovalsSettingsRevisionAndNamesInTheirOrder) {
  const std::string rest = "export BRINDLEMOR_VAULT_REV='7'\n";
  struct Case {
    const char* what;
    // The map sorts its keys by byte, which settles both the order and the winner of a clash. A
    // space sorts before a letter, so " T" is read before "T" and "second" stays; "U" is read
    // before the longer "U " and "last" stays.
    VaultEnvReply reply;
    // Names the shell was given last time, split at blanks, tabs and line breaks. Only a usable
    // name missing from the reply is unset: " B\t\nGONE  " holds B and GONE, B is still saved, so
    // GONE alone is removed.
    std::string previous;
    std::string posix;
  } cases[] = {
      {"nothing saved any more", reply_of({}, "0"), "A B",
       "unset A\nunset B\nexport BRINDLEMOR_VAULT_REV='0'\nexport BRINDLEMOR_VAULT_NAMES=''\n"},
      {"names in byte order, old ones still saved kept", reply_of({{"b", "2"}, {"A", "1"}, {"B", "3"}}), " B\t\nGONE  ",
       "unset GONE\nexport A='1'\nexport B='3'\nexport b='2'\n" + rest + "export BRINDLEMOR_VAULT_NAMES='A B b'\n"},
      {"a quote inside a value", reply_of({{"SAY", "it's"}}), "",
       "export SAY='it'\\''s'\n" + rest + "export BRINDLEMOR_VAULT_NAMES='SAY'\n"},
      {"NUL characters dropped", reply_of({{"Z", std::string("a\0b", 3)}}), "",
       "export Z='ab'\n" + rest + "export BRINDLEMOR_VAULT_NAMES='Z'\n"},
      {"unusable names neither set nor unset",
       reply_of({{"9LIVES", "x"}, {"MY-VAR", "x"}, {"PATH", "x"}, {"BRINDLEMOR_X", "x"}, {"OK", "y"}}),
       "9LIVES MY-VAR PATH BRINDLEMOR_X zor_a",
       "export OK='y'\n" + rest + "export BRINDLEMOR_VAULT_NAMES='OK'\n"},
      {"padded names trimmed, the later in byte order wins", reply_of({{" T", "first"}, {"T", "second"}, {"U ", "last"}, {"U", "early"}}),
       "", "export T='second'\nexport U='last'\n" + rest + "export BRINDLEMOR_VAULT_NAMES='T U'\n"},
      {"a revision with a letter", reply_of({}, "12a"), "",
       "export BRINDLEMOR_VAULT_REV='0'\nexport BRINDLEMOR_VAULT_NAMES=''\n"},
      {"an empty revision", reply_of({}, ""), "", "export BRINDLEMOR_VAULT_REV='0'\nexport BRINDLEMOR_VAULT_NAMES=''\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(vault_env_script(c.reply, c.previous, ShellForm::posix), c.posix) << c.what;
}

// PowerShell lets a typographic single quote close a string opened with a plain one, so such a
// character has to be doubled or the value would end early.
TEST(VaultEnvScript, ThePowerShellFormQuotesTypographicQuotesToo) {
  std::string curly = "it\u2019s";
  EXPECT_EQ(vault_env_script(reply_of({{"SAY", "it's"}, {"CURLY", curly}}), "OLD SAY", ShellForm::powershell),
            "Remove-Item -Path 'Env:OLD' -ErrorAction SilentlyContinue\n"
            "$env:CURLY = 'it\u2019\u2019s'\n"
            "$env:SAY = 'it''s'\n"
            "$env:BRINDLEMOR_VAULT_REV = '7'\n"
            "$env:BRINDLEMOR_VAULT_NAMES = 'CURLY SAY'\n");
  // The explicit length of 8 counts bytes: three for each quote, one for the letter and one for
  // the NUL, which a plain literal would lose. Both quotes come back doubled and the NUL is gone.
  EXPECT_EQ(powershell_quote(std::string("\u2018a\u201b\0", 8)), "'\u2018\u2018a\u201b\u201b'");
  EXPECT_EQ(powershell_quote("\u201c"), "'\u201c'");  // a double typographic quote is no quote there
}

TEST(VaultEnvReplyText, ReadsVarsAndRevAndRefusesAnythingElse) {
  auto full = parse_vault_env_reply(R"({"vars":{"A":"1"},"rev":"5","extra":[1]}  )" "\n");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->vars, (std::map<std::string, std::string>{{"A", "1"}}));
  EXPECT_EQ(full->rev, "5");
  // Missing keys are no error here; the empty revision becomes '0' once a script is written from
  // it.
  auto bare = parse_vault_env_reply("{}");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->vars.empty());
  EXPECT_EQ(bare->rev, "");
  // One wrong value refuses the whole reply, even beside a good one, and so does text after the
  // closing brace.
  for (const char* bad : {R"({"vars":{"A":1}})", R"({"vars":{"A":"1","B":null}})", R"({"vars":["A"]})",
                          R"({"rev":5})", R"({"vars":{}} x)", "[]", "", "not json"})
    EXPECT_FALSE(parse_vault_env_reply(bad)) << bad;
}

TEST(VaultEnvOutput, AFailedRequestOrAnUnreadableReplyPrintsNothingAndIsLogged) {
  bm::testing::LogSince log;
  // The previous name A is what gives this check its force: a failure handled like an empty reply
  // would print "unset A".
  EXPECT_EQ(vault_env_output(std::unexpected(std::string("The Brindlemor app did not answer within 2 seconds.")), "A",
                             ShellForm::posix),
            "");
  EXPECT_TRUE(log.has("vault: vault-env refresh skipped: The Brindlemor app did not answer within 2 seconds."))
      << log.text();
  EXPECT_EQ(vault_env_output(std::string(R"({"vars":{"A":true}})"), "A", ShellForm::posix), "");
  EXPECT_TRUE(log.has("vault: vault-env could not parse app reply: the value of A is not a text")) << log.text();
  EXPECT_EQ(vault_env_output(std::string(R"({"vars":{"A":"1"},"rev":"3"})"), "", ShellForm::posix),
            "export A='1'\nexport BRINDLEMOR_VAULT_REV='3'\nexport BRINDLEMOR_VAULT_NAMES='A'\n");
}

// The real companion, with no desktop program answering its session folder.
class VaultEnvProgram : public ::testing::Test {
 protected:
  fs::path ipc = system::data_dir() / "sessions" / "s-vault-env" / "ipc";

  // The folder has to exist, since fs::is_empty throws on a missing path.
  void SetUp() override { fs::create_directories(ipc / "requests"); }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(ipc.parent_path(), ignored);
  }
  void register_owner() {
    ASSERT_TRUE(agent::write_ipc_registration(system::data_dir(), ipc,
                                              Json{{"directory", "/nowhere"}, {"author", "ada"}, {"project", "/p"}})
                    .has_value());
  }
  testing::ZorRun run(std::vector<std::string> args,
                      std::vector<std::pair<std::string, std::optional<std::string>>> env) {
    // Points the child at the data folder that holds the registration and the request folder.
    env.emplace_back("BRINDLEMOR_HOME", system::data_dir().string());
    return testing::run_zor(std::move(args), {}, std::move(env));
  }
};

TEST_F(VaultEnvProgram, PrintsNothingWithoutATrustedSessionAndAsksNothing) {
  // Registered for every case, so the helper's shell is turned away because of its own variable
  // and not for an unknown folder.
  register_owner();
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
  } cases[] = {
      {"a helper agent's shell", {{"ZOR_IPC_DIR", ipc.string()}, {"BRINDLEMOR_HELPER", "1"}}},
      {"no session folder", {{"ZOR_IPC_DIR", std::nullopt}, {"BRINDLEMOR_HELPER", std::nullopt}}},
      {"a folder the desktop program never registered",
       {{"ZOR_IPC_DIR", (ipc.parent_path() / "other").string()}, {"BRINDLEMOR_HELPER", std::nullopt}}},
  };
  for (const auto& c : cases) {
    bm::testing::LogSince log;
    auto started = std::chrono::steady_clock::now();
    auto done = run({"vault-env", "--sh"}, c.env);
    EXPECT_EQ(done.status, 0) << c.what;
    EXPECT_EQ(done.out, "") << c.what;
    EXPECT_EQ(done.err, "") << c.what;
    EXPECT_TRUE(fs::is_empty(ipc / "requests")) << c.what;
    // Unlike a request that failed, these refusals are not logged.
    EXPECT_FALSE(log.has("vault-env")) << c.what << ": " << log.text();
    // Nothing was waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << c.what;
  }
}

TEST_F(VaultEnvProgram, ADesktopThatDoesNotAnswerWithinTwoSecondsLeavesTheShellAsItWas) {
  register_owner();
  bm::testing::LogSince log;
  auto started = std::chrono::steady_clock::now();
  // With A and B named as set earlier, a timeout taken for an empty reply would show up as two
  // Remove-Item lines.
  auto done = run({"vault-env", "--ps1"}, {{"ZOR_IPC_DIR", ipc.string()}, {"BRINDLEMOR_HELPER", std::nullopt},
                                          {"BRINDLEMOR_VAULT_NAMES", "A B"}});
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(done.status, 0);
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(done.err, "");
  // The lower bound shows that a request was really waited for; without it an early refusal would
  // pass the output checks too.
  EXPECT_GE(waited, std::chrono::seconds(2));
  EXPECT_TRUE(log.has("vault: vault-env refresh skipped: The Brindlemor app did not answer within 2 seconds."))
      << log.text();
  // The unanswered request was taken back.
  EXPECT_TRUE(fs::is_empty(ipc / "requests"));
}

}  // namespace
}  // namespace bm::mcp
