// The user's MCP server registry: its file, the check of a new entry, and probes of
// real servers on this machine (the companion's own MCP server over stdio, a TCP
// listener on 127.0.0.1 for a shared one).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "agent/mcp_config.h"
#include "agent/mcp_servers.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/posix.h"
#include "system/unique_fd.h"
#include "system/version.h"
#include "zor_process.h"

namespace bm::agent {
namespace {
namespace fs = std::filesystem;
using bm::testing::write_file;

// A file that cannot be read gives a marker text, so it is not mistaken for an empty one.
std::string read(const fs::path& path) {
  auto text = system::posix::read_file(path);
  return text ? *text : std::string("<missing>");
}

class McpRegistry : public ::testing::Test {
 protected:
  // Declared before the path below, which is built from it: members are initialised in the order
  // they are declared.
  bm::testing::TempDir data{"bm-registry"};
  fs::path file = data.path() / "mcp" / "servers.json";
};

TEST_F(McpRegistry, EntriesAreWrittenBackWithEveryMemberAndUnknownOnesKept) {
  write_file(file, R"(  [
    {"name": "docs"},
    {"zeta": [1, {"k": true}], "name": "tool", "env": {"Z": "1", "A": "2"}, "args": ["-v"], "enabled": false, "alpha": null}
  ]
)");
  // The first entry has only a name, which shows the defaults: an empty command, and enabled
  // unless the file says otherwise.
  auto servers = read_mcp_servers(data.path());
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0].command, "");
  EXPECT_TRUE(servers[0].enabled);
  EXPECT_FALSE(servers[1].enabled);
  // Known members come out in a fixed order with defaults filled in, and env is sorted by key, so
  // A comes before Z. Unknown members follow in the order of the file, zeta before alpha, so
  // settings this code does not know survive a round trip.
  ASSERT_TRUE(write_mcp_servers(data.path(), servers));
  EXPECT_EQ(read(file), R"([
  {
    "name": "docs",
    "command": "",
    "args": [],
    "env": {},
    "url": "",
    "headers": {},
    "start": "",
    "enabled": true
  },
  {
    "name": "tool",
    "command": "",
    "args": [
      "-v"
    ],
    "env": {
      "A": "2",
      "Z": "1"
    },
    "url": "",
    "headers": {},
    "start": "",
    "enabled": false,
    "zeta": [
      1,
      {
        "k": true
      }
    ],
    "alpha": null
  }
])");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // Only the user may read the file, since env and headers can carry tokens.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // An empty list is written as an empty array; the file is not removed.
  ASSERT_TRUE(write_mcp_servers(data.path(), {}));
  EXPECT_EQ(read(file), "[]");
  EXPECT_TRUE(read_mcp_servers(data.path()).empty());
  // Text past JSON's own escapes stays as it is.
  McpServer named;
  named.name = "x";
  named.url = "https://example.com/a/b?q=한";
  ASSERT_TRUE(write_mcp_servers(data.path(), {named}));
  EXPECT_NE(read(file).find("\"url\": \"https://example.com/a/b?q=한\""), std::string::npos);
}

// One bad entry voids the whole file: in the row with the stray 3, the valid server "a" is lost
// too. Wrong types, a repeated key, a missing name and text after the array all count as not
// valid.
TEST_F(McpRegistry, ARegistryThatIsNotValidReadsAsEmptyAndIsLogged) {
  struct Case {
    const char* text;
    // False for the row with a byte that is not UTF-8: it reads as empty as well, but without this
    // log line.
    bool logged;
  } cases[] = {
      {R"({"servers": []})", true},
      {R"([{"name": "a", "name": "b"}])", true},
      {R"([{"name": "a", "args": "x"}])", true},
      {R"([{"name": "a", "env": {"K": 1}}])", true},
      {R"([{"name": "a", "enabled": "yes"}])", true},
      {R"([{"command": "a"}])", true},
      {R"([{"name": "a"}, 3])", true},
      {R"([{"name": "a"}] x)", true},
      {"[{\"name\": \"\xff\"}]", false},
  };
  for (const auto& c : cases) {
    write_file(file, c.text);
    // Made anew for each case and before the read, so a line logged by an earlier case cannot
    // satisfy this one.
    bm::testing::LogSince log;
    EXPECT_TRUE(read_mcp_servers(data.path()).empty()) << c.text;
    EXPECT_EQ(log.has("could not read " + file.string() + ": "), c.logged) << c.text << log.text();
    if (c.logged) {
      EXPECT_TRUE(log.has("; agents get only the app's servers")) << c.text;
    }
  }
  // Sessions then get only the system's own servers.
  Json config = session_mcp_config(data.path(), "/bin/zor", data.path() / "ipc", "claude");
  EXPECT_EQ(config["mcpServers"].size(), 1u) << config.dump();
}

