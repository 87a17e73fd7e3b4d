/*
 * Builds the memory figures from one reading of the process table, so all trees are summed from
 * the same moment's data. Each session folder leads through its host.pid to a root process, whose
 * tree becomes a row; the program's own tree is summed last. All walks share one set of counted
 * pids, so whichever walk reaches a process first keeps it.
 */
#include "system/memory_snapshot.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "system/json.h"
#include "system/memory_budget.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::system {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kSnapshotTopFloor = 104'857'600;

// The test is made before adding, so a sum that would overflow is held at the maximum.
std::uint64_t add_bytes(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::string snapshot_meta_text(const Json& meta, const char* key) {
  auto it = meta.find(key);
  return it != meta.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

MemorySnapshot memory_snapshot(const fs::path& data) {
  MemorySnapshot snapshot;
  snapshot.info = current_memory_info();
  auto table = read_proc_status_table();
  std::map<std::int32_t, std::vector<std::int32_t>> children;
  // Grouping pids by parent lets a walk go down without searching the table for each process.
  for (const auto& [pid, entry] : table) children[entry.parent].push_back(pid);
  std::set<std::int32_t> counted;
  struct Tree {
    std::uint64_t bytes = 0, count = 0;
    std::int32_t top = 0;
    std::uint64_t top_bytes = 0;
  };
  // Sums the tree below a root with its own stack. A 40 MB shell with a 150 MB child gives 190 MB,
  // a count of 2 and the child as `top`.
  auto walk = [&](std::int32_t root) {
    Tree tree;
    std::vector<std::int32_t> stack{root};
    while (!stack.empty()) {
      std::int32_t pid = stack.back();
      stack.pop_back();
      auto entry = table.find(pid);
      // Skips a pid that is not in the table or already counted; this also ends the walk should
      // parent links form a circle.
      if (entry == table.end() || !counted.insert(pid).second) continue;
      tree.bytes = add_bytes(tree.bytes, entry->second.rss);
      ++tree.count;
      if (entry->second.rss > tree.top_bytes) tree.top = pid, tree.top_bytes = entry->second.rss;
      if (auto kids = children.find(pid); kids != children.end())
        for (std::int32_t kid : kids->second) stack.push_back(kid);
    }
    return tree;
  };

  std::error_code ec;
  std::vector<fs::path> folders;
  for (fs::directory_iterator it(data / "sessions", ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec)) folders.push_back(it->path());
  // Directory order is unspecified; sorting makes it repeatable which session keeps a shared
  // process and how equal sizes are ordered.
  std::sort(folders.begin(), folders.end());
  for (const auto& folder : folders) {
    Json meta = Json::object();
    if (auto text = posix::read_file(folder / "meta.json")) {
      // Parsing without exceptions: broken or missing metadata leaves an empty object, and the
      // session still gets a row under its folder name.
      auto parsed = Json::parse(*text, nullptr, false);
      if (parsed.is_object()) meta = std::move(parsed);
    }
    if (!snapshot_meta_text(meta, "slept").empty()) continue;
    if (fs::exists(folder / "exit", ec)) continue;
    auto pid_text = posix::read_file(folder / "host.pid");
    if (!pid_text) continue;
    auto pid = parse_plus_unsigned<std::uint64_t>(trim(*pid_text));
    // The range is checked before narrowing, as 4294967297 would become pid 1. Pids 0 and 1 are
    // refused because the tree below 1 takes in far more than a session.
    if (!pid || *pid < 2 || *pid > INT32_MAX || !table.contains(static_cast<std::int32_t>(*pid))) continue;
    Tree tree = walk(static_cast<std::int32_t>(*pid));
    // Nothing counted means an earlier session already took this host, as when two folders name
    // the same pid.
    if (tree.count == 0) continue;
    SessionMemory row;
    row.id = folder.filename().string();
    row.name = snapshot_meta_text(meta, "author");
    if (row.name.empty()) row.name = snapshot_meta_text(meta, "title");
    if (row.name.empty()) row.name = row.id;
    row.bytes = tree.bytes;
    row.processes = tree.count;
    if (tree.top_bytes >= kSnapshotTopFloor) row.top = std::pair{read_process_comm(tree.top), tree.top_bytes};
    snapshot.sessions.push_back(std::move(row));
  }
  std::stable_sort(snapshot.sessions.begin(), snapshot.sessions.end(),
                   [](const SessionMemory& a, const SessionMemory& b) { return a.bytes > b.bytes; });

  // This must follow the sessions: a host running below the program would otherwise be counted
  // here and its row would vanish.
  Tree own = walk(static_cast<std::int32_t>(::getpid()));
  snapshot.app_bytes = own.bytes;
  // The program itself runs, so the count is at least 1 even if its table entry could not be read.
  snapshot.app_processes = std::max<std::uint64_t>(own.count, 1);
  std::uint64_t total = snapshot.app_bytes;
  for (const auto& row : snapshot.sessions) total = add_bytes(total, row.bytes);
  // The trees of a busy machine are read over some milliseconds; what they add to can
  // pass what the machine used, which the page must never show.
  if (snapshot.info.total != 0) total = std::min(total, add_bytes(snapshot.info.used, snapshot.info.swap_used.value_or(0)));
  snapshot.total = total;
  return snapshot;
}

}  // namespace bm::system
