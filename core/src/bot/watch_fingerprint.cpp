/*
 * Builds short texts that differ when a watched source has changed, mostly from file stamps, so
 * the data itself need not be read. source_fingerprint is the way in: it tries the pass's memo,
 * then the last pass's text for a key outside the changed areas, and only then calls compute,
 * which picks the files by key. Folder listings are folded into a Digest, which does not depend on
 * their order. What a pass learns goes into the caller's WatchPassCache; the project state is only
 * read.
 */
#include "bot/watch_fingerprint.h"

#include <dirent.h>
#include <optional>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "bot/watch_stamp.h"
#include "hub/channel_post.h"
#include "project/channel_rows.h"
#include "system/hash.h"
#include "system/text.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;

// Sum and xor come out the same in any order, so listings need no sorting. Hashes 5 and 3 give
// count 2, sum 8 and xor 6. Two equal hashes cancel out in the xor, but still show in the count
// and the sum; the sum wraps on overflow.
struct Digest {
  std::uint64_t count = 0, sum = 0, bits = 0;
  void add(std::uint64_t h) {
    ++count;
    sum += h;
    bits ^= h;
  }
  std::string text() const { return fmt::format("{}:{:016x}:{:016x}", count, sum, bits); }
};

// Continues from h, so a record can be hashed piece by piece; a new one starts at kFnv1aStart.
std::uint64_t fnv_bytes(std::uint64_t h, const void* data, std::size_t size) {
  return system::fnv1a64(std::string_view(static_cast<const char*>(data), size), h);
}

// Calls `each` with every entry name of the folder; false when it cannot be listed.
template <typename Each>
bool for_each_entry(const fs::path& folder, Each each) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  while (dirent* entry = ::readdir(dir)) {
    // The name lives in readdir's buffer and may be overwritten by the next call, so `each` must
    // copy what it wants to keep.
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    each(name);
  }
  ::closedir(dir);
  return true;
}

std::string file_stamp(const fs::path& base, std::string_view name) { return stat_stamp(base / std::string(name)); }

std::string channels_fingerprint(const fs::path& hub) {
  auto names = project::list_channels(hub);
  // The names are joined in sequence here, not digested, so without the sort a new listing order
  // would look like a change.
  std::sort(names.begin(), names.end());
  std::string out = "channels=";
  bool first = true;
  for (const auto& name : names) {
    if (name.starts_with('@')) continue;
    auto file = hub::channel_file(hub, name);
    fs::path path = file ? *file : hub / "channels" / name;
    struct stat st {};
    bool read = ::stat(path.c_str(), &st) == 0;
    std::uint64_t size = file && read ? static_cast<std::uint64_t>(st.st_size) : 0;
    // Gives for example "channels=dev=120@<stamp>,ops=0@", where ops has no file that can be read.
    out += fmt::format("{}{}={}@{}", first ? "" : ",", name, size, read ? stat_stamp(path) : "");
    first = false;
  }
  return out;
}

std::string workflows_fingerprint(const ProjectWatchState& state) {
  fs::path folder = workflows_folder(state);
  fs::path runs = folder / "runs";
  Digest digest;
  // fingerprint_path takes only name and kind from a subfolder, so a change inside a run folder
  // would not show in it. Each run folder is therefore fingerprinted itself and hashed together
  // with its name.
  for_each_entry(runs, [&](std::string_view name) {
    std::uint64_t h = fnv_bytes(system::kFnv1aStart, name.data(), name.size());
    const char zero = 0;
    // The zero byte ends the name, so that "ab" with "c" cannot hash like "a" with "bc".
    h = fnv_bytes(h, &zero, 1);
    std::string inner = fingerprint_path(runs / std::string(name));
    digest.add(fnv_bytes(h, inner.data(), inner.size()));
  });
  return fmt::format("wf={}|runs={}#{}", fingerprint_path(folder), stat_stamp(runs), digest.text());
}

std::string compute(const ProjectWatchState& state, std::string_view key) {
  const fs::path& data = state.data_dir;
  const fs::path& hub = state.hub_dir;
  if (key == "crm") return "crm=" + stat_stamp(data / "crm.json");
  // In SQLite's WAL mode new writes go to the -wal file first and the main file may stay as it
  // was, so both are stamped.
  if (key == "mail") return "mail=" + stat_stamp(data / "mail.sqlite") + "|" + stat_stamp(data / "mail.sqlite-wal");
  if (key == "calendar") return "cal=" + stat_stamp(data / "calendar.json");
  if (key == "events") return "events=" + stat_stamp(hub / "events" / "events.jsonl");
  if (key == "docs" || key == "issues" || key == "alerts" || key == "missions")
    return fmt::format("{}={}", key, fingerprint_path(hub / std::string(key)));
  if (key == "files") return "files=" + git_fingerprint(state.project_dir);
  if (key == "channels") return channels_fingerprint(hub);
  if (key == "workflows") return workflows_fingerprint(state);
  return {};
}

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

