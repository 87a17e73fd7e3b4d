// The phone companion server's shared state: one per process, shared by the window
// commands and the server's threads. The computer's key and the relay secret are made
// once and kept sealed in the phone folder.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "phone/phone_account.h"

namespace bm::phone {

// Recently seen nonces, oldest first, forgotten once older than the window.
struct ReplayGuard {
  std::deque<std::pair<std::string, std::int64_t>> order;
  std::unordered_map<std::string, std::int64_t> index;
  std::size_t capacity = 10000;
  std::int64_t window = 240;
};
enum class ReplayCheck { accepted, replayed, full };
// The caller holds the state lock.
ReplayCheck check_replay(ReplayGuard& guard, const std::string& nonce, std::int64_t now);

// Process-wide, per sender and operation: at most 30 let through in any 60 seconds.
bool allow_sign_in_attempt(std::string_view operation, std::string_view source,
                           std::chrono::steady_clock::time_point now);
// Tests only: forgets every counted attempt.
void reset_sign_in_attempts_for_testing();

struct ConnectionCode {
  std::string code;
  std::optional<std::int64_t> made;  // none when the clock read before 1970
};

struct Challenge {
  std::string value;
  std::int64_t issued = 0;
};

enum class DeviceRoute { local, relay };

// An upload the phone announced and is still sending.
struct PendingUpload {
  std::string name;
  std::uint64_t size = 0;
};

struct ScreensBundle;

// Shared by its threads, which keep it alive while they run.
struct PhoneHost : std::enable_shared_from_this<PhoneHost> {
  std::filesystem::path phone_folder;
  std::string computer_name;
  std::filesystem::path uploads_folder;
  std::optional<std::string> relay_base;
  std::optional<std::string> relay_id;
  std::optional<std::string> relay_secret;
  std::string computer_key;  // 32 bytes, the X25519 private key
  std::uint16_t requested_port = 7386;
  // The key was made anew at this start although one was kept or phones were paired.
  bool key_changed = false;

  // The wall clock in whole seconds; tests move it.
  std::function<std::int64_t()> clock;
  std::int64_t now() const;

  // Everything below this lock is read and written only while holding it.
  std::mutex lock;
  AccountFile account;
  std::optional<ConnectionCode> code;
  std::uint32_t wrong_codes = 0;
  std::uint32_t lockouts = 0;
  std::int64_t locked_until = 0;
  std::vector<Challenge> challenges;
  ReplayGuard authenticated_guard;
  // Unsigned requests, one guard per sender, so one sender's flood fills only its own.
  std::map<std::string, ReplayGuard, std::less<>> unauthenticated_guards;
  std::set<std::string> seen_devices;
  std::map<std::string, DeviceRoute> device_routes;
  bool listening = false;
  std::uint16_t port = 0;
  bool relay_online = false;

  // The uploads in progress, under a lock of their own.
  std::mutex uploads_lock;
  std::map<std::string, PendingUpload> uploads;

  // The phone screens: a folder the server was given (tests), and the cached bundle.
  std::optional<std::filesystem::path> screens_folder;
  std::mutex screens_lock;
  std::shared_ptr<const ScreensBundle> screens;

  std::atomic<unsigned> active_requests{0};
  std::atomic<bool> push_running{false};

  // relay.lock while this copy serves the relay (-1 otherwise), under a lock of its own.
  std::mutex relay_lock_file_lock;
  int relay_lock_fd = -1;
  std::atomic<bool> relay_running{false};
  // Ends the relay and push threads at their next look; the program never sets it.
  std::atomic<bool> stop{false};
};

// Makes the phone folder private, reads back or makes the computer's key and (with a
// relay) the relay secret, and loads the account.
[[nodiscard]] std::expected<std::shared_ptr<PhoneHost>, std::string> open_phone_host_state(
    const std::filesystem::path& phone_folder, std::string computer_name, std::optional<std::string> relay_base,
    std::uint16_t requested_port);

std::unique_lock<std::mutex> lock_phone_state(PhoneHost& host);
// The unsigned requests' guard of a sender; none when too many senders are kept. The
// caller holds the state lock.
ReplayGuard* unauthenticated_guard_of(PhoneHost& host, std::string_view source, std::int64_t now);
// Writes the signed requests' guard to replay.json in the phone folder, so a request seen
// before a restart is still refused after it for the rest of its window. The caller holds
// the state lock; a failed write is logged.
void keep_replay_guard(const PhoneHost& host);
// The computer's public key as URL-safe Base64 without padding (43 characters).
std::string computer_public_key_text(const PhoneHost& host);
// A fresh one-time sign-in value (at most 64 pending, each for 600 seconds).
std::string issue_challenge(PhoneHost& host);
// The relay base without trailing "/", "/v1/to/" and the relay id; none without both.
std::optional<std::string> relay_address(PhoneHost& host);
// The same, for a caller already holding the state lock.
std::optional<std::string> relay_address_locked(const PhoneHost& host);

}  // namespace bm::phone

namespace bm::phone {

// The relay base address: BRINDLEMOR_RELAY trimmed, the built-in relay when unset or
// empty, none for 0/no/off/false, and only ever an https:// address.
std::optional<std::string> relay_base_address();
// This computer's name as phones see it.
std::string computer_name();
// The process-wide phone host, opened on first use in the data folder's "mobile" folder
// (a private temporary folder when that cannot be opened).
std::shared_ptr<PhoneHost> process_phone_host();

}  // namespace bm::phone
