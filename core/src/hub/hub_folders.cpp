/*
 * Finds, names, lists and creates the hub folders of projects, and hands out the numbers of the
 * record files inside them. A hub's name is derived from its project's path, but the path recorded
 * in the hub's folder file comes first: a lookup searches those records and falls back to the
 * derived name only when none matches. Where several hubs record one project, a content score
 * picks the winner, both for a single lookup and for the listing. New records get their number by
 * exclusive creation of the file, with a counter file in the folder to spare most listings.
 */
#include "hub/hub_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <fmt/format.h>
#include <functional>
#include <optional>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "hub/cached_reads.h"
#include "hub/hub_paths.h"
#include "hub/hub_reads.h"
#include "hub/record_caches.h"
#include "hub/save_json.h"
#include "system/safe_name.h"
#include "hub/hub_name_file.h"
#include "system/atomic_file.h"
#include "system/expected.h"
#include "system/hash.h"
#include "system/json_reader.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "system/unique_fd.h"

namespace bm::hub {
namespace {

namespace fs = std::filesystem;

// The last component of a path when it is an ordinary name; trailing separators are
// passed over, "." and ".." are not names.
std::optional<std::string> last_ordinary_name(const std::string& path) {
  // "/home/me/app//" gives "app"; "/" and the empty path give nothing, and so does a path ending
  // in "..".
  std::string_view text = path;
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  std::size_t slash = text.rfind('/');
  std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::string(name);
}

// Recorded paths are compared in this form, so that "/a/b/" and "/a/b" count as the same project.
std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

bool is_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_directory(ec);
}

bool is_hub_name(const std::string& name) { return name != "_all" && !name.starts_with("."); }

// A missing or unreadable folder counts as 0, and an error midway ends the count with what was
// reached.
std::uint64_t count_entries(const fs::path& folder) {
  std::uint64_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

// The marker is looked at without following links, so even a dangling link counts as one. A look
// that fails for another reason counts as not marked.
bool has_unlisted_marker(const fs::path& hub) {
  std::error_code ec;
  return fs::symlink_status(hub / kUnlistedFile, ec).type() != fs::file_type::not_found && !ec;
}

// A later member replaces the best when it scores at least as high, so ties go to the
// later one in listing order (and, through the score's last field, to the greater name).
fs::path best_of(const std::vector<fs::path>& members, const fs::path& preferred, bool look_at_unlisted) {
  // The callers must pass at least one member, since the first is taken unasked as the starting
  // best.
  fs::path best = members.front();
  HubScore best_score = hub_content_score(best, system::utf8_lossy(best.filename().native()), preferred,
                                          look_at_unlisted);
  for (std::size_t i = 1; i < members.size(); ++i) {
    HubScore score = hub_content_score(members[i], system::utf8_lossy(members[i].filename().native()), preferred,
                                       look_at_unlisted);
    if (score >= best_score) {
      best = members[i];
      best_score = std::move(score);
    }
  }
  return best;
}

// True when the path recorded in the hub leads back to the hub's own name. A hub that was renamed,
// or whose record now holds another path, fails this.
bool is_own_canonical(const fs::path& hub, const fs::path& data) {
  auto folder = read_folder_json(hub);
  return folder && hub_folder_name(folder->path, data) == hub;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// For "app-0a1b2c3d" the dash is at 3 and the length is 12, so 12 - 3 - 1 = 8 characters follow
// it. The test for npos must come first, as the subtraction means nothing without a dash.
bool has_hash_suffix(std::string_view name, std::size_t dash) {
  if (dash == std::string_view::npos || name.size() - dash - 1 != 8) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dash) + 1, name.end(), is_hex);
}

}  // namespace

fs::path hub_root(const fs::path& data) { return data / "hub"; }

// The hash covers the path's exact bytes, so "/a/b" and "/a/b/" give different names. Its value is
// then passed into the hash of the extra bytes, which gives one project a second name when the
// first is taken. The readable part is "project" when the path has no ordinary last name or none
// that can be made into a file name. The hash is padded to eight digits because has_hash_suffix
// looks for exactly eight.
fs::path hub_folder_name(const fs::path& project, const fs::path& data, std::string_view extra_bytes) {
  std::uint32_t h = system::fnv1a32(extra_bytes, system::fnv1a32(project.native()));
  std::string part = "project";
  if (auto name = last_ordinary_name(project.native())) {
    if (auto safe = system::safe_name_part(system::utf8_lossy(*name))) part = std::move(*safe);
  }
  return hub_root(data) / fmt::format("{}-{:08x}", part, h);
}

