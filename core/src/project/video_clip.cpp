/*
 * Returns the bytes of a video file, provided that its resolved path lies below one of a computed
 * set of folders, and logs a reason for each refusal. read_video_clip turns the given text into a
 * path, tests its name, resolves links, and tests name and place again before it looks at type,
 * owner and size. The bytes are read last, after every check has passed. Nothing is kept between
 * calls: clip_folders works the set out each time.
 */
#include "project/video_clip.h"

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fmt/format.h>

#include "hub/hub_folders.h"
#include "project/worktree_file_io.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::project {

namespace fs = std::filesystem;

namespace {

bool is_network_path(std::string_view path) {
  if (path.starts_with("file:")) {
    std::string_view rest = path.substr(5);
    if (rest.starts_with("///")) return false;  // file:/// and a local path
    return rest.starts_with("//") || rest.starts_with("\\\\");
  }
  return path.starts_with("//") || path.starts_with("\\\\");
}

bool is_clip_name(const fs::path& path) {
  std::string extension = path_extension(path.filename().string());
  return extension == "mp4" || extension == "m4v" || extension == "mov" || extension == "webm";
}

bool strictly_inside(const fs::path& folder, const fs::path& path) {
  return path != folder && lies_inside_work_folder(folder, path);
}

}  // namespace

std::vector<fs::path> clip_folders(const fs::path& data) {
  std::vector<fs::path> candidates;
  for (const auto& hub : hub::list_project_hubs(data))
    if (hub.path) candidates.emplace_back(*hub.path);
  candidates.push_back(system::worktrees_root(data));
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (!ec) candidates.push_back(temp);
  candidates.push_back(data / "screenshots");
  // `ec` still tells here whether the temp folder was found; the loop below overwrites it, so this
  // test must stay before it.
  if (!ec) candidates.push_back(temp / "brindlemor-shots");
  std::vector<fs::path> folders;
  for (const auto& candidate : candidates) {
    fs::path canonical = fs::canonical(candidate, ec);
    // Folders that do not exist are left out. So is the file system's root, since every path lies
    // inside it.
    if (ec || canonical == canonical.root_path()) continue;
    folders.push_back(canonical);
  }
  return folders;
}

FileResult<std::string> read_video_clip(const fs::path& data, const std::optional<std::string>& directory,
                                        std::string_view path) {
  std::string given(system::trim(path));
  auto refuse = [&](std::string_view reason, FileRefusal refusal) -> FileResult<std::string> {
    system::log_line("files", fmt::format("clip {} refused ({}): {}", given, reason, refusal_word(refusal)));
    return std::unexpected(refusal);
  };
  // Decided from the text alone, before the path is looked up on disk.
  if (is_network_path(given)) return refuse("network path", FileRefusal::binary);
  auto allowed = clip_folders(data);
  // A base directory may be an allowed folder itself, but a clip must lie below one.
  auto inside_allowed = [&](const fs::path& canonical, bool strictly) {
    for (const auto& folder : allowed)
      if (strictly ? strictly_inside(folder, canonical) : lies_inside_work_folder(folder, canonical)) return true;
    return false;
  };
  // Stays empty when the directory is not given, cannot be resolved or lies outside; that matters
  // only for a relative clip.
  std::optional<fs::path> base;
  if (directory && !system::trim(*directory).empty()) {
    std::error_code ec;
    fs::path canonical = fs::canonical(std::string(system::trim(*directory)), ec);
    if (!ec && fs::is_directory(canonical, ec) && inside_allowed(canonical, false)) base = canonical;
  }
  std::string text = given;
  if (text.starts_with("file://")) text = text.substr(7);
  if (text.size() >= 2 && text[0] == '~' && (text[1] == '/' || text[1] == '\\')) {
    // With HOME as "/home/me", "~/b.mp4" becomes "/home/me/b.mp4"; a form such as "~other/b.mp4"
    // is left as it is.
    if (const char* home = std::getenv("HOME")) text = std::string(home) + text.substr(1);
  }
  fs::path clip(text);
  if (clip.is_relative()) {
    if (directory && !system::trim(*directory).empty() && !base)
      return refuse("directory outside the allowed folders", FileRefusal::binary);
    if (base) clip = *base / clip;
  }
  if (!is_clip_name(clip)) return refuse("not a clip", FileRefusal::binary);
  std::error_code ec;
  // Resolves links and ".." parts, so the folder check below compares the real location.
  fs::path canonical = fs::canonical(clip, ec);
  if (ec) {
    FileRefusal refusal = file_refusal_code(ec);
    return refuse(refusal == FileRefusal::missing ? "not a file" : "unreadable", refusal);
  }
  // The name is tested again because a link called "a.mp4" may lead to "notes.txt".
  if (!is_clip_name(canonical) || is_network_path(canonical.string()))
    return refuse("link to a file that is not a clip", FileRefusal::binary);
  if (!inside_allowed(canonical, true)) return refuse("outside the allowed folders", FileRefusal::binary);
  struct stat info {};
  if (::stat(canonical.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return refuse("not a file", FileRefusal::missing);
  if (info.st_uid != ::geteuid()) return refuse("another account's file", FileRefusal::binary);
  // Tested before reading, so a file over the limit is not loaded into memory; one of exactly the
  // limit passes.
  if (static_cast<std::uint64_t>(info.st_size) > kVideoLimit) return refuse("too long", FileRefusal::large);
  auto bytes = read_file_bytes(canonical);
  // The file can still vanish or become unreadable after the checks above, so the reader's own
  // refusal is passed on.
  if (!bytes) return refuse("unreadable", bytes.error());
  system::log_line("files", fmt::format("clip {} read: {} bytes", given, bytes->size()));
  return bytes;
}

}  // namespace bm::project
