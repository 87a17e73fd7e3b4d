// The relay link: phones that are away leave their requests at the maker's relay, which
// this computer long-polls over HTTPS; each request goes through the same route gate as
// a direct one and its reply is posted back. Only the copy holding relay.lock polls.
#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "phone/phone_device.h"
#include "phone/phone_host.h"

namespace bm::phone {

// The relay base without its trailing "/" characters, followed by the tail.
std::string relay_endpoint(std::string_view base, std::string_view tail);

using RelayHeaders = std::vector<std::pair<std::string, std::string>>;
struct RelayAnswer {
  int status = 0;
  std::string body;
};
// The phone link's HTTPS call: an address that is not https:// is never contacted.
[[nodiscard]] std::expected<RelayAnswer, std::string> relay_request(const std::string& address,
                                                                    const std::string& method,
                                                                    const RelayHeaders& headers,
                                                                    const std::optional<std::string>& body,
                                                                    int time_limit_seconds);

// One phone request as the relay hands it on.
struct RelayRequest {
  std::string id;
  std::string method;
  std::string path;
  PhoneHeaders headers;
  std::string body;
};
// The requests of one poll answer, in order; malformed ones are left out (unsafe ids logged).
std::vector<RelayRequest> read_relay_poll(std::string_view body);

// What the loop keeps between turns.
struct RelayLinkState {
  unsigned failures = 0;
  bool connected = false;
};
// 2, 4, 8, 16, 32, then 60 seconds for 1, 2, ... failures in a row.
unsigned relay_backoff_seconds(unsigned failures);
// Counts the failure, marks the link down, logs the first of a run, and sleeps the wait
// in short slices (returning early once the host is told to stop).
void relay_failure_wait(PhoneHost& host, RelayLinkState& state, std::string_view failure);
// One poll and the requests it brought; false when the poll failed (after the wait).
bool relay_turn(PhoneHost& host, RelayLinkState& state);
// The body of "phone-relay": turns until the host is told to stop.
void relay_loop(const std::shared_ptr<PhoneHost>& host);

// With a relay base set and relay.lock free, keeps the lock and starts "phone-relay" and
// the push sender; true when this call started the link.
bool start_relay_link(const std::shared_ptr<PhoneHost>& host);
// Tests only: stops the relay and push threads, waits for them, and lets go of relay.lock.
void stop_relay_link(PhoneHost& host);

}  // namespace bm::phone
