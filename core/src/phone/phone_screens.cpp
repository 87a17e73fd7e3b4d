/*
 * Serves the phone's web screens from a folder on disk: a manifest lists the files with their
 * SHA-256 digests, and each file is then fetched by its digest. load_phone_screens lists the
 * folder on every call and compares paths, sizes and times with the listing kept in host.screens;
 * the files are read and hashed again only when something differs. Bundles are shared as const, so
 * a reply can go on using an older one while a new one takes its place under screens_lock.
 */
#include "phone/phone_screens.h"

#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "system/hash.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::phone {

namespace fs = std::filesystem;

namespace {

// An empty part covers a leading, trailing or doubled '/', and the leading-dot rule covers ".."
// and hidden files. Leaving out tabs and line breaks also matters to the listing, whose fields and
// lines they separate.
bool acceptable_path(const std::string& path) {
  if (path.empty() || path.size() > 200) return false;
  for (std::size_t start = 0;;) {
    std::size_t slash = path.find('/', start);
    std::string_view part =
        std::string_view(path).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == ".." || part.starts_with('.')) return false;
    for (char c : part)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_'))
        return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

// The first candidate that is a directory wins; one that is set but missing falls through to the
// next. A program at /opt/x/bin/app would look in /opt/x/bin/../Resources/MobileWeb last.
std::optional<fs::path> screens_folder(const PhoneHost& host) {
  std::error_code ec;
  if (host.screens_folder && fs::is_directory(*host.screens_folder, ec)) return host.screens_folder;
  if (const char* named = std::getenv("BRINDLEMOR_MOBILE_WEB"); named && *named && fs::is_directory(named, ec))
    return fs::path(named);
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    fs::path beside = program.parent_path() / ".." / "Resources" / "MobileWeb";
    if (fs::is_directory(beside, ec)) return beside;
  }
  return std::nullopt;
}

std::string sorted_listing(const fs::path& folder) {
  std::vector<std::string> lines;
  list_screen_files(folder, folder, lines);
  // Directory iteration has no fixed order, so unsorted lines could make an unchanged folder look
  // changed.
  std::sort(lines.begin(), lines.end());
  std::string listing;
  for (const auto& line : lines) {
    if (!listing.empty()) listing += '\n';
    listing += line;
  }
  return listing;
}

}  // namespace

void list_screen_files(const fs::path& root, const fs::path& folder, std::vector<std::string>& lines) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    if (name.starts_with('.')) continue;
    struct stat info {};
    // lstat does not follow symbolic links, so a link is neither a directory nor a regular file
    // here and is left out; links can neither lead outside the folder nor send the recursion round
    // in circles.
    if (::lstat(entry.path().c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      list_screen_files(root, entry.path(), lines);
      continue;
    }
    if (!S_ISREG(info.st_mode)) continue;
    std::string relative = entry.path().lexically_relative(root).generic_string();
    std::replace(relative.begin(), relative.end(), '\\', '/');
    if (!acceptable_path(relative)) continue;
    // The fraction is kept so that two saves within the same second, even at equal size, can still
    // give different lines.
    double time = static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
    if (info.st_mtim.tv_sec < 0) time = 0;
    lines.push_back(fmt::format("{}\t{}\t{}", relative, static_cast<std::uint64_t>(info.st_size), time));
  }
}

std::string content_type_for(std::string_view path) {
  std::size_t dot = path.rfind('.');
  // Only the last dot counts, so "app.min.js" is "js"; a path without a dot is compared whole.
  std::string ext = system::to_lower_ascii(dot == std::string_view::npos ? path : path.substr(dot + 1));
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "json") return "application/json";
  if (ext == "woff2") return "font/woff2";
  if (ext == "js") return "text/javascript; charset=utf-8";
  return "application/octet-stream";
}

