// The maker's template web service, which cannot exist here: a small HTTP server on
// 127.0.0.1 that keeps uploaded templates and hands them back by id, or answers the next
// requests with exact bytes a test gives.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bm::testing {

class TemplateServiceStandIn {
 public:
  TemplateServiceStandIn();
  ~TemplateServiceStandIn();
  TemplateServiceStandIn(const TemplateServiceStandIn&) = delete;
  TemplateServiceStandIn& operator=(const TemplateServiceStandIn&) = delete;

  std::uint16_t port() const { return m_port; }
  // "http://127.0.0.1:<port>", what BRINDLEMOR_TEMPLATE_BASE_URL names in tests.
  std::string base() const;
  // The next request is answered with these bytes as they are, the connection then closed.
  void answer_next_with(std::string raw_reply);
  // Every request received, head and body as they came.
  std::vector<std::string> requests() const;
  // A template kept as if uploaded earlier.
  void keep(const std::string& id, std::string payload);

 private:
  void serve();
  std::string reply_to(const std::string& request);

  int m_listener = -1;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::deque<std::string> m_scripted;
  std::vector<std::string> m_requests;
  std::map<std::string, std::string> m_kept;
  int m_uploads = 0;
};

}  // namespace bm::testing
