#include "agent/session_ipc.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/rand.h>
#include <optional>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>

#include "agent/session_record.h"
#include "system/atomic_file.h"
#include "system/hash.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::agent {

namespace fs = std::filesystem;

namespace {

// Shared with the companion, which hashes the token it was given the same way.
constexpr std::string_view kTokenHashPrefix = "brindlemor-ipc-token:";

std::atomic<std::int64_t> g_last_sweep{0};

std::int64_t unix_now() {
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds < 0 ? 0 : seconds;
}

// The folder relative to the data folder when it lies inside it, component by component.
std::string owner_key_text(const fs::path& data, const fs::path& folder) {
  fs::path base(trim_trailing_separators(data.string()));
  auto d = base.begin();
  auto f = folder.begin();
  while (d != base.end() && f != folder.end() && *d == *f) ++d, ++f;
  fs::path chosen = folder;
  if (d == base.end() && !base.empty()) {
    fs::path rest;
    for (; f != folder.end(); ++f) rest /= *f;
    chosen = rest;
  }
  std::string text = system::utf8_lossy(chosen.string());
  for (char& c : text)
    if (c == '\\') c = '/';
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

[[nodiscard]] std::expected<void, system::IoError> write_plain(const fs::path& path, std::string_view bytes) {
  auto fd = system::posix::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (!fd) return std::unexpected(fd.error());
  return system::posix::write_all(fd->get(), bytes);
}

std::optional<Pointer> decode_pointer(std::string_view text) {
  std::vector<JsonDuplicateKey> duplicates;
  auto value = parse_json(text, &duplicates);
  if (!value || !value->is_object() || !duplicates.empty()) return std::nullopt;
  const Json& record = *value;
  auto text_of = [&](const char* key, bool required) -> std::optional<std::optional<std::string>> {
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) {
      if (required) return std::nullopt;
      return std::optional<std::string>{};
    }
    if (!it->is_string()) return std::nullopt;
    return std::optional<std::string>{it->get<std::string>()};
  };
  auto directory = text_of("directory", true);
  auto author = text_of("author", true);
  auto project = text_of("project", false);
  auto approval = text_of("approval", false);
  if (!directory || !author || !project || !approval) return std::nullopt;
  return Pointer{**directory, **author, *project, *approval};
}

}  // namespace

fs::path ipc_owner_path(const fs::path& data, const fs::path& folder) {
  std::string key = "brindlemor-ipc:" + owner_key_text(data, folder);
  return data / "ipc-owners" / (system::digest_hex(system::sha256_digest(key), 16) + ".json");
}

const std::string& ipc_token() {
  static std::once_flag once;
  static std::string token;
  std::call_once(once, [] {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
      std::random_device device;
      std::mt19937_64 generator(device());
      for (auto& b : bytes) b = static_cast<unsigned char>(generator());
    }
    for (unsigned char b : bytes) token += fmt::format("{:02x}", b);
  });
  return token;
}

std::string ipc_token_hash(std::string_view token) {
  std::string bytes(kTokenHashPrefix);
  bytes += token;
  return system::sha256_hex(bytes);
}

[[nodiscard]] std::expected<void, system::IoError> write_ipc_registration(const fs::path& data, const fs::path& folder,
                                                            const Json& value) {
  std::string text = system::json_text(value);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(system::IoError::from_errno(error.value()));
  if (auto written = write_plain(folder / "hub.json", text); !written) return std::unexpected(written.error());

  Json record = value;
  if (record.is_object()) {
    record["ipcDir"] = system::utf8_lossy(folder.string());
    auto approval = record.find("approval");
    if (approval != record.end() && approval->is_string() && approval->get<std::string>() == "all")
      record["tokenHash"] = ipc_token_hash(ipc_token());
  }
  if (auto saved = system::write_file_atomic(ipc_owner_path(data, folder), system::json_text(record)); !saved)
    return std::unexpected(saved.error());

  std::int64_t now = unix_now();
  std::int64_t last = g_last_sweep.load();
  std::int64_t since = now > last ? now - last : 0;
  if (since >= 60 && g_last_sweep.compare_exchange_strong(last, now)) (void)sweep_ipc_owners(data);
  return {};
}

std::optional<Pointer> read_ipc_owner(const fs::path& data, const fs::path& folder) {
  fs::path path = ipc_owner_path(data, folder);
  std::string reason;
  std::optional<Pointer> pointer;
  auto st = system::posix::lstat(path);
  if (!st) {
    reason = "is missing";
  } else if (!S_ISREG(st->st_mode)) {
    reason = "is not a plain file";
  } else {
    auto bytes = system::posix::read_file(path);
    if (bytes) pointer = decode_pointer(*bytes);
    if (!pointer) reason = "is unreadable";
  }
  if (!pointer)
    system::log_line("ipc", fmt::format("IPC owner record of {} {}; untrusted IPC session", folder.string(), reason));
  return pointer;
}

std::size_t sweep_ipc_owners(const fs::path& data) {
  std::error_code error;
  fs::directory_iterator owners(data / "ipc-owners", error);
  if (error) return 0;
  std::set<std::string> keep;
  for (const auto& entry : fs::directory_iterator(data / "sessions", error))
    if (is_folder(entry.path() / "ipc")) keep.insert(ipc_owner_path(data, entry.path() / "ipc").filename().string());
  error.clear();
  for (const auto& entry : fs::directory_iterator(data / "workflow-tools", error))
    if (is_folder(entry.path())) keep.insert(ipc_owner_path(data, entry.path()).filename().string());

  std::int64_t now = unix_now();
  std::size_t removed = 0;
  for (const auto& entry : owners) {
    fs::path path = entry.path();
    std::string name = path.filename().string();
    if (name.size() <= 5 || !name.ends_with(".json") || keep.contains(name)) continue;
    auto st = system::posix::lstat(path);
    if (!st || !S_ISREG(st->st_mode)) continue;
    bool remove = false;
    auto bytes = system::posix::read_file(path);
    std::optional<Json> value;
    if (bytes)
      if (auto parsed = parse_json(*bytes)) value = std::move(*parsed);
    if (value && value->is_object() && value->contains("ipcDir") && (*value)["ipcDir"].is_string()) {
      remove = !is_folder((*value)["ipcDir"].get<std::string>());
    } else {
      remove = st->st_mtime > 0 && now - st->st_mtime >= 60;
    }
    if (remove && system::posix::unlink(path)) ++removed;
  }
  if (removed > 0) system::log_line("ipc", fmt::format("removed {} stale IPC owner record(s)", removed));
  return removed;
}

void reset_ipc_sweep_clock_for_testing() { g_last_sweep = 0; }

}  // namespace bm::agent
