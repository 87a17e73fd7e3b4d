#pragma once
// An IMAP server on 127.0.0.1 that misbehaves the way a hostile or broken one can: it
// signs anyone in and then answers with a gigabyte, a literal without end, or one byte at
// a time. Answers are generated as they are sent, never held in memory. Each connection
// runs on a thread of its own; stopping shuts every connection down.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace bm::testing {

class HostileImapServer {
 public:
  enum class Answer {
    huge_search,      // UID SEARCH: "* SEARCH" lines of just under 4 MiB each, `total` bytes in all
    huge_list,        // LIST: "* LIST" lines of just under 64 KiB each, `total` bytes in all
    endless_literal,  // every command after LOGIN: a literal of a terabyte announced and never ending
    drip_greeting,    // the greeting, one byte per `drip` and never a line end
    drip_reply,       // every command after LOGIN: one byte per `drip` and never a line end
  };
  explicit HostileImapServer(Answer answer, std::uint64_t total = 1ull << 30,
                             std::chrono::milliseconds drip = std::chrono::milliseconds(100));
  ~HostileImapServer();
  HostileImapServer(const HostileImapServer&) = delete;
  HostileImapServer& operator=(const HostileImapServer&) = delete;

  std::uint16_t port() const { return m_port; }
  // Bytes the clients took of the hostile answers so far.
  std::uint64_t bytes_sent() const { return m_sent.load(); }
  // Waits until a client has closed its connection (or the time is up); true when one did.
  bool wait_for_hang_up(std::chrono::milliseconds within);

 private:
  void serve(int fd);
  bool send_counted(int fd, const char* data, std::size_t size);
  // Waits one drip interval; false once the server stops.
  bool drip_wait();

  Answer m_answer;
  std::uint64_t m_total;
  std::chrono::milliseconds m_drip;
  int m_listen = -1;
  std::uint16_t m_port = 0;
  std::atomic<std::uint64_t> m_sent{0};
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_stop = false;
  unsigned m_hang_ups = 0;
  std::vector<int> m_clients;
  std::vector<std::thread> m_threads;
  std::thread m_accept;
};

}  // namespace bm::testing
