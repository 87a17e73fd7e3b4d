// Walks the companion's subcommand table through the real program: a row without a
// body, a row that ends in success having done nothing, a row the table below does not
// know and a usage text naming what has no row all fail here.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "agent/inbox.h"
#include "agent/session_ipc.h"
#include "hub/hub_folders.h"
#include "mission/pr_ship/shipped_prs.h"
#include "reliability/process.h"
#include "subcommands/subcommand.h"
#include "subcommands/usage.h"
#include "system/json.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "zor_process.h"

namespace bm::mcp::walk {
namespace {

namespace fs = std::filesystem;

// Where one walk runs: a data folder (HOME and BRINDLEMOR_HOME), a folder that is no
// repository (every run's working folder), a repository on main with one commit, an
// agent session's folder, and the log the GitHub stand-in keeps of its runs.
struct Place {
  fs::path home, plain, repo, session, gh_log;
};

// What a successful run leaves behind besides its output.
struct Effect {
  std::string_view what;  // named when it is missing
  bool (*seen)(const Place&) = nullptr;
};

struct Expectation {
  std::string_view label = {};  // the row's name, and its word after a blank
  bool in_usage = false;        // whether the usage text names it
  // Why the row may end bare with 0 and say nothing; the run below then shows its work.
  std::string_view quiet_bare = {};
  std::vector<std::string> args = {};  // after the label; {plain}, {repo} and {session} are filled in
  std::string input = {};              // standard input, with the same places filled in
  int status = 0;
  std::string_view out = {};  // text standard output holds
  std::string_view err = {};  // text standard error holds
  Effect effect = {};
  void (*prepare)(const Place&) = nullptr;
  // A row whose body another change brings; until then it must refuse as missing.
  bool pending = false;
  // More of the environment for the line's own run, with the same places filled in.
  std::vector<std::pair<std::string, std::string>> env = {};
};

bool log_has(std::string_view text) { return bm::testing::app_log_text().find(text) != std::string::npos; }

std::string fill(std::string text, const Place& place) {
  const std::pair<std::string_view, std::string> places[] = {
      {"{plain}", place.plain.string()}, {"{repo}", place.repo.string()}, {"{session}", place.session.string()}};
  for (const auto& [key, value] : places)
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  return text;
}

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"walk","version":"1"}}})"
    "\n";