bool is_scratch_file(const fs::path& path) {
  std::string name = path.filename().string();
  // A name that is not UTF-8 is not taken for scratch, so its file still counts.
  if (name.empty() || !system::is_valid_utf8(name)) return false;
  name = system::to_lower_ascii(name);
  // The inner forms catch names with a suffix after the mark, such as "state.json.tmp.123".
  return name.ends_with(".lock") || name.ends_with(".tmp") || name.find(".tmp.") != std::string::npos ||
         name.find(".lock.") != std::string::npos || name.ends_with(".swp") || name.starts_with(".~") ||
         name.ends_with('~');
}

std::string fingerprint_path(const fs::path& folder) {
  Digest digest;
  bool listed = for_each_entry(folder, [&](std::string_view name) {
    fs::path path = folder / std::string(name);
    if (is_scratch_file(path)) return;
    struct stat st {};
    // An entry that vanished since it was listed, or a dangling link, is left out.
    if (::stat(path.c_str(), &st) != 0) return;
    std::uint64_t h = fnv_bytes(system::kFnv1aStart, name.data(), name.size());
    // A folder adds just its name and this byte, so a file replaced by a folder of the same name
    // still shows.
    const unsigned char kind = S_ISDIR(st.st_mode) ? 1 : 0;
    h = fnv_bytes(h, &kind, 1);
    if (!kind) {
      unsigned __int128 nanos = 0;
      // Times before 1970 count as 0.
      if (st.st_mtim.tv_sec >= 0)
        nanos = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1000000000u + static_cast<unsigned>(st.st_mtim.tv_nsec);
      // A fixed layout with the lowest byte first: 16 bytes of time, then 8 of size. Size 258
      // gives 2, 1, 0 and so on, whatever the machine's byte order.
      unsigned char bytes[24];
      for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(nanos >> (8 * i));
      auto size = static_cast<std::uint64_t>(st.st_size);
      for (int i = 0; i < 8; ++i) bytes[16 + i] = static_cast<unsigned char>(size >> (8 * i));
      h = fnv_bytes(h, bytes, sizeof bytes);
    }
    digest.add(h);
  });
  // Differs from an empty folder, which gives "d#0:" and zeros, so creating the folder is seen as
  // a change.
  if (!listed) return "#";
  return "d#" + digest.text();
}

std::string git_fingerprint(const std::optional<fs::path>& checkout) {
  if (!checkout) return {};
  auto folders = resolve_git_dir(*checkout);
  if (!folders) return {};
  // In a linked worktree HEAD lies in its own git folder and packed-refs in the common one, hence
  // the two bases.
  std::string out = stat_stamp(folders->git_dir / "HEAD") + "|" + stat_stamp(folders->common_dir / "packed-refs");
  // A commit on a branch moves the branch's ref and leaves HEAD's text alone, so the ref that HEAD
  // names is stamped too, under both folders. A detached HEAD holds the commit id itself, and its
  // own stamp is enough.
  if (auto head = read_text(folders->git_dir / "HEAD")) {
    std::string_view text = system::trim(*head);
    if (text.starts_with("ref:")) {
      std::string ref(system::trim(text.substr(4)));
      if (!ref.empty())
        out += fmt::format("|{}={}|{}", ref, file_stamp(folders->git_dir, ref), file_stamp(folders->common_dir, ref));
    }
  }
  return out;
}

fs::path workflows_folder(const ProjectWatchState& state) {
  return state.data_dir / "workflows" / state.hub_dir.filename().string();
}

std::string source_fingerprint(const ProjectWatchState& state, WatchPassCache& cache, std::string_view key,
                               bool count_read) {
  std::string name(key);
  if (auto it = cache.fingerprint_memo.find(name); it != cache.fingerprint_memo.end()) return it->second;
  // Without changed areas every key is read. A key outside them is read as well when there is no
  // earlier text to reuse.
  if (state.changed_areas && !state.changed_areas->contains(name))
    if (auto last = state.last_fingerprints.find(name); last != state.last_fingerprints.end()) {
      cache.fingerprint_memo.emplace(name, last->second);
      return last->second;
    }
  std::string fingerprint = compute(state, key);
  if (count_read) ++cache.read_counts[name];
  cache.fingerprint_memo.emplace(name, fingerprint);
  // Only texts computed in this pass are listed here; reused ones go just into the memo.
  cache.read_list.emplace_back(name, fingerprint);
  return fingerprint;
}

}  // namespace bm::bot
