/*
 * Runs shell lines in real terminal hosts and drives them through the dispatcher's terminal
 * commands, as the window does. A session id ties together the host's folder, the attachment and
 * the commands, while a token tells apart the views that attach to it. Output comes back as events
 * on a bus that EventLog installs for the length of a test. Since it arrives at its own pace and
 * in pieces, the tests wait on the joined text of a token or on the log. A host has to be started
 * before a view can attach, and teardown drops the attachment before it kills the host.
 */
#include "terminal_view.h"

#include <functional>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "agent/answer_typing.h"
#include "agent/host.h"
#include "agent/session_screens.h"
#include "commands/terminal.h"
#include "shell/dispatcher.h"
#include "shell/events.h"
#include "shell/work_pool.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/paths.h"
#include "window_events.h"

namespace bm::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The "terminal" events the window would get, in order.
class EventLog {
 public:
  EventLog() {
    // Events may be sent from another thread than the test's, hence the lock around the list and
    // the wake-up for wait().
    m_bus.attach([this](std::string_view name, const Json& payload) {
      if (name != "terminal") return;
      std::lock_guard lock(m_mutex);
      m_events.push_back(payload);
      m_changed.notify_all();
    });
    set_window_events(&m_bus);
  }
  // Takes the bus out of use before it is destroyed, so that a late event is not sent to a dead
  // object.
  ~EventLog() { set_window_events(nullptr); }
  // Returns a copy made under the lock, so callers can walk through it while new events come in.
  std::vector<Json> events() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  // Joins the pieces in order of arrival, because a word such as "ready" may be split over two
  // events. Events without text, such as the first and the last of a view, add nothing.
  std::string text_for(std::string_view token) {
    std::string text;
    for (const auto& event : events())
      if (event["token"] == token && event.contains("text")) text += event["text"].get<std::string>();
    return text;
  }
  // The condition usually calls events(), which takes the same mutex, so the lock is let go around
  // it; holding it would deadlock. It is taken again before returning, as wait_for requires. The
  // condition is tested at the start, after each wake-up and once more at the limit.
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] {
      lock.unlock();
      bool ok = done();
      lock.lock();
      return ok;
    });
  }

 private:
  shell::EventBus m_bus;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Json> m_events;
};

// The members' order matters: the dispatcher uses the pool and so comes after it, and the log
// comes last so that its destructor unsets the window's bus first.
class TerminalView : public ::testing::Test {
 protected:
  void SetUp() override { dispatcher.add(commands::terminal_commands()); }
  void TearDown() override {
    drop_terminal_attachment(id);
    // Without a host the pid is 0 and must be skipped: kill with pid 0 would signal the test's
    // whole process group.
    if (auto pid = read_pid(); pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // A real host in the data folder's session folder, running the shell line.
  void start(const std::string& line) {
    fs::create_directories(folder());
    std::ofstream(folder() / "size") << "100 30\n";
    std::ostringstream err;
    // The host gets the same 100 by 30 that the size file holds, and the first event of an
    // attachment is expected to report it.
    ASSERT_EQ(agent::start_host({(folder() / "sock").string(), folder().string(), 100, 30, {"sh", "-c", line}}, err), 0)
        << err.str();
  }
  fs::path folder() const { return system::data_dir() / "sessions" / id; }
  pid_t read_pid() const {
    auto text = bm::testing::read_text(folder() / "host.pid");
    return text.empty() ? 0 : std::stoi(text);
  }
  shell::CommandResult call(std::string_view name, Json args) { return dispatcher.call(name, args); }

  std::string id = "term-session-1";
  shell::WorkPool pool{1, "test"};
  shell::Dispatcher dispatcher{pool};
  EventLog log;
};

TEST_F(TerminalView, AttachesTypesAndSeesTheProgramEnd) {
  start("printf 'ready\\n'; read line; echo \"got:$line\"; exit 3");
  ASSERT_TRUE(call("terminal_attach", {{"id", id}, {"token", "view-a"}}));
  // Read without waiting: the event with the size must already be sent when the attach command
  // returns.
  auto events = log.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], Json::parse(R"({"token":"view-a","cols":100,"rows":30,"ended":false,"status":null})"));
  ASSERT_TRUE(log.wait([&] { return log.text_for("view-a").find("ready") != std::string::npos; })) << log.events().size() << " " << bm::testing::app_log_text();

