/*
 * Plays the answering side of a folder-based exchange on a thread of its own. The thread polls the
 * requests folder every 2 ms, records and removes each request, then passes it to the test's
 * callback and writes the reply. The test reads the record through copies taken under the mutex.
 */
#include "test_broker.h"

#include <fstream>
#include <sstream>

namespace bm::mcp::testing {
namespace fs = std::filesystem;

// The thread is the last member declared, so what run() uses exists before it starts.
TestBroker::TestBroker(fs::path ipc, Answer answer)
    : m_ipc(std::move(ipc)), m_answer(std::move(answer)), m_thread([this] { run(); }) {}

TestBroker::~TestBroker() {
  m_stop = true;
  m_thread.join();
}

std::vector<Json> TestBroker::requests() {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

Json TestBroker::last_request() {
  std::lock_guard lock(m_mutex);
  return m_requests.empty() ? Json() : m_requests.back();
}

std::vector<std::chrono::steady_clock::time_point> TestBroker::seen_at() {
  std::lock_guard lock(m_mutex);
  return m_seen;
}

std::string TestBroker::ok(std::string_view text) { return Json{{"ok", true}, {"text", text}}.dump(); }
std::string TestBroker::failed(std::string_view text) { return Json{{"ok", false}, {"text", text}}.dump(); }

void TestBroker::run() {
  while (!m_stop) {
    std::error_code ec;
    for (fs::directory_iterator it(m_ipc / "requests", ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (name.starts_with('.') || !name.ends_with(".json")) continue;
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      Json request = Json::parse(text.str(), nullptr, false);
      {
        // The lock ends before the callback runs, so the callback may itself call requests().
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        m_seen.push_back(std::chrono::steady_clock::now());
      }
      fs::remove(it->path(), ec);
      if (auto response = m_answer(request)) {
        fs::path out = m_ipc / "responses" / name;
        fs::create_directories(out.parent_path(), ec);
        // Writing under a hidden name and renaming keeps a polling client from reading half a
        // reply.
        fs::path tmp = m_ipc / "responses" / ("." + name + ".tmp");
        std::ofstream(tmp, std::ios::binary) << *response;
        fs::rename(tmp, out, ec);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace bm::mcp::testing
