/*
 * Puts files into an issue's own folder, records their paths in the issue's `attachments`, and
 * reads that list back filtered. Attaching sweeps old files, makes the folder, then takes the
 * paths one by one: staged files are hard-linked in, others are copied to a temporary file that is
 * linked under a free name. A file that fails is skipped by name while the rest go on, and the
 * issue is written once, after the loop. Listing resolves the stored paths again, because the text
 * alone does not show where a path leads.
 */
#include "hub/issue_attach.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "hub/issue_files.h"
#include "hub/issue_store.h"
#include "system/atomic_file.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::hub {
namespace {

namespace fs = std::filesystem;

// Highest number tried in "name (n).ext" before linking gives up.
constexpr int kLastCounter = 9999;

std::optional<fs::path> real_path(const fs::path& path) {
  auto resolved = system::canonicalize_path(path);
  if (!resolved) return std::nullopt;
  return *resolved;
}

// Compares whole components, so "/a/bc" is not inside "/a/b" as a text prefix test would say. Both
// paths must be resolved beforehand; a path counts as inside itself.
bool inside(const fs::path& path, const fs::path& root) {
  auto [root_end, unused] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  (void)unused;
  return root_end == root.end();
}

// A staged file carries "<token>-" before the name it was dropped with.
std::string dropped_name(const std::string& name) {
  // The first dash ends the token, so the token itself must hold none: "ab12-my-plan.txt" gives
  // "my-plan.txt". A name with nothing after the dash stays whole.
  std::size_t dash = name.find('-');
  if (dash == std::string::npos || dash + 1 == name.size()) return name;
  return name.substr(dash + 1);
}

std::pair<std::string, std::string> stem_and_extension(const std::string& name) {
  std::size_t dot = name.rfind('.');
  // "notes.tar.gz" splits into "notes.tar" and ".gz". A leading dot starts no extension, so a
  // second ".env" becomes ".env (2)".
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

// Links the finished file under the first free name: link(2) never replaces a name, so
// two attachers of one issue never write over each other, and no name ever shows a file
// that is still being written. The error number is left in `error`.
[[nodiscard]] std::expected<fs::path, std::string> link_under_free_name(const fs::path& file, const fs::path& folder,
                                                          const std::string& name, int& error) {
  auto [stem, extension] = stem_and_extension(name);
  for (int counter = 1; counter <= kLastCounter; ++counter) {
    // For "plan.txt" the tries run "plan.txt", "plan (2).txt", "plan (3).txt" and so on.
    std::string candidate = counter == 1 ? name : fmt::format("{} ({}){}", stem, counter, extension);
    fs::path target = folder / candidate;
    if (::link(file.c_str(), target.c_str()) == 0) return target;
    // Only a taken name is worth another try; other errors end the search at once.
    if (errno != EEXIST) {
      error = errno;
      return std::unexpected(std::string(std::strerror(errno)));
    }
  }
  // Tells the caller that the names ran out, which a copy would not cure.
  error = EEXIST;
  return std::unexpected(std::string("no free name"));
}

// The source's bytes in a flushed temporary file of the folder, ready to be linked.
[[nodiscard]] std::expected<fs::path, std::string> copy_to_temp(const fs::path& source, const fs::path& folder) {
  auto bytes = system::posix::read_file(source);
  if (!bytes) return std::unexpected(bytes.error().text());
  // The file may have grown since the caller's lstat, so the bytes actually read are measured
  // again.
  if (bytes->size() > kMaxIssueFileBytes) return std::unexpected(std::string("the file grew too large"));
  auto temp = system::write_temp_file(folder, *bytes);
  if (!temp) return std::unexpected(temp.error().text());
  return std::move(*temp);
}

// A copy of the source under a free name of the folder.
[[nodiscard]] std::expected<fs::path, std::string> copy_under_free_name(const fs::path& source, const fs::path& folder,
                                                          const std::string& name) {
  auto temp = copy_to_temp(source, folder);
  if (!temp) return std::unexpected(temp.error());
  int error = 0;
  // The target is a second name for the same file, so dropping the temporary name afterwards
  // leaves it whole; when linking fails, the same unlink cleans up.
  auto target = link_under_free_name(*temp, folder, name, error);
  (void)system::posix::unlink(*temp);
  return target;
}

}  // namespace

[[nodiscard]] std::expected<std::pair<Issue, std::vector<std::string>>, std::string> attach_issue_files(
    const fs::path& hub, Issue issue, const std::vector<fs::path>& paths) {
  sweep_issue_files(hub);
  std::vector<std::string> skipped;
  // Without paths the issue is not written and no folder is made, though the sweep has run.
  if (paths.empty()) return std::pair{std::move(issue), std::move(skipped)};
  auto folder = ensure_issue_files_subdir(issue_files_dir(hub, issue.id));
  if (!folder) return std::unexpected(folder.error());
  // If this does not resolve, no path counts as staged and accepted files are copied.
  std::optional<fs::path> staged_root = real_path(staged_issue_files_dir());

  std::vector<std::string> attached;
  for (const auto& path : paths) {
    std::string name = sanitize_attachment_name(system::utf8_lossy(path.filename().native()));
    // lstat does not follow links, so a symbolic link is skipped even when it points to a regular
    // file.
    auto st = system::posix::lstat(path);
    if (!st || !S_ISREG(st->st_mode) || static_cast<std::uint64_t>(st->st_size) > kMaxIssueFileBytes) {
      skipped.push_back(name);
      continue;
    }
    auto size = static_cast<std::uint64_t>(st->st_size);
    std::optional<fs::path> real = real_path(path);
    // Both sides are resolved, so ".." or a linked parent folder cannot make an outside file look
    // staged and have it unlinked below.
    bool staged = staged_root && real && inside(*real, *staged_root);
    if (staged) name = dropped_name(name);
    // A staged file is ours: it is linked in and its staged name dropped; where the
    // file system will not link it (another device), it is copied like any other.
    std::expected<fs::path, std::string> target = std::unexpected(std::string());
    int error = 0;
    if (staged) target = link_under_free_name(path, *folder, name, error);
    // Unstaged files arrive here with `error` still 0, staged ones after a link error such as
    // EXDEV. After EEXIST a copy would only meet the same taken names, so none is made.
    if (!target && error != EEXIST) target = copy_under_free_name(path, *folder, name);
    if (!target) {
      system::log_line("issue",
                       fmt::format("#{} could not copy an attachment ({} bytes): {}", issue.id, size, target.error()));
      skipped.push_back(name);
      continue;
    }
    // The staged name goes only once the target exists; a failed attach leaves the staged file in
    // place.
    if (staged) (void)system::posix::unlink(path);
    ::chmod(target->c_str(), 0600);
    attached.push_back(system::utf8_lossy(target->native()));
  }
  system::log_line("issue", fmt::format("#{} attached {} temporary copie(s), skipped {}", issue.id, attached.size(),
                                        skipped.size()));
  if (attached.empty()) {
    std::error_code ec;
    fs::remove(*folder, ec);  // removes only an empty folder
    return std::pair{std::move(issue), std::move(skipped)};
  }
  Json list = Json::array();
  // Earlier attachments are kept and the new ones go after them; a value that is not an array is
  // replaced.
  if (const Json* existing = issue.extra.find("attachments"); existing && existing->is_array()) list = *existing;
  for (auto& path : attached) list.push_back(std::move(path));
  issue.extra.set("attachments", std::move(list));
  auto saved = write_issue(hub, issue);
  if (!saved) return std::unexpected(saved.error());
  return std::pair{std::move(*saved), std::move(skipped)};
}

std::vector<std::string> issue_attachments(const fs::path& hub, const Issue& issue) {
  std::vector<std::string> listed;
  const Json* entries = issue.extra.find("attachments");
  if (!entries || !entries->is_array()) return listed;
  std::vector<fs::path> allowed;
  // A folder that does not resolve adds no root, and without a root nothing is listed.
  for (const fs::path& folder : {hub, issue_files_dir(hub, issue.id)})
    if (auto real = real_path(folder)) allowed.push_back(*real);
  for (const auto& entry : *entries) {
    if (!entry.is_string() || allowed.empty()) continue;
    const std::string& text = entry.get_ref<const std::string&>();
    std::error_code ec;
    // This test follows symbolic links, so the resolved path is what must lie inside a root, while
    // the text as stored is what gets returned.
    if (!fs::is_regular_file(fs::path(text), ec)) continue;
    auto real = real_path(text);
    if (!real) continue;
    if (std::any_of(allowed.begin(), allowed.end(), [&](const fs::path& root) { return inside(*real, root); })) {
      listed.push_back(text);
      continue;
    }
    system::log_line("issue", fmt::format("#{} skipped out-of-project attachment: {}", issue.id, text));
  }
  if (listed.size() < entries->size())
    system::log_line("issue",
                     fmt::format("#{} lists {} attachment(s), {} on disk", issue.id, entries->size(), listed.size()));
  return listed;
}

}  // namespace bm::hub