// Refusing separators and a leading dot keeps the key a single component, so the path built from
// it in project_hub_dir lies directly below the hub root; ".." falls to the dot test.
bool is_project_key(std::string_view key) {
  return !key.empty() && key.find_first_of("/\\") == std::string_view::npos && !key.starts_with('.');
}

[[nodiscard]] std::expected<fs::path, std::string> project_hub_dir(const fs::path& data, std::string_view name) {
  if (!is_project_key(name)) return std::unexpected(std::string("There is no such project."));
  return hub_root(data) / std::string(name);
}

// Takes an object with a "path" member or an array holding just that string. Unknown members are
// skipped, while a repeated or missing "path" is an error.
std::expected<Folder, std::string> parse_folder_json(std::string_view text) {
  system::JsonReader r(text);
  Folder folder;
  if (r.peek() == '[') {
    // The array form: exactly the one string.
    BM_TRY(r.begin_array());
    bool more = false;
    more = BM_TRY(r.next_element());
    if (!more) return std::unexpected(r.error("invalid length 0, expected one string"));
    folder.path = BM_TRY(r.read_string());
    more = BM_TRY(r.next_element());
    if (more) return std::unexpected(r.error("trailing characters"));
  } else {
    // A flag is needed because an empty path is a valid value and could not be told from a missing
    // one.
    bool seen = false;
    BM_TRY(r.begin_object());
    while (true) {
      std::optional<std::string_view> key;
      key = BM_TRY(r.next_key());
      if (!key) break;
      if (*key != "path") {
        BM_TRY(r.skip_value());
        continue;
      }
      if (seen) return std::unexpected(r.error(system::duplicate_field("path")));
      seen = true;
      folder.path = BM_TRY(r.read_string());
    }
    if (!seen) return std::unexpected(r.error(system::missing_field("path")));
  }
  BM_TRY(r.expect_end());
  return folder;
}

std::optional<Folder> read_folder_json(const fs::path& hub) {
  // A missing file, invalid UTF-8 and malformed JSON all come out as no record, so callers treat
  // such a hub as one that names no project.
  auto bytes = read_file_bytes(hub / kFolderFile);
  if (!bytes || !system::is_valid_utf8(*bytes)) return std::nullopt;
  auto folder = parse_folder_json(*bytes);
  if (!folder) return std::nullopt;
  return std::move(*folder);
}

// Reads the folder file of every hub on each call. Unlisted hubs are included, which is why
// hub_dir_for_project asks for the marker to be scored.
std::vector<fs::path> hubs_recording_project(const fs::path& project, const fs::path& data) {
  std::vector<fs::path> found;
  std::string wanted = without_trailing_slashes(project.native());
  std::error_code ec;
  for (fs::directory_iterator it(hub_root(data), ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_hub_name(it->path().filename().native()) || !is_folder(*it)) continue;
    auto folder = read_folder_json(it->path());
    if (folder && without_trailing_slashes(folder->path) == wanted) found.push_back(it->path());
  }
  return found;
}

HubScore hub_content_score(const fs::path& hub, std::string folder_name, const fs::path& preferred,
                           bool look_at_unlisted) {
  HubScore score;
  // When the caller has already left out unlisted hubs, this is true for every member and cannot
  // decide between them.
  score.listed = !look_at_unlisted || !has_unlisted_marker(hub);
  for (std::string_view sub : {kIssuesFolder, kMissionsFolder, kDocsFolder, kChannelsFolder, kMindsFolder})
    score.entries += count_entries(hub / sub);
  // A hub lies at data/hub/name, so two steps up from it is the data folder that hub_folder_name
  // needs.
  score.canonical = hub == preferred || is_own_canonical(hub, hub.parent_path().parent_path());
  score.folder = std::move(folder_name);
  return score;
}

