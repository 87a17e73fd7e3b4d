#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <map>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/dispatcher.h"
#include "system/json.h"

namespace bm::app::shell {

class EventBus;
struct AssetTable;

// Carries window commands and events over HTTP on 127.0.0.1, so the real front end
// can run in a headless browser against the real commands. Only tests start it.
// Every command and the event stream need the random token; the page's own files
// are served without it.
//   GET  /…                 the embedded front end (the page is opened as /?bmToken=…)
//   POST /invoke            {"name", "args"} with header X-Brindlemor-Token → {"ok", "value"}
//   GET  /events?token=…    server-sent events, each {"name", "payload"}
//   POST /page              {"script"} with the token header → {"ok", "value"}: the script
//                           run as a function body in the real window's page (a returned
//                           promise is awaited), its value as JSON text; only where a
//                           page probe was given

// A peer that sends nothing is let go after the receive timeout; connections past the
// cap are closed at once, so a stuck peer ties up one thread for a bounded time.
// Runs a script in the shown page and settles `done` exactly once, from any thread.
using PageProbe =
    std::function<void(std::string script, std::function<void(std::expected<std::string, std::string>)> done)>;

struct LoopbackLimits {
  std::chrono::milliseconds receive_timeout{30'000};
  std::size_t max_connections = 64;
};

class LoopbackTransport {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<LoopbackTransport>, std::string> start(Invoker invoke,
                                                                             EventBus& events,
                                                                             const AssetTable& assets,
                                                                             LoopbackLimits limits = {},
                                                                             PageProbe probe = {});
  ~LoopbackTransport();

  uint16_t port() const { return m_port; }
  const std::string& token() const { return m_token; }

 private:
  LoopbackTransport(Invoker invoke, const AssetTable& assets, LoopbackLimits limits, PageProbe probe);
  void accept_loop();
  // Joins the workers that have finished; called with m_mutex held.
  void reap_finished_workers();
  void serve(int fd);
  // Waits until every earlier call of the page has been handed on (or a call seems lost),
  // then hands this one on; calls without a place go at once.
  void dispatch_in_turn(const Json& call, const std::string& name, Json args, Reply reply);
  void broadcast(const std::string& frame);

  Invoker m_invoke;
  PageProbe m_probe;
  const AssetTable& m_assets;
  int m_listen_fd = -1;
  uint16_t m_port = 0;
  std::string m_token;
  std::atomic<bool> m_stopping{false};
  std::mutex m_mutex;
  std::list<int> m_streams;        // open event streams; guarded by m_mutex
  LoopbackLimits m_limits;
  std::list<std::jthread> m_workers;  // one per open connection; guarded by m_mutex
  std::vector<std::list<std::jthread>::iterator> m_finished;  // workers done serving; guarded by m_mutex
  std::jthread m_acceptor;
  std::mutex m_turn_mutex;
  std::condition_variable m_turn_moved;
  std::map<std::string, std::int64_t> m_next_call;  // per page: the place of the call due next
};

}  // namespace bm::app::shell
