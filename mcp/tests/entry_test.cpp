/*
 * Checks how the command-line program picks a subcommand, prepares for it and turns its result
 * into an exit status and texts. One group of tests starts the real program through run_zor and
 * compares status, output and error text. The next calls run_entry in-process with a table of
 * recording rows: run_recording resets the shared g_seen, the handler fills it, and the test reads
 * it afterwards, so each run overwrites the last one's record. The rest check the wait for
 * outstanding mail changes, once against a silent local server, and the shape of the usage text.
 */
#include "server/entry.h"

#include <algorithm>
#include <gtest/gtest.h>

#include "git/worktree_pool.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mail/accounts.h"
#include "mail/server_jobs.h"
#include "server/mail_sync.h"
#include "server/process_settings.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/paths.h"
#include "subcommands/usage.h"
#include "zor_process.h"

namespace bm::mcp {
namespace {

using testing::run_zor;

std::string not_available(std::string_view label) {
  return "brindlemor-zor: the subcommand \"" + std::string(label) + "\" is not available in this build.\n";
}

// Status tells the two kinds of refusal apart in the host rows: 2 with the usage text means the
// arguments did not parse, while 1 with the socket message means they did and listening failed. So
// "+80" counts as a valid size, but "++80", a bare "+", an empty string, "-1" and 65536 do not.
TEST(ZorProgram, AnswersEachArgumentListWithItsStatusAndTexts) {
  // The program ends the usage text with a newline that usage_text() itself does not carry, so the
  // expected text adds it.
  const std::string usage = usage_text() + "\n";
  // Too long for a socket address: the host refuses it after parsing, before it listens.
  const std::string long_socket = "/tmp/" + std::string(120, 's');
  // The path is 5 + 120 = 125 characters, beyond the socket path field of a Unix address (108
  // bytes on Linux, 104 on macOS), so the failure needs no special file or permission.
  const std::string refused = "could not listen on " + long_socket + ": path must be shorter than SUN_LEN\n";
  struct {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{}, 2, "", usage},
      {{"help"}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{"--help"}, 0, usage, ""},
      {{"HELP"}, 2, "", usage},
      {{"Help"}, 2, "", usage},
      {{"-help"}, 2, "", usage},
      {{"--version"}, 0, "brindlemor-zor 0.1.0\n", ""},
      {{"--versio"}, 2, "", usage},
      {{"tcc-owner"}, 0, "app entry\n", ""},
      {{"mc"}, 2, "", usage},
      {{"MCP"}, 2, "", usage},
      {{"workflow"}, 2, "", usage},
      {{"workflow", "list"}, 2, "", usage},
      {{"workflow", "RUN"}, 2, "", usage},
      {{"workflow", "run"}, 2, "", "Usage: brindlemor-zor workflow run <project path> <workflow id> [--retry]\n"},
      {{"workflow", "refresh", "p"}, 1, "",
       "Usage: brindlemor-zor workflow refresh <project path> <workflow.json> [<workflow.json before the change>]\n"},
      {{"host", long_socket, "/tmp", "80", "24", "--", "sh"}, 1, "", refused},
      {{"host", long_socket, "/tmp", "+80", "+24", "--", "sh"}, 1, "", refused},
      {{"host", "sock", "/tmp", "80", "x", "--", "sh"}, 2, "", usage},
      {{"host", "sock", "/tmp", "80", "-1", "--", "sh"}, 2, "", usage},
      {{"host", "sock", "/tmp", "+", "24", "--", "sh"}, 2, "", usage},
      {{"host", "sock", "/tmp", "++80", "24", "--", "sh"}, 2, "", usage},
      {{"host", "sock", "/tmp", "", "24", "--", "sh"}, 2, "", usage},
      {{"host", "sock", "/tmp", "80", "65536", "--", "sh"}, 2, "", usage},
      {{"host", "sock", "/tmp", "80", "24", "sh"}, 2, "", usage},
      {{"host", "sock", "80", "24", "--", "sh"}, 2, "", usage},
      {{"host", "sock", "/tmp", "extra", "80", "24", "--", "sh"}, 2, "", usage},
      {{"host", "sock", "/tmp", "80", "24", "--"}, 2, "", usage},
      // A subcommand whose body is not in this build has no row: it is unknown.
      {{"git", "status"}, 2, "", usage},
      {{"mail", "check-new"}, 2, "", usage},
      {{"prebuild"}, 2, "", usage},
      {{"prebuild", "/tmp"}, 2, "", usage},
      {{"--crash-guard", "--x"}, 2, "", "usage: --crash-guard <pid> [<app program>]\n"},
      {{"https://example.com/sign-in"}, 2, "", usage},
  };
  for (const auto& c : cases) {
    // Labels a failure with at most the first two arguments, such as "workflow run". The empty
    // list is tested first because args[0] on an empty vector is undefined.
    std::string shown = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    // nullopt stands for an absent variable, which differs from an empty one. The https row
    // expects the usage text and depends on this, since with the variable present a lone address
    // is taken as a sign-in.
    auto run = run_zor(c.args, {}, {{"BRINDLEMOR_SIGN_IN", std::nullopt}});
    EXPECT_EQ(run.status, c.status) << shown;
    EXPECT_EQ(run.out, c.out) << shown;
    EXPECT_EQ(run.err, c.err) << shown;
  }
}

// These rows fix their status at zero, but that holds only when the row has a handler. The test
// asks the row itself which case applies, so it stays valid when a handler is added or taken out.
TEST(ZorProgram, EndsRowsWithAFixedStatusWithZeroAndRowsWithoutABodyWithAFailure) {
  for (const char* name : {"vault-env", "guard-edit", "inbox-hook", "browser-mcp"}) {
    std::vector<std::string> args{name};
    const Subcommand* row = find_subcommand(subcommands(), args);
    // Must be an ASSERT: the next lines dereference row, and an EXPECT would carry on with a null
    // pointer.
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(row->status, Status::always_zero) << name;
    auto run = run_zor(args);
    if (row->handler) {
      EXPECT_EQ(run.status, 0) << name << ": " << run.err;
    } else {
      // A missing body never answers success.
      EXPECT_EQ(run.status, 2) << name;
      EXPECT_EQ(run.err, "brindlemor-zor: the subcommand \"" + std::string(name) + "\" is not available in this build.\n")
          << name;
    }
  }
}

TEST(ZorProgram, TakesALoneAddressAsASignInOnlyWhenTheSignInVariableIsPresent) {
  const std::string usage = usage_text() + "\n";
  const std::string launch = "brindlemor-zor: opening a sign-in address is not available in this build.\n";
  struct {
    std::vector<std::string> args;
    std::optional<std::string> sign_in;
    std::string err;
  } cases[] = {
      {{"https://accounts.example.com/"}, "", launch},
      {{"http://localhost:8080/cb"}, "work:me@example.com", launch},
      {{"https://accounts.example.com/"}, std::nullopt, usage},
      {{"https://accounts.example.com/", "more"}, "", usage},
      {{"ftp://example.com/"}, "", usage},
      {{"HTTPS://example.com/"}, "", usage},
  };
  for (const auto& c : cases) {
    auto run = run_zor(c.args, {}, {{"BRINDLEMOR_SIGN_IN", c.sign_in}});
    // Both outcomes end with 2, so the error text is what shows whether the address was
    // recognised.
    EXPECT_EQ(run.status, 2) << c.args[0];
    EXPECT_EQ(run.err, c.err) << c.args[0];
  }
}

TEST(ZorProgram, RefusesAnArgumentThatIsNotUtf8) {
  // The byte 0xE9 opens a three-byte UTF-8 sequence, and here nothing follows it, so the text is
  // malformed. The message counts arguments from 1 without the program name, which makes "git" 1
  // and this one 2.
  auto run = run_zor({"git", "caf\xe9"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "brindlemor-zor: argument 2 is not UTF-8 text.\n");
  EXPECT_EQ(run.out, "");
}

// In-process runs over a table of recording rows: what the entry hands on and
// does around a handler.
struct Seen {
  std::vector<std::string> args;
  // Starts as true so that a false seen after a run must have been written by the handler.
  bool cache_on = true;
  unsigned pool_size = 0;
  // Lets a test tell a handler that never ran (0) from one that ran with no arguments (1 and an
  // empty list).
  int calls = 0;
};
Seen g_seen;

// Copies what holds at the moment of the call, so preparation done by run_entry before the handler
// is visible to the test afterwards. The status 3 differs from the 0 of a fixed status and the 2
// of a refusal, so a 3 can be traced to this handler.
int record(const Invocation& call) {
  g_seen.args.assign(call.args.begin(), call.args.end());
  g_seen.cache_on = cache_enabled();
  g_seen.pool_size = git::worktree_pool_size();
  ++g_seen.calls;
  return 3;
}

// Atomic because the detached thread writes it while the test's thread may read it.
std::atomic<bool> g_push_done{false};

// Leaves a mail change on its way for a moment after the handler returns.
int push_mail_change(const Invocation&) {
  // Cleared before the thread starts; clearing it later could wipe out the thread's own true.
  g_push_done = false;
  auto push = std::make_shared<MailPush>();
  // The thread holds its own copy of the pointer, so the MailPush outlives this function and goes
  // when the thread resets it. The flag is set before that reset: whoever waits for the push to
  // end is then sure to find the flag true.
  std::thread([push]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    g_push_done = true;
    push.reset();
  }).detach();
  return 0;
}

// Has a row for each form of handing on arguments that the tests need, plus the preparation and
// status variants. "absent" and "missing" both have a null handler and differ only in their status
// rule, to show that the rule makes no difference without a body.
constexpr Subcommand kRecording[] = {
    {"rest", "", Handed::rest, kNoPrep, record, Status::handler},
    {"two", "run", Handed::after_word, kNoPrep, record, Status::handler},
    {"none", "", Handed::nothing, kNoPrep, record, Status::handler},
    {"--whole", "", Handed::whole_list, kNoPrep, record, Status::handler},
    {"data", "", Handed::data_dir, kCacheOff, record, Status::handler},
    {"build", "", Handed::prebuild_folder, kNoPrep, record, Status::always_zero},
    {"term", "", Handed::host, kNoPrep, record, Status::handler},
    {"mailer", "", Handed::nothing, kMailWait, push_mail_change, Status::handler},
    {"absent", "", Handed::rest, kNoPrep, nullptr, Status::always_zero},
    {"missing", "", Handed::rest, kNoPrep, nullptr, Status::handler},
};

struct EntryRun {
  int status;
  std::string out, err;
};

// Runs one argument list against kRecording and collects status and texts. The record and the
// cache switch are global, so both are reset before run_entry; otherwise the "data" row, which
// turns the cache off, would affect the next run.
EntryRun run_recording(std::vector<std::string> args, Handler sign_in = nullptr) {
  std::ostringstream out, err;
  Io io{0, out, err};
  g_seen = {};
  set_cache_enabled(true);  // as every process starts
  int status = run_entry(args, io, kRecording, sign_in);
  return {status, out.str(), err.str()};
}

// The edge cases are the empty strings and the surplus arguments. An empty argument is handed on
// as it is, so "build" with "" gives "" while "build" alone gives the current folder. The "term"
// row uses 0 and 65535, the accepted ends of the size range.
TEST(RunEntry, HandsEachRowTheArgumentsOfItsForm) {
  bm::testing::TempDir folder;
  auto before = std::filesystem::current_path();
  // The "build" row's expected value is read back through current_path() rather than taken from
  // the temporary folder, because the two spellings can differ where a symbolic link is involved.
  std::filesystem::current_path(folder.path());
  struct {
    std::vector<std::string> args;
    std::vector<std::string> handed;
  } cases[] = {
      {{"rest", "a", "", "b"}, {"a", "", "b"}},
      {{"rest"}, {}},
      {{"two", "run", "p", "7"}, {"p", "7"}},
      {{"two", "run"}, {}},
      {{"none", "ignored"}, {}},
      {{"--whole", "x"}, {"--whole", "x"}},
      {{"data", "ignored"}, {system::data_dir().string()}},
      {{"build"}, {std::filesystem::current_path().string()}},
      {{"build", ""}, {""}},
      {{"build", "src", "more"}, {"src"}},
      {{"term", "s", "/", "0", "65535", "--", "sh", "-c", "x"}, {"s", "/", "0", "65535", "--", "sh", "-c", "x"}},
  };
  for (const auto& c : cases) {
    auto run = run_recording(c.args);
    EXPECT_EQ(g_seen.calls, 1) << c.args[0];
    EXPECT_EQ(g_seen.args, c.handed) << c.args[0];
    EXPECT_EQ(run.err, "") << c.args[0];
  }
  // The working directory belongs to the whole process, so it is put back before the temporary
  // folder object goes and later tests run.
  std::filesystem::current_path(before);
}

// "rest" passes on the recorder's 3, while "build" runs the same recorder and ends with 0 because
// its row fixes the status.
TEST(RunEntry, EndsWithTheHandlersStatusUnlessTheRowFixesIt) {
  EXPECT_EQ(run_recording({"rest"}).status, 3);
  EXPECT_EQ(run_recording({"build", "x"}).status, 0);
  // A missing body fails and says so, whatever status its row fixes.
  auto absent = run_recording({"absent", "x"});
  EXPECT_EQ(absent.status, 2);
  EXPECT_EQ(absent.err, not_available("absent"));
  auto missing = run_recording({"missing"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, not_available("missing"));
}

TEST(RunEntry, RefusesHostArgumentsThatDoNotParseBeforeTheHandler) {
  // "24.5" begins with a valid number, so this also shows that the whole text must parse, not just
  // its start.
  auto run = run_recording({"term", "s", "/", "80", "24.5", "--", "sh"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, usage_text() + "\n");
  EXPECT_EQ(g_seen.calls, 0);
}

TEST(RunEntry, SetsThePoolSizeAndSwitchesTheCacheOffOnlyForItsModes) {
  // Set to 0 first so that the 7 seen by the handler can only come from the run itself.
  git::set_worktree_pool_size(0);
  run_recording({"rest"});
  EXPECT_EQ(g_seen.pool_size, 7u);
  EXPECT_TRUE(g_seen.cache_on);

  // Static because the registered function may be called after this test has returned, when a
  // local flag would be gone.
  static std::atomic<bool> cleared{false};
  register_cache_clearer([] { cleared = true; });
  run_recording({"data"});
  EXPECT_FALSE(g_seen.cache_on);
  EXPECT_TRUE(cleared);
}

// The push takes about 100 ms after its handler returns, so the flag is true here only if
// run_entry waited for it.
TEST(RunEntry, WaitsForOutstandingMailChangesAfterAMailMode) {
  EXPECT_EQ(run_recording({"mailer"}).status, 0);
  EXPECT_TRUE(g_push_done);
}

TEST(RunEntry, HandsALoneAddressToTheSignInLaunch) {
  // The variable is set but empty, which is enough. The recorder stands in for the sign-in launch,
  // so its 3 and its recorded arguments show that the address reached it.
  bm::testing::ScopedEnv sign_in("BRINDLEMOR_SIGN_IN", "");
  auto run = run_recording({"https://example.com/x"}, record);
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(g_seen.args, std::vector<std::string>{"https://example.com/x"});
}

// A living MailPush counts as a change on its way, and its destruction ends that. The wait returns
// true once none is left and false when the time runs out first; with a zero limit it just reports
// the present state.
TEST(MailSync, WaitReportsWhetherChangesAreStillOnTheirWay) {
  EXPECT_TRUE(wait_for_mail_sync(std::chrono::milliseconds(0)));
  {
    MailPush push;
    EXPECT_FALSE(wait_for_mail_sync(std::chrono::milliseconds(20)));
  }
  EXPECT_TRUE(wait_for_mail_sync(std::chrono::milliseconds(0)));
}

TEST(MailSync, WaitCoversTheMailStoresQueuedServerChanges) {
  // A mail server that accepts the connection and never greets: the queued change
  // stays on its way until the server goes.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // Zeroed, so the port is 0 and the system picks a free one. getsockname then writes the chosen
  // port back into the same struct, in network byte order, hence the ntohs below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);

  bm::testing::TempDir data;
  bm::mail::AccountFile account;
  account.id = "silent";
  account.email = "me@example.test";
  account.imap_host = "127.0.0.1";
  account.imap_port = ntohs(address.sin_port);
  account.imap_tls = bm::mail::MailTls::plain;
  // The queued job carries just the data folder and the account id, so the host and port must be
  // saved before it is queued.
  ASSERT_TRUE(bm::mail::save_mail_accounts(data.path(), {account}));
  bm::mail::queue_mail_server_jobs(
      {bm::mail::MailServerJob{data.path(), "silent", "INBOX", {1}, "", bm::mail::MailAction::Read}});
  // Blocks until the job has connected, which makes sure that the change is under way when the
  // short wait below expects false.
  int peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  EXPECT_FALSE(wait_for_mail_sync(std::chrono::milliseconds(50)));
  ::close(peer);
  ::close(listener);
  // With both sockets closed the job's connection ends and a new one finds no listener. The 60
  // seconds are an upper limit; the wait returns as soon as nothing is outstanding.
  EXPECT_TRUE(wait_for_mail_sync(std::chrono::seconds(60)));
}

// The subcommands whose bodies are not in this build (github-intake, mail, git, bot,
// prebuild) leave their lines out.
TEST(UsageText, HasTheLinesOfTheSubcommandsItNames) {
  const std::string& text = usage_text();
  // Counts newlines and adds one because the last line has none: 23 newlines make 24 lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n') + 1, 24);
  EXPECT_EQ(text.find("prebuild"), std::string::npos);
  EXPECT_FALSE(text.ends_with('\n'));
  EXPECT_TRUE(text.starts_with("usage: brindlemor-zor mcp    Serve the project and app tools"));
  EXPECT_NE(text.find("\nbrindlemor-zor mission open \"<title start>\"... [--project <path>]\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("its hub.json names the project and the name the agent signs with."));
}

}  // namespace
}  // namespace bm::mcp