// Looks for hubs that record the project and returns the only one or the best-scored one. With
// none, it returns a derived name, and that folder need not exist yet.
fs::path hub_dir_for_project(const fs::path& project, const fs::path& data) {
  fs::path primary = hub_folder_name(project, data);
  std::vector<fs::path> matches = hubs_recording_project(project, data);
  if (matches.empty()) {
    // The first-choice folder records another project folder: that project moved away
    // from this path, and this one gets a name of its own.
    if (read_folder_json(primary)) return hub_folder_name(project, data, kMovedProjectBytes);
    return primary;
  }
  if (matches.size() == 1) return matches.front();
  fs::path preferred = primary;
  // The derived name can be absent from the matches although one of them is canonical: a hub
  // recording "/a/b/" matches the project "/a/b" but was named from the hash with the slash. Such
  // a hub is then preferred.
  if (std::find(matches.begin(), matches.end(), primary) == matches.end()) {
    auto canonical = std::find_if(matches.begin(), matches.end(), [&](const fs::path& m) {
      return is_own_canonical(m, data);
    });
    if (canonical != matches.end()) preferred = *canonical;
  }
  return best_of(matches, preferred, true);
}

// "app-0a1b2c3d" gives "app", while "my-app" and "-0a1b2c3d" stay whole, the latter because
// nothing would be left of it.
std::string strip_hub_hash_suffix(std::string_view name) {
  std::size_t dash = name.rfind('-');
  if (dash != std::string_view::npos && dash != 0 && has_hash_suffix(name, dash))
    return std::string(name.substr(0, dash));
  return std::string(name);
}

// The recorded project path decides the name; the hub folder's own name, less its hash, serves
// only when there is no usable record.
std::string hub_project_name(const fs::path& hub) {
  if (auto folder = read_folder_json(hub)) {
    if (auto name = last_ordinary_name(folder->path)) return system::utf8_lossy(*name);
  }
  std::string own = last_ordinary_name(hub.native()).value_or("");
  own = system::utf8_lossy(own);
  std::size_t dash = own.rfind('-');
  if (has_hash_suffix(own, dash)) return own.substr(0, dash);
  return own;
}

// Works in three passes: collect the listed hubs with their display names, drop all but the best
// hub of each recorded path, then sort by lower-cased name. A name file in the hub outranks the
// last name of the recorded path, which outranks the folder name.
std::vector<ProjectHub> list_project_hubs(const fs::path& data) {
  struct Member {
    ProjectHub hub;
    fs::path dir;
  };
  std::vector<Member> kept;
  std::error_code ec;
  for (fs::directory_iterator it(hub_root(data), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& dir = it->path();
    if (!is_hub_name(dir.filename().native()) || !is_folder(*it) || has_unlisted_marker(dir)) continue;
    Member m;
    m.dir = dir;
    m.hub.folder = system::utf8_lossy(dir.filename().native());
    if (auto folder = read_folder_json(dir)) m.hub.path = folder->path;
    if (auto name = read_hub_name_file(dir)) {
      m.hub.name = *name;
    } else if (auto last = m.hub.path ? last_ordinary_name(*m.hub.path) : std::nullopt) {
      m.hub.name = system::utf8_lossy(*last);
    } else {
      std::size_t dash = m.hub.folder.rfind('-');
      m.hub.name = dash == std::string::npos ? m.hub.folder : m.hub.folder.substr(0, dash);
    }
    kept.push_back(std::move(m));
  }

  // Group by recorded path; the first member of a group marks where its winner goes.
  std::map<std::string, std::vector<std::size_t>> groups;
  // Hubs without a recorded path join no group, so they are never dropped as duplicates.
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (kept[i].hub.path) groups[without_trailing_slashes(*kept[i].hub.path)].push_back(i);
  std::vector<bool> drop(kept.size(), false);
  for (const auto& [path, members] : groups) {
    if (members.size() < 2) continue;
    // The first member whose folder matches the name derived from its own recorded path is
    // preferred. Each member's own spelling is used, since paths in a group may differ in trailing
    // slashes and so in their hash.
    fs::path preferred;
    for (std::size_t i : members)
      if (hub_folder_name(*kept[i].hub.path, data) == kept[i].dir) {
        preferred = kept[i].dir;
        break;
      }
    if (preferred.empty()) preferred = hub_folder_name(*kept[members.front()].hub.path, data);
    std::vector<fs::path> dirs;
    for (std::size_t i : members) dirs.push_back(kept[i].dir);
    // Unlisted hubs were passed over while collecting, so the marker need not be looked up again.
    fs::path best = best_of(dirs, preferred, false);
    for (std::size_t i : members) {
      if (kept[i].dir == best) continue;
      drop[i] = true;
      std::string kept_name = system::utf8_lossy(best.filename().native());
      // The key names both the dropped and the kept folder, so a different winner later is logged
      // anew.
      system::log_once("hub", kept[i].hub.folder + "->" + kept_name,
                       fmt::format("deduplicated duplicate project hub {} in favor of {} for {}", kept[i].hub.folder,
                                   kept_name, *kept[i].hub.path));
    }
  }

  // The lower-cased name is stored beside each hub so that it is computed once and not in every
  // comparison. Equal names are ordered by folder, which makes the list independent of directory
  // order.
  std::vector<std::pair<std::string, ProjectHub>> list;
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (!drop[i]) list.emplace_back(system::to_lower(kept[i].hub.name), std::move(kept[i].hub));
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.folder < b.second.folder;
  });
  std::vector<ProjectHub> out;
  out.reserve(list.size());
  for (auto& [key, hub] : list) out.push_back(std::move(hub));
  return out;
}