// One row each, in the table's order. A row added to the table needs its line here.
const std::vector<Expectation>& expectations() {
  static const std::vector<Expectation> table = {
      {"mcp", true, "a server ends with its input", {}, kInitialize, 0, R"("serverInfo":{"name":"brindlemor",)"},
      {"browser-mcp",
       true,
       "a server ends with its input",
       {},
       kInitialize,
       0,
       R"("serverInfo":{"name":"brindlemor",)"},
      {"app-mcp",
       true,
       "a server ends with its input",
       {},
       kInitialize,
       0,
       R"("serverInfo":{"name":"brindlemor-apps",)"},
      {"workflow run", true, {}, {}, {}, 2, {}, "Usage: brindlemor-zor workflow run <project path>"},
      {"workflow refresh", true, {}, {}, {}, 1, {}, "Usage: brindlemor-zor workflow refresh <project path>"},
      {"brindlemor-to-main", true, {}, {}, {}, 0, "[brindlemor-to-main] nothing to do: "},
      {"pr-report", true, {}, {}, {}, 2, {}, "Usage: brindlemor-zor pr-report --base <ref> --head <ref>"},
      // The GitHub stand-in knows no open pull requests to list.
      {"pr-watch", true, {}, {}, {}, 1, {}, "[pr-watch] FAILED: "},
      {"pr-ship record", false, {}, {}, {}, 2, {}, "usage: brindlemor-zor pr-ship record --branch"},
      {"pr-ship find-open", false, {}, {}, {}, 2, {}, "usage: brindlemor-zor pr-ship find-open --tip"},
      {"pr-ship heal",
       false,
       "with nothing shipped there is nothing to heal",
       {"--work", "w", "--project", "{repo}"},
       {},
       0,
       {},
       {},
       {"GitHub was asked which ship pull requests were merged",
        [](const Place& place) {
          return bm::testing::read_text(place.gh_log).find(R"("pr","list","--state","merged")") != std::string::npos;
        }},
       [](const Place& place) {
         auto recorded = mission::record_shipped_pr(hub::hub_dir_for_project(place.repo, place.home),
                                                    {"ship/w/abc1234", "abc1234", "https://x/pull/1", "main", "w", 0});
         ASSERT_TRUE(recorded) << recorded.error();
       }},
      {"pr-ship", false, {}, {}, {}, 2, {}, "Usage: brindlemor-zor pr-ship <record|heal|find-open> ...\n"},
      {"mission", true, {}, {}, {}, 1, {}, "Usage:\n  brindlemor-zor mission open"},
      {"app-hang-takeover",
       true,
       {},
       {},
       {},
       0,
       {},
       {},
       {"the takeover's log line", [](const Place&) { return log_has("app-hang: takeover ended after "); }}},
      {"board-tidy", false, {}, {}, {}, 2, {}, "Usage: brindlemor-zor board-tidy --check|--mark"},
      {"host", true, {}, {}, {}, 2, {}, "usage: brindlemor-zor mcp    Serve"},
      {"hub-bridge", false, {}, {}, {}, 2, {}, "usage: brindlemor-zor hub-bridge -- <hub command>"},
      {"mission-check-run", false, {}, {}, {}, 1, {}, "The check request cannot be read"},
      {"prerun-run", false, {}, {}, {}, 2, {}, "usage: brindlemor-zor prerun-run <hub_dir>"},
      {.label = "vault-env",
       .in_usage = false,
       .quiet_bare = "outside an agent session of the desktop program there is nothing to set",
       .args = {"--sh"},
       .status = 0,
       .effect = {"the skipped refresh's log line",
                  [](const Place&) { return log_has("vault: vault-env refresh skipped: "); }},
       .prepare =
           [](const Place& place) {
             // A session the desktop program registered, which does not answer here.
             fs::create_directories(place.session / "ipc" / "requests");
             ASSERT_TRUE(agent::write_ipc_registration(place.home, place.session / "ipc",
                                                       Json{{"directory", place.repo.string()}, {"project", "/p"}})
                             .has_value());
           },
       .env = {{"ZOR_IPC_DIR", "{session}/ipc"}}},
      {"brief", false, {}, {}, {}, 2, {}, "usage: brindlemor-zor brief [--rev <commit>]"},
      {"appless-start", false, {}, {}, {}, 2, {}, "usage: brindlemor-zor appless-start <hub folder>"},
      {"hq-worker", false, {}, {}, {}, 2, {}, "usage: brindlemor-zor hq-worker <order id>"},
      {"guard-git",
       false,
       "a git hook with wrong arguments must not stop git",
       {"install", "{plain}"},
       {},
       1,
       {},
       "Brindlemor: not a git folder: "},
      {"guard-edit",
       false,
       "an agent tool's hook with wrong arguments must not stop the tool",
       {"{repo}"},
       R"({"hook_event_name":"PreToolUse","cwd":"{repo}","tool_name":"Edit","tool_input":{"file_path":"{repo}/a.txt","content":"x"}})",
       0,
       R"("permissionDecision":"deny")"},
      {"inbox-hook",
       false,
       "an agent tool's hook with wrong arguments must not stop the tool",
       {"{session}"},
       R"({"hook_event_name":"PostToolUse","tool_name":"Bash"})",
       0,
       "a note for the walk",
       {},
       {},
       [](const Place& place) {
         auto queued = agent::queue_inbox_message(place.session, 1, "a note for the walk");
         ASSERT_TRUE(queued && *queued);
       }},
      {"--crash-guard", false, {}, {}, {}, 2, {}, "usage: --crash-guard <pid> [<app program>]"},
      {"tcc-owner", false, {}, {}, {}, 0, "app entry\n"},
      {"--version", false, {}, {}, {}, 0, "brindlemor-zor 0.1.0\n"},
      {"-h", false, {}, {}, {}, 0, "usage: brindlemor-zor mcp    Serve"},
      {"--help", false, {}, {}, {}, 0, "usage: brindlemor-zor mcp    Serve"},
      {"help", false, {}, {}, {}, 0, "usage: brindlemor-zor mcp    Serve"},
  };
  return table;
}

