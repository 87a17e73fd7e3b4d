/*
 * Answers two questions about an IPC folder from the same owner file: whom the session works for,
 * and whether a given token belongs to it. The token comes from the environment of this process or
 * of an ancestor, found by walking up through /proc. A file that is missing, not regular or not a
 * JSON object yields no record and no match; only the record reader logs the reason.
 */
#include "agent/ipc_owner.h"

#include <fmt/format.h>
#include <openssl/sha.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "system/json.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::agent {
namespace fs = std::filesystem;
namespace {


std::optional<std::string> read_whole(const fs::path& path) {
  auto bytes = system::posix::read_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The lexical relative form when `path` lies inside `base`.

std::optional<std::string> environ_value(const fs::path& file, std::string_view name) {
  auto bytes = read_whole(file);
  if (!bytes) return std::nullopt;
  std::string_view all = *bytes;
  while (!all.empty()) {
    std::size_t end = all.find('\0');
    std::string_view entry = all.substr(0, end);
    // The '=' must follow the name directly, so a longer variable name that merely begins with it
    // is not taken.
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return std::string(entry.substr(name.size() + 1));
    if (end == std::string_view::npos) break;
    all.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::optional<long> parent_of(long pid) {
  auto stat = read_whole(fs::path("/proc") / std::to_string(pid) / "stat");
  if (!stat) return std::nullopt;
  // The command name may hold blanks and parentheses; the fields follow the last ')'.
  std::size_t close = stat->rfind(')');
  // For "42 (a) b) S 7 1", cutting after the last ')' leaves " S 7 1", from which the state S and
  // the parent 7 are read; cutting at the first one would misplace the fields.
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat->substr(close + 1));
  std::string state;
  long ppid = 0;
  if (!(rest >> state >> ppid)) return std::nullopt;
  return ppid;
}

}  // namespace

// "directory" and "author" must be strings or the whole record is refused; "project" and
// "approval" are optional and count as absent when they have another type.
std::optional<Pointer> read_owner_record(const fs::path& data, const fs::path& ipc_dir) {
  fs::path path = ipc_owner_path(data, ipc_dir);
  auto untrusted = [&](std::string_view reason) {
    system::log_line("ipc", fmt::format("IPC owner record of {} {}; untrusted IPC session",
                                        system::utf8_lossy(path.string()), reason));
    return std::nullopt;
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return untrusted("is missing");
  if (!S_ISREG(st.st_mode)) return untrusted("is not a plain file");
  auto bytes = read_whole(path);
  if (!bytes) return untrusted("is unreadable");
  auto parsed = parse_json(*bytes);
  if (!parsed || !parsed->is_object()) return untrusted("is unreadable");
  const Json& o = *parsed;
  auto text = [&](const char* key) -> const std::string* {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const std::string* directory = text("directory");
  const std::string* author = text("author");
  if (!directory || !author) return untrusted("is unreadable");
  Pointer p{*directory, *author, std::nullopt, std::nullopt};
  if (const std::string* project = text("project")) p.project = *project;
  if (const std::string* approval = text("approval")) p.approval = *approval;
  return p;
}

std::optional<std::string> read_ipc_token() {
  constexpr std::string_view kName = "BRINDLEMOR_IPC_TOKEN";
  // A variable that is set but empty counts as unset, here and for the ancestors.
  if (const char* own = std::getenv(kName.data()); own && *own) return std::string(own);
  auto pid = parent_of(::getpid());
  // Stops before process 1, or when a parent cannot be read. An ancestor whose environment is
  // unreadable or lacks the token is stepped over, and the hop limit keeps the walk finite.
  for (int hops = 0; pid && *pid > 1 && hops < 4096; ++hops) {
    auto value = environ_value(fs::path("/proc") / std::to_string(*pid) / "environ", kName);
    if (value && !value->empty()) return value;
    pid = parent_of(*pid);
  }
  return std::nullopt;
}

// Every failure on the way, including an absent token, gives false; true needs a stored digest
// that equals the computed one.
bool ipc_token_matches(const fs::path& data, const fs::path& ipc_dir, const std::optional<std::string>& token) {
  if (!token) return false;
  fs::path path = ipc_owner_path(data, ipc_dir);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto bytes = read_whole(path);
  if (!bytes) return false;
  auto parsed = parse_json(*bytes);
  if (!parsed || !parsed->is_object()) return false;
  auto it = parsed->find("tokenHash");
  if (it == parsed->end() || !it->is_string()) return false;
  const std::string& stored = it->get_ref<const std::string&>();
  std::string expected = ipc_token_hash(*token);
  // The loop below indexes both strings by one length, so the sizes must agree first.
  if (stored.size() != expected.size()) return false;
  // Collects the differing bits of each pair and does not leave early, so the time taken does not
  // tell where the first mismatch lies.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < expected.size(); ++i)
    diff |= static_cast<unsigned char>(stored[i] ^ expected[i]);
  return diff == 0;
}

}  // namespace bm::agent