[[nodiscard]] std::expected<void, std::string> create_hub_folder(const fs::path& hub, const fs::path& project) {
  std::error_code ec;
  fs::create_directories(hub, ec);
  if (ec) return std::unexpected(ec.message());
  // Creating a hub for a project again makes it listed. The usual case, where no marker exists, is
  // not an error for remove.
  fs::remove(hub / kUnlistedFile, ec);
  std::string path = system::utf8_lossy(system::strip_verbatim_prefix(project).native());
  Json record = Json::object();
  record["path"] = path;
  return save_json_file(hub, record, hub / kFolderFile);
}

// "12.json" and "+12.json" give 12, "007.json" gives 7 and "-3.json" gives -3, but "+-3.json" is
// refused. The plus sign is cut off because from_chars does not accept one, whereas it reads the
// minus itself.
std::optional<std::int64_t> record_number_of(std::string_view name) {
  if (!name.ends_with(".json") || !system::is_valid_utf8(name)) return std::nullopt;
  std::string_view stem = name.substr(0, name.size() - 5);
  if (stem.starts_with('+')) stem.remove_prefix(1);
  std::string_view digits = stem.starts_with('-') && name[0] != '+' ? stem.substr(1) : stem;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t n = 0;
  auto [end, error] = std::from_chars(stem.data(), stem.data() + stem.size(), n);
  // Digits that do not fit a signed 64-bit number end here, so such a file is no numbered record.
  if (error != std::errc() || end != stem.data() + stem.size()) return std::nullopt;
  return n;
}

// The order is the directory's, and one number can occur twice, as with 7.json and 007.json;
// callers that need an order must sort.
std::vector<std::pair<std::int64_t, fs::path>> numbered_json_files(const fs::path& folder) {
  std::vector<std::pair<std::int64_t, fs::path>> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (auto n = record_number_of(it->path().filename().native())) files.emplace_back(*n, it->path());
  return files;
}

std::vector<NumberedEntry> numbered_json_entries(const fs::path& folder) {
  std::vector<NumberedEntry> entries;
  for (auto& [n, path] : numbered_json_files(folder)) entries.push_back({std::move(path), n, std::nullopt});
  return entries;
}

std::vector<NumberedName> numbered_json_names(int folder_fd) {
  std::vector<NumberedName> names;
  // closedir closes the descriptor it was given, so a duplicate is used and the caller's stays
  // open. Both share one read position, hence the rewind before reading; the caller's position
  // moves along.
  int fd = ::dup(folder_fd);
  if (fd < 0) return names;
  DIR* dir = ::fdopendir(fd);
  // Without a stream nothing else owns the duplicate, so it is closed here.
  if (!dir) {
    ::close(fd);
    return names;
  }
  ::rewinddir(dir);
  while (const struct dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (auto n = record_number_of(name)) names.push_back({std::string(name), *n});
  }
  ::closedir(dir);
  return names;
}

namespace {

// The number counter of a record folder: the last number claimed there and the stamps of
// both folders just after that claim. While neither folder has changed since, the next
// number follows the counter without listing them; any change (a file added by hand, a
// git pull, an archive move) lists them again. It is only a floor: a number is taken by
// exclusive creation of its file, and a taken name moves on to the next one.
constexpr const char* kCounterFile = ".last-number";

// Gives the nameless file the record and links it to the name; EEXIST when the name is
// taken. Any other failure is the system's error number.
int link_nameless(int fd, const fs::path& file, std::string_view bytes, bool written_before) {
  // Only a file written before is cut: ext4 flushes a file cut to nothing when it closes.
  if (written_before && ::ftruncate(fd, 0) != 0) return errno;
  if (::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return errno ? errno : EIO;
  std::string self = fmt::format("/proc/self/fd/{}", fd);
  // Linking through /proc gives the nameless file its name. Unlike a rename, a link does not
  // replace an existing file, and this is what makes the claim exclusive.
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, file.c_str(), AT_SYMLINK_FOLLOW) != 0) return errno;
  return 0;
}

