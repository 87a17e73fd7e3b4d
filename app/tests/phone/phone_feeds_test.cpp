// The phone's project feeds through the stand-in phone's sealed exchange with a real
// phone host listening on 127.0.0.1: repository clones from a real git daemon, label
// texts, and a real project's overview, documents, channels, missions and issues.
#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <thread>

#include "agent/engine_defaults.h"
#include "bot/bot_folders.h"
#include "hub/channel_post.h"
#include "hub/hub_folders.h"
#include "hub/hub_issue.h"
#include "hub/issue_attach.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "phone/phone_clones.h"
#include "phone/phone_data.h"
#include "phone/phone_entries.h"
#include "phone/phone_hooks.h"
#include "phone/phone_listener.h"
#include "phone/phone_texts.h"
#include "phone/phone_ticket.h"
#include "phone/phone_uploads.h"
#include "phone_fixture.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"

namespace bm::app::phone_data {
namespace {

namespace fs = std::filesystem;
using bm::testing::PhoneAnswer;
using bm::testing::ScopedEnv;

// A failing command ends this function and not its caller: the test is marked as failed and goes
// on to its next line.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Keeps the order in which the object holds its keys, so comparing the result with a list checks
// the order the phone receives as well.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// A real git daemon on 127.0.0.1 serving the bare repositories of one folder.
class GitDaemon {
 public:
  // A socket bound to port 0 is given a free port by the system. It is read back and the socket is
  // closed, so git can listen on that port. The address keeps the number for the connection tries
  // below.
  explicit GitDaemon(const fs::path& base) {
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    ::close(probe);
    // The child turns into git. If that fails it must leave through _exit, as a plain return would
    // go on running the tests in a second process.
    m_pid = ::fork();
    if (m_pid == 0) {
      std::string base_arg = "--base-path=" + base.string();
      std::string port_arg = "--port=" + std::to_string(port);
      ::execlp("git", "git", "daemon", "--reuseaddr", "--export-all", "--listen=127.0.0.1", port_arg.c_str(),
               base_arg.c_str(), base.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Ready once it accepts a connection.
    for (int i = 0; i < 100; ++i) {
      // A fresh socket is made for each try. With 50 ms between them, 100 tries give the daemon
      // about 5 seconds to come up.
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      ::close(fd);
      if (up) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // The check matters: after a failed fork the id is -1, and kill with -1 signals every process
  // the user may signal. Waiting for the child keeps it from staying behind as a zombie.
  ~GitDaemon() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  int port = 0;

 private:
  pid_t m_pid = -1;
};

// A listener on 127.0.0.1 that takes connections and never says a word: a clone of
// it hangs until it is stopped.
class SilentPeer {
 public:
  // The system itself completes connections that wait in the listen queue. Without a call to
  // accept, git gets its connection, sends its request and then waits for an answer that does not
  // come.
  SilentPeer() {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size);
    ::listen(m_fd, 8);
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
  }
  ~SilentPeer() { ::close(m_fd); }
  int port = 0;

 private:
  int m_fd = -1;
};

class PhoneFeedsTest : public bm::phone::testing::PhoneHostTest {
 protected:
  // The error texts are compared word for word, so the language is fixed for all tests of this
  // class.
  ScopedEnv english{"BRINDLEMOR_LANGUAGE", "en"};

  // The base class goes first, as the host it prepares is used here. The routes are in place
  // before the listener opens, and port 0 lets the system choose a free port, which is kept for
  // call().
  void SetUp() override {
    PhoneHostTest::SetUp();
    phone::reset_clones_for_testing();
    install_phone_routes();
    auto listening = phone::listen_for_phones(host, "127.0.0.1", 0);
    ASSERT_TRUE(listening) << listening.error();
    port = *listening;
    pair();
  }
  // The list of clones lives as long as the process, so entries left by one test would turn up in
  // the next one's project list.
  void TearDown() override { phone::reset_clones_for_testing(); }

  fs::path data() const { return dir.path(); }

  // One sealed request over the socket, as the phone sends it.
  PhoneAnswer call(const std::string& method, const std::string& path, const std::string& body = "",
                   std::map<std::string, std::string> extra = {}) {
    auto headers = phone->auth_headers();
    // Inserting does not replace a key that is already there, so a test can add headers but cannot
    // change the signed-in ones.
    headers.insert(extra.begin(), extra.end());
    // Without a time set by the test, the first call takes it from the fixture's clock, and all
    // later calls of the same test send that same value.
    if (!request_time) request_time = static_cast<double>(clock.load());
    auto answer = phone->call(port, {method, path, headers, body, request_time});
    EXPECT_TRUE(answer) << method << " " << path << ": the answer was not sealed";
    // A missing answer is reported above and becomes an empty one, so the checks of the caller
    // fail normally and nothing is read from an empty optional.
    return answer.value_or(PhoneAnswer{});
  }
  // A reply without an error gives an empty text, so comparing it with a message fails and does
  // not throw.
  static std::string error_of(const PhoneAnswer& answer) { return answer.json().value("error", ""); }

  // A project folder with a repository and its hub.
  fs::path make_project(const std::string& name) {
    fs::path folder = data() / "work" / name;
    fs::create_directories(folder);
    // The author is given on the command line, so the commit works on a machine where git has no
    // name set up. An empty commit is enough to give the project a first commit on main.
    run(fmt::format("git -C {} init -q -b main && git -C {} -c user.name=T -c user.email=t@e commit -q "
                    "--allow-empty -m first",
                    folder.string(), folder.string()));
    fs::path hub = hub::hub_folder_name(folder, data(), "");
    EXPECT_TRUE(hub::create_hub_folder(hub, folder));
    return hub;
  }
  // The phone addresses a project by the short id cut from its hub's folder name, so the tests
  // derive it the same way as the server.
  std::string id_of(const fs::path& hub) { return phone_project_id(hub.filename().string()); }

  // Sending takes two steps: the name and size are announced, which gives an id, and then the
  // bytes are sent from offset 0. The file stays staged under that id until an issue uses it.
  std::string upload(const std::string& name, const std::string& bytes) {
    auto started = call("POST", "/uploads", Json{{"name", name}, {"size", bytes.size()}}.dump());
    EXPECT_EQ(started.status, 200) << started.body;
    std::string id = started.json().value("id", "");
    EXPECT_EQ(call("POST", fmt::format("/uploads/{}?offset=0", id), bytes).status, 200);
    return id;
  }

  // Asks every 100 ms for up to a minute. A clone that ends in some other state is not noticed
  // early; it waits out the minute and is reported with the last status, which is returned too.
  Json wait_for_clone(const std::string& id, const std::string& state) {
    Json status;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      status = call("GET", "adding/clones/" + id).json();
      if (status.value("state", "") == state) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "clone " << id << " never reached " << state << ": " << status.dump();
    return status;
  }

  int port = 0;
  std::optional<double> request_time;
};

TEST_F(PhoneFeedsTest, AddressesThatAreNoRemoteRepositoryStartNothing) {
  bm::testing::TempDir projects{"bm-projects"};
  ScopedEnv place("BRINDLEMOR_PROJECTS", projects.path().c_str());
  // This folder stands in the way of the last address below, whose final part without ".git" is
  // "taken".
  fs::create_directories(projects / "taken");
  bm::testing::LogSince log;
  // The refused forms are local paths, schemes outside the accepted ones, a missing host, a
  // leading dash that git would read as an option, a helper that runs a command, backslashes, line
  // breaks, and a last part that gives no usable folder name. Only the final address is well
  // formed; it fails on the folder that is already there.
  const std::pair<std::string, std::string> refused[] = {
      {"C:\\repo", "badAddress"},
      {"/home/me/repo", "badAddress"},
      {"ftp://host/app.git", "badAddress"},
      {"https:///app.git", "badAddress"},
      {"-uhttps://host/app.git", "badAddress"},
      {"ext::sh -c touch% /tmp/pwned", "badAddress"},
      {"file:///etc", "badAddress"},
      {"https://host/a\\b/app.git", "badAddress"},
      {"https://host/app\n.git", "badAddress"},
      {"https://host/.hidden", "badAddress"},
      {"   ", "badAddress"},
      {"https://host/team/taken.git", "exists"},
  };
  for (const auto& [address, problem] : refused) {
    auto answer = call("POST", "adding/clone", Json{{"url", address}}.dump());
    EXPECT_EQ(answer.status, 409) << address;
    EXPECT_EQ(keys_of(answer.json()), (std::vector<std::string>{"error", "problem", "detail"})) << address;
    EXPECT_EQ(error_of(answer), "The project could not be added.");
    EXPECT_EQ(answer.json()["problem"], problem) << address;
    // The detail names the folder in the way and stays empty for a bad address.
    EXPECT_EQ(answer.json()["detail"], problem == "exists" ? "taken" : "") << address;
  }
  // A body that is no JSON and an address that is no text get the same answer as a bad address,
  // not a 400.
  EXPECT_EQ(call("POST", "adding/clone", "not json").json()["problem"], "badAddress");
  EXPECT_EQ(call("POST", "adding/clone", R"({"url":5})").json()["problem"], "badAddress");
  EXPECT_TRUE(phone::listed_clones().empty()) << "a refused start leaves no entry";
  const std::string device = host->account.devices.front().id;
  EXPECT_TRUE(log.has(fmt::format("device {} could not start a clone: the address is not a remote repository", device)));
  EXPECT_TRUE(log.has(fmt::format("device {} could not start a clone: the address gives no folder name", device)));
  EXPECT_TRUE(log.has(fmt::format("device {} could not start a clone: its folder is already there", device)));
  // The file would exist if git had been given the "ext::" address, since that form runs the
  // command written in it.
  EXPECT_FALSE(fs::exists("/tmp/pwned"));

  // The address rule alone, for the forms git would take.
  for (const char* good : {"https://github.com/team/app.git", "user@host:team/app.git", "git+ssh://h/x",
                           "SSH://git@host:22/x.git"})
    EXPECT_TRUE(phone::is_remote_repository_address(good)) << good;
  // A single letter before the colon reads as a drive, "host:" names no path, a slash before the
  // colon makes the text a local path, and a double colon calls a git helper.
  for (const char* bad : {"C:repo", "host:", "~host:x", ".host:x", "a@b/c:d", "x::y"})
    EXPECT_FALSE(phone::is_remote_repository_address(bad)) << bad;
}

TEST_F(PhoneFeedsTest, AClonedRepositoryBecomesAProjectTheListShows) {
  bm::testing::TempDir remote{"bm-remote"};
  bm::testing::TempDir projects{"bm-projects"};
  ScopedEnv place("BRINDLEMOR_PROJECTS", projects.path().c_str());
  fs::path source = remote / "source";
  fs::create_directories(source);
  // The commit is made in an ordinary repository and then copied to a bare one, app.git, which is
  // what the daemon serves. The name of the new project comes from that last part.
  run(fmt::format("git -C {0} init -q -b main && echo hello > {0}/README.md && git -C {0} add README.md && "
                  "git -C {0} -c user.name=T -c user.email=t@e commit -q -m first && "
                  "git clone -q --bare {0} {1}/app.git",
                  source.string(), remote.path().string()));
  GitDaemon daemon(remote.path());
  bm::testing::LogSince log;

  auto started = call("POST", "adding/clone", Json{{"url", fmt::format("git://127.0.0.1:{}/app.git", daemon.port)}}.dump());
  ASSERT_EQ(started.status, 200) << started.body;
  std::string id = started.json()["clone"];
  // The id becomes part of later addresses, so its form is fixed: eight lower-case hex digits.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}"))) << id;
  Json done = wait_for_clone(id, "done");
  EXPECT_EQ(done["name"], "app");
  // The percentage depends on whether git reported one before it ended, so it is taken out of a
  // copy before the keys are compared.
  Json shown = done;
  shown.erase("percent");  // present when git reported one
  EXPECT_EQ(keys_of(shown), (std::vector<std::string>{"clone", "name", "stage", "seconds", "state", "project"}))
      << done.dump();
  EXPECT_EQ(bm::testing::read_text(projects / "app" / "README.md"), "hello\n");
  EXPECT_TRUE(log.has(fmt::format("mobile: clone {} from the phone ended: added", id))) << log.text();
  // The log names host, port and path, without the scheme and without ".git".
  EXPECT_TRUE(log.has(fmt::format("device {} started clone {} of 127.0.0.1:{}/app", host->account.devices.front().id,
                                  id, daemon.port)))
      << log.text();

  // The project list shows the new project and the finished clone with it.
  auto list = call("GET", "projects").json();
  ASSERT_EQ(list["clones"].size(), 1u) << list.dump();
  EXPECT_EQ(list["clones"][0]["clone"], id);
  bool listed = false;
  // The finished clone and the project list must agree on the id, since the phone goes from the
  // one to the other with it.
  for (const auto& project : list["projects"])
    if (project["id"] == done["project"]["id"]) listed = true;
  EXPECT_TRUE(listed) << list.dump();
  EXPECT_EQ(list["adding"]["place"], projects.path().string());

  // A second clone into the same folder is refused; dismissing the finished one removes it.
  auto again = call("POST", "adding/clone", Json{{"url", fmt::format("git://127.0.0.1:{}/app.git", daemon.port)}}.dump());
  // The refusal comes from the folder on disk, which the first clone has just filled.
  EXPECT_EQ(again.json()["problem"], "exists");
  // The same address serves for a running clone and a finished one. Here nothing is left to stop,
  // so the entry is removed, and a second request finds no such clone.
  EXPECT_EQ(call("POST", fmt::format("adding/clones/{}/stop", id)).json(), (Json{{"ok", true}}));
  auto gone = call("GET", "adding/clones/" + id);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(error_of(gone), "No such clone.");
  EXPECT_EQ(call("POST", fmt::format("adding/clones/{}/stop", id)).status, 404);

  // A repository the daemon does not have fails with a reason and leaves no folder.
  auto missing =
      call("POST", "adding/clone", Json{{"url", fmt::format("git://127.0.0.1:{}/nothing.git", daemon.port)}}.dump());
  // The start is accepted, as the address is well formed. That the repository is missing is known
  // once git has asked the daemon, so it shows in the clone's state and not in this reply.
  ASSERT_EQ(missing.status, 200) << missing.body;
  Json failed = wait_for_clone(missing.json()["clone"], "fail");
  EXPECT_FALSE(failed.value("problem", "").empty()) << failed.dump();
  EXPECT_FALSE(fs::exists(projects / "nothing"));
}

TEST_F(PhoneFeedsTest, AStoppedCloneStaysUntilItEndsAndEndedOnesAgeOut) {
  bm::testing::TempDir projects{"bm-projects"};
  ScopedEnv place("BRINDLEMOR_PROJECTS", projects.path().c_str());
  // Lives to the end of the test, so the clones hang on it until they are stopped and do not fail
  // by themselves.
  SilentPeer silent;
  auto started = call("POST", "adding/clone", Json{{"url", fmt::format("git://127.0.0.1:{}/slow.git", silent.port)}}.dump());
  ASSERT_EQ(started.status, 200) << started.body;
  std::string id = started.json()["clone"];
  EXPECT_EQ(call("GET", "adding/clones/" + id).json()["state"], "running");
  bm::testing::LogSince log;
  // The reply comes before the clone has ended, so the test waits for the state "stopped" before
  // it looks at the folder.
  EXPECT_EQ(call("POST", fmt::format("adding/clones/{}/stop", id)).json(), (Json{{"ok", true}}));
  EXPECT_TRUE(log.has(fmt::format("device {} stopped clone {}", host->account.devices.front().id, id)));
  wait_for_clone(id, "stopped");
  EXPECT_FALSE(fs::exists(projects / "slow")) << "a stopped clone leaves nothing behind";
  EXPECT_TRUE(log.has(fmt::format("mobile: clone {} from the phone ended: stopped", id))) << log.text();

  // Ended 9 minutes ago: kept through the next start; 10 minutes: dropped by it.
  phone::age_clones_for_testing(std::chrono::seconds(540));
  // Starting another clone is what clears out old entries. At 540 seconds the stopped one is still
  // too young and stays.
  auto next = call("POST", "adding/clone", Json{{"url", fmt::format("git://127.0.0.1:{}/b.git", silent.port)}}.dump());
  EXPECT_EQ(call("GET", "adding/clones/" + id).status, 200);
  // Adds 60 seconds to the 540, which makes 600, the full 10 minutes. Asking for the clone by its
  // id still works, while the project list already passes over it.
  phone::age_clones_for_testing(std::chrono::seconds(60));
  EXPECT_EQ(call("GET", "adding/clones/" + id).status, 200) << "only a start drops old entries";
  EXPECT_TRUE(std::ranges::none_of(call("GET", "projects").json()["clones"],
                                   [&](const Json& c) { return c["clone"] == id; }))
      << "but the list no longer shows it";
  auto third = call("POST", "adding/clone", Json{{"url", fmt::format("git://127.0.0.1:{}/c.git", silent.port)}}.dump());
  // The third start, the first one after the 10 minutes were up, has removed the entry.
  EXPECT_EQ(call("GET", "adding/clones/" + id).status, 404);
  // Both clones still hang on the silent peer. They are stopped and waited for, so no git process
  // outlives the test.
  for (const auto& answer : {next, third}) {
    std::string other = answer.json()["clone"];
    call("POST", fmt::format("adding/clones/{}/stop", other));
    wait_for_clone(other, "stopped");
  }
}

TEST_F(PhoneFeedsTest, LabelTextsFollowTheAskedLanguage) {
  // Underscores and letter case do not matter. A region without its own texts falls back to its
  // language, as "fr-BE" to "fr", and an unknown language to English. "de%3Bq%3D1" decodes to
  // "de;q=1", of which "de" is used. An empty value still counts as asked and gives English; with
  // no lang at all, the header decides.
  const std::pair<std::string, std::string> cases[] = {
      {"lang=pt_br", "pt-BR"}, {"lang=pt", "pt-PT"},   {"lang=zh-TW", "zh-Hant"}, {"lang=zh-CN", "zh-Hans"},
      {"lang=zh-HK", "zh-HK"}, {"lang=fr-BE", "fr"},   {"lang=xx", "en"},         {"lang=fr-ca", "fr-CA"},
      {"lang=x", "en"},        {"lang=", "en"},        {"lang=fa-IR", "en"},      {"lang=he", "he"},
      {"lang=AR", "ar"},       {"lang=de%3Bq%3D1", "de"}, {"", "de"},
  };
  for (const auto& [query, code] : cases) {
    auto answer = call("GET", "texts" + (query.empty() ? "" : "?" + query), "",
                       {{"accept-language", "de-DE,de;q=0.9,en;q=0.8"}});
    ASSERT_EQ(answer.status, 200) << query;
    Json labels = answer.json();
    EXPECT_EQ(labels["_lang"], code) << query;
    // Among these cases Arabic and Hebrew are the two that are written from right to left.
    EXPECT_EQ(labels["_rtl"], code == "ar" || code == "he") << query;
    auto keys = keys_of(labels);
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys[keys.size() - 2], "_lang") << "the two keys come last";
  }
  // The English texts are themselves the keys, so there is nothing to send besides the two keys
  // about the language.
  EXPECT_EQ(call("GET", "texts?lang=en").body, R"({"_lang":"en","_rtl":false})");
  Json german = call("GET", "texts?lang=de").json();
  EXPECT_EQ(german["(No subject)"], "(Kein Betreff)");
  EXPECT_EQ(german["%@ active days"], "%@ aktive Tage");
  EXPECT_EQ(german["%d older messages found on the server"], "%d ältere Nachrichten auf dem Server gefunden");

  // Every language but English carries the same labels with the same placeholders.
  std::map<std::string, std::string> no_headers;
  // Korean serves as the yardstick. An equal number of entries, together with each Korean label
  // being found, means that both languages hold the same set of labels.
  Json korean = *parse_json(phone_label_texts({{"lang", "ko"}}, no_headers).body);
  for (const char* code : {"ar", "ja", "ru", "zh-Hant", "es-419", "th"}) {
    Json other = *parse_json(phone_label_texts({{"lang", code}}, no_headers).body);
    EXPECT_EQ(other.size(), korean.size()) << code;
    for (auto& [label, text] : korean.items()) {
      if (label.starts_with('_')) continue;
      ASSERT_TRUE(other.contains(label)) << code << " " << label;
      // A placeholder must be in both the label and its translation or in neither; otherwise the
      // phone would fill in a value that has no place, or show the bare mark.
      for (const char* mark : {"%@", "%d"})
        EXPECT_EQ(label.find(mark) != std::string::npos, other[label].get<std::string>().find(mark) != std::string::npos)
            << code << " " << label;
    }
  }
}

TEST_F(PhoneFeedsTest, TheOverviewOrdersMissionsAndIssuesAndCutsThem) {
  fs::path hub = make_project("shop");
  std::string id = id_of(hub);
  std::string prefix = hub::ticket_prefix(hub);
  // Missions: a merged one updated just now, an open one updated long ago, one without a time.
  bm::testing::write_file(hub / "missions" / "1.json",
                          R"({"id":1,"title":"Merged","goal":"G","status":"merged","updated":800000000})");
  bm::testing::write_file(hub / "missions" / "2.json",
                          R"({"id":2,"title":"Old","goal":"G","status":"running","updated":100})");
  bm::testing::write_file(hub / "missions" / "3.json", R"({"id":3,"title":"Timeless","goal":"G","status":"running"})");
  // One more than the 80 issues an overview carries, so the cut shows.
  for (int i = 0; i < 81; ++i) ASSERT_TRUE(hub::create_issue(hub, fmt::format("Issue {}", i), "", "Kim"));
  auto free_form = hub::read_hub_issue(hub, 5);
  // This status is not one of the board's own. The issue must still come through, ahead of the
  // others.
  free_form->status = "someday";
  ASSERT_TRUE(hub::write_issue(hub, *free_form));
  auto linked = hub::read_hub_issue(hub, 7);
  // Ties issue 7 to mission 2, which then takes its ticket from the issue. The label "suggested"
  // comes back as a flag of its own.
  linked->mission = 2;
  linked->labels = std::vector<std::string>{"ui", "suggested"};
  ASSERT_TRUE(hub::write_issue(hub, *linked));

  auto answer = call("GET", "projects/" + id);
  ASSERT_EQ(answer.status, 200) << answer.body;
  Json overview = answer.json();
  EXPECT_EQ(keys_of(overview), (std::vector<std::string>{"id", "name", "keyPrefix", "missions", "issues", "channels"}));
  EXPECT_EQ(overview["id"], id);
  EXPECT_EQ(overview["keyPrefix"], prefix);
  std::vector<std::int64_t> missions;
  for (const auto& m : overview["missions"]) missions.push_back(m["id"]);
  // Open missions come before merged ones, although the merged one has the newest time. Among the
  // open ones, the one changed at 100 goes before the one without a time.
  EXPECT_EQ(missions, (std::vector<std::int64_t>{2, 3, 1}));
  EXPECT_EQ(overview["missions"][0]["ticket"], prefix + "-7") << "the issue naming a mission gives its ticket";
  ASSERT_EQ(overview["issues"].size(), 80u);
  EXPECT_EQ(overview["issues"][0]["id"], 5) << "a status of its own comes before every board status";
  EXPECT_EQ(overview["issues"][0]["status"], "someday");
  const Json& first_todo = overview["issues"][1];
  // The keys are the same for an issue that has no mission and no assignee, so the phone can read
  // them without asking whether they are there.
  EXPECT_EQ(keys_of(first_todo), (std::vector<std::string>{"id", "ticket", "title", "status", "updated", "mission",
                                                           "suggested", "waitingOn", "assignee"}));
  for (const auto& issue : overview["issues"])
    if (issue["id"] == 7) {
      EXPECT_EQ(issue["suggested"], true);
      EXPECT_EQ(issue["mission"], 2);
    }
}

TEST_F(PhoneFeedsTest, DocumentsAreFoundByNameOnlyInsideTheDocsFolder) {
  fs::path hub = make_project("docs");
  std::string id = id_of(hub);
  // The document starts with an empty line: the preview skips it and takes the first line with
  // words, while the full text keeps it.
  bm::testing::write_file(hub / "docs" / "Plan.md", "\n# The plan\nsecond line\n");
  bm::testing::write_file(data() / "secret.md", "outside words");
  // The link has a fitting name inside the folder, but its content lies outside. It must be
  // missing from the list and its total as well as from reading by name.
  fs::create_symlink(data() / "secret.md", hub / "docs" / "linked.md");
  auto list = call("GET", fmt::format("projects/{}/docs", id)).json();
  EXPECT_EQ(list["total"], 1) << list.dump();
  ASSERT_EQ(list["docs"].size(), 1u);
  EXPECT_EQ(keys_of(list["docs"][0]), (std::vector<std::string>{"name", "updated", "bytes", "preview"}));
  EXPECT_EQ(list["docs"][0]["name"], "Plan");
  EXPECT_EQ(list["docs"][0]["preview"], "# The plan");
  auto plan = call("GET", fmt::format("projects/{}/docs/Plan", id)).json();
  EXPECT_EQ(plan["text"], "\n# The plan\nsecond line\n");
  EXPECT_TRUE(plan["updated"].is_number_integer());

  // A link, a way out of the folder and an absolute path name no document.
  for (std::string name : {"linked", "..%2F..%2Fsecret", "%2Fetc%2Fpasswd", "..", "plan"}) {
    // The escaped slashes are decoded after the path has been split, so "../../secret" arrives as
    // one name, and the lookup itself has to turn it down. "plan" shows that upper and lower case
    // must match.
    auto refused = call("GET", fmt::format("projects/{}/docs/{}", id, name));
    EXPECT_EQ(refused.status, 404) << name;
    EXPECT_EQ(error_of(refused), "No such document.") << name;
  }
  // A further part after the name is no route at all, which is why the answer is the general one
  // and not the one about documents.
  EXPECT_EQ(call("GET", fmt::format("projects/{}/docs/Plan/x", id)).body, R"({"error":"Not found."})");
}

TEST_F(PhoneFeedsTest, ChannelsAreReadFromAPositionAndPostedTo) {
  fs::path hub = make_project("talk");
  std::string id = id_of(hub);
  std::vector<std::uint64_t> ids;
  // Writes m0 to m64. With the last 60 sent, the first one shown is m5.
  for (int i = 0; i < 65; ++i) ids.push_back(*hub::post_channel_message(hub, "general", "Kim", fmt::format("m{}", i)));

  auto latest = call("GET", fmt::format("projects/{}/channels/general", id)).json();
  EXPECT_EQ(keys_of(latest), (std::vector<std::string>{"channel", "messages", "end"}));
  ASSERT_EQ(latest["messages"].size(), 60u);
  EXPECT_EQ(latest["messages"][0]["text"], "m5") << "the last 60, oldest first";
  EXPECT_EQ(latest["end"], ids.back());
  EXPECT_EQ(latest["messages"][0]["mine"], false);
  // Reading has an effect: it moves the mark from which unread messages are counted.
  EXPECT_EQ(hub::read_seen_marks(hub)["general"], ids.back()) << "reading marks the channel seen";

  // ids[61] belongs to m61, so m62, m63 and m64 follow it: 3 messages. "%2B" decodes to a plus
  // sign, which a number may carry, while a bare plus in a query means a space and spoils the
  // number. What is not a number, and a negative one, count as no position and give the last 60.
  const std::pair<std::string, std::size_t> positions[] = {
      {fmt::format("%2B{}", ids[61]), 3}, {fmt::format("+{}", ids[61]), 60}, {fmt::format("{}", ids.back()), 0}, {"-5", 60}, {"5x", 60}, {"", 60}};
  for (const auto& [after, count] : positions)
    EXPECT_EQ(call("GET", fmt::format("projects/{}/channels/general?after={}", id, after)).json()["messages"].size(),
              count)
        << after;

  auto posted = call("POST", fmt::format("projects/{}/channels/general", id), R"({"text":"from the phone"})");
  ASSERT_EQ(posted.status, 200) << posted.body;
  std::uint64_t mine = posted.json()["id"];
  auto reply = call("POST", fmt::format("projects/{}/channels/general", id),
                    Json{{"text", "answer"}, {"replyTo", mine}}.dump());
  ASSERT_EQ(reply.status, 200) << reply.body;
  // Starting after the last earlier message leaves just the two sent from the phone.
  auto shown = call("GET", fmt::format("projects/{}/channels/general?after={}", id, ids.back())).json()["messages"];
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0]["author"], "Me");
  // The phone writes under the name "Me", and that name is what makes a message count as one's
  // own.
  EXPECT_EQ(shown[0]["mine"], true);
  EXPECT_EQ(shown[1]["replyTo"], mine);
  // A reply number that cannot be a message is not an error; the text is still posted.
  for (const char* target : {R"({"text":"x","replyTo":-1})", R"({"text":"y","replyTo":1.5})"})
    EXPECT_EQ(call("POST", fmt::format("projects/{}/channels/general", id), target).status, 200) << target;

