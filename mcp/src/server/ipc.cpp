#include "server/ipc.h"

#include <algorithm>
#include <fmt/format.h>
#include <openssl/rand.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

#include "system/atomic_file.h"
#include "system/json.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"
#include "server/sip_hash.h"

namespace bm::mcp {
namespace fs = std::filesystem;

struct IpcClientState {
  std::mutex cache_lock;  // guards the cache_* members
  bool cache_filled = false;
  fs::path cache_data;
  fs::path cache_path;
  bool cache_has_file = false;
  std::optional<Pointer> cache_record;  // none: the file held no valid record
  timespec cache_mtime{};
  off_t cache_size = 0;

  std::mutex current_lock;  // guards current
  std::optional<Pointer> current;

  std::once_flag verdict_once;
  bool verdict = false;
};

namespace {

const char* env_nonempty(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

std::array<std::uint64_t, 2> process_key() {
  static const std::array<std::uint64_t, 2> key = [] {
    std::array<std::uint64_t, 2> k{};
    if (RAND_bytes(reinterpret_cast<unsigned char*>(k.data()), sizeof k) != 1) {
      // Without the random source the time and process id still keep ids apart.
      k[0] = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
      k[1] = static_cast<std::uint64_t>(::getpid());
    }
    return k;
  }();
  return key;
}

std::optional<double> parse_seconds(const RequestArgs& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  std::string_view text = it->second;
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

std::optional<std::string> read_file(const fs::path& path) {
  auto bytes = system::posix::read_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

struct Response {
  bool ok = false;
  std::string text;
};

std::optional<Response> parse_response(const std::string& bytes) {
  if (!system::is_valid_utf8(bytes)) return std::nullopt;
  auto parsed = parse_json(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto ok = parsed->find("ok");
  auto text = parsed->find("text");
  if (ok == parsed->end() || !ok->is_boolean() || text == parsed->end() || !text->is_string()) return std::nullopt;
  return Response{ok->get<bool>(), text->get<std::string>()};
}

bool same_stamp(const struct stat& st, const IpcClientState& s) {
  return st.st_mtim.tv_sec == s.cache_mtime.tv_sec && st.st_mtim.tv_nsec == s.cache_mtime.tv_nsec &&
         st.st_size == s.cache_size;
}

SessionPointer cached_result(const IpcClientState& s, bool want_record) {
  if (!s.cache_record) return {SessionPointer::Kind::invalid_owner_file, std::nullopt};
  SessionPointer out{SessionPointer::Kind::present, std::nullopt};
  if (want_record) out.record = s.cache_record;
  return out;
}

}  // namespace

IpcClient make_ipc_client(fs::path ipc_dir, std::optional<std::string> agent_id, std::optional<std::string> ipc_token) {
  return IpcClient{std::move(ipc_dir), std::move(agent_id), std::move(ipc_token), std::make_shared<IpcClientState>()};
}

std::optional<IpcClient> ipc_client_from_env() {
  const char* folder = env_nonempty("ZOR_IPC_DIR");
  if (!folder) return std::nullopt;
  std::optional<std::string> agent;
  if (const char* id = env_nonempty("ZOR_AGENT_ID"); id && system::is_valid_utf8(id)) agent = id;
  return make_ipc_client(folder, std::move(agent), agent::read_ipc_token());
}

std::string new_request_id() {
  auto key = process_key();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  unsigned __int128 time = static_cast<unsigned __int128>(static_cast<__int128>(nanos));
  static std::atomic<std::uint64_t> calls{0};
  // Two ids in the same nanosecond would otherwise collide; the key is mixed with a count.
  std::uint64_t salt = calls.fetch_add(1);
  std::array<std::uint64_t, 2> digests{};
  for (std::uint64_t index = 0; index < 2; ++index) {
    SipHash13 h(key[0] ^ salt, key[1]);
    h.write_le(time);
    h.write_le(index);
    h.write_le(static_cast<std::uint32_t>(::getpid()));
    digests[index] = h.finish();
  }
  std::string hex = fmt::format("{:016x}{:016x}", digests[0], digests[1]);
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20));
}

double request_wait_seconds(const RequestArgs& args) {
  constexpr double kDefault = 30;
  if (auto limit = parse_seconds(args, "limit_seconds")) return std::isnan(*limit) ? kDefault : std::min(*limit, kDefault);
  if (auto wait = parse_seconds(args, "wait_seconds")) return std::isnan(*wait) ? kDefault : std::max(*wait, kDefault);
  return kDefault;
}

std::string request_text(std::string_view id, std::string_view op, const RequestArgs& args) {
  system::JsonWriter out;
  // Values go through the tree form, so text that is not UTF-8 is replaced.
  auto text = [&out](std::string_view s) { out.value(Json(std::string(s))); };
  out.begin_object();
  out.key("id");
  text(id);
  out.key("op");
  text(op);
  out.key("args");
  out.begin_object();
  for (const auto& [k, v] : args) {
    out.key(k);
    text(v);
  }
  out.end_object();
  out.end_object();
  return out.take();
}

[[nodiscard]] std::expected<std::string, std::string> app_request(const IpcClient& client, std::string_view op, RequestArgs args,
                                                    AgentArg agent) {
  std::string id = new_request_id();
  double wait = request_wait_seconds(args);
  // A negative or endless wait from a caller is kept within a day.
  double bounded = std::clamp(std::isnan(wait) ? 30.0 : wait, 0.0, 86400.0);
  if (client.agent_id && agent == AgentArg::session) args["agent"] = *client.agent_id;

  fs::path requests = client.ipc_dir / "requests";
  fs::path request = requests / (id + ".json");
  if (auto written = system::write_file_atomic(request, request_text(id, op, args)); !written) {
    std::string error = written.error().text();
    system::log_line("ipc", fmt::format("{} not sent: could not save the request in {}: {}", op,
                                        system::display_path(requests), error));
    return std::unexpected(error);
  }

  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bounded));
  fs::path response = client.ipc_dir / "responses" / (id + ".json");
  auto pause = std::chrono::milliseconds(15);
  while (true) {
    if (auto bytes = read_file(response)) {
      if (auto answer = parse_response(*bytes)) {
        std::error_code ec;
        fs::remove(response, ec);
        if (answer->ok) return answer->text;
        return std::unexpected(answer->text);
      }
    }
    auto now = Clock::now();
    if (now >= deadline) break;
    auto left = deadline - now;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, left));
    pause = std::clamp(pause * 2, std::chrono::milliseconds(15), std::chrono::milliseconds(200));
  }

  std::error_code ec;
  bool still_there = fs::exists(request, ec);
  fs::remove(request, ec);
  auto seconds = static_cast<long long>(bounded);
  system::log_line("ipc", fmt::format("{}: no answer from the Brindlemor app within {}s; the request was {}", op, seconds,
                                      still_there ? "never picked up" : "picked up but not finished"));
  return std::unexpected(fmt::format("The Brindlemor app did not answer within {} seconds.", seconds));
}

