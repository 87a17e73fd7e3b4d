#pragma once
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "system/json.h"

namespace bm::mcp::testing {

// Answers request files the way the desktop program's broker does: takes each
// request away, then writes what `answer` returns under the same name in
// `responses` (nothing for a request it only takes). Keeps every request seen.
class TestBroker {
 public:
  using Answer = std::function<std::optional<std::string>(const Json& request)>;
  TestBroker(std::filesystem::path ipc, Answer answer);
  ~TestBroker();
  TestBroker(const TestBroker&) = delete;
  TestBroker& operator=(const TestBroker&) = delete;

  std::vector<Json> requests();
  Json last_request();
  // When each request file was first seen, for the timing of the client's polls.
  std::vector<std::chrono::steady_clock::time_point> seen_at();

  // {"ok":true,"text":...} and {"ok":false,"text":...}.
  static std::string ok(std::string_view text);
  static std::string failed(std::string_view text);

 private:
  void run();

  std::filesystem::path m_ipc;
  Answer m_answer;
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;  // guards m_requests and m_seen
  std::vector<Json> m_requests;
  std::vector<std::chrono::steady_clock::time_point> m_seen;
  std::thread m_thread;
};

}  // namespace bm::mcp::testing