  auto empty = call("POST", fmt::format("projects/{}/channels/general", id), R"({"text":""})");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(error_of(empty), "The message is empty.");
  // A channel is one of the hub's own names: no way out of its folder, no other file.
  for (const char* method : {"GET", "POST"})
    for (const char* name : {"nowhere", "..%2Fgeneral", "%2Fetc%2Fpasswd", "general%2F..%2Fgeneral", ".."}) {
      // The last part of "general/../general" would lead back to the real channel if it were
      // joined as a path. Names are matched against the hub's own channels, so it is refused, for
      // reading and posting alike.
      auto none = call(method, fmt::format("projects/{}/channels/{}", id, name), R"({"text":"hi"})");
      EXPECT_EQ(none.status, 404) << method << " " << name;
      EXPECT_EQ(none.body, R"({"error":"No such channel."})") << name;
    }
  // A refused post must not create the channel it names.
  EXPECT_FALSE(fs::exists(hub / "channels" / "nowhere.jsonl"));
}

// A message posted from the phone reaches the project bot it names, once; a plain one
// and a mention of no bot ask nobody.
TEST_F(PhoneFeedsTest, APhonePostNamingABotBecomesItsMission) {
  fs::path hub = make_project("bots");
  std::string id = id_of(hub);
  ASSERT_TRUE(bot::write_bot(bot::hub_bots_location(hub), "Scout", "Watches the build", "claude", false));
  // Reads the missions from disk at each call. The summaries do not show who asked, so the full
  // file of each is opened and kept if it names a bot.
  auto bot_missions = [&] {
    std::vector<hub::Mission> out;
    for (const auto& summary : hub::read_missions(hub))
      if (auto full = hub::read_mission_file(hub, summary->id); full && full->extra.contains("bot"))
        out.push_back(std::move(*full));
    return out;
  };
  for (const char* quiet : {R"({"text":"the build is red"})", R"({"text":"@nobody are you there?"})"}) {
    auto posted = call("POST", fmt::format("projects/{}/channels/general", id), quiet);
    ASSERT_EQ(posted.status, 200) << posted.body;
    EXPECT_TRUE(bot_missions().empty()) << quiet;
  }
  bm::testing::LogSince log;
  auto posted = call("POST", fmt::format("projects/{}/channels/general", id), R"({"text":"@Scout look at the build"})");
  ASSERT_EQ(posted.status, 200) << posted.body;
  // The number of the post is what ties the mission to its message, and it is compared with the
  // mission's own record below.
  std::uint64_t number = posted.json()["id"];
  auto made = bot_missions();
  ASSERT_EQ(made.size(), 1u) << log.text();
  EXPECT_EQ(made[0].extra.find("bot")->get<std::string>(), "Scout");
  EXPECT_EQ(made[0].extra.find("message")->get<std::uint64_t>(), number);
  EXPECT_NE(made[0].goal.find("look at the build"), std::string::npos) << made[0].goal;
  EXPECT_TRUE(log.has(fmt::format("Scout woke for message {} in #general as mission {}", number, made[0].id)))
      << log.text();
}

TEST_F(PhoneFeedsTest, IssuesAreCreatedWithUploadsAndRead) {
  fs::path hub = make_project("issues");
  std::string id = id_of(hub);
  std::string prefix = hub::ticket_prefix(hub);
  std::string note = upload("note.txt", "a note");
  std::string photo = upload("shot.png", "not really a png");

  // A blank title and one that is no text count as missing. One good upload beside an unknown one
  // still refuses the whole issue, and a path is not taken for an upload id.
  const std::pair<Json, std::string> refused[] = {
      {Json{{"title", "   "}}, "An issue needs a title."},
      {Json{{"title", 5}}, "An issue needs a title."},
      {Json{{"title", "T"}, {"uploads", {note, "ffffffffffffffff"}}}, "An attached file did not reach this computer."},
      {Json{{"title", "T"}, {"uploads", {"../../etc"}}}, "An attached file did not reach this computer."},
  };
  for (const auto& [body, error] : refused) {
    auto answer = call("POST", fmt::format("projects/{}/issues", id), body.dump());
    EXPECT_EQ(error_of(answer), error) << body.dump();
  }
  // Seventeen ids of the right form, 16 hex digits each, but none was uploaded. The answer is
  // about the count, so the count is checked before the files are looked for.
  Json seventeen = Json::array();
  for (int i = 0; i < 17; ++i) seventeen.push_back(fmt::format("{:016x}", i));
  auto many = call("POST", fmt::format("projects/{}/issues", id), Json{{"title", "T"}, {"uploads", seventeen}}.dump());
  EXPECT_EQ(many.status, 400);
  EXPECT_EQ(error_of(many), "At most 16 attachments can be added to an issue.");
  EXPECT_TRUE(hub::read_issues(hub).empty()) << "no refusal creates an issue";

  auto made = call("POST", fmt::format("projects/{}/issues", id),
                   Json{{"title", " Broken login "}, {"body", "   "}, {"uploads", {note, photo, note, 7}}, {"start", "yes"}}
                       .dump());
  ASSERT_EQ(made.status, 200) << made.body;
  Json reply = made.json();
  EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"id", "ticket", "attachments"})) << "a string start starts nothing";
  EXPECT_EQ(reply["ticket"], prefix + "-1");
  // Four entries were sent: the repeated one and the number are passed over, which leaves two
  // files.
  EXPECT_EQ(reply["attachments"].size(), 2u) << reply.dump();
  EXPECT_FALSE(phone::staged_upload_path(host->uploads_folder, note)) << "used uploads are released";
  auto stored = hub::read_hub_issue(hub, 1);
  ASSERT_TRUE(stored);
  // Spaces around the title are cut off, and a body of nothing but spaces is stored empty.
  EXPECT_EQ(stored->title, "Broken login");
  EXPECT_EQ(stored->body, "");

  // Comments with odd numbers are written by "Me" and the others by "Kim", so the flag for one's
  // own comments can be checked by position.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(hub::add_issue_comment(hub, 1, i % 2 ? "Me" : "Kim", fmt::format("c{}", i), false));
  auto issue = call("GET", fmt::format("projects/{}/issues/1", id)).json();
  EXPECT_EQ(keys_of(issue), (std::vector<std::string>{"id", "ticket", "title", "body", "status", "assignee", "mission",
                                                      "more", "comments", "attachments"}));
  // The total is read back from the hub, and not taken to be 100, so the sum below also holds if
  // the issue carries other comments.
  std::size_t comments = hub::read_hub_issue(hub, 1)->comments.size();
  ASSERT_GE(comments, 100u);
  EXPECT_EQ(issue["more"], comments - 80);
  ASSERT_EQ(issue["comments"].size(), 80u);
  // The last 80 are sent with the oldest first, which makes c20 the first; "more" counts those
  // left behind.
  EXPECT_EQ(issue["comments"][0]["text"], "c20");
  EXPECT_EQ(issue["comments"][1]["mine"], true);
  ASSERT_EQ(issue["attachments"].size(), 2u);
  // The bytes are no picture at all, so the name's ending decides what counts as an image.
  EXPECT_EQ(issue["attachments"][1]["image"], true);
  EXPECT_EQ(issue["attachments"][1]["url"], fmt::format("projects/{}/issues/1/attachments/1", id));
  for (const char* bad : {"x", "99", ""}) {
    auto none = call("GET", fmt::format("projects/{}/issues/{}", id, bad));
    EXPECT_EQ(none.status, 404) << bad;
    EXPECT_EQ(error_of(none), "No such issue.") << bad;
  }
  EXPECT_EQ(call("POST", fmt::format("projects/{}/issues/1", id)).body, R"({"error":"Not found."})");
}

