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
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::hub {
namespace {

namespace fs = std::filesystem;

constexpr int kLastCounter = 9999;

std::optional<fs::path> real_path(const fs::path& path) {
  auto resolved = system::canonicalize_path(path);
  if (!resolved) return std::nullopt;
  return *resolved;
}

bool inside(const fs::path& path, const fs::path& root) {
  auto [root_end, unused] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  (void)unused;
  return root_end == root.end();
}

// A staged file carries "<token>-" before the name it was dropped with.
std::string dropped_name(const std::string& name) {
  std::size_t dash = name.find('-');
  if (dash == std::string::npos || dash + 1 == name.size()) return name;
  return name.substr(dash + 1);
}

std::pair<std::string, std::string> stem_and_extension(const std::string& name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

// Exclusive creation, so two attachers of one issue never write over each other.
std::expected<fs::path, std::string> claim_free_name(const fs::path& folder, const std::string& name) {
  auto [stem, extension] = stem_and_extension(name);
  for (int counter = 1; counter <= kLastCounter; ++counter) {
    std::string candidate = counter == 1 ? name : fmt::format("{} ({}){}", stem, counter, extension);
    fs::path target = folder / candidate;
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return target;
    }
    if (errno != EEXIST) return std::unexpected(std::string(std::strerror(errno)));
  }
  return std::unexpected(std::string("no free name"));
}

std::expected<void, std::string> copy_into(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

}  // namespace

std::expected<std::pair<Issue, std::vector<std::string>>, std::string> attach_issue_files(
    const fs::path& hub, Issue issue, const std::vector<fs::path>& paths) {
  sweep_issue_files(hub);
  std::vector<std::string> skipped;
  if (paths.empty()) return std::pair{std::move(issue), std::move(skipped)};
  auto folder = ensure_issue_files_subdir(issue_files_dir(hub, issue.id));
  if (!folder) return std::unexpected(folder.error());
  std::optional<fs::path> staged_root = real_path(staged_issue_files_dir());

  std::vector<std::string> attached;
  for (const auto& path : paths) {
    std::string name = sanitize_attachment_name(system::utf8_lossy(path.filename().native()));
    auto st = system::posix::lstat(path);
    if (!st || !S_ISREG(st->st_mode) || static_cast<std::uint64_t>(st->st_size) > kMaxIssueFileBytes) {
      skipped.push_back(name);
      continue;
    }
    auto size = static_cast<std::uint64_t>(st->st_size);
    std::optional<fs::path> real = real_path(path);
    bool staged = staged_root && real && inside(*real, *staged_root);
    if (staged) name = dropped_name(name);
    auto target = claim_free_name(*folder, name);
    if (!target) {
      system::log_line("issue",
                       fmt::format("#{} could not copy an attachment ({} bytes): {}", issue.id, size, target.error()));
      skipped.push_back(name);
      continue;
    }
    std::error_code ec;
    bool moved = false;
    if (staged) {
      fs::rename(path, *target, ec);
      moved = !ec;
    }
    if (!moved) {
      if (auto copied = copy_into(path, *target); !copied) {
        fs::remove(*target, ec);
        system::log_line(
            "issue", fmt::format("#{} could not copy an attachment ({} bytes): {}", issue.id, size, copied.error()));
        skipped.push_back(name);
        continue;
      }
      if (staged) fs::remove(path, ec);
    }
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
  for (const fs::path& folder : {hub, issue_files_dir(hub, issue.id)})
    if (auto real = real_path(folder)) allowed.push_back(*real);
  for (const auto& entry : *entries) {
    if (!entry.is_string() || allowed.empty()) continue;
    const std::string& text = entry.get_ref<const std::string&>();
    std::error_code ec;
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
