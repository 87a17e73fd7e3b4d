// A small HTTP server on 127.0.0.1 for tests of our HTTP clients: plain or TLS with a
// certificate from a CA made for it alone (point SSL_CERT_FILE at ca_file() to trust
// it). Each connection carries one request; the handler's bytes are written as they are
// and the connection is closed, so a test can send any answer, malformed ones included.
#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace bm::testing {

struct HttpSeen {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string head;                                          // the raw head, up to the blank line
  std::string body;                                          // Content-Length bytes
  // The first header of that name (any letter case), empty when none.
  std::string header(std::string_view name) const;
};

// A whole answer: status line, the headers given and Content-Length, the body.
std::string http_answer(int status, std::string_view body, std::string_view content_type = "application/json",
                        std::vector<std::pair<std::string, std::string>> extra = {});

class LocalHttpServer {
 public:
  using Handler = std::function<std::string(const HttpSeen&)>;
  struct Tls {
    // The names the certificate is good for (subjectAltName entries such as
    // "DNS:localhost", "IP:127.0.0.1").
    std::vector<std::string> names = {"DNS:localhost", "IP:127.0.0.1"};
  };
  explicit LocalHttpServer(Handler handler);
  LocalHttpServer(Handler handler, Tls tls);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  int port() const { return m_port; }
  // "http://127.0.0.1:PORT" or, with TLS, "https://localhost:PORT".
  std::string base_url() const;
  std::filesystem::path ca_file() const { return m_dir / "ca.pem"; }
  void set_handler(Handler handler);
  std::vector<HttpSeen> requests() const;

 private:
  void start();
  void serve();
  void answer(int fd);

  TempDir m_dir{"bm-http"};
  bool m_tls = false;
  void* m_ctx = nullptr;  // SSL_CTX
  int m_listener = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_mutex;
  Handler m_handler;
  std::vector<HttpSeen> m_seen;
  std::thread m_thread;
};

}  // namespace bm::testing
