// A first sync of 5,000 messages from a local Dovecot into a new mail cache (fetched in
// the sync's batches, parsed and stored a batch per transaction), against mbsync pulling
// the same folder into a new maildir with its fsync off, and against a plain IMAP client
// (Python's imaplib) fetching the messages in one UID FETCH. The messages are the parser
// tests' fixtures, each copy under its own Message-ID. Each figure is the median of three
// runs. Prints the ratios; asserts no time. Without mbsync on the PATH its run is skipped.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mail/folder_sync.h"
#include "mail/imap_read.h"
#include "mail/mail_db.h"
#include "ratio_reporter.h"
#include "support/dovecot_server.h"

namespace {

namespace fs = std::filesystem;
constexpr int kMessages = 5'000;

// State shared by the three benchmarks. The size of `uids` is the message count each of them
// checks its own result against, so a run that moved fewer messages is reported as an error, not
// as a fast time.
struct Server {
  fs::path root;
  std::unique_ptr<bm::testing::DovecotServer> dovecot;
  std::vector<std::uint32_t> uids;
};

// Reads the port from the running server, so `s.dovecot` must already be set. It takes the Server
// as a parameter because `server()` calls it while its own static is still being built, when
// calling `server()` again would be undefined.
bm::mail::MailAccount account(const Server& s) {
  bm::mail::MailAccount a;
  a.id = "bench";
  a.email = "alice@example.test";
  a.imap_host = "127.0.0.1";
  a.imap_port = s.dovecot->imap_port();
  a.imap_tls = bm::mail::MailTls::plain;
  a.username = std::string(bm::testing::DovecotServer::user);
  a.password = std::string(bm::testing::DovecotServer::password);
  return a;
}

// Built once, by the first caller. Each benchmark calls it before its timing loop, so filling the
// mailbox is in no figure. A throw leaves the static unset, and the next call would start over.
Server& server() {
  static Server s = [] {
    Server made;
    made.root = fs::temp_directory_path() / fmt::format("bm-bench-sync-{}", ::getpid());
    fs::create_directories(made.root);
    ::setenv("BRINDLEMOR_HOME", (made.root / "home").c_str(), 1);
    made.dovecot = std::make_unique<bm::testing::DovecotServer>();
    std::vector<std::string> shapes;
    for (const auto& entry : fs::directory_iterator(BM_MAIL_FIXTURES)) {
      if (entry.path().extension() != ".eml") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      shapes.push_back(ss.str());
    }
    // Directory order is unspecified; sorting gives message i the same fixture on every run. With
    // 3 fixtures, message 7 would get shapes[1].
    std::sort(shapes.begin(), shapes.end());
    // Dovecot makes the maildir at the first sign-in; the files then go straight into
    // it, owned as the maildir is, and Dovecot numbers them when it next looks.
    auto session = bm::mail::imap_connect(account(made));
    if (!session) throw std::runtime_error(session.error());
    if (auto selected = bm::mail::imap_select(*session, "INBOX"); !selected) throw std::runtime_error(selected.error());
    fs::path box = made.dovecot->maildir();
    struct stat owner {};
    if (::stat(box.c_str(), &owner) != 0) throw std::runtime_error("no maildir");
    for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(box / sub);
    for (int i = 0; i < kMessages && !shapes.empty(); ++i) {
      // The index makes each name unique: i = 7 gives "1766800007.M7P1.bench". Files go into
      // "new", where a maildir keeps mail no client has seen yet.
      fs::path file = box / "new" / fmt::format("{}.M{}P1.bench", 1766800000 + i, i);
      // The stream is a temporary, so the file is complete and closed before the chown below.
      std::ofstream(file, std::ios::binary) << fmt::format("Message-ID: <sync-bench-{}@example.com>\r\n", i)
                                            << shapes[static_cast<std::size_t>(i) % shapes.size()];
      if (::chown(file.c_str(), owner.st_uid, owner.st_gid) != 0) throw std::runtime_error("chown failed");
    }
    bm::mail::imap_logout(std::move(*session));
    // The first session selected INBOX while it lacked these files; a fresh sign-in and select
    // makes the server look again before its UIDs are read.
    session = bm::mail::imap_connect(account(made));
    if (!session) throw std::runtime_error(session.error());
    if (auto selected = bm::mail::imap_select(*session, "INBOX"); !selected) throw std::runtime_error(selected.error());
    made.uids = bm::mail::parse_search_uids(bm::mail::imap_command(*session, "UID SEARCH ALL").value());
    bm::mail::imap_logout(std::move(*session));
    return made;
  }();
  return s;
}

void BM_PlainImapFetch(benchmark::State& state) {
  Server& s = server();
  // imaplib gives one tuple per message body, mixed with plain byte strings, so only tuples are
  // counted. A wrong count fails the assert, which makes python3 exit non-zero. The read-only
  // select and BODY.PEEK leave the messages unseen, so the other benchmarks find the mailbox
  // unchanged.
  std::string script = fmt::format(
      "import imaplib\n"
      "c = imaplib.IMAP4('127.0.0.1', {})\n"
      "c.login('{}', '{}')\n"
      "c.select('INBOX', readonly=True)\n"
      "typ, data = c.uid('FETCH', '1:*', '(UID FLAGS BODY.PEEK[])')\n"
      "n = sum(1 for d in data if isinstance(d, tuple))\n"
      "c.logout()\n"
      "assert n == {}, n\n",
      s.dovecot->imap_port(), bm::testing::DovecotServer::user, bm::testing::DovecotServer::password, s.uids.size());
  fs::path file = s.root / "fetch.py";
  std::ofstream(file) << script;
  std::string command = fmt::format("python3 '{}'", file.string());
  // The figure covers the whole process: interpreter start, sign-in and fetch.
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("the plain IMAP fetch failed");
  }
}