// Adding or removing an entry changes a folder's modification time; device and inode tell a folder
// that was replaced by another at the same path.
struct FolderStamp {
  std::uint64_t dev = 0, ino = 0;
  std::int64_t sec = 0, nsec = 0;
  bool operator==(const FolderStamp&) const = default;
};

// A folder that cannot be looked at gives the all-zero stamp, the same as having no second folder.
// A second folder that stays missing therefore compares as unchanged.
FolderStamp folder_stamp(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return {};
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), st.st_mtim.tv_sec,
          st.st_mtim.tv_nsec};
}

struct Counter {
  std::int64_t last = 0;
  FolderStamp folder, also;
};

// parse_counter reads the fields in exactly this order, so both must change together.
std::string counter_text(const Counter& c) {
  std::string fields = fmt::format("{} {} {} {} {} {} {} {} {}", c.last, c.folder.dev, c.folder.ino, c.folder.sec,
                                   c.folder.nsec, c.also.dev, c.also.ino, c.also.sec, c.also.nsec);
  // The check sum tells a counter written whole from one torn by a concurrent writer.
  return fmt::format("{} {:016x}\n", fields, system::fnv1a64(fields));
}

// Only the first line counts. Whatever follows it may be the tail of a longer, older counter that
// has not been cut off yet.
std::optional<Counter> parse_counter(std::string_view text) {
  std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  text = text.substr(0, end);
  std::size_t space = text.rfind(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view fields = text.substr(0, space);
  // The sum is compared as text, so it must have the exact 16 lower-case digits that counter_text
  // writes.
  if (fmt::format("{:016x}", system::fnv1a64(fields)) != text.substr(space + 1)) return std::nullopt;
  Counter c;
  // The pointers are grouped by type because the file mixes signed and unsigned fields; the chain
  // of take calls below puts them back in written order and stops at the first failure.
  std::int64_t* signed_fields[] = {&c.last, &c.folder.sec, &c.folder.nsec, &c.also.sec, &c.also.nsec};
  std::uint64_t* unsigned_fields[] = {&c.folder.dev, &c.folder.ino, &c.also.dev, &c.also.ino};
  const char* at = fields.data();
  const char* stop = fields.data() + fields.size();
  auto take = [&](auto* out) {
    while (at < stop && *at == ' ') ++at;
    auto [next, error] = std::from_chars(at, stop, *out);
    at = next;
    return error == std::errc();
  };
  bool ok = take(signed_fields[0]) && take(unsigned_fields[0]) && take(unsigned_fields[1]) && take(signed_fields[1]) &&
            take(signed_fields[2]) && take(unsigned_fields[2]) && take(unsigned_fields[3]) && take(signed_fields[3]) &&
            take(signed_fields[4]);
  if (!ok || at != stop) return std::nullopt;
  return c;
}

}  // namespace

