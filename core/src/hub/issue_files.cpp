/*
 * Looks after the temporary area for issue attachments: it builds the folder paths, cleans file
 * names, stages dropped files and deletes what is no longer needed. A hub's folder holds one
 * subfolder per issue number, and staged files of all hubs share one folder beside the hub
 * folders. Staging creates its folder through ensure_issue_files_subdir, which refuses paths
 * outside the area. Sweeping turns subfolder names back into issue numbers to look up each status,
 * so those names must stay plain decimals.
 */
#include "hub/issue_files.h"

#include <algorithm>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <utf8proc.h>

#include <chrono>
#include <system_error>

#include "hub/hub_folders.h"
#include "hub/hub_issue.h"
#include "system/safe_name.h"
#include "system/atomic_file.h"
#include "system/hash.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"
#include "system/unique_fd.h"

namespace bm::hub {
namespace {

namespace fs = std::filesystem;


std::string hub_slug(const fs::path& hub) {
  fs::path p = hub;
  while (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
  std::string name = system::utf8_lossy(p.filename().native());
  // Such a name says nothing about the hub, so the slug is left empty and only the hash names the
  // folder.
  if (name == "." || name == "..") name.clear();
  std::string slug;
  std::size_t chars = 0;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
  // The limit of 40 counts characters, not bytes, so a long name is never cut inside a multi-byte
  // letter.
  for (std::size_t i = 0; i < name.size() && chars < 40; ++chars) {
    utf8proc_int32_t c = 0;
    utf8proc_ssize_t len = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(name.size() - i), &c);
    // utf8proc gives a negative length for invalid bytes; a step of one byte keeps the loop moving
    // forward.
    if (len <= 0) len = 1;
    if (c == '-' || system::is_alphanumeric_code_point(static_cast<char32_t>(c)))
      slug.append(name, i, static_cast<std::size_t>(len));
    else
      slug += '_';
    i += static_cast<std::size_t>(len);
  }
  return slug;
}

std::string hub_hash(const fs::path& hub) {
  // The path is hashed as spelled: "/a/hub" and "/a/hub/" share a slug but get different hashes,
  // so a hub must be spelled the same way each time for its files to be found.
  std::string text = system::utf8_lossy(hub.native());
  return system::digest_hex(system::sha256_digest(text), 4);
}

bool is_decimal_name(const std::string& name) {
  std::string_view digits = name;
  // One leading sign is accepted, as record_number_of accepts "+7.json" and "-3.json"; a sign
  // alone is not a number.
  if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
  return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

fs::path issue_files_root() { return system::data_dir() / "tmp" / "issue-files"; }
fs::path staged_issue_files_dir() { return issue_files_root() / "staged"; }

fs::path hub_issue_files_dir(const fs::path& hub) {
  // Slugs are shortened and can coincide, so the hash tells such hubs apart. The dash also keeps a
  // hub folder from being named "staged".
  return issue_files_root() / fmt::format("{}-{}", hub_slug(hub), hub_hash(hub));
}

fs::path issue_files_dir(const fs::path& hub, std::int64_t number) {
  return hub_issue_files_dir(hub) / std::to_string(number);
}

std::string sanitize_attachment_name(std::string_view given) {
  // Trailing slashes go first, so that "a/plan.txt/" gives "plan.txt" and not an empty last part.
  std::string_view name = given;
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.empty() || name == "." || name == ".." || !system::is_valid_utf8(name)) return "file";
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto b = static_cast<unsigned char>(name[i]);
    // U+0080 to U+009F are stored as C2 80 to C2 9F. Both bytes become a single "_", since
    // replacing one alone would leave broken UTF-8.
    bool c1 = b == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F;
    if (b < 0x20 || b == 0x7F || std::string_view("\"*/:<>?\\|").find(name[i]) != std::string_view::npos) {
      out += '_';
    } else if (c1) {
      out += '_';
      ++i;
    } else {
      out += name[i];
    }
  }
  std::string trimmed(system::trim(out));
  std::size_t start = trimmed.find_first_not_of('.');
  // A name of dots alone, such as "...", becomes empty here and ends as "file".
  trimmed.erase(0, start == std::string::npos ? trimmed.size() : start);
  // Dots and spaces can alternate at the end, so one pass is not enough: "plan. ." loses the dot,
  // then the space, then the other dot.
  while (!trimmed.empty()) {
    std::string_view view = trimmed;
    std::string_view less = system::trim(view);
    if (view.back() == '.')
      trimmed.pop_back();
    else if (less.size() != view.size())
      trimmed.resize(static_cast<std::size_t>(less.data() - view.data()) + less.size());
    else
      break;
  }
  if (trimmed.empty()) return "file";
  // Checked after trimming, which can uncover a device name, as when "CON. " becomes "CON".
  if (system::is_reserved_device_name(trimmed)) trimmed.insert(0, "_");
  return trimmed;
}

[[nodiscard]] std::expected<fs::path, std::string> ensure_issue_files_subdir(const fs::path& path) {
  fs::path root = issue_files_root();
  auto r = root.begin();
  auto p = path.begin();
  // Compares whole components; afterwards `p` stands at the first part below the root, where both
  // later loops start.
  for (; r != root.end(); ++r, ++p)
    if (p == path.end() || *p != *r) return std::unexpected(fmt::format("{} is outside the issue files folder",
                                                                        system::display_path(path)));
  // Below the area only plain names: ".." would climb out of it again.
  for (auto q = p; q != path.end(); ++q)
    if (*q == ".." || *q == ".")
      return std::unexpected(fmt::format("{} is outside the issue files folder", system::display_path(path)));
  fs::path level = root;
  for (; p != path.end(); ++p) {
    // A trailing slash yields an empty last component, which names no folder.
    if (p->empty()) continue;
    // Going down one level at a time lets the error name the level that failed.
    level /= *p;
    auto made = system::ensure_parent_dir(level);
    if (!made)
      return std::unexpected(fmt::format("could not create {}: {}", system::display_path(level), made.error().text()));
  }
  return path;
}

[[nodiscard]] std::expected<fs::path, std::string> stage_dropped_file(std::string_view file_name, std::string_view content) {
  std::string name = sanitize_attachment_name(file_name);
  // Checked before the folder and file are made, so an oversized drop leaves nothing on disk.
  if (content.size() > kMaxIssueFileBytes) return std::unexpected(fmt::format("{} is too large (max 50 MB).", name));
  auto folder = ensure_issue_files_subdir(staged_issue_files_dir());
  if (!folder) return std::unexpected(folder.error());
  // The token keeps two drops of the same name apart; dropped_name in the attach code later cuts
  // it off at the first dash.
  fs::path path = *folder / fmt::format("{}-{}", system::temp_name_token(), name);
  // O_EXCL makes the open fail if the name exists instead of writing into that file.
  auto fd = system::posix::open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!fd) return std::unexpected(fmt::format("could not save {}: {}", system::display_path(path), fd.error().text()));
  if (auto written = system::posix::write_all(fd->get(), content); !written)
    return std::unexpected(fmt::format("could not save {}: {}", system::display_path(path), written.error().text()));
  system::log_line("issue", fmt::format("staged a dropped file for a new issue ({} bytes)", content.size()));
  return path;
}

