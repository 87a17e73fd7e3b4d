/*
 * Keeps the list of ship pull requests on disk as one JSON array. Recording and removing both read
 * the whole list, change it in memory and write all of it back, and they hand the resulting list
 * to the caller. The write goes to a temporary file that is then renamed over the ledger, so a
 * failed write leaves the earlier ledger in place.
 */
#include "mission/pr_ship/shipped_prs.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "system/json.h"
#include "system/log.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLedgerName = "shipped-prs.json";

// Together with the process id, the number gives each write in this process its own temporary
// name.
std::atomic<std::uint64_t>& temp_counter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

// Returns the text with its surrounding quotes and with escapes applied, so the template adds no
// quotes around values.
std::string json_string(std::string_view text) { return Json(std::string(text)).dump(); }

// A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
std::uint64_t now_seconds() {
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace

std::string shipped_prs_text(const std::vector<ShippedPr>& entries) {
  if (entries.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ShippedPr& e = entries[i];
    // Written by hand to fix the key order and indentation; doubled braces print as single ones. A
    // negative `created` is stored as 0.
    out += fmt::format(
        "  {{\n    \"branch\": {},\n    \"tipSha\": {},\n    \"prUrl\": {},\n    \"baseBranch\": {},\n"
        "    \"workBranch\": {},\n    \"created\": {}\n  }}",
        json_string(e.branch), json_string(e.tip_sha), json_string(e.pr_url), json_string(e.base_branch), json_string(e.work_branch),
        static_cast<std::uint64_t>(std::max<std::int64_t>(e.created, 0)));
    out += i + 1 < entries.size() ? ",\n" : "\n";
  }
  return out + "]";
}

std::expected<void, std::string> write_shipped_prs(const fs::path& folder, const std::vector<ShippedPr>& entries) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  const std::string text = shipped_prs_text(entries);
  // The temporary file sits in the ledger's own folder, which keeps the rename within one file
  // system.
  fs::path temp = folder / fmt::format(".{}.tmp.{}.{}", kLedgerName, ::getpid(), temp_counter().fetch_add(1));
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(std::string(std::strerror(errno)));
    out << text;
    // Buffered text may fail only when it reaches the disk, so the flush has to come before the
    // state check. The enclosing block closes the file before the rename.
    out.flush();
    if (!out) {
      fs::remove(temp, ec);
      return std::unexpected(std::string("could not write ") + temp.filename().string());
    }
  }
  fs::rename(temp, folder / kLedgerName, ec);
  if (ec) {
    // A second error code keeps the rename's own message from being overwritten by the cleanup.
    std::error_code ignored;
    fs::remove(temp, ignored);
    return std::unexpected(ec.message());
  }
  return {};
}

std::expected<std::vector<ShippedPr>, std::string> record_shipped_pr(const fs::path& folder, ShippedPr entry) {
  // Applies to a replaced entry too: the new record's time takes over, not the old one's.
  if (entry.created == 0) entry.created = static_cast<std::int64_t>(now_seconds());
  auto entries = read_shipped_prs(folder);
  auto same = std::find_if(entries.begin(), entries.end(), [&](const ShippedPr& e) { return e.branch == entry.branch; });
  if (same != entries.end())
    *same = entry;
  else
    entries.push_back(entry);
  if (auto written = write_shipped_prs(folder, entries); !written) return std::unexpected(written.error());
  system::log_line("pr-ship", fmt::format("recorded shipped PR for '{}' (tip {}) -> {} in {}", entry.branch,
                                          entry.tip_sha.substr(0, 7), entry.pr_url, folder.string()));
  return entries;
}

std::expected<std::vector<ShippedPr>, std::string> remove_shipped_pr(const fs::path& folder, std::string_view branch) {
  auto entries = read_shipped_prs(folder);
  auto removed = std::erase_if(entries, [&](const ShippedPr& e) { return e.branch == branch; });
  // With no match the file stays untouched, so removing the same branch twice is harmless.
  if (removed == 0) return entries;
  if (auto written = write_shipped_prs(folder, entries); !written) return std::unexpected(written.error());
  system::log_line("pr-ship", fmt::format("removed merged ship PR record '{}' in {}", branch, folder.string()));
  return entries;
}

}  // namespace bm::mission