// The table gives one word for each verdict. Rows with more than one fault show which check comes
// first.
TEST_F(McpRegistry, ANewServerIsJudgedByItsNameAndAddress) {
  using Kind = McpServerProblem::Kind;
  // Stored with a capital, so the rows "docs" and "DOCS" show that names are compared without
  // regard to case.
  McpServer existing;
  existing.name = "Docs";
  existing.command = "docs";
  auto judged = [&](std::string name, std::string command, std::string url, std::string start) -> std::string {
    McpServer candidate;
    candidate.name = std::move(name);
    candidate.command = std::move(command);
    candidate.url = std::move(url);
    candidate.start = std::move(start);
    auto problem = check_new_server(candidate, {existing});
    if (!problem) return "ok";
    std::string word(problem_word(problem->kind));
    // A blocked address also gives its reason, as several different rules end in that same kind.
    return problem->kind == Kind::blockedUrl ? word + ": " + problem->text : word;
  };
  // Forty characters is the longest name allowed; the row with one more is refused.
  std::string forty(40, 'a');
  struct Case {
    std::string name, command, url, start, expected;
  } cases[] = {
      {"a", "run", "", "", "ok"},
      {forty, "run", "", "", "ok"},
      {"my-tool_2", "run", "", "", "ok"},
      {forty + "a", "run", "", "", "badName"},
      {"", "run", "", "", "badName"},
      {"1tool", "run", "", "", "badName"},
      {"-tool", "run", "", "", "badName"},
      {"tool_", "run", "", "", "badName"},
      {"to__ol", "run", "", "", "badName"},
      {"to ol", "run", "", "", "badName"},
      {"tööl", "run", "", "", "badName"},
      {"BRINDLEMOR", "run", "", "", "reserved"},
      {"Velmora-MCP", "run", "", "", "reserved"},
      {"velmorin-mcp", "run", "", "", "reserved"},
      {"brackenLoom", "run", "", "", "reserved"},
      {"docs", "run", "", "", "taken"},
      {"DOCS", "", "", "", "taken"},
      {"shared", "", "http://127.0.0.1:7000/mcp", "serve --port 7000", "ok"},
      {"shared", "", "ftp://127.0.0.1/mcp", "serve", "badUrl"},
      {"shared", "", "not a url", "serve", "badUrl"},
      {"remote", "", "http://127.0.0.1:7000/mcp", "", "blockedUrl: remote server must use https://"},
      {"remote", "", "https://u:p@mcp.example.com/", "", "blockedUrl: credentials in URL are not allowed"},
      {"remote", "", "https://[fe80::1]/", "", "blockedUrl: IP fe80::1 is private, loopback or link-local"},
      {"remote", "", "https://mcp.example.com/mcp", "", "ok"},
      {"remote", "", "https://", "", "badUrl"},
      {"nothing", "", "", "", "nothingToRun"},
      {"spaces", "   ", "", "", "nothingToRun"},
      {"startonly", "run", "", "serve", "badUrl"},
  };
  // The name comes first: "DOCS" has nothing to run either, yet is reported as taken. A start
  // command makes an entry a shared server, which may use http on this machine, and the same
  // address without one is remote and must use https. Start also outweighs command: "startonly"
  // has something to run but is judged by its empty address.
  for (const auto& c : cases) EXPECT_EQ(judged(c.name, c.command, c.url, c.start), c.expected) << c.name << " " << c.url;
}

// Builds an entry that is run as a child process; url and start stay empty, so a probe talks to it
// over its input and output.
McpServer local(std::string name, std::string command, std::vector<std::string> args) {
  McpServer server;
  server.name = std::move(name);
  server.command = std::move(command);
  server.args = std::move(args);
  return server;
}

TEST_F(McpRegistry, TheAddFormBecomesAnEntryByItsTarget) {
  struct Case {
    std::string target, pairs;
    std::string command;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string url;
    std::map<std::string, std::string> headers;
  } cases[] = {
      {" HTTPS://Docs.Example.com/Mcp ", "Authorization: Bearer t\nnot a header\n: x", "", {}, {},
       "HTTPS://Docs.Example.com/Mcp", {{"Authorization", "Bearer t"}}},
      {"http:/x", "", "http:/x", {}, {}, "", {}},
      {"node 'my server.js' --port 80", "A=1\r\n B = two words \n=x\nC", "node", {"my server.js", "--port", "80"},
       {{"A", "1"}, {"B", "two words"}}, "", {}},
      {"tool", "K=1\nK=2", "tool", {}, {{"K", "2"}}, "", {}},
      {"", "", "", {}, {}, "", {}},
  };
  for (const auto& c : cases) {
    // The blanks around the name and the start command show that both are trimmed.
    McpServer server = new_mcp_server("  tools ", c.target, c.pairs, " serve ");
    EXPECT_EQ(server.name, "tools");
    EXPECT_EQ(server.start, "serve");
    EXPECT_TRUE(server.enabled);
    EXPECT_EQ(server.command, c.command) << c.target;
    EXPECT_EQ(server.args, c.args) << c.target;
    EXPECT_EQ(server.env, c.env) << c.target;
    EXPECT_EQ(server.url, c.url) << c.target;
    EXPECT_EQ(server.headers, c.headers) << c.target;
  }
}

