// Google's OAuth token endpoint and Calendar API (version 3), which cannot exist here,
// played over HTTPS on 127.0.0.1 as far as our calendar link reads them. Point
// api_base() and token_url() at it through the environment and trust its
// CA through SSL_CERT_FILE.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/env.h"
#include "support/local_http_server.h"
#include "system/json.h"

namespace bm::testing {

class GoogleStandIn {
 public:
  GoogleStandIn();

  std::string api_base() const { return m_server.base_url() + "/calendar/v3"; }
  std::string token_url() const { return m_server.base_url() + "/token"; }
  const std::filesystem::path ca_file() const { return m_server.ca_file(); }

  // Every event a list returns, as Google gives it; `changed` orders them for sync tokens.
  void put_event(const std::string& calendar, Json event);
  std::optional<Json> event(const std::string& calendar, const std::string& id) const;
  // One instance of a repeating event, found by the instances list around its start.
  void put_instance(const std::string& calendar, const std::string& master, const std::string& instance_id,
                    std::int64_t start_ms);
  // Events per list page (Google's own limit is maxResults).
  void set_page_size(std::size_t size);
  // The sync tokens Google no longer takes (answered 410).
  void expire_sync_tokens();
  // The next `count` Calendar API calls are answered with this status.
  void fail_next(int count, int status);
  // The token endpoint's answer to a refresh: status and body; by default a new
  // access token "access-N" for one hour.
  void set_token_answer(int status, std::string body);

  // The access token the API takes now.
  std::string access_token() const;
  void set_access_token(std::string token);

  std::vector<HttpSeen> requests() const { return m_server.requests(); }
  // The requests to the API whose path ends so, in order.
  std::vector<HttpSeen> api_requests(std::string_view method) const;

 private:
  std::string answer(const HttpSeen& seen);
  std::string token(const HttpSeen& seen);
  std::string events(const HttpSeen& seen, const std::string& calendar, const std::vector<std::string>& rest,
                     const std::map<std::string, std::string>& query);

  mutable std::mutex m_mutex;
  std::map<std::string, std::vector<Json>> m_events;  // by calendar, in insertion order
  struct Instance {
    std::string calendar, master, id;
    std::int64_t start_ms;
  };
  std::vector<Instance> m_instances;
  std::uint64_t m_sequence = 0;
  std::uint64_t m_expired_below = 0;
  std::size_t m_page_size = 250;
  int m_fail_count = 0;
  int m_fail_status = 500;
  std::optional<std::pair<int, std::string>> m_token_answer;
  int m_issued = 0;
  std::string m_access = "access-0";
  LocalHttpServer m_server;
};

}  // namespace bm::testing