// Claims the next free number and writes its record in one step, returning the number. The record
// function is called again for each number tried, so it must cope with several calls, of which
// only the last one's text is kept.
[[nodiscard]] std::expected<std::int64_t, std::string> claim_record_number(const fs::path& folder,
                                                             const std::optional<fs::path>& also_folder,
                                                             std::string_view what, std::string_view noun,
                                                             const std::function<std::string(std::int64_t)>& record) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  fs::path counter_path = folder / kCounterFile;
  // The counter only saves work: if it cannot be opened or parsed, the folders are listed and the
  // claim goes on.
  system::UniqueFd counter_fd(::open(counter_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  std::optional<Counter> counter;
  ssize_t counter_bytes = 0;
  if (counter_fd) {
    // The longest counter fits: nine fields of at most 20 characters with a space each are 189,
    // and the sum and newline add 17, which makes 206.
    char buf[256];
    counter_bytes = ::pread(counter_fd.get(), buf, sizeof buf, 0);
    if (counter_bytes > 0) counter = parse_counter(std::string_view(buf, static_cast<std::size_t>(counter_bytes)));
  }
  // The record is written into a nameless file of the folder and then linked to its
  // number: a creator killed midway leaves nothing, and no temporary name is made and
  // removed among the folder's many files.
  system::UniqueFd nameless(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  // Taken before the second folder is listed or checked, so a change there during the claim leaves
  // an older stamp in the counter and the next claim lists again.
  FolderStamp also_stamp = also_folder ? folder_stamp(*also_folder) : FolderStamp{};
  // The old counter stays a floor even when its stamps are out of date. With 12 as the last number
  // and only 9.json left, the next is 13, so a deleted record's number is not reused. With no
  // counter and no files the first number is 1.
  std::int64_t highest = counter ? counter->last : 0;
  if (!counter || counter->folder != folder_stamp(folder) || counter->also != also_stamp) {
    for (const auto& [n, path] : numbered_json_files(folder)) highest = std::max(highest, n);
    if (also_folder)
      for (const auto& [n, path] : numbered_json_files(*also_folder)) highest = std::max(highest, n);
  }
  std::int64_t n = highest + 1;
  bool tried = false;
  while (true) {
    std::string name = fmt::format("{}.json", n);
    // A number held in the second folder is taken as well, though creating the file in this folder
    // would not notice it.
    if (also_folder && fs::exists(*also_folder / name, ec)) {
      ++n;
      continue;
    }
    fs::path file = folder / name;
    // Not flushed, like every hub record: a crash may leave the claimed file empty, which
    // listings pass over and whose number is never handed out again.
    std::string bytes = record(n);
    std::expected<void, std::string> made;
    // Without a nameless file, ENOENT stands in as an error other than EEXIST and leads to the
    // fallback below.
    if (int error = nameless ? link_nameless(nameless.get(), file, bytes, tried) : ENOENT; error == EEXIST) {
      // The nameless file now holds the record of the refused number, so the next attempt must cut
      // it first; otherwise a shorter record would keep the old one's tail.
      tried = true;
      ++n;
      continue;
    } else if (error != 0) {
      // Where nameless files cannot be made or linked, a temporary sibling is linked instead.
      nameless.reset();
      auto linked = system::create_file_atomic(file, bytes, {.mode = 0666, .durable = false});
      if (!linked && system::is_already_there(linked.error())) {
        ++n;
        continue;
      }
      if (!linked) made = std::unexpected(linked.error().text());
    }
    if (made) {
      if (counter_fd) {
        // This folder's stamp is taken after the link, since the claim itself changed the folder.
        // Writing the counter in place leaves that stamp valid, because no directory entry
        // changes.
        std::string text = counter_text({n, folder_stamp(folder), also_stamp});
        // The new text is written before the old rest is cut off, so a longer old counter leaves a
        // tail for a moment, which parse_counter ignores.
        if (::pwrite(counter_fd.get(), text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
            counter_bytes > static_cast<ssize_t>(text.size()))
          (void)::ftruncate(counter_fd.get(), static_cast<off_t>(text.size()));
      }
      return n;
    }
    // The cause goes to the log, while the caller gets only a general message naming the kind of
    // file.
    system::log_line("hub", fmt::format("could not save {} in {}: {}", short_path_label(file), what, made.error()));
    return std::unexpected(fmt::format("Could not create the {} file.", noun));
  }
}

void log_summary_reads(const fs::path& hub, std::string_view kind, std::size_t considered, std::uint64_t read) {
  // A listing served wholly from the cache writes no log line.
  if (read == 0) return;
  system::log_line("hub", fmt::format("summary cache: read {} of {} {} file(s) in {}, {} summaries kept, {} KiB", read,
                                      considered, kind, folder_label(hub), summary_cache_len(),
                                      summary_cache_bytes() / 1024));
}

// Returns one shared copy for equal texts while the pool has room. Past 512 entries a new text
// gets a copy of its own, so different pointers do not prove different texts.
std::shared_ptr<const std::string> intern_text(std::string_view text) {
  static std::mutex mutex;
  // Keys view the pooled texts themselves; guarded by mutex.
  static std::unordered_map<std::string_view, std::shared_ptr<const std::string>> pool;
  std::lock_guard lock(mutex);
  if (auto it = pool.find(text); it != pool.end()) return it->second;
  auto shared = std::make_shared<const std::string>(text);
  // The key must view the shared string and not the argument, whose bytes may be gone after the
  // call. Entries are never erased, so the views stay valid.
  if (pool.size() < 512) pool.emplace(*shared, shared);
  return shared;
}

}  // namespace bm::hub