TEST_F(McpRegistry, ProbesTellWhetherAServerAnswers) {
  using namespace std::chrono_literals;
  // The companion's own server over its standard input and output.
  McpServer own = local("own", mcp::testing::zor_program(), {"mcp"});
  // Points the started server at the test's temporary folder.
  own.env["BRINDLEMOR_HOME"] = data.path().string();
  bm::testing::LogSince log;
  auto status = probe_mcp_server(own, 8s);
  ASSERT_TRUE(std::holds_alternative<Connected>(status)) << probe_status_text(status);
  // The name and version come from the server's own reply, so this shows a real exchange and not
  // just a process that started.
  EXPECT_EQ(std::get<Connected>(status).server, std::string("brindlemor ") + std::string(system::kVersion));
  EXPECT_TRUE(log.has("check of 'own': Connected { server: \"brindlemor ")) << log.text();

  // One server for each way to fail: it cannot be started, ends at once, stays silent past the
  // limit, or answers with an error. The last one reads the request before it replies, then sleeps
  // so that it is still running when the probe has its answer.
  struct Case {
    McpServer server;
    std::string reason;
  } failing[] = {
      {local("gone", "/nonexistent/server", {}), "could not start /nonexistent/server: "},
      {local("quiet", "/bin/true", {}), "it ended without answering"},
      {local("slow", "/bin/sleep", {"30"}), "no answer within 1 s"},
      {local("wrong", "/bin/sh", {"-c", "read l; echo '{\"id\":1,\"error\":{\"message\":\"no such protocol\"}}'; sleep 5"}),
       "no such protocol"},
  };
  for (const auto& c : failing) {
    auto started = std::chrono::steady_clock::now();
    auto result = probe_mcp_server(c.server, 1s);
    ASSERT_TRUE(std::holds_alternative<Failed>(result)) << c.server.name << probe_status_text(result);
    EXPECT_TRUE(std::get<Failed>(result).reason.starts_with(c.reason)) << std::get<Failed>(result).reason;
    // Well under the sleeps of 30 and 5 seconds, so a probe that waited for the child to end by
    // itself would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << c.server.name;
  }

  // A shared server: a connection is enough, no MCP request is sent.
  system::UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
  // The port stays 0, which lets the system pick a free one; getsockname reads it back for the
  // address further down.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Nobody calls accept: the system completes connections for a listening socket by itself, which
  // is all this probe needs.
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
  McpServer shared;
  shared.name = "shared";
  shared.start = "serve";
  shared.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/mcp";
  auto open = probe_mcp_server(shared, 8s);
  ASSERT_TRUE(std::holds_alternative<Connected>(open)) << probe_status_text(open);
  // Without an MCP exchange the server cannot name itself, so the entry's own name is reported.
  EXPECT_EQ(std::get<Connected>(open).server, "shared");
  // Closes the listener, so the same port now refuses the connection.
  listener.reset();
  auto closed = probe_mcp_server(shared, 8s);
  ASSERT_TRUE(std::holds_alternative<Failed>(closed));
  EXPECT_EQ(std::get<Failed>(closed).reason, "not answering on " + shared.url);
  shared.url = "http://";
  EXPECT_EQ(std::get<Failed>(probe_mcp_server(shared, 8s)).reason, "invalid shared URL");

  // A remote server on this machine is refused before any connection.
  McpServer remote;
  remote.name = "remote";
  // No start command is set, so the entry counts as remote. The loopback address that was fine for
  // the shared server is blocked here, although it uses https.
  remote.url = "https://127.0.0.1:9/mcp";
  auto refused = probe_mcp_server(remote, 8s);
  ASSERT_TRUE(std::holds_alternative<Failed>(refused));
  EXPECT_EQ(std::get<Failed>(refused).reason,
            "Remote MCP server blocked: IP 127.0.0.1 is private, loopback or link-local");
}

}  // namespace
}  // namespace bm::agent