  // The carriage return is what the Enter key sends. The terminal turns it into the newline that
  // ends the shell's read.
  ASSERT_TRUE(call("terminal_input", {{"id", id}, {"text", "hello\r"}}));
  ASSERT_TRUE(log.wait([&] {
    auto all = log.events();
    return !all.empty() && all.back()["ended"] == true;
  })) << log.text_for("view-a");
  EXPECT_NE(log.text_for("view-a").find("got:hello"), std::string::npos);
  auto last = log.events().back();
  // The status is the program's own exit code, from "exit 3" in the shell line.
  EXPECT_EQ(last["status"], 3);
  // The size belongs to the first event alone; a later event that carries "cols" fails here unless
  // it equals the first.
  for (const auto& event : log.events()) EXPECT_FALSE(event.contains("cols") && event != log.events().front());
  // The end lets the attachment go; input now has nowhere to go.
  ASSERT_TRUE(log.wait([&] { return !terminal_attached(id); }));
  EXPECT_EQ(call("terminal_input", {{"id", id}, {"text", "x"}}).error(), "This session has no running terminal now.");
}

TEST_F(TerminalView, ASecondViewTakesOverAndALateDetachOfTheFirstChangesNothing) {
  start("printf 'ready\\n'; while read line; do echo \"echo:$line\"; done");
  // Made before the first attach, so that the lines about the takeover are among those it sees.
  bm::testing::LogSince said;
  ASSERT_TRUE(call("terminal_attach", {{"id", id}, {"token", "first"}}));
  ASSERT_TRUE(log.wait([&] { return log.text_for("first").find("ready") != std::string::npos; }));
  ASSERT_TRUE(call("terminal_attach", {{"id", id}, {"token", "second"}}));
  // The first view's connection must be gone before its detach is sent, or the detach would not be
  // a late one.
  ASSERT_TRUE(log.wait([&] { return said.has(id + ": detached, "); })) << said.text();
  ASSERT_TRUE(call("terminal_detach", {{"id", id}, {"token", "first"}}));
  EXPECT_TRUE(terminal_attached(id));

  ASSERT_TRUE(call("terminal_resize", {{"id", id}, {"cols", 90}, {"rows", 20}}));
  EXPECT_TRUE(said.has(id + ": resized to 90x20"));
  // The size is also kept in the data folder, outside the session's own folder.
  EXPECT_EQ(bm::testing::read_text(system::data_dir() / "terminal-size"), "90 20\n");
  ASSERT_TRUE(call("terminal_input", {{"id", id}, {"text", "ping\r"}}));
  ASSERT_TRUE(log.wait([&] { return log.text_for("second").find("echo:ping") != std::string::npos; }));
  EXPECT_EQ(log.text_for("first").find("echo:ping"), std::string::npos);
  // Being replaced is not an end: the first view must not be told that its session ended, as the
  // program still runs.
  for (const auto& event : log.events()) EXPECT_FALSE(event["token"] == "first" && event["ended"] == true);

  ASSERT_TRUE(call("terminal_detach", {{"id", id}, {"token", "second"}}));
  EXPECT_FALSE(terminal_attached(id));
  EXPECT_EQ(call("terminal_resize", {{"id", id}, {"cols", 10}, {"rows", 3}}).error(),
            "This session has no running terminal now.");
  EXPECT_EQ(bm::testing::read_text(system::data_dir() / "terminal-size"), "90 20\n") << "10x3 is not kept";
}

// The shell line prints a menu as an agent would and echoes what it reads. Its final sleep keeps
// the program alive, so the session does not end by itself before the detach is checked.
TEST_F(TerminalView, TheAskingFlowReadsAndTypesThroughTheViewsOwnConnection) {
  // A question is a choice: text with nothing to pick is no question.
  start("printf 'What next?\\n1. Stop here\\n2. Type something.\\n'; read line; echo \"got:$line\"; sleep 30");
  ASSERT_TRUE(call("terminal_attach", {{"id", id}, {"token", "view-q"}}));
  ASSERT_TRUE(log.wait([&] { return log.text_for("view-q").find("What next?") != std::string::npos; }));
  // No agent runs in this session to report its state, so the test writes the activity file
  // itself.
  bm::testing::write_file(folder() / "ipc" / "activity", "asking");
  bm::testing::LogSince said;
  auto question = agent::current_question(system::data_dir(), id);
  ASSERT_TRUE(question);
  EXPECT_EQ(question->text, "What next?");
  // No watch of its own: the view's entry served the question.
  EXPECT_FALSE(said.has(id + ": reading its question")) << said.text();
  // The screen text seen with the question is handed back with the answer. The shell then reads
  // "2go on": the 2 picks the choice "Type something.", and the written words follow it.
  auto typed = agent::type_answer(system::data_dir(), id, question->screen_text, agent::QuestionAnswer::written("go on"),
                                  true);
  ASSERT_TRUE(typed && *typed == agent::TypeOutcome::Sent) << (typed ? "" : typed.error());
  // The written answer goes in through the choice that takes one.
  ASSERT_TRUE(log.wait([&] { return log.text_for("view-q").find("got:2go on") != std::string::npos; }))
      << log.text_for("view-q");
  // The view's detach lets the entry go; a question watch is then made afresh.
  ASSERT_TRUE(call("terminal_detach", {{"id", id}, {"token", "view-q"}}));
  EXPECT_FALSE(terminal_attached(id));
  EXPECT_EQ(agent::session_connection(id), nullptr);
}