void BM_Mbsync(benchmark::State& state) {
  Server& s = server();
  if (std::system("command -v mbsync >/dev/null 2>&1") != 0) {
    state.SkipWithError("mbsync is not installed");
    return;
  }
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // `run` restarts at 0 whenever the function is called, so each repetition uses maildir-0
    // again. Removing the folder at the end is what makes the next pull a first one.
    fs::path box = s.root / fmt::format("maildir-{}", run++);
    fs::create_directories(box);
    fs::path config = s.root / "mbsyncrc";
    // "SyncState *" keeps mbsync's record inside the maildir, so it goes when the maildir is
    // deleted; a record left elsewhere would tell the next run these messages were already pulled.
    // "Sync Pull" changes nothing on the server.
    std::ofstream(config) << fmt::format(
        "FSync no\n\n"
        "IMAPAccount bench\nHost 127.0.0.1\nPort {}\nUser \"{}\"\nPass \"{}\"\nSSLType None\nAuthMechs LOGIN\n\n"
        "IMAPStore far\nAccount bench\n\n"
        "MaildirStore near\nPath {}/\nInbox {}/INBOX\n\n"
        "Channel bench\nFar :far:\nNear :near:\nPatterns INBOX\nCreate Near\nSync Pull\nSyncState *\n",
        s.dovecot->imap_port(), bm::testing::DovecotServer::user, bm::testing::DovecotServer::password, box.string(),
        box.string());
    std::string command = fmt::format("mbsync -q -c '{}' bench >'{}' 2>&1", config.string(), (s.root / "mbsync.log").string());
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) {
      std::ifstream log(s.root / "mbsync.log");
      std::string said((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
      state.SkipWithError(("mbsync failed: " + said).c_str());
      break;
    }
    state.PauseTiming();
    std::size_t got = 0;
    std::error_code ec;
    // Seen messages land in "cur" and unseen ones in "new", so both are counted. A missing folder
    // sets `ec` and adds nothing, which the check below then reports.
    for (const char* sub : {"cur", "new"})
      for (fs::directory_iterator it(box / "INBOX" / sub, ec), end; !ec && it != end; it.increment(ec)) ++got;
    if (got != s.uids.size()) state.SkipWithError("mbsync did not pull every message");
    fs::remove_all(box, ec);
    // The loop stops the timer itself when it ends, so the timer must be running again by then.
    state.ResumeTiming();
  }
}

// Times the schema, sign-in, select, fetch, store and logout. The UIDs come from `server()`, so no
// search is timed.
void BM_FirstSync(benchmark::State& state) {
  Server& s = server();
  bm::mail::MailAccount a = account(s);
  int run = 0;
  for (auto _ : state) {
    fs::path data = s.root / fmt::format("data-{}", run++);
    auto db = bm::mail::ensure_mail_schema(data);
    auto session = bm::mail::imap_connect(a);
    if (!db || !session || !bm::mail::imap_select(*session, "INBOX")) {
      state.SkipWithError("could not start the sync");
      break;
    }
    auto fetched = bm::mail::fetch_and_store_uids(*session, *db, a, "INBOX", "inbox", s.uids, 0, nullptr);
    // Both are checked because a partial store would look like a quick sync.
    if (fetched.error || fetched.stored != s.uids.size()) state.SkipWithError("the sync did not store every message");
    bm::mail::imap_logout(std::move(*session));
    state.PauseTiming();
    // Overwriting the expected with an error destroys the database handle it held, before the
    // folder under it is deleted and while the timer is paused.
    db = std::unexpected(std::string());
    std::error_code ec;
    fs::remove_all(data, ec);
    state.ResumeTiming();
  }
}

// One iteration is already a whole sync. Real time is needed because much of the work happens in
// child processes and the server, which this process's CPU time leaves out. These settings become
// part of the benchmark names, so the strings in `main` must change with them.
void three_runs(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();
}

BENCHMARK(BM_PlainImapFetch)->Apply(three_runs);
BENCHMARK(BM_Mbsync)->Apply(three_runs);
BENCHMARK(BM_FirstSync)->Apply(three_runs);

}  // namespace

int main(int argc, char** argv) {
  int rc = bm::bench::run_with_median_ratios(
      argc, argv,
      {{"first sync of 5,000 messages / mbsync, fsync off", "BM_FirstSync/iterations:1/repeats:3/real_time",
        "BM_Mbsync/iterations:1/repeats:3/real_time"},
       {"first sync of 5,000 messages / plain IMAP fetch", "BM_FirstSync/iterations:1/repeats:3/real_time",
        "BM_PlainImapFetch/iterations:1/repeats:3/real_time"}});
  // Ends the server here, before its folder is deleted, instead of at static destruction after
  // `main`. The error code keeps a failed delete from throwing and losing `rc`.
  server().dovecot.reset();
  std::error_code ec;
  fs::remove_all(server().root, ec);
  return rc;
}