void remove_issue_files(const fs::path& hub, std::int64_t number) {
  fs::path folder = issue_files_dir(hub, number);
  std::error_code ec;
  // symlink_status looks at the entry itself, so a dangling link still counts as present. With
  // nothing there, no line is logged.
  if (!fs::exists(fs::symlink_status(folder, ec))) return;
  fs::remove_all(folder, ec);
  if (ec)
    system::log_line("issue", fmt::format("#{} temporary attachments could not be removed: {}", number, ec.message()));
  else
    system::log_line("issue", fmt::format("#{} temporary attachments removed", number));
}

void sweep_issue_files(const fs::path& hub) {
  std::size_t removed = 0;
  std::error_code ec;
  // A missing folder sets `ec` and ends this loop without throwing; the staged files are still
  // swept, as the next iterator sets `ec` anew.
  for (fs::directory_iterator it(hub_issue_files_dir(hub), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!is_decimal_name(name)) continue;
    auto number = record_number_of(name + ".json");
    if (!number) continue;
    auto issue = read_hub_issue(hub, *number);
    // A folder stays only while its issue reads and is not done; one whose issue cannot be read
    // from either place is removed as well.
    if (issue && issue->status != "done") continue;
    std::error_code rm;
    // Counts one per issue folder, however many files it held.
    if (fs::remove_all(it->path(), rm) > 0 && !rm) ++removed;
  }
  auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(staged_issue_files_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code t;
    auto written = fs::last_write_time(it->path(), t);
    // A file whose time cannot be read or lies in the future has no usable age, so it stays.
    if (t || written > now) continue;
    // Staged files may wait one day, 86,400 seconds, to be attached; at exactly that age a file is
    // still kept.
    if (now - written <= std::chrono::seconds(86'400)) continue;
    std::error_code rm;
    if (fs::remove(it->path(), rm) && !rm) ++removed;
  }
  if (removed) system::log_line("issue", fmt::format("swept {} finished temporary attachment(s)", removed));
}

}  // namespace bm::hub
