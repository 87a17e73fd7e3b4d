/*
 * Long-polls the relay for phones' requests, runs each through phone_server in this process and
 * posts the reply back under the request's id. start_relay_link takes an exclusive lock on
 * relay.lock and starts a thread in relay_loop, which repeats relay_turn until host.stop is set; a
 * failed poll goes through relay_failure_wait, which spaces out the next one. The failure count
 * and connected flag belong to that thread alone, while the relay base, secret and online flag are
 * used under the phone state lock. Requests of one poll are answered in turn, so a slow one holds
 * up those behind it and the next poll.
 */
#include "phone/phone_relay.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "phone/phone_gate.h"
#include "phone/phone_push.h"
#include "phone/phone_threads.h"
#include "system/base64.h"
#include "system/http_request.h"
#include "system/json.h"
#include "system/log.h"

namespace bm::phone {

namespace {

// Counted in bytes after Base64 decoding: 196608 is 192 KiB, the same limit kPhoneBodyLimit sets
// for direct requests.
constexpr std::size_t kRelayBodyLimit = 196608;

// relay_turn pastes the id into the reply address, so a '/', '?' or '%' in it could change where
// the reply goes.
bool safe_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

// Keeps a refused id from bringing line breaks or endless text into the log: "a/b-c" is shown as
// "abc", and at most 40 characters are kept.
std::string shown_id(std::string_view id) {
  std::string shown;
  for (char c : id) {
    if (shown.size() == 40) break;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) shown += c;
  }
  return shown;
}

std::string upper_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

void set_online(PhoneHost& host, bool online) {
  auto guard = lock_phone_state(host);
  host.relay_online = online;
}

// A POST whose path, without trailing "/", ends in /push or /sealed may have changed a
// push registration, so the push sender looks again.
bool may_register_push(std::string_view method, std::string_view path) {
  if (upper_ascii(std::string(method)) != "POST") return false;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path.ends_with("/push") || path.ends_with("/sealed");
}

}  // namespace

std::string relay_endpoint(std::string_view base, std::string_view tail) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + std::string(tail);
}

std::expected<RelayAnswer, std::string> relay_request(const std::string& address, const std::string& method,
                                                      const RelayHeaders& headers,
                                                      const std::optional<std::string>& body, int time_limit_seconds) {
  // Phones' requests and pushes never travel in the clear.
  if (!address.starts_with("https://")) return std::unexpected("insecure relay url is not allowed");
  auto answer = system::http_request(method, address, headers, body, std::chrono::seconds(time_limit_seconds));
  if (!answer) return std::unexpected(answer.error());
  return RelayAnswer{answer->status, std::move(answer->body)};
}

std::vector<RelayRequest> read_relay_poll(std::string_view body) {
  std::vector<RelayRequest> out;
  auto parsed = parse_json(body);
  // An answer that is not JSON or has no "requests" array gives an empty list, which relay_turn
  // takes as a poll that brought nothing, not as a failure.
  if (!parsed || !parsed->is_object()) return out;
  auto list = parsed->find("requests");
  if (list == parsed->end() || !list->is_array()) return out;
  for (const Json& item : *list) {
    if (!item.is_object()) continue;
    auto id = item.find("id");
    if (id == item.end() || !id->is_string()) continue;
    const std::string& text = id->get_ref<const std::string&>();
    if (!safe_id(text)) {
      system::log_line("mobile", fmt::format("refused a relay request with an unsafe id ({}…)", shown_id(text)));
      continue;
    }
    RelayRequest request;
    request.id = text;
    auto method = item.find("method");
    request.method = method != item.end() && method->is_string() ? upper_ascii(method->get<std::string>()) : "GET";
    auto path = item.find("path");
    request.path = path != item.end() && path->is_string() ? path->get<std::string>() : "/";
    request.path = request.path.substr(0, request.path.find('?'));
    // Names are lower-cased as parse_head does for direct requests, so a lookup works the same for
    // both; values that are not strings are dropped.
    if (auto headers = item.find("headers"); headers != item.end() && headers->is_object())
      for (auto it = headers->begin(); it != headers->end(); ++it)
        if (it->is_string()) request.headers[lower_ascii(it.key())] = it->get<std::string>();
    // A body that is not valid Base64 becomes an empty one, and the request is still handed on.
    if (auto encoded = item.find("body"); encoded != item.end() && encoded->is_string())
      request.body = system::base64_decode(encoded->get_ref<const std::string&>()).value_or(std::string());
    if (request.body.size() > kRelayBodyLimit) continue;
    out.push_back(std::move(request));
  }
  return out;
}

// The exponent stops at 6 so the shift stays within an unsigned however long the run gets; 2^6 is
// 64, which is then cut to 60.
unsigned relay_backoff_seconds(unsigned failures) {
  unsigned exponent = failures > 6 ? 6 : failures;
  unsigned wait = 1u << exponent;
  return wait > 60 ? 60 : wait;
}

