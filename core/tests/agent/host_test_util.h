// A terminal host started for a test in its own session folder, and the two kinds
// of client that talk to it over its socket.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/host_frame.h"
#include "agent/session_start.h"
#include "agent_test_support.h"
#include "support/temp_dir.h"
#include "system/unique_fd.h"

namespace bm::agent::testing {

using namespace std::chrono_literals;

// The agent tool stand-in built beside the programs.
std::string fake_agent();
// The built companion program.
std::string zor_program();

class HostSession {
 public:
  // The program runs in `cwd`, or in the session folder when it is empty.
  explicit HostSession(std::vector<std::string> command, uint16_t cols = 80, uint16_t rows = 24, std::string cwd = "");
  // Ends a host that is still running, by a termination signal, and reaps it.
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  const std::string& socket() const { return m_socket; }
  const std::string& folder() const { return m_folder; }
  const std::string& id() const { return m_id; }
  pid_t daemon() const { return m_daemon; }
  int start_status() const { return m_status; }
  const std::string& start_errors() const { return m_errors; }

  // Whether the daemon has ended within the limit (it is this process's child).
  bool wait_gone(std::chrono::milliseconds limit = 15s);
  // This session's host log lines, without their time and pid.
  std::vector<std::string> log() const;
  bool log_has(std::string_view text) const;
  bool wait_log(std::string_view text, std::chrono::milliseconds limit = 10s) const;
  std::optional<std::string> file(std::string_view name) const;
  bool wait_file(std::string_view name, std::chrono::milliseconds limit = 10s) const;

 private:
  bm::testing::TempDir m_dir{"bm-host"};
  std::string m_folder;
  std::string m_socket;
  std::string m_id;
  pid_t m_daemon = -1;
  bool m_reaped = false;
  int m_status = -1;
  std::string m_errors;
};

// A viewer: collects the replay and output it is sent, and the exit code.
class Viewer {
 public:
  explicit Viewer(const std::string& socket);

  bool connected() const { return static_cast<bool>(m_fd); }
  int fd() const { return m_fd.get(); }
  bool send(FrameKind kind, std::string_view payload);
  bool send_raw(std::string_view bytes);
  bool type(std::string_view keys) { return send(FrameKind::Input, keys); }
  bool resize(uint16_t cols, uint16_t rows);
  // Sends as much of the bytes as the host takes within the limit, reading what it
  // sends meanwhile, so a host that stops reading cannot block the test; the count sent.
  std::size_t send_within(std::string_view bytes, std::chrono::milliseconds limit);
  // Reads what the host sends for a while.
  void read_for(std::chrono::milliseconds limit);
  void close() { m_fd.reset(); }

  // Reads frames until the output holds the text (true), the host closes, or the limit.
  bool wait_output(std::string_view text, std::chrono::milliseconds limit = 10s);
  bool wait_exit(std::chrono::milliseconds limit = 10s);
  bool wait_replay(std::chrono::milliseconds limit = 10s);
  // Whether the host closed the connection within the limit.
  bool wait_closed(std::chrono::milliseconds limit = 10s);

  std::optional<uint32_t> replay_length;
  std::string replay;  // the Output bytes the replay length announced
  std::string output;  // every Output byte, the replay's included
  std::optional<int32_t> exit_code;
  bool host_closed = false;

 private:
  // One poll and read; false at the limit or the end.
  bool pump(std::chrono::steady_clock::time_point deadline);
  // One read of what is there; false once the host has closed.
  bool receive();

  system::UniqueFd m_fd;
  FrameReader m_reader;
};

struct PeekReply {
  uint64_t generation = 0;
  bool changed = false;
  std::string text;
  std::size_t bytes = 0;  // the reply's whole size, header included
};

// One peek request; none when the host closes without a reply.
std::optional<PeekReply> peek(const std::string& socket, uint16_t rows, std::optional<uint64_t> generation = {});
// Peeks until the text shows, or the limit.
std::optional<PeekReply> wait_peek(const std::string& socket, std::string_view text, uint16_t rows = 100,
                                   std::chrono::milliseconds limit = 10s);

// Whether a process with this id exists (zombies count as gone).
bool process_alive(pid_t pid);
bool wait_process_gone(pid_t pid, std::chrono::milliseconds limit = 10s);

// A private data folder whose session hosts end with the test (they are daemons of
// their own), beside a work folder with a hub folder and an existing project folder.
class SessionsTest : public ::testing::Test {
 protected:
  SessionsTest() { std::filesystem::create_directories(project); }
  ~SessionsTest() override;

  std::filesystem::path folder(const std::string& id) const { return data / "sessions" / id; }
  // A claude session at high effort, named "Claude 3F2A", working in the project.
  SessionLaunch claude_launch() const {
    SessionLaunch l;
    l.engine = "claude";
    l.effort = "high";
    l.cwd = project.string();
    l.project = project.string();
    l.hub = hub.string();
    l.name = "Claude 3F2A";
    return l;
  }

  LogWatch log;
  bm::testing::TempDir data{"bm-data"};
  bm::testing::TempDir work{"bm-work"};
  std::filesystem::path hub = work / "hub";
  std::filesystem::path project = work / "project";
};

}  // namespace bm::agent::testing
