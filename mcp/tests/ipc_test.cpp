/*
 * Sends requests to the app through a shared folder and reads the record of who owns that folder.
 * A request goes out as a file under requests, a broker inside the test takes it and puts an
 * answer under responses, and app_request() returns the answer's text, the app's error or a
 * timeout. The later tests write the owner record for the same folder and check when the client
 * rereads it and when it honours the approval in it.
 */
#include "server/ipc.h"

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>

#include <atomic>
#include <regex>
#include <thread>

#include "store_fixture.h"
#include "test_broker.h"

namespace bm::mcp {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// The broker's answers in these tests.
enum class Mode { answer_ok, answer_error, answer_in_two_steps, take_only };

class Responder : public testing::TestBroker {
 public:
  // The lambda holds copies and calls a static method, so the broker can use it even while the
  // Responder part of the object is not yet built.
  Responder(fs::path ipc, Mode mode) : TestBroker(ipc, [ipc, mode](const Json& request) { return answer(ipc, mode, request); }) {}
  using enum Mode;

 private:
  static std::optional<std::string> answer(const fs::path& ipc, Mode mode, const Json& request) {
    switch (mode) {
      case Mode::answer_ok:
        return Json{{"ok", true}, {"text", "done " + request["op"].get<std::string>()}, {"extra", 1}}.dump();
      case Mode::answer_error:
        return R"({"ok":false,"text":"The vault is locked."})";
      case Mode::answer_in_two_steps: {
        // The first half lands in place before the whole answer replaces it.
        std::string text = R"(  {"ok":true,"text":"whole answer"} )";
        // Twelve characters end right after true, so the client meets an object without its
        // closing brace.
        write_text(ipc / "responses" / (request["id"].get<std::string>() + ".json"), text.substr(0, 12));
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        return text;
      }
      case Mode::take_only:
        return std::nullopt;
    }
    return std::nullopt;
  }
};

class RequestFiles : public testing::StoreTest {
 protected:
  fs::path ipc() const { return data() / "sessions" / "abc" / "ipc"; }
  IpcClient client(std::optional<std::string> agent = std::nullopt) { return make_ipc_client(ipc(), agent, std::nullopt); }
};

TEST_F(RequestFiles, AnAnsweredRequestGivesItsTextAndLeavesNoFiles) {
  Responder responder(ipc(), Responder::answer_ok);
  // The client's own agent id must replace the agent named in the arguments, so someone becomes
  // agent-7 in the request.
  auto answer = app_request(client("agent-7"), "hub_show", {{"agent", "someone"}, {"kind", "issue"}, {"id", "4"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "done hub_show");
  Json request = responder.last_request();
  // The id is new for each request, so it is read back to build the expected text; the arguments
  // come out sorted by key.
  EXPECT_EQ(request.dump(), request_text(request["id"].get<std::string>(), "hub_show",
                                         {{"agent", "agent-7"}, {"id", "4"}, {"kind", "issue"}}));
  EXPECT_TRUE(std::regex_match(request["id"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
  EXPECT_TRUE(fs::is_empty(ipc() / "responses"));
}

TEST_F(RequestFiles, TheCallersAgentIsKeptWithoutAnAgentId) {
  Responder responder(ipc(), Responder::answer_ok);
  ASSERT_TRUE(app_request(client(), "hub_drop", {{"agent", "someone"}, {"id", "3"}}));
  EXPECT_EQ(responder.last_request()["args"]["agent"], "someone");
}

TEST_F(RequestFiles, RequestTextIsCompactWithSortedArgs) {
  // Arguments are sorted by key bytes, which puts é after the plain letters, and é is written as
  // it is rather than escaped.
  EXPECT_EQ(request_text("i", "op\"x", {{"b", "2"}, {"a", "line\nbreak"}, {"\xc3\xa9", "e"}}),
            R"({"id":"i","op":"op\"x","args":{"a":"line\nbreak","b":"2","é":"e"}})");
  EXPECT_EQ(request_text("i", "op", {}), R"({"id":"i","op":"op","args":{}})");
}

TEST_F(RequestFiles, AFailedActionGivesTheAppsTextUnchanged) {
  Responder responder(ipc(), Responder::answer_error);
  auto answer = app_request(client(), "vault_get", {});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The vault is locked.");
}

TEST_F(RequestFiles, AHalfWrittenResponseIsReadOnceComplete) {
  Responder responder(ipc(), Responder::answer_in_two_steps);
  auto answer = app_request(client(), "agent_wait", {});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "whole answer");
}

TEST_F(RequestFiles, ARequestNeverTakenTimesOutAndIsRemoved) {
  // No broker runs in this test, so the request file stays where it was written until the client
  // gives up and removes it.
  auto answer = app_request(client(), "hub_background", {{"limit_seconds", "1"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The Brindlemor app did not answer within 1 seconds.");
  EXPECT_TRUE(fs::is_empty(ipc() / "requests"));
  EXPECT_NE(log().find("ipc: hub_background: no answer from the Brindlemor app within 1s; the request was never picked up"),
            std::string::npos);
}

TEST_F(RequestFiles, ARequestTakenButUnansweredSaysSo) {
  Responder responder(ipc(), Responder::take_only);
  auto answer = app_request(client(), "hub_assign", {{"limit_seconds", "1"}});
  ASSERT_FALSE(answer);
  // The caller gets an error as for an unclaimed request, but the log tells the two apart by
  // whether the broker has taken the request.
  EXPECT_NE(log().find("the request was picked up but not finished"), std::string::npos);
}

TEST_F(RequestFiles, AnUnwritableRequestsFolderFailsWithTheSystemsText) {
  // A plain file in the folder's place makes saving the request fail, so there is no answer to
  // wait for.
  write_text(ipc() / "requests", "not a folder");
  auto answer = app_request(client(), "hub_show", {});
  ASSERT_FALSE(answer);
  EXPECT_FALSE(answer.error().empty());
  EXPECT_NE(log().find("hub_show not sent: could not save the request in"), std::string::npos);
}

TEST(RequestWait, LimitShortensAndWaitLengthens) {
  // The wait is 30 seconds, raised by wait_seconds and then capped by limit_seconds: 65 raises it
  // while 10 changes nothing, a limit of 120 changes nothing, and 2 wins even beside 65. Text that
  // is not a number is treated as absent.
  struct {
    RequestArgs args;
    double seconds;
  } cases[] = {
      {{}, 30},
      {{{"limit_seconds", "2"}}, 2},
      {{{"limit_seconds", "120"}}, 30},
      {{{"wait_seconds", "65"}}, 65},
      {{{"wait_seconds", "10"}}, 30},
      {{{"limit_seconds", "2"}, {"wait_seconds", "65"}}, 2},
      {{{"limit_seconds", "soon"}, {"wait_seconds", "65"}}, 65},
      {{{"wait_seconds", "later"}}, 30},
      {{{"limit_seconds", "0.5"}}, 0.5},
  };
  for (const auto& c : cases) EXPECT_EQ(request_wait_seconds(c.args), c.seconds);
}

TEST(RequestIds, AreFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) seen.insert(new_request_id());
  EXPECT_EQ(seen.size(), 1000u);
}

class OwnerRecord : public RequestFiles {
 protected:
  fs::path owner() const { return agent::ipc_owner_path(data(), ipc()); }
  void write_owner(const Json& record) { write_text(owner(), record.dump()); }
  void set_mtime(const timespec& when) {
    timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, owner().c_str(), times, 0), 0);
  }
  timespec mtime() const {
    struct stat st {};
    ::stat(owner().c_str(), &st);
    return st.st_mtim;
  }
};

TEST_F(OwnerRecord, OwnerFilePathIsTheDigestOfTheFolderInsideTheDataFolder) {
  // The digest is written out, so a change in what is hashed shows up here; the next check makes
  // sure that a trailing slash on the folder gives the same file.
  EXPECT_EQ(owner(), data() / "ipc-owners" / "e51d716af9f55d151d2599343f16df9d.json");
  EXPECT_EQ(agent::ipc_owner_path(data(), ipc().string() + "/"), owner());
}

TEST_F(OwnerRecord, MissingInvalidAndPresentFiles) {
  IpcClient c = client();
  EXPECT_EQ(session_pointer(c, data(), true).kind, SessionPointer::Kind::no_owner_file);
  EXPECT_FALSE(has_session_pointer(c));
  // The record lacks a directory and is therefore invalid, yet has_session_pointer() is true
  // because the file is there.
  write_text(owner(), R"({"author":"a"})");
  EXPECT_EQ(session_pointer(c, data(), true).kind, SessionPointer::Kind::invalid_owner_file);
  EXPECT_TRUE(has_session_pointer(c));
  write_owner({{"directory", "/hub/x"}, {"author", "zed"}, {"project", "/repo"}});
  auto got = refresh_session_pointer(c);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->author, "zed");
  EXPECT_EQ(got->project, "/repo");
  EXPECT_EQ(current_session_pointer(c), got);
  fs::remove(owner());
  EXPECT_EQ(session_pointer(c, data(), true).kind, SessionPointer::Kind::no_owner_file);
}

TEST_F(OwnerRecord, CacheFollowsModificationTimeAndSize) {
  IpcClient c = client();
  write_owner({{"directory", "/hub/x"}, {"author", "ann"}});
  timespec first = mtime();
  ASSERT_EQ(session_pointer(c, data(), true).record->author, "ann");
  // With the size and time of the first record, the change goes unnoticed and the cache still
  // answers ann. Moving the time by five seconds, or writing the longer carol at an unchanged
  // time, is enough to make the client reread.
  write_owner({{"directory", "/hub/x"}, {"author", "bob"}});  // same size
  set_mtime(first);
  EXPECT_EQ(session_pointer(c, data(), true).record->author, "ann");
  timespec later = first;
  later.tv_sec += 5;
  set_mtime(later);
  EXPECT_EQ(session_pointer(c, data(), true).record->author, "bob");
  write_owner({{"directory", "/hub/x"}, {"author", "carol"}});
  set_mtime(later);
  EXPECT_EQ(session_pointer(c, data(), true).record->author, "carol");
}

TEST_F(OwnerRecord, ApprovalAllNeedsTheAppsToken) {
  write_owner({{"directory", "/hub/x"}, {"author", "ann"}, {"approval", "all"},
               {"tokenHash", "d109fc671fb1cbfb33df46541aded79469d1d0bf836ba92ae56016947441e6b0"}});
  IpcClient without = client();
  EXPECT_FALSE(session_pointer(without, data(), true).record->approval);
  write_owner({{"directory", "/hub/y"}, {"author", "ann"}, {"approval", "all"}});
  EXPECT_FALSE(session_pointer(without, data(), true).record->approval);
  std::string lines = log();
  std::string line = "not honoured: the server was started without the app's IPC token for it; using the user's approval";
  ASSERT_NE(lines.find(line), std::string::npos);
  // The line must be logged once in all, even though two different records were refused, one with
  // a hash and one without.
  EXPECT_EQ(lines.find(line, lines.find(line) + 1), std::string::npos);

  // Puts back the record with the hash, which the second write above replaced; the token of holder
  // matches it and that of wrong does not.
  write_owner({{"directory", "/hub/x"}, {"author", "ann"}, {"approval", "all"},
               {"tokenHash", "d109fc671fb1cbfb33df46541aded79469d1d0bf836ba92ae56016947441e6b0"}});
  IpcClient holder = make_ipc_client(ipc(), std::nullopt, "secret");
  EXPECT_EQ(session_pointer(holder, data(), true).record->approval, "all");
  IpcClient wrong = make_ipc_client(ipc(), std::nullopt, "guess");
  EXPECT_FALSE(session_pointer(wrong, data(), true).record->approval);
  EXPECT_NE(log().find("the server has not got the app's IPC token"), std::string::npos);
}

TEST_F(OwnerRecord, TheProcessesOwnTokenComesFirst) {
  bm::testing::ScopedEnv own("BRINDLEMOR_IPC_TOKEN", "mine");
  EXPECT_EQ(agent::read_ipc_token(), "mine");
}

}  // namespace
}  // namespace bm::mcp