const Expectation* expectation_of(std::string_view label) {
  for (const auto& e : expectations())
    if (e.label == label) return &e;
  return nullptr;
}

struct Ran {
  int status;
  std::string out, err;
};

std::string shown(const Ran& ran) {
  return "status " + std::to_string(ran.status) + ", out \"" + ran.out.substr(0, 300) + "\", err \"" +
         ran.err.substr(0, 300) + "\"";
}

class SubcommandWalk : public ::testing::Test {
 protected:
  SubcommandWalk() : m_home_env("HOME", m_root.path().c_str()), m_data_env("BRINDLEMOR_HOME", m_root.path().c_str()) {
    place.home = m_root.path();
    place.plain = m_root.path() / "plain";
    place.repo = m_root.path() / "repo";
    place.session = m_root.path() / "sessions" / "S-walk";
    place.gh_log = m_root.path() / "gh.log";
    fs::create_directories(place.plain);
    fs::create_directories(place.repo);
    fs::create_directories(place.session);
    git({"init", "-q", "-b", "main"});
    git({"-c", "user.name=t", "-c", "user.email=t@e", "commit", "-q", "--allow-empty", "-m", "start"});
  }

  void git(std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", place.repo.string()});
    auto done =
        reliability::wait_with_timeout({"git", args, std::nullopt, {}, {}, {}}, std::chrono::seconds(30), false);
    ASSERT_TRUE(done && done->success) << (done ? done->stderr_bytes : done.error());
  }

  // The real program in the plain folder, with the GitHub stand-in in place of gh and
  // nothing of an agent session, a sign-in or a project in its environment. A run that
  // does not end within 20 s is killed.
  Ran run(std::vector<std::string> args, std::string_view input = {},
          const std::vector<std::pair<std::string, std::string>>& more = {}) {
    const std::string gh = bm::testing::built_program("bm-fake-gh").string();
    std::vector<std::pair<std::string, std::optional<std::string>>> env = {
        {"HOME", place.home.string()},
        {"BRINDLEMOR_HOME", place.home.string()},
        {"BRINDLEMOR_GH", gh},
        {"BRINDLEMOR_TO_MAIN_GH", gh},
        {"BM_FAKE_GH_LOG", place.gh_log.string()},
        {"GIT_CEILING_DIRECTORIES", place.home.string()},
        {"TZ", "UTC"},
    };
    for (const char* unset :
         {"ZOR_IPC_DIR", "BRINDLEMOR_SIGN_IN", "BRINDLEMOR_AGENT", "BRINDLEMOR_PROJECT", "BRINDLEMOR_HELPER",
          "BRINDLEMOR_GUARD_DIR", "BRINDLEMOR_ALLOW_MAIN", "BRINDLEMOR_ZOR_SIM", "BRINDLEMOR_ZOR_BENCH", "WORK_BRANCH",
          "MAIN_BRANCH", "BRINDLEMOR_ZOR"})
      env.emplace_back(unset, std::nullopt);
    for (const auto& [name, value] : more) env.emplace_back(name, fill(value, place));
    testing::ZorProcess child({std::move(args), std::move(env), {}, false, place.plain.string()});
    std::string out;
    std::thread reader([&] { out = child.rest_of_output(); });
    child.write(input);
    child.close_input();
    int status = child.wait();
    reader.join();
    return {status, std::move(out), child.rest_of_errors()};
  }

  static std::vector<std::string> words_of(const Subcommand& row) {
    std::vector<std::string> words{std::string(row.name)};
    if (!row.word.empty()) words.emplace_back(row.word);
    return words;
  }

 private:
  bm::testing::TempDir m_root{"bm-walk"};
  bm::testing::ScopedEnv m_home_env;
  bm::testing::ScopedEnv m_data_env;

 protected:
  Place place;
};

