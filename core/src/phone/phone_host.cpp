/*
 * Opens and keeps the state a phone companion server runs on: the computer's private key, the
 * relay secret, the account and the guards against repeated requests. process_phone_host opens it
 * through open_phone_host_state, which reads the sealed files back and makes a key or secret that
 * is missing. After that the state is used under the host's lock, which some functions take
 * themselves and others expect to be held. Sign-in attempts are counted apart from the host, in a
 * process-wide table with its own lock.
 */
#include "phone/phone_host.h"

#include <fmt/format.h>
#include <algorithm>
#include <optional>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "phone/phone_crypto.h"
#include "phone/phone_text.h"
#include "reliability/process.h"
#include "system/atomic_file.h"
#include "system/base64.h"
#include "system/hash.h"
#include "system/json.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "system/posix.h"
#include "vault/key_store.h"
#include "vault/master_key.h"
#include "vault/sealed_file.h"
#include "vault/tokens.h"

namespace bm::phone {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kAttemptSources = 4096;
constexpr std::size_t kGuardSources = 256;
constexpr std::size_t kGuardPerSource = 2000;

std::mutex g_attempts_lock;
std::map<std::string, std::deque<std::chrono::steady_clock::time_point>, std::less<>> g_attempts;

// The key and the secret are sealed under the data folder's master key, never kept in the clear.
fs::path seal_folder(const fs::path& phone_folder) {
  return phone_folder.has_parent_path() ? phone_folder.parent_path() : phone_folder;
}

// Where the Secret Service cannot keep the data folder's key (a keyring without a login
// collection), the phone folder's own vault.key (mode 0600) seals the files instead, so the
// computer's key survives restarts. Reads try the data folder's key first, then that one.
std::optional<std::string> read_sealed(const fs::path& phone_folder, const char* name) {
  const fs::path path = phone_folder / name;
  auto opened = vault::open_sealed_file(seal_folder(phone_folder), path);
  if (opened && *opened) return std::move(**opened);
  // Only an error leads on to the second key; an open that succeeds without a value ends the
  // search here. The second try also needs a vault.key in the phone folder.
  if (opened || !system::posix::lstat(phone_folder / "vault.key")) return std::nullopt;
  auto own = vault::open_sealed_file(phone_folder, path);
  if (!own || !*own) return std::nullopt;
  return std::move(**own);
}

// Tries the two keys in the order read_sealed follows. The caller gets no result: a failure is
// only logged, and the value it passed stays usable in memory for this run.
void write_sealed(const fs::path& phone_folder, const char* name, std::string_view secret) {
  const fs::path path = phone_folder / name;
  auto written = vault::write_sealed_file(seal_folder(phone_folder), secret, path);
  if (written) return;
  // A locked keyring is no reason to stop using it: its key comes back once it is opened.
  if (vault::keyring_lock_file() == 1 || vault::default_keyring_locked()) {
    system::log_line("mobile", fmt::format("could not keep {}: {}", name, written.error()));
    return;
  }
  if (auto own = vault::write_sealed_file(phone_folder, secret, path); !own) {
    system::log_line("mobile", fmt::format("could not keep {}: {}; nor with the phone folder's key file: {}", name,
                                           written.error(), own.error()));
    return;
  }
  system::log_line("mobile", fmt::format("kept {} sealed with the phone folder's key file ({})", name, written.error()));
}

// The nonces of replay.json in the order they were seen; anything unreadable is skipped.
void load_replay_guard(const fs::path& phone_folder, ReplayGuard& guard) {
  auto bytes = system::posix::read_file(phone_folder / "replay.json");
  if (!bytes) return;
  auto kept = parse_json(*bytes);
  if (!kept || !kept->is_object() || !kept->contains("seen") || !(*kept)["seen"].is_array()) {
    system::log_line("mobile", "replay.json could not be read; requests before the restart are not kept");
    return;
  }
  std::vector<std::pair<std::string, std::int64_t>> seen;
  for (const Json& entry : (*kept)["seen"])
    if (entry.is_array() && entry.size() == 2 && entry[0].is_string() && entry[1].is_number_integer() &&
        entry[0].get_ref<const std::string&>().size() <= 64)
      seen.emplace_back(entry[0].get<std::string>(), entry[1].get<std::int64_t>());
  // check_replay drops entries from the front, so the oldest must come first. With a capacity of
  // 10000, a file of 10050 entries loses its 50 oldest below.
  std::stable_sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  if (seen.size() > guard.capacity) seen.erase(seen.begin(), seen.end() - static_cast<std::ptrdiff_t>(guard.capacity));
  for (auto& [nonce, at] : seen) {
    // The index is filled before the nonce is moved into the queue, as the moved string could no
    // longer serve as a key. A nonce listed twice ends up with its later time.
    guard.index[nonce] = at;
    guard.order.emplace_back(std::move(nonce), at);
  }
}

std::string hex_of(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

}  // namespace

// Expires from the front, looks the nonce up, then records it at the back. A refused nonce is not
// recorded, so a replay does not renew its time. With a window of 240, a nonce seen at 1000 is
// still replayed at 1240 and can be accepted again from 1241.
ReplayCheck check_replay(ReplayGuard& guard, const std::string& nonce, std::int64_t now) {
  // A time ahead of now, after the clock was set back, counts as age 0, so the entry is kept
  // rather than forgotten early.
  auto age = [now](std::int64_t at) { return now > at ? now - at : 0; };
  while (!guard.order.empty() && age(guard.order.front().second) > guard.window) {
    auto it = guard.index.find(guard.order.front().first);
    // After the clock was set back, an expired entry can sit behind one with a later time while
    // its nonce is accepted again. The index then holds the newer time, which dropping the older
    // entry must not erase.
    if (it != guard.index.end() && it->second == guard.order.front().second) guard.index.erase(it);
    guard.order.pop_front();
  }
  if (auto it = guard.index.find(nonce); it != guard.index.end() && age(it->second) <= guard.window)
    return ReplayCheck::replayed;
  // New nonces are refused when full, as dropping live ones to make room would let their requests
  // be repeated.
  if (guard.order.size() >= guard.capacity) return ReplayCheck::full;
  guard.order.emplace_back(nonce, now);
  guard.index[nonce] = now;
  return ReplayCheck::accepted;
}

// Keeps the instants of the attempts let through and refuses while 30 of them are under 60 seconds
// old. Refused tries are not recorded, so they do not prolong the wait: after 30 attempts at
// second 0, one at second 59 is refused and one at second 60 passes.
bool allow_sign_in_attempt(std::string_view operation, std::string_view source,
                           std::chrono::steady_clock::time_point now) {
  std::lock_guard guard(g_attempts_lock);
  const std::string key = fmt::format("{}\n{}", source, operation);
  auto it = g_attempts.find(key);
  if (it == g_attempts.end()) {
    // Senders are forgotten once their minute is over; past the bound a new one waits.
    if (g_attempts.size() >= kAttemptSources)
      std::erase_if(g_attempts, [now](const auto& entry) {
        return entry.second.empty() || now - entry.second.back() >= std::chrono::seconds(60);
      });
    // The bound counts pairs of sender and operation, so one sender trying three operations takes
    // three places. Pairs already in the table are not affected by it.
    if (g_attempts.size() >= kAttemptSources) return false;
    it = g_attempts.emplace(key, std::deque<std::chrono::steady_clock::time_point>{}).first;
  }
  auto& instants = it->second;
  while (!instants.empty() && now - instants.front() >= std::chrono::seconds(60)) instants.pop_front();
  if (instants.size() >= 30) return false;
  instants.push_back(now);
  return true;
}

void reset_sign_in_attempts_for_testing() {
  std::lock_guard guard(g_attempts_lock);
  g_attempts.clear();
}

std::int64_t PhoneHost::now() const { return clock ? clock() : unix_now_secs(); }

// g++ 12 warns of a bounds overrun in moving a string whose size it proved to be 32 or
// more (a known false report of its string inlining); no byte is read out of bounds.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
std::expected<std::shared_ptr<PhoneHost>, std::string> open_phone_host_state(const fs::path& phone_folder,
                                                                             std::string computer_name,
                                                                             std::optional<std::string> relay_base,
                                                                             std::uint16_t requested_port) {
  if (auto made = system::ensure_parent_dir(phone_folder); !made) return std::unexpected(made.error().text());
  auto host = std::make_shared<PhoneHost>();
  host->phone_folder = phone_folder;
  host->computer_name = std::move(computer_name);
  host->uploads_folder =
      phone_folder.has_parent_path() ? phone_folder.parent_path() / "mobile-uploads" : phone_folder / "mobile-uploads";
  host->requested_port = requested_port;

  host->account = read_phone_account(phone_folder);
  load_replay_guard(phone_folder, host->authenticated_guard);

  if (auto key = read_sealed(phone_folder, "mac-key"); key && key->size() == 32) {
    host->computer_key = std::move(*key);
  } else {
    // A key that was there, or phones paired with one, means those phones must pair again.
    host->key_changed = system::posix::lstat(phone_folder / "mac-key").has_value() || !host->account.devices.empty();
    // key_changed is settled before this, as the write below creates the very file it looks for.
    // It also needs the account's devices, which is why the account is read before the key.
    host->computer_key = vault::random_bytes(32);
    write_sealed(phone_folder, "mac-key", host->computer_key);
    system::log_line("mobile", fmt::format("made the computer's key for phones, fingerprint {}",
                                           key_fingerprint(computer_public_key_text(*host))));
    if (host->key_changed)
      system::log_line("mobile", "the computer's key for phones changed: paired phones must pair again");
  }

  if (relay_base) {
    if (!relay_base->starts_with("https://")) {
      system::log_line("mobile", fmt::format("refused disallowed relay URL: {}", *relay_base));
    } else {
      std::optional<std::string> secret;
      if (auto kept = read_sealed(phone_folder, "relay-secret")) {
        std::string trimmed(system::trim(*kept));
        if (trimmed.size() >= 32) secret = std::move(trimmed);
      }
      if (!secret) {
        secret = hex_of(vault::random_bytes(32));
        write_sealed(phone_folder, "relay-secret", *secret);
        system::log_line("mobile", fmt::format("made the relay secret, relay id {}", system::sha256_hex(*secret).substr(0, 32)));
      }
      host->relay_base = std::move(*relay_base);
      // The id is the first 32 hex digits of the hash of the secret's text, so it stays the same
      // across restarts as long as the secret is kept. It is computed before the secret is moved
      // away.
      host->relay_id = system::sha256_hex(*secret).substr(0, 32);
      host->relay_secret = std::move(secret);
    }
  }
  return host;
}
#pragma GCC diagnostic pop

// The lock is released when the returned object goes out of scope. The mutex is not recursive, so
// a caller holding it must not call functions that take it themselves, such as issue_challenge,
// relay_address or phone_link_status.
std::unique_lock<std::mutex> lock_phone_state(PhoneHost& host) { return std::unique_lock(host.lock); }

void keep_replay_guard(const PhoneHost& host) {
  Json seen = Json::array();
  for (const auto& [nonce, at] : host.authenticated_guard.order) seen.push_back(Json::array({nonce, at}));
  Json kept = Json::object();
  kept["seen"] = std::move(seen);
  // Lost only with the machine itself, when the clock check alone still holds.
  system::AtomicWrite how;
  how.durable = false;
  if (auto written = system::write_file_atomic(host.phone_folder / "replay.json", kept.dump(), how); !written)
    system::log_line("mobile", fmt::format("could not keep replay.json: {}", written.error().text()));
}

// A sender already known is found before the bound is checked. A new one may first sweep out
// guards whose newest nonce has left the window. At most 256 guards of 2000 nonces each are kept,
// 512000 in all. The pointer leads into the map, and a later call may erase its guard, so use it
// only while the lock stays held.
ReplayGuard* unauthenticated_guard_of(PhoneHost& host, std::string_view source, std::int64_t now) {
  auto& guards = host.unauthenticated_guards;
  if (auto it = guards.find(source); it != guards.end()) return &it->second;
  if (guards.size() >= kGuardSources)
    std::erase_if(guards, [now](const auto& entry) {
      const ReplayGuard& g = entry.second;
      return g.order.empty() || (now > g.order.back().second ? now - g.order.back().second : 0) > g.window;
    });
  if (guards.size() >= kGuardSources) return nullptr;
  ReplayGuard fresh;
  fresh.capacity = kGuardPerSource;
  return &guards.emplace(std::string(source), std::move(fresh)).first->second;
}

std::string computer_public_key_text(const PhoneHost& host) {
  auto key = x25519_public_key(host.computer_key);
  return key ? system::base64url_encode(*key) : std::string();
}

// Takes the state lock itself. A value is dropped once it is 600 seconds old, and when 64 are
// still pending the earliest one gives way to the new one.
std::string issue_challenge(PhoneHost& host) {
  auto guard = lock_phone_state(host);
  std::int64_t now = host.now();
  std::erase_if(host.challenges, [now](const Challenge& c) { return (now > c.issued ? now - c.issued : 0) >= 600; });
  if (host.challenges.size() >= 64) host.challenges.erase(host.challenges.begin());
  std::string value = random_token(24);
  host.challenges.push_back({value, now});
  return value;
}

std::optional<std::string> relay_address_locked(const PhoneHost& host) {
  if (!host.relay_base || !host.relay_id) return std::nullopt;
  std::string base = *host.relay_base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/v1/to/" + *host.relay_id;
}

std::optional<std::string> relay_address(PhoneHost& host) {
  auto guard = lock_phone_state(host);
  return relay_address_locked(host);
}

namespace {
constexpr const char* kBuiltInRelay = "https://relay.brindlemor.app/relay";
}

std::optional<std::string> relay_base_address() {
  const char* raw = std::getenv("BRINDLEMOR_RELAY");
  std::string value = raw ? std::string(system::trim(raw)) : std::string();
  if (value.empty()) return std::string(kBuiltInRelay);
  std::string lower = value;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "0" || lower == "no" || lower == "off" || lower == "false") return std::nullopt;
  // Tested in its original spelling, so the scheme must be in lower case, while the words for off
  // match in any case. A value that fails turns the relay off instead of falling back to the
  // built-in one.
  if (value.starts_with("https://")) return value;
  system::log_line("mobile", fmt::format("ignored disallowed BRINDLEMOR_RELAY URL: {}", value));
  return std::nullopt;
}