// Order counts, so files must come sorted by path. Times are not part of it: saving a file again
// unchanged keeps the build, while renaming it or changing its contents gives a new one.
std::string screens_build_id(const std::vector<ScreenFile>& files) {
  std::string lines;
  for (const auto& file : files)
    lines += fmt::format("{}\t{}\t{}\t{}\n", file.path, file.digest, file.bytes.size(), file.content_type);
  return system::sha256_hex(lines).substr(0, 32);
}

std::shared_ptr<const ScreensBundle> load_phone_screens(PhoneHost& host) {
  static const auto kEmpty = [] {
    auto empty = std::make_shared<ScreensBundle>();
    empty->build = screens_build_id({});
    return std::shared_ptr<const ScreensBundle>(std::move(empty));
  }();
  auto folder = screens_folder(host);
  if (!folder) return kEmpty;
  // Listed before the lock is taken, so only the comparison and a reload make callers wait for
  // each other.
  std::string listing = sorted_listing(*folder);
  std::lock_guard guard(host.screens_lock);
  if (host.screens && host.screens->listing == listing) return host.screens;
  auto bundle = std::make_shared<ScreensBundle>();
  // The listing kept is the one from before the files are read. If a file changes in between, the
  // next call's listing differs from it and the folder is loaded again.
  bundle->listing = listing;
  std::vector<std::string> lines;
  list_screen_files(*folder, *folder, lines);
  std::sort(lines.begin(), lines.end());
  for (const auto& line : lines) {
    std::string path = line.substr(0, line.find('\t'));
    auto bytes = system::posix::read_file(*folder / path);
    // A file that cannot be read, for instance because it was deleted after the listing, is left
    // out of the bundle.
    if (!bytes) continue;
    // Braced initialisers run left to right, so the digest is taken before the bytes are moved
    // out.
    bundle->files.push_back({path, system::sha256_hex(*bytes), content_type_for(path), std::move(*bytes)});
  }
  std::sort(bundle->files.begin(), bundle->files.end(),
            [](const ScreenFile& a, const ScreenFile& b) { return a.path < b.path; });
  bundle->build = screens_build_id(bundle->files);
  // A change of times alone reloads the files but gives the same build, so nothing is logged;
  // neither is the first load.
  if (host.screens && host.screens->build != bundle->build)
    system::log_line("mobile", fmt::format("the phone's screens changed: build {} is now {}; open phones hear of it "
                                           "with their next answer",
                                           host.screens->build, bundle->build));
  host.screens = bundle;
  return bundle;
}

PhoneReply screens_manifest(PhoneHost& host, const Device& device) {
  auto bundle = load_phone_screens(host);
  system::log_line("mobile", fmt::format("device {} asked for the screens: build {}, {} file(s)", device.id,
                                         bundle->build, bundle->files.size()));
  Json assets = Json::array();
  for (const auto& file : bundle->files) {
    Json entry = Json::object();
    entry["path"] = file.path;
    entry["sha256"] = file.digest;
    entry["size"] = file.bytes.size();
    entry["type"] = file.content_type;
    assets.push_back(std::move(entry));
  }
  Json answer = Json::object();
  answer["schema"] = 1;
  answer["build"] = bundle->build;
  answer["shell"] = 1;
  answer["assets"] = std::move(assets);
  return json_reply(200, answer);
}

// Files are matched by digest, never by path, so a request cannot name a place on disk. A digest
// from an older manifest gets the 404 once no current file has those contents.
PhoneReply screen_file(PhoneHost& host, std::string_view digest) {
  auto bundle = load_phone_screens(host);
  for (const auto& file : bundle->files) {
    if (digest.empty() || file.digest != digest) continue;
    PhoneReply reply;
    reply.status = 200;
    reply.content_type = file.content_type;
    reply.body = file.bytes;
    return reply;
  }
  system::log_line("mobile", fmt::format("a phone asked for a screen file the Mac does not have ({})",
                                         system::utf8_prefix(digest, 12)));
  return json_error_reply(404, "No such file.");
}

}  // namespace bm::phone