TEST_F(SubcommandWalk, EveryRowHasABodyAndTheTableKnowsWhatItAnswers) {
  std::set<std::string> labels;
  for (const auto& row : subcommands()) {
    const std::string label = subcommand_label(row);
    EXPECT_TRUE(labels.insert(label).second) << label << " has two rows";
    const Expectation* e = expectation_of(label);
    if (!e) {
      ADD_FAILURE() << "the row " << label << " is not in this walk's table: say what it answers";
      continue;
    }
    if (e->pending) {
      EXPECT_EQ(row.handler, nullptr) << label << " has a body now: give it its own line in this walk's table";
      continue;
    }
    EXPECT_NE(row.handler, nullptr) << "the row " << label << " has no body: take the row out until it has one";
  }
  for (const auto& e : expectations()) {
    EXPECT_TRUE(labels.contains(std::string(e.label))) << e.label << " has no row";
  }
}

TEST_F(SubcommandWalk, TheUsageTextNamesOnlyRowsAndEveryRowItShouldName) {
  std::set<std::string> named;
  std::istringstream lines(usage_text());
  for (std::string line; std::getline(lines, line);) {
    std::string_view form = line;
    if (form.starts_with("usage: ")) form.remove_prefix(7);
    if (!form.starts_with("brindlemor-zor ")) continue;  // a description line
    std::istringstream words{std::string(form)};
    std::string program, name, word;
    words >> program >> name >> word;
    const std::vector<std::string> with_word{name, word};
    const Subcommand* row = find_subcommand(subcommands(), with_word);
    if (!row) {
      ADD_FAILURE() << "the usage text names " << name << ", which has no row: \"" << line << "\"";
      continue;
    }
    named.insert(subcommand_label(*row));
  }
  ASSERT_FALSE(named.empty());
  for (const auto& e : expectations()) {
    EXPECT_EQ(named.contains(std::string(e.label)), e.in_usage)
        << e.label << (e.in_usage ? " is missing from the usage text" : " is named by the usage text");
  }
}

TEST_F(SubcommandWalk, EachRowRunBareFailsWithAMessageOrDoesWhatItsLineSays) {
  for (const auto& row : subcommands()) {
    const std::string label = subcommand_label(row);
    const Expectation* e = expectation_of(label);
    if (!e) continue;  // the first walk names it
    SCOPED_TRACE(label);
    bm::testing::LogSince log;
    Ran bare = run(words_of(row));
    if (e->pending) {
      EXPECT_EQ(bare.status, 2) << shown(bare);
      EXPECT_EQ(bare.err, "brindlemor-zor: the subcommand \"" + label + "\" is not available in this build.\n");
      continue;
    }
    if (bare.status != 0) {
      EXPECT_NE(bare.err.find_first_not_of(" \n"), std::string::npos) << "a failure without a message: " << shown(bare);
    } else if (bare.out.empty() && bare.err.empty() && !e->effect.seen) {
      EXPECT_FALSE(e->quiet_bare.empty()) << "ends bare with 0 having said nothing: " << shown(bare);
    }

    // The line's own run: the bare one again, or the arguments that show the work.
    const bool own_run = !e->quiet_bare.empty();
    if (e->prepare) e->prepare(place);
    if (::testing::Test::HasFatalFailure()) return;
    std::vector<std::string> args = words_of(row);
    for (const auto& arg : e->args) args.push_back(fill(arg, place));
    Ran ran = own_run ? run(args, fill(e->input, place), e->env) : bare;
    EXPECT_EQ(ran.status, e->status) << shown(ran);
    if (ran.status == 0) {
      EXPECT_TRUE(!e->out.empty() || e->effect.seen) << "the table states no output or effect of its success";
    } else {
      EXPECT_FALSE(e->err.empty()) << "the table states no message for its failure";
    }
    if (!e->out.empty()) {
      EXPECT_NE(ran.out.find(e->out), std::string::npos) << e->out << " not in " << shown(ran);
    }
    if (!e->err.empty()) {
      EXPECT_NE(ran.err.find(e->err), std::string::npos) << e->err << " not in " << shown(ran);
    }
    if (e->effect.seen) {
      EXPECT_TRUE(e->effect.seen(place)) << "not seen: " << e->effect.what << "\n" << log.text();
    }
  }
}

}  // namespace
}  // namespace bm::mcp::walk