std::string computer_name() {
  if (const char* named = std::getenv("COMPUTERNAME"); named && *named) return named;
  // The array is zeroed and one byte longer than the length passed on, so a name cut at 256 bytes
  // still ends in a null.
  char name[257] = {};
  if (::gethostname(name, 256) == 0) {
    std::string text(system::trim(system::utf8_lossy(std::string_view(name, ::strnlen(name, 256)))));
    if (!text.empty()) return text;
  }
  reliability::ChildCommand command;
  command.program = "hostname";
  if (auto ran = reliability::wait_with_timeout(command, std::chrono::seconds(5), false); ran && ran->success) {
    std::string text(system::trim(system::utf8_lossy(ran->stdout_bytes)));
    if (!text.empty()) return text;
  }
  return "Computer";
}

// The mutex is held during the whole opening, so threads that come first together wait and share
// one host. If both folders fail, the result is null and nothing is remembered, so the next call
// tries again.
std::shared_ptr<PhoneHost> process_phone_host() {
  static std::mutex opening;
  static std::shared_ptr<PhoneHost> host;
  std::lock_guard guard(opening);
  if (host) return host;
  auto opened = open_phone_host_state(system::data_dir() / "mobile", computer_name(), relay_base_address(), 7386);
  if (!opened) {
    system::log_line("mobile", fmt::format("could not open the phone host: {}", opened.error()));
    // The server can still run from here, but the next start looks in the data folder again, so a
    // key made in this folder and phones paired with it do not carry over.
    auto temp = system::create_temp_dir(fs::temp_directory_path(), "brindlemor-phone");
    if (temp) opened = open_phone_host_state(*temp, computer_name(), relay_base_address(), 7386);
  }
  if (opened) host = *opened;
  return host;
}

}  // namespace bm::phone
