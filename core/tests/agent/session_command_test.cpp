// What a session start adds to an agent's command line, engine by engine.
#include "agent/session_command.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "agent/mcp_config.h"
#include "support/temp_dir.h"
#include "system/log.h"

namespace bm::agent {
namespace {

using Args = std::vector<std::string>;
namespace fs = std::filesystem;

std::string rule() { return std::string(main_checkout_rule); }
// An existing prompt or request stays in front, with the rule after a blank line.
std::string with_rule(const std::string& text) { return text + "\n\n" + rule(); }

// Reads the whole log each time and gives an empty string if the file can't be opened. Other tests
// write to it as well, so compare against an earlier reading to see what one call added.
std::string log_text() {
  std::ifstream in(system::log_dir() / "brindlemor.log");
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Moves on by a single character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(MainCheckoutRule, IsOneFixedLine) {
  // Pins the length in bytes, so a change of wording that alters it has to be made here as well.
  EXPECT_EQ(main_checkout_rule.size(), 661u);
  EXPECT_EQ(rule().find('\n'), std::string::npos);
}

// has_request says that the last argument is the user's request, so options must go in before it.
// guarded decides whether a guard folder is passed at all; without one these engines get no rule.
struct RuleCase {
  const char* name;
  std::string engine;
  Args args;
  bool has_request;
  bool guarded;
  Args expected;
};

TEST(MainCheckoutRule, GoesWhereEachEngineTakesIt) {
  // Engines with a fitting option get the rule there, in front of the request; the ones without
  // get it appended to the request, and nothing if there is no request. Arguments stay as they are
  // when the option lacks its value, when the program isn't the one expected or when the engine is
  // unknown.
  const std::vector<RuleCase> cases = {
      {"claude existing prompt", "claude", {"claude", "--append-system-prompt", "be nice", "req"}, true, true,
       {"claude", "--append-system-prompt", with_rule("be nice"), "req"}},
      {"claude no prompt, request", "claude", {"claude", "req"}, true, true,
       {"claude", "--append-system-prompt", rule(), "req"}},
      {"claude no prompt, no request", "claude", {"claude"}, false, true, {"claude", "--append-system-prompt", rule()}},
      {"claude unguarded", "claude", {"claude", "req"}, true, false, {"claude", "req"}},
      {"claude option last", "claude", {"claude", "--append-system-prompt"}, false, true,
       {"claude", "--append-system-prompt"}},
      {"claude other program", "claude", {"node", "req"}, true, true, {"node", "req"}},
      {"grok rules option", "grok", {"grok", "--trust", "req"}, true, true, {"grok", "--trust", "--rules", rule(), "req"}},
      {"grok existing rules", "grok", {"grok", "--rules", "r"}, false, true, {"grok", "--rules", with_rule("r")}},
      {"dadi no request", "dadi", {"dadi", "--yolo"}, false, true, {"dadi", "--yolo"}},
      {"dadi request", "dadi", {"dadi", "--yolo", "hi"}, true, true, {"dadi", "--yolo", with_rule("hi")}},
      {"agy -i", "antigravity", {"agy", "-i", "hi"}, true, true, {"agy", "-i", with_rule("hi")}},
      {"agy without -i", "antigravity", {"agy", "hi"}, true, true, {"agy", "hi"}},
      {"antigravity program name", "antigravity", {"antigravity", "-i", "hi"}, true, true,
       {"antigravity", "-i", "hi"}},
      {"unknown engine", "muse", {"muse", "hi"}, true, true, {"muse", "hi"}},
      {"empty", "claude", {}, false, true, {}},
  };
  for (const auto& c : cases) {
    std::optional<fs::path> guard;
    if (c.guarded) guard = fs::path("/guard");
    Args once = add_main_checkout_rule(c.engine, c.args, c.has_request, "/zor", "/ipc", guard);
    EXPECT_EQ(once, c.expected) << c.name;
    // Adding it a second time never doubles it.
    EXPECT_EQ(add_main_checkout_rule(c.engine, once, c.has_request, "/zor", "/ipc", guard), c.expected) << c.name;
  }
}

TEST(MainCheckoutRule, CodexGetsHooksAndInstructionsBeforeResume) {
  std::optional<std::pair<fs::path, fs::path>> seen_guard;
  fs::path seen_ipc;
  // Stands in for the real hook source: it records what it was called with and returns two
  // settings, each of which must get its own -c.
  CodexHookOverrides hooks = [&](const fs::path& ipc, const std::optional<std::pair<fs::path, fs::path>>& guard) {
    seen_ipc = ipc;
    seen_guard = guard;
    return Args{"hooks.a=1", "hooks.b=2"};
  };
  const std::string instructions = "developer_instructions=" + toml_quote(rule());

  // The added options have to come before the word resume, not merely before the request, so
  // has_request alone doesn't decide the place.
  Args resumed = add_main_checkout_rule("codex", {"codex", "resume", "-C", "/w", "id", "req"}, true, "/zor", "/ipc",
                                        fs::path("/guard"), hooks);
  EXPECT_EQ(resumed, (Args{"codex", "-c", "hooks.a=1", "-c", "hooks.b=2", "-c", instructions, "resume", "-C", "/w",
                           "id", "req"}));
  EXPECT_EQ(seen_ipc, fs::path("/ipc"));
  ASSERT_TRUE(seen_guard);
  EXPECT_EQ(seen_guard->first, fs::path("/zor"));
  EXPECT_EQ(seen_guard->second, fs::path("/guard"));

  // Without a guard folder only the hooks go in, before the request.
  Args plain = add_main_checkout_rule("codex", {"codex", "req"}, true, "/zor", "/ipc", std::nullopt, hooks);
  EXPECT_EQ(plain, (Args{"codex", "-c", "hooks.a=1", "-c", "hooks.b=2", "req"}));
  // The earlier call had filled this in, so finding it empty shows that the hooks were asked
  // again, this time without a guard.
  EXPECT_FALSE(seen_guard);

  // An existing instructions element is rewritten in place, quoted either way.
  for (std::string existing : {std::string("developer_instructions=\"old text\""),
                               std::string("developer_instructions=old text")}) {
    Args rewritten =
        add_main_checkout_rule("codex", {"codex", "-c", existing, "req"}, true, "/zor", "/ipc", fs::path("/g"), {});
    // Quoted or bare, the old value is read as the same text and written back quoted, with the
    // rule behind it. The element is replaced, not added a second time, and running the result
    // through again changes nothing.
    EXPECT_EQ(rewritten, (Args{"codex", "-c", "developer_instructions=" + toml_quote(with_rule("old text")), "req"}))
        << existing;
    EXPECT_EQ(add_main_checkout_rule("codex", rewritten, true, "/zor", "/ipc", fs::path("/g"), {}), rewritten);
  }
}

TEST(SingleWord, TrimsAndRefusesInnerSpace) {
  EXPECT_EQ(single_word("  BRD-12\n"), "BRD-12");
  // Trimming covers Unicode spaces as well as ASCII ones, and the same wide space inside the word
  // makes it refused, as the last case shows.
  EXPECT_EQ(single_word("\u3000BRD-12\u00a0"), "BRD-12");
  EXPECT_FALSE(single_word(""));
  EXPECT_FALSE(single_word(" \t "));
  EXPECT_FALSE(single_word("BRD 12"));
  EXPECT_FALSE(single_word("BRD\u300012"));
}

TEST(SessionNameFlag, NamesClaudeSessionsByTicket) {
  testing::TempDir hub;
  {
    // The stream is a temporary, so the file is closed and written out before issue_ticket reads
    // it. The line break after the prefix must not end up in the ticket.
    std::ofstream(hub.path() / "ticket-prefix") << "BRD\n";
  }
  std::string ticket = issue_ticket(hub.path(), 12);
  EXPECT_EQ(ticket, "BRD-12");
  // The name goes in before a request, or at the end if there is none. Nothing is added if a name
  // is already given with -n, if the ticket isn't a single word or is missing, or if the engine
  // isn't claude.
  EXPECT_EQ(add_session_name_flag("claude", {"claude"}, false, ticket), (Args{"claude", "--name", "BRD-12"}));
  EXPECT_EQ(add_session_name_flag("claude", {"claude", "req"}, true, ticket),
            (Args{"claude", "--name", "BRD-12", "req"}));
  EXPECT_EQ(add_session_name_flag("claude", {"claude", "-n", "x"}, false, ticket), (Args{"claude", "-n", "x"}));
  EXPECT_EQ(add_session_name_flag("claude", {"claude"}, false, std::string("two words")), (Args{"claude"}));
  EXPECT_EQ(add_session_name_flag("codex", {"codex"}, false, ticket), (Args{"codex"}));
  EXPECT_EQ(add_session_name_flag("claude", {"claude"}, false, std::nullopt), (Args{"claude"}));
}

TEST(ConversationId, FreshIdsAreVersionFourAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string id = new_conversation_id();
    ASSERT_EQ(id.size(), 36u);
    // In the 36-character form of a UUID, position 14 holds the version and position 19 the
    // variant, whose two fixed bits leave only 8, 9, a or b.
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_TRUE(is_conversation_id(id));
    EXPECT_TRUE(seen.insert(id).second);
  }
}

TEST(ConversationId, RuleTable) {
  // Ids may have 1 to 128 characters and start with a letter or digit; dots, dashes and
  // underscores are allowed after that.
  for (std::string good : {std::string("a"), std::string("0"), std::string("019a-B_c.d"), std::string(128, 'x')})
    EXPECT_TRUE(is_conversation_id(good)) << good;
  // Covers both ends of the length, each forbidden first character, two dots in a row (single ones
  // pass), a slash, a space and letters outside ASCII.
  for (std::string bad : {std::string(), std::string(129, 'x'), std::string("-abc"), std::string(".abc"),
                          std::string("_abc"), std::string("a..b"), std::string("a/b"), std::string("a b"),
                          std::string("caf\xc3\xa9")})
    EXPECT_FALSE(is_conversation_id(bad)) << bad;
}

TEST(ResumeArgs, PerEngineTable) {
  struct Case {
    std::string engine;
    Args args;
    bool prompt_last;
    bool resume;
    Args expected;
  };
  // With prompt_last the id goes in before the prompt, otherwise at the end. For agy it goes
  // before -i as well, since that option must stay next to its text. resume chooses between
  // reopening a conversation and starting one under the given id. The engine name matches in any
  // case, and an unknown engine is left alone.
  const std::vector<Case> cases = {
      {"Claude", {"claude", "hi"}, true, true, {"claude", "--resume", "abc", "hi"}},
      {"claude", {"claude", "hi"}, true, false, {"claude", "--session-id", "abc", "hi"}},
      {"claude", {"claude", "hi"}, false, true, {"claude", "hi", "--resume", "abc"}},
      {"codex", {"codex"}, false, true, {"codex", "resume", "-C", "/w", "abc"}},
      {"grok", {"grok"}, false, true, {"grok", "-r", "abc"}},
      {"antigravity", {"agy", "-i", "hello"}, true, true, {"agy", "--conversation", "abc", "-i", "hello"}},
      {"antigravity", {"agy", "x", "hello"}, true, true, {"agy", "x", "--conversation", "abc", "hello"}},
      {"muse", {"muse", "hi"}, true, true, {"muse", "hi"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(append_resume_args(c.engine, c.args, c.prompt_last, "abc", "/w", c.resume), c.expected) << c.engine;
}

TEST(ResumeArgs, RefusedIdIsLoggedOnce) {
  std::string before = log_text();
  EXPECT_EQ(append_resume_args("claude", {"claude", "hi"}, true, "a..b", "/w", true), (Args{"claude", "hi"}));
  // The log only grows during the test, so cutting off the earlier length leaves just what this
  // call wrote.
  std::string after = log_text().substr(before.size());
  EXPECT_EQ(count_of(after, "refusing invalid conversation id for claude resume"), 1u);
  append_resume_args("muse", {"muse"}, false, "abc", "/w", true);
  // An engine without resume support is passed over silently, with nothing added to the log.
  EXPECT_EQ(log_text().size(), before.size() + after.size());
}

TEST(TavSession, ScriptEntersFolderAndSendsFirstRequest) {
  Args command = tav_session_command("/conv/tav", "  \tfix it ");
  ASSERT_EQ(command.size(), 7u);
  EXPECT_EQ(command[0], "sh");
  EXPECT_EQ(command[1], "-c");
  // Pins the length of the script, so any edit that changes it has to be matched here.
  EXPECT_EQ(command[2].size(), 131u);
  // After sh -c SCRIPT the next argument becomes $0 and the others $1, $2 and so on. Folder,
  // request and tool are therefore passed as arguments of their own and need no quoting. Blanks
  // are cut from the front of the request only.
  EXPECT_EQ((Args{command[3], command[4], command[5], command[6]}), (Args{"tav", "/conv/tav", "fix it ", "tav"}));
  EXPECT_NE(log_text().find("tav session: conversation in /conv/tav, first request sent with tav ask"),
            std::string::npos);
  // A blank request stays in the list as an empty argument, which keeps the tool name in its
  // position.
  EXPECT_EQ(tav_session_command("/conv/tav", "   ")[5], "");
  EXPECT_NE(log_text().find("tav session: conversation in /conv/tav, first request none"), std::string::npos);
}

// The script really makes the folder, runs `ask` with the first request, then the tool.
TEST(TavSession, ScriptRunsUnderSh) {
  testing::TempDir dir;
  fs::path tool = dir.path() / "tav";
  {
    std::ofstream(tool) << "#!/bin/sh\necho \"$PWD|$*\" >> \"" << (dir.path() / "calls").string() << "\"\n";
  }
  fs::permissions(tool, fs::perms::owner_all);
  Args command = tav_session_command(dir.path() / "conv", "do it");
  // Puts the full path in place of the plain tool name, so the test doesn't depend on what is
  // installed or on PATH.
  command[6] = tool.string();
  std::vector<char*> argv;
  // argv points into the strings of command, so command must not change until the process is
  // started. The list has to end with a null pointer.
  for (auto& part : command) argv.push_back(part.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, with 0 for success.
  ASSERT_EQ(posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  // Waiting comes before reading, or the calls file might be missing or half written.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(dir.path() / "calls");
  std::stringstream calls;
  calls << in.rdbuf();
  std::string conv = (dir.path() / "conv").string();
  // Two calls are expected, both inside the new folder: first ask with the request after --, then
  // the tool without arguments, which leaves nothing behind the bar.
  EXPECT_EQ(calls.str(), conv + "|ask --repo .tav -- do it\n" + conv + "|\n");
}

}  // namespace
}  // namespace bm::agent