TEST_F(PhoneFeedsTest, AnIssuesAttachmentsAreSentOnlyFromTheirOwnFolders) {
  fs::path hub = make_project("files");
  std::string id = id_of(hub);
  std::string note = upload("note.txt", "a note");
  std::string photo = upload("shot.png", "png bytes");
  ASSERT_EQ(call("POST", fmt::format("projects/{}/issues", id), Json{{"title", "T"}, {"uploads", {note, photo}}}.dump())
                .status,
            200);
  // Takes both parts as text, so signs and letters can be tried where a number belongs.
  auto url = [&](std::string_view issue, std::string_view index) {
    return fmt::format("projects/{}/issues/{}/attachments/{}", id, issue, index);
  };

  const std::string device = host->account.devices.at(0).id;
  bm::testing::LogSince log;
  // A plus sign before the issue number is accepted. Attachments count from 0, so 1 is the second
  // file, the picture with its 9 bytes.
  auto got = call("GET", url("+1", "1"));
  ASSERT_EQ(got.status, 200) << got.body;
  EXPECT_EQ(got.body, "png bytes");
  EXPECT_EQ(got.type, "image/png");
  EXPECT_TRUE(log.has(fmt::format("device {} read attachment 1 of issue #1 (9 bytes)", device))) << log.text();

  static const struct {
    const char* issue;
    const char* index;
    const char* error;
  } refused[] = {
      {"1", "2", "No such attachment."}, {"1", "x", "No such attachment."}, {"1", "-1", "No such attachment."},
      {"x", "0", "No such issue."},      {"9", "0", "No such issue."},      {"-1", "0", "No such issue."},
  };
  // An unknown issue is reported as such before the attachment is looked at; negative numbers and
  // letters count as unknown too.
  for (const auto& c : refused) {
    auto answer = call("GET", url(c.issue, c.index));
    EXPECT_EQ(answer.status, 404) << c.issue << "/" << c.index;
    EXPECT_EQ(error_of(answer), c.error) << c.issue << "/" << c.index;
  }
  // That log line is kept for files that exist but may not be sent; a number with no file behind
  // it is no such case.
  EXPECT_FALSE(log.has("refused attachment")) << log.text();

  // A link in a file's place is not followed, even to a file beside it.
  std::vector<std::string> files = hub::issue_attachments(hub, *hub::read_hub_issue(hub, 1));
  ASSERT_EQ(files.size(), 2u);
  fs::remove(files[0]);
  fs::create_symlink(files[1], files[0]);
  auto linked = call("GET", url("1", "0"));
  EXPECT_EQ(linked.status, 404);
  EXPECT_EQ(error_of(linked), "No such attachment.");
  EXPECT_TRUE(log.has(fmt::format("device {} refused attachment 0 of issue #1: outside allowed root or symlink",
                                  device)))
      << log.text();

  // One byte over 25 MiB stays on the computer.
  bm::testing::write_file(files[1], std::string(26'214'401, 'x'));
  // 25 * 1024 * 1024 = 26214400, and the file has 26214401 bytes. The phone gets the same 404 as
  // for a missing file; the reason stands in the log alone.
  auto large = call("GET", url("1", "1"));
  EXPECT_EQ(large.status, 404);
  EXPECT_TRUE(log.has(fmt::format("device {} could not read attachment 1 of issue #1: attachment exceeds maximum size",
                                  device)))
      << log.text();
}