void relay_failure_wait(PhoneHost& host, RelayLinkState& state, std::string_view failure) {
  // Read before the count goes up, as is was_connected before the flag is cleared: together they
  // decide whether this failure is logged.
  bool first = state.failures == 0;
  // Stays at the top instead of wrapping to 0, which would cut the wait to one second and make the
  // next failure look like the first.
  if (state.failures < UINT32_MAX) ++state.failures;
  bool was_connected = state.connected;
  state.connected = false;
  set_online(host, false);
  unsigned wait = relay_backoff_seconds(state.failures);
  if (first || was_connected)
    system::log_line("mobile", fmt::format("the relay is out of reach ({}); trying again in {}s", failure, wait));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(wait);
  while (!host.stop && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

bool relay_turn(PhoneHost& host, RelayLinkState& state) {
  std::string base, secret;
  {
    // The base and secret are copied so that the state lock is free during the poll, which may
    // take up to 40 seconds.
    auto guard = lock_phone_state(host);
    if (!host.relay_base) return false;
    base = *host.relay_base;
    secret = host.relay_secret.value_or(std::string());
  }
  RelayHeaders headers = {{"authorization", "Bearer " + secret}};
  // Goes out on the first poll and on each one after a failure, until a poll succeeds and sets
  // connected.
  if (!state.connected) headers.emplace_back("x-relay-start", "1");
  auto polled = relay_request(relay_endpoint(base, "/v1/host/next"), "GET", headers, std::nullopt, 40);
  std::string failure;
  if (!polled)
    failure = polled.error();
  else if (polled->status != 200)
    failure = fmt::format("status {}", polled->status);
  if (!failure.empty()) {
    relay_failure_wait(host, state, failure);
    return false;
  }
  state.failures = 0;
  if (!state.connected) {
    state.connected = true;
    set_online(host, true);
    system::log_line("mobile", "phones can reach this computer through the relay");
  }
  for (RelayRequest& request : read_relay_poll(polled->body)) {
    PhoneReply reply = phone_server(host, request.method, request.path, request.headers, request.body, true, "relay");
    // Checked after phone_server has run, so a registration made by this very request is already
    // in place when the push sender looks for devices.
    if (may_register_push(request.method, request.path)) start_push_sender(host);
    RelayHeaders answer = {{"authorization", "Bearer " + secret},
                           {"x-relay-status", std::to_string(reply.status)},
                           {"content-type", reply.content_type}};
    // A lost reply is the phone's to time out; there is no retry.
    (void)relay_request(relay_endpoint(base, "/v1/host/reply/" + request.id), "POST", answer, reply.body, 20);
  }
  return true;
}

void relay_loop(const std::shared_ptr<PhoneHost>& host) {
  std::optional<std::string> base;
  {
    auto guard = lock_phone_state(*host);
    base = host->relay_base;
  }
  if (!base) return;
  system::log_line("mobile", fmt::format("reaching phones through the relay {}", *base));
  RelayLinkState state;
  while (!host->stop) relay_turn(*host, state);
  // A successful last turn leaves the link marked online, so it is cleared here once no more polls
  // will follow.
  set_online(*host, false);
}

bool start_relay_link(const std::shared_ptr<PhoneHost>& host) {
  std::string folder;
  {
    auto guard = lock_phone_state(*host);
    if (!host->relay_base) return false;
    folder = host->phone_folder.string();
  }
  {
    std::lock_guard kept(host->relay_lock_file_lock);
    if (host->relay_lock_fd >= 0) return false;
    const char* busy = "another copy is already reaching phones through the relay; this one leaves it that copy";
    // The flock belongs to the open file, not the process: without O_CLOEXEC a program started
    // from here could inherit it and keep the lock after this process is gone.
    int fd = ::open((host->phone_folder / "relay.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      system::log_line("mobile", busy);
      return false;
    }
    int locked;
    do locked = ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      ::close(fd);
      system::log_line("mobile", busy);
      return false;
    }
    host->relay_lock_fd = fd;
  }
  // Set before the thread exists, so stop_relay_link cannot overlook a thread that is just
  // starting, and a quick exit's false is not overwritten by a late true.
  host->relay_running = true;
  // The relay runs every phone handler a direct request runs (mail sending keeps a 64 KiB
  // buffer on its stack), so it gets the same default stack as a "phone-request" thread.
  if (0 != start_named_thread("phone-relay", 0, [host] {
        relay_loop(host);
        host->relay_running = false;
      })) {
    host->relay_running = false;
    return false;
  }
  start_push_sender(*host);
  return true;
}

// The order matters: stop is set, both threads are waited for, and only then is the descriptor
// closed, which drops the lock. Closing it sooner would let another copy start polling while this
// one still answers. A poll in flight can make the wait last up to its 40-second limit.
void stop_relay_link(PhoneHost& host) {
  host.stop = true;
  while (host.relay_running || host.push_running) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::lock_guard kept(host.relay_lock_file_lock);
  if (host.relay_lock_fd >= 0) ::close(host.relay_lock_fd);
  host.relay_lock_fd = -1;
}

}  // namespace bm::phone
