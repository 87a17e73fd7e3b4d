// The maker's relay service, which cannot exist here: an HTTPS server on 127.0.0.1 with
// a certificate from a CA made for it alone. It keeps the mailbox of phone requests
// that the computer long-polls, takes the computer's replies and its pushes, and can be
// stopped and started again on the same port.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "system/json.h"

struct ssl_st;
struct ssl_ctx_st;

namespace bm::testing {

// One request the stand-in received: method, path, lower-case headers and body.
struct RelayCall {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;
  std::string body;
};

class RelayStandIn {
 public:
  RelayStandIn();
  ~RelayStandIn();
  RelayStandIn(const RelayStandIn&) = delete;
  RelayStandIn& operator=(const RelayStandIn&) = delete;

  // "https://127.0.0.1:PORT/relay", what BRINDLEMOR_RELAY names in tests.
  std::string base() const;
  std::uint16_t port() const { return m_port; }
  // Point SSL_CERT_FILE here to trust the stand-in.
  std::filesystem::path ca_file() const { return m_dir.path() / "ca.pem"; }

  // Stops answering and closes the port; start() opens the same port again.
  void stop();
  void start();

  // A phone request left in the mailbox, as the relay hands it on: the object with
  // "id", "method", "path", "headers" and "body" (standard Base64) as the test writes it.
  void leave(Json request);
  // How long a poll with an empty mailbox is held before {"requests": []} comes back.
  void hold_polls_for(std::chrono::milliseconds hold) { m_hold = hold; }
  // The status the next pushes are answered with, in order; 200 once they run out.
  void answer_pushes_with(std::vector<int> statuses);

  // Every call so far, oldest first.
  std::vector<RelayCall> calls() const;
  std::vector<RelayCall> calls_to(std::string_view path_prefix) const;
  // Waits until a call matches (path prefix and count); false when the time runs out.
  bool wait_for(std::string_view path_prefix, std::size_t count, std::chrono::milliseconds limit) const;

 private:
  void serve(int listener);
  void answer(::ssl_st* ssl, const RelayCall& call);
  void open_port();

  TempDir m_dir{"bm-relay"};
  std::uint16_t m_port = 0;
  int m_listener = -1;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  ::ssl_ctx_st* m_ctx = nullptr;
  std::atomic<std::chrono::milliseconds> m_hold{std::chrono::milliseconds(200)};

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::deque<Json> m_mailbox;
  std::deque<int> m_push_statuses;
  std::vector<RelayCall> m_calls;
};

}  // namespace bm::testing