TEST_F(PhoneFeedsTest, StartOptionsPicksAndAnIssueStartedAsAMission) {
  fs::path hub = make_project("start");
  std::string id = id_of(hub);
  bm::testing::LogSince log;
  const std::string device = host->account.devices.front().id;

  Json options = call("GET", fmt::format("projects/{}/start", id)).json();
  EXPECT_EQ(keys_of(options), (std::vector<std::string>{"agents", "efforts", "agent", "effort"}));
  std::vector<std::string> efforts;
  for (const auto& e : options["efforts"]) efforts.push_back(e["effort"]);
  // The order is the one the phone shows, from "default" upwards, so it is checked along with the
  // names.
  EXPECT_EQ(efforts, (std::vector<std::string>{"default", "low", "medium", "high", "xhigh", "max"}));
  EXPECT_EQ(options["efforts"][4]["name"], "Extra high");
  EXPECT_EQ(options["agents"][0], (Json{{"kind", "claude"}, {"name", "Claude"}, {"model", nullptr}, {"effort", "default"}}));

  // The kind must match in letter case, so "Claude" is unknown. A missing agent is answered with
  // 409, as another computer may have it, and an unknown effort with 400.
  const std::tuple<Json, int, std::string> refused[] = {
      {Json{{"kind", "tav"}}, 409, "That agent is not on this computer."},
      {Json{{"kind", "Claude"}}, 409, "That agent is not on this computer."},
      {Json{{"kind", "claude"}, {"effort", "huge"}}, 400, "That effort is unknown."},
  };
  for (const auto& [body, status, error] : refused) {
    auto answer = call("POST", fmt::format("projects/{}/start", id), body.dump());
    EXPECT_EQ(answer.status, status) << body.dump();
    EXPECT_EQ(answer.body, Json({{"error", error}}).dump()) << "only the error goes out";
  }
  EXPECT_FALSE(fs::exists(hub / "agent-defaults.json")) << "a refused pick keeps nothing";
  // The name comes from the phone and could have any length; the log takes its first 20
  // characters.
  call("POST", fmt::format("projects/{}/start", id), Json{{"kind", std::string(30, 'z') + "!!"}}.dump());
  EXPECT_TRUE(log.has(fmt::format("device {} start refused: agent '{}' is not on this computer", device,
                                  std::string(20, 'z'))));

  // Spaces around the kind are cut off. The pick is written to the hub's defaults, which the later
  // starts without a pick use.
  auto picked = call("POST", fmt::format("projects/{}/start", id), R"({"kind":" codex ","effort":"high"})").json();
  EXPECT_EQ(picked["agent"], "codex");
  EXPECT_EQ(picked["effort"], "high");
  EXPECT_EQ(agent::read_agent_defaults(hub).agent, "codex");
  auto kept = call("POST", fmt::format("projects/{}/start", id), R"({"effort":"default"})").json();
  EXPECT_EQ(kept["effort"], "high") << "default keeps the stored effort";
  EXPECT_TRUE(log.has(fmt::format("device {} start goes with codex (kept) at high (picked)", device))) << log.text();

  ASSERT_TRUE(hub::create_issue(hub, "Do it", "", "Kim"));
  // An empty object names no agent and no effort, so the stored pick, codex at high, is used.
  auto started = call("POST", fmt::format("projects/{}/issues/1/start", id), "{}");
  ASSERT_EQ(started.status, 200) << started.body;
  Json begun = started.json();
  EXPECT_EQ(keys_of(begun), (std::vector<std::string>{"mission", "ticket", "agent", "effort"}));
  EXPECT_EQ(begun["agent"], "codex");
  EXPECT_EQ(begun["ticket"], hub::ticket_prefix(hub) + "-1");
  auto mission = hub::read_mission_file(hub, begun["mission"]);
  ASSERT_TRUE(mission) << begun.dump();
  EXPECT_TRUE(log.has(fmt::format("device {} started issue #1 as mission {}, given to codex at high", device,
                                  mission->id)));
  EXPECT_TRUE(log.has("no start waker: the queued mission starts at the next tick"));

  // The mission as the phone's mission screen reads it.
  Json ticket = call("GET", fmt::format("projects/{}/missions/{}", id, mission->id)).json();
  // The 26 keys are there for a mission that has not begun as well; PhoneTicket below lists them
  // by name and order.
  EXPECT_EQ(ticket.size(), 26u) << ticket.dump();
  EXPECT_EQ(ticket["issueId"], 1);
  EXPECT_EQ(ticket["ticket"], hub::ticket_prefix(hub) + "-1");
  EXPECT_EQ(ticket["checks"], 0);
  EXPECT_EQ(ticket["criteria"], Json::array());
  EXPECT_EQ(call("GET", fmt::format("projects/{}/missions/77", id)).body, R"({"error":"No such mission."})");

  // A new issue with "start" true is started with the pick it names, which is kept.
  auto quick = call("POST", fmt::format("projects/{}/issues", id), R"({"title":"Quick","start":true,"kind":"claude"})");
  ASSERT_EQ(quick.status, 200) << quick.body;
  // The last three keys are added because the issue was started at once; a plain new issue ends
  // with its attachments.
  EXPECT_EQ(keys_of(quick.json()), (std::vector<std::string>{"id", "ticket", "attachments", "mission", "agent", "effort"}));
  EXPECT_EQ(quick.json()["agent"], "claude");
  EXPECT_TRUE(hub::read_mission_file(hub, quick.json()["mission"])) << quick.body;
  EXPECT_EQ(agent::read_agent_defaults(hub).agent, "claude");
  auto refused_pick = call("POST", fmt::format("projects/{}/issues", id), R"({"title":"No","start":true,"kind":"tav"})");
  EXPECT_EQ(refused_pick.status, 409);
  // The pick is judged before anything is written, so the count stays at the two issues made
  // above.
  EXPECT_EQ(hub::read_issues(hub).size(), 2u) << "a refused pick creates no issue";

  // The started issue is no longer to do: a second start is refused and makes no mission.
  std::size_t missions = hub::read_missions(hub).size();
  for (const char* status : {"doing", "done"}) {
    // Read anew on each turn, so the status is set on the issue as it stands in the hub and
    // nothing else in it is changed.
    auto moved = hub::read_hub_issue(hub, 1);
    moved->status = status;
    ASSERT_TRUE(hub::write_issue(hub, *moved));
    auto again = call("POST", fmt::format("projects/{}/issues/1/start", id), "{}");
    EXPECT_EQ(again.status, 409) << again.body;
    EXPECT_TRUE(error_of(again).starts_with("Issue #1 is ")) << again.body;
    EXPECT_TRUE(error_of(again).ends_with(", not to do.")) << again.body;
  }
  EXPECT_EQ(hub::read_missions(hub).size(), missions);
  auto none = call("POST", fmt::format("projects/{}/issues/9/start", id), "{}");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body, R"({"error":"No such issue."})");
}