SessionPointer session_pointer(const IpcClient& client, const fs::path& data, bool want_record) {
  IpcClientState& s = *client.state;
  std::lock_guard lock(s.cache_lock);
  if (s.cache_filled && s.cache_data == data) {
    struct stat st {};
    if (::stat(s.cache_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      s.cache_has_file = false;
      s.cache_record.reset();
      s.cache_mtime = {};
      s.cache_size = 0;
      return {};
    }
    if (s.cache_has_file && same_stamp(st, s)) return cached_result(s, want_record);
  }

  fs::path path = agent::ipc_owner_path(data, client.ipc_dir);
  s.cache_filled = true;
  s.cache_data = data;
  s.cache_path = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    s.cache_has_file = false;
    s.cache_record.reset();
    s.cache_mtime = {};
    s.cache_size = 0;
    return {};
  }
  std::optional<Pointer> record = agent::read_owner_record(data, client.ipc_dir);
  if (record && record->approval && *record->approval == "all") {
    std::call_once(s.verdict_once, [&] {
      s.verdict = agent::ipc_token_matches(data, client.ipc_dir, client.ipc_token);
      if (!s.verdict)
        system::log_line("ipc", fmt::format("approval \"all\" of {} not honoured: the server {} the app's IPC token "
                                            "for it; using the user's approval",
                                            system::display_path(client.ipc_dir),
                                            client.ipc_token ? "has not got" : "was started without"));
    });
    if (!s.verdict) record->approval.reset();
  }
  s.cache_has_file = true;
  s.cache_record = std::move(record);
  s.cache_mtime = st.st_mtim;
  s.cache_size = st.st_size;
  return cached_result(s, want_record);
}

bool has_session_pointer(const IpcClient& client) {
  return session_pointer(client, system::data_dir(), false).kind != SessionPointer::Kind::no_owner_file;
}

std::optional<Pointer> refresh_session_pointer(const IpcClient& client) {
  auto got = session_pointer(client, system::data_dir(), true);
  if (!got.record) return std::nullopt;
  std::lock_guard lock(client.state->current_lock);
  client.state->current = got.record;
  return got.record;
}

std::optional<Pointer> current_session_pointer(const IpcClient& client) {
  std::lock_guard lock(client.state->current_lock);
  return client.state->current;
}

}  // namespace bm::mcp