TEST_F(TerminalView, RefusesWhatIsNoRunningTerminal) {
  bm::testing::LogSince said;
  // One id contains a slash, which would lead out of the sessions folder; the other has 65
  // characters. Both get the same answer as a session that does not run.
  for (const std::string& bad : std::vector<std::string>{"a/b", std::string(65, 'x')})
    EXPECT_EQ(call("terminal_attach", {{"id", bad}, {"token", "t"}}).error(), "This session has no running terminal now.");
  EXPECT_TRUE(said.has("attach refused: \"a/b\" is not a session id"));
  // A socket with no host behind it.
  fs::create_directories(folder());
  // Only the bare session folder exists, so there is nothing to connect to.
  EXPECT_EQ(call("terminal_attach", {{"id", id}, {"token", "t"}}).error(), "This session has no running terminal now.");
  // Detaching where nothing is attached succeeds, so a view may detach without knowing whether the
  // session has ended.
  EXPECT_TRUE(call("terminal_detach", {{"id", id}, {"token", "t"}}));
  // 70000 columns do not fit the 16 bits a terminal size has for them, and nothing is attached to
  // this id either.
  EXPECT_FALSE(call("terminal_resize", {{"id", id}, {"cols", 70000}, {"rows", 3}}));
}

TEST_F(TerminalView, AResizeForNoSessionIdLeavesNoControlByteInTheLog) {
  bm::testing::LogSince said;
  // The length 6 is given because the string holds a zero byte; without it the text would stop
  // after "s".
  for (const std::string& bad : {std::string("\x1b]0;owned\x07\x1b[2J"), std::string("s\0\x1b[1m", 6),
                                 std::string("a/b"), std::string("del\x7f")}) {
    auto refused = call("terminal_resize", {{"id", bad}, {"cols", 80}, {"rows", 24}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "This session has no running terminal now.");
  }
  std::string text = said.text();
  EXPECT_EQ(text.find("resized to"), std::string::npos) << text;
  // Reading the bytes as unsigned lets those above 127 pass, as in UTF-8 text. Of the control
  // bytes only the newline that ends a line is allowed.
  for (unsigned char byte : text) EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7f)) << int(byte);
}

TEST(TerminalFiles, DropNames) {
  // Backslash and slash both count as folder separators, so just the last part stays, and in it
  // ":" and "?" become "_".
  EXPECT_EQ(safe_drop_name("..\\we:ird?.png"), "we_ird_.png");
  EXPECT_EQ(safe_drop_name(""), "pasted-image.png");
  // Dots at the end are cut, which leaves nothing here, so the default name is used as for an
  // empty one.
  EXPECT_EQ(safe_drop_name("..."), "pasted-image.png");
  // The literal is split because "\x01b" would be read as the single byte 0x1b. The control byte
  // becomes "_", and the dot and space at the end are cut.
  EXPECT_EQ(safe_drop_name("dir/a\x01" "b.txt. "), "a_b.txt");
}

TEST_F(TerminalView, SavesADroppedFileUnderACleanName) {
  auto saved = call("save_terminal_drop", {{"name", "../shot?.png"}, {"bytes", {1, 2, 255}}});
  ASSERT_TRUE(saved) << saved.error();
  fs::path path = saved->get<std::string>();
  EXPECT_EQ(path.parent_path(), system::data_dir() / "drops");
  // The saved name has something in front of the hyphen, so the test compares only its end.
  EXPECT_TRUE(path.filename().string().ends_with("-shot_.png"));
  EXPECT_EQ(bm::testing::read_text(path), std::string("\x01\x02\xff", 3));
  // 256 is one more than a byte can hold, and the whole call is refused.
  EXPECT_FALSE(call("save_terminal_drop", {{"name", "x"}, {"bytes", {256}}}));
}

}  // namespace
}  // namespace bm::app