TEST_F(PhoneFeedsTest, TheRouterTurnsProjectFailuresIntoReplies) {
  fs::path hub = make_project("routes");
  std::string id = id_of(hub);
  // An empty id is an unknown project. Broken JSON fails before the issue is looked at, while "[]"
  // is good JSON that holds no title. A method or path that no route takes gives the general
  // answer.
  const std::tuple<std::string, std::string, std::string, int, std::string> cases[] = {
      {"GET", "projects/", "", 404, R"({"error":"No such project."})"},
      {"GET", "projects/nothing", "", 404, R"({"error":"No such project."})"},
      {"POST", "projects/" + id + "/issues", "{", 400, R"({"error":"The request could not be read."})"},
      {"POST", "projects/" + id + "/issues", "[]", 400, R"({"error":"An issue needs a title."})"},
      {"PUT", "projects/" + id, "", 404, R"({"error":"Not found."})"},
      {"GET", "projects/" + id + "/files/search/x", "", 404, R"({"error":"Not found."})"},
      {"PUT", "anything", "", 404, R"({"error":"Not found."})"},
      {"GET", "adding/clones", "", 404, R"({"error":"Not found."})"},
  };
  for (const auto& [method, path, body, status, reply] : cases) {
    auto answer = call(method, path, body);
    EXPECT_EQ(answer.status, status) << method << " " << path;
    EXPECT_EQ(answer.body, reply) << method << " " << path;
  }
}

TEST(PhoneEntries, TicketKeysAndWorkTimes) {
  // A key is a letter followed by letters or digits, a dash and a number. One more number may
  // follow and is dropped, as in "ABC-12-3"; a second one, as in "ABC-1-2-3", means the branch
  // names no ticket.
  const std::pair<const char*, std::optional<std::string>> branches[] = {
      {"ABC-12", "ABC-12"}, {"ABC-12-3", "ABC-12"}, {"fix-login", std::nullopt}, {"A1-7", "A1-7"},
      {"1A-7", std::nullopt}, {"ABC-", std::nullopt}, {"ABC-1-2-3", std::nullopt}, {"ABC", std::nullopt},
  };
  for (const auto& [branch, key] : branches) EXPECT_EQ(phone::ticket_key_of_branch(branch), key) << branch;

  bm::testing::TempDir folder{"bm-entries"};
  hub::Issue issue;
  issue.id = 3;
  issue.status = "todo";
  issue.extra.set("workStarted", 10.0);
  EXPECT_EQ(phone::issue_work_times(folder.path(), issue), phone::IssueWorkTimes{}) << "to do has no times";
  issue.status = "doing";
  EXPECT_EQ(phone::issue_work_times(folder.path(), issue), (phone::IssueWorkTimes{10.0, std::nullopt}));
  issue.status = "done";
  // Stored as a whole number this time; it is read as 20.0 all the same.
  issue.extra.set("workEnded", 20);
  EXPECT_EQ(phone::issue_work_times(folder.path(), issue), (phone::IssueWorkTimes{10.0, 20.0}));
  issue.status = "doing";
  issue.extra.set("workStarted", "10");
  // Checks only that the text was not turned into 10, and leaves open what else may be given as
  // the start.
  EXPECT_NE(phone::issue_work_times(folder.path(), issue).started, 10.0) << "a text is no recorded time";
}

TEST(PhoneTicket, HoldsTicketsTitlesCriteriaAndTimes) {
  bm::testing::TempDir folder{"bm-ticket"};
  fs::path hub = folder.path();
  // Fixes the prefix, so the tickets below can be written out as ABC-1 and ABC-12.
  bm::testing::write_file(hub / "ticket-prefix", "ABC");
  auto mission = [&](std::int64_t id, const std::string& fields) {
    bm::testing::write_file(hub / "missions" / fmt::format("{}.json", id),
                            fmt::format(R"({{"id":{},"title":"Stored","goal":"G",{}}})", id, fields));
  };
  // A merged mission is past being held: its pause, its reason and its progress are still in the
  // file but do not reach the view.
  mission(1, R"("status":"merged","paused":true,"blocked":"why","extra":1,"progress":"half")");
  // The reason is empty, yet the key is there, and that alone makes the mission count as blocked.
  mission(2, R"("status":"running","blocked":"","progress":"half","displayTitle":"  Fix login  ","startError":"")");
  // Paused wins over stuck, and a display title of nothing but spaces gives way to the stored
  // title.
  mission(3, R"("status":"running","paused":true,"stuck":true,"displayTitle":"   ","startError":"no room",)"
             R"("criteria":[{"id":4,"text":"builds","check":"make"},{"id":5,"text":"ok","passed":true,"output":"fine","seconds":1.5}])");
  mission(4, R"("status":"running","branch":"ABC-12-3","created":0,"ticket":"XYZ-9")");
  // The branch holds no key, so the mission's own ticket is used. The time, -10000000000 +
  // 978307200, is still below zero and is sent as 0.
  mission(5, R"("status":"running","branch":"fix-login","created":-10000000000,"ticket":"XYZ-9")");
  mission(6, R"("status":"running","branch":"fix-login","ticket":9)");
  ASSERT_TRUE(hub::create_issue(hub, "first", "", "Kim"));
  ASSERT_TRUE(hub::create_issue(hub, "second", "", "Kim"));
  // Two issues name the same mission, so a rule is needed for which one gives the ticket; the
  // lower number does.
  for (std::int64_t number : {1, 2}) {
    auto issue = hub::read_hub_issue(hub, number);
    issue->mission = 3;
    ASSERT_TRUE(hub::write_issue(hub, *issue));
  }
  auto view = [&](std::int64_t id) {
    auto record = hub::read_mission_file(hub, id);
    EXPECT_TRUE(record) << id;
    // An unreadable mission gives an empty value, so the test goes on after the reported failure
    // and does not read through a missing record.
    return record ? mission_ticket_view(hub, *record) : Json();
  };
  Json merged = view(1);
  EXPECT_EQ(keys_of(merged),
            (std::vector<std::string>{"id", "ticket", "issueId", "title", "goal", "status", "held", "finished", "queued",
                                      "conflict", "agent", "branch", "baseBranch", "summary", "commit", "progress",
                                      "stage", "waitingOn", "wait", "blocked", "startError", "checks", "passed",
                                      "criteria", "created", "updated"}));
  EXPECT_EQ(merged["held"], "");
  EXPECT_EQ(merged["progress"], "");
  // This 0 is a plain whole number, while a stored time of 0 becomes 978307200.0, the start of
  // 2001 in seconds since 1970.
  EXPECT_EQ(merged["created"], 0) << "an absent time is sent as 0";
  Json blocked = view(2);
  EXPECT_EQ(blocked["held"], "blocked");
  EXPECT_EQ(blocked["blocked"], "");
  EXPECT_EQ(blocked["title"], "Fix login");
  EXPECT_EQ(blocked["progress"], "half");
  EXPECT_EQ(blocked["startError"], "");
  EXPECT_EQ(blocked["ticket"], "");
  Json paused = view(3);
  EXPECT_EQ(paused["held"], "paused");
  EXPECT_EQ(paused["title"], "Stored");
  EXPECT_EQ(paused["startError"], "no room");
  EXPECT_EQ(paused["issueId"], 1) << "the first issue naming the mission";
  EXPECT_EQ(paused["ticket"], "ABC-1");
  // Both criteria are counted, but only the one with a stored result of true has passed.
  EXPECT_EQ(paused["checks"], 2);
  EXPECT_EQ(paused["passed"], 1);
  // A criterion that was not run yet has null for its result, not false, so the phone can tell
  // waiting from failed.
  EXPECT_EQ(paused["criteria"][0].dump(),
            R"({"id":4,"text":"builds","check":"make","passed":null,"output":"","seconds":null})");
  EXPECT_EQ(paused["criteria"][1]["seconds"], 1.5);
  Json branch = view(4);
  EXPECT_EQ(branch["ticket"], "ABC-12") << "the branch's key before the further key";
  EXPECT_EQ(branch["issueId"], 0);
  EXPECT_EQ(branch["created"].dump(), "978307200.0");
  Json further = view(5);
  EXPECT_EQ(further["ticket"], "XYZ-9");
  EXPECT_EQ(further["created"].dump(), "0.0");
  EXPECT_EQ(view(6)["ticket"], "") << "a further ticket that is no text";
}

}  // namespace
}  // namespace bm::app::phone_data
