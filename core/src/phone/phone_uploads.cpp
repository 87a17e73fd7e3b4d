/*
 * Receives files from a phone in pieces and keeps them until another operation uses them. Starting
 * an upload checks the limits, makes a folder named by a new id, creates an empty part file in it
 * and enters the upload in the host's registry. The pieces must then arrive in order, and the last
 * one renames the part file and takes the entry out of the registry. From then on the file is
 * found on disk by its id alone. The registry is shared between requests and guarded by the host's
 * uploads lock.
 */
#include "phone/phone_uploads.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "system/atomic_file.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/safe_name.h"
#include "system/text.h"
#include "system/url.h"

namespace bm::phone {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kInProgressLimit = 16;
constexpr std::size_t kEntryLimit = 63;
constexpr std::uint64_t kStagedLimit = 268435456;
constexpr std::int64_t kKeepSeconds = 604800;

// The characters of a UTF-8 text; bytes that are not UTF-8 stand for themselves.
std::vector<std::string> characters(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = std::min(system::utf8_sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
    // A broken sequence is taken one byte at a time, so the characters after it are still split
    // properly and joining the parts gives back the same bytes.
    if (!system::is_valid_utf8(text.substr(i, len))) len = 1;
    out.emplace_back(text.substr(i, len));
    i += len;
  }
  return out;
}

// Expects one entry made by characters(). For the two bytes C3 A9 it gives (0x03 << 6) | 0x29 =
// 0xE9. A stray byte that is not UTF-8 gives its own value.
char32_t code_point(const std::string& c) {
  auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(c[i])); };
  switch (c.size()) {
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    case 4:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    default:
      return b(0);
  }
}

bool dot_or_space(const std::string& c) { return c == "." || system::is_unicode_space(code_point(c)); }

void cut_trailing(std::vector<std::string>& chars) {
  while (!chars.empty() && dot_or_space(chars.back())) chars.pop_back();
}

std::string joined(const std::vector<std::string>& chars) {
  std::string out;
  for (const auto& c : chars) out += c;
  return out;
}

bool ends_with_part(const std::vector<std::string>& chars) { return joined(chars).ends_with(".part"); }

PhoneReply refuse_start(const Device& device, std::uint16_t status, const std::string& text) {
  system::log_line("mobile", fmt::format("device {} upload refused: {}", device.id, text));
  return json_error_reply(status, text);
}

// Symbolic links go at once; folders older than seven days go with what they hold.
void clean_old_uploads(PhoneHost& host) {
  std::error_code ec;
  fs::directory_iterator it(host.uploads_folder, ec);
  // A folder that cannot be opened, for instance before the first upload, means there is nothing
  // to clean.
  if (ec) return;
  std::int64_t now = host.now();
  std::size_t removed = 0;
  for (const auto& entry : it) {
    struct stat info {};
    // lstat looks at the entry itself, so a link is removed and its target stays untouched.
    bool read = ::lstat(entry.path().c_str(), &info) == 0;
    if (read && S_ISLNK(info.st_mode)) {
      if (::unlink(entry.path().c_str()) == 0) ++removed;
      continue;
    }
    // An entry that cannot be examined counts as new and is therefore kept.
    std::int64_t modified = read ? static_cast<std::int64_t>(info.st_mtime) : now;
    if (now - modified <= kKeepSeconds) continue;
    if (!read || !S_ISDIR(info.st_mode)) continue;
    std::error_code gone;
    fs::remove_all(entry.path(), gone);
    if (gone) continue;
    ++removed;
    // The registry entry goes with the folder, so an abandoned upload stops counting towards the
    // limit on uploads in progress.
    std::lock_guard guard(host.uploads_lock);
    host.uploads.erase(entry.path().filename().string());
  }
  if (removed != 0) system::log_line("disk", fmt::format("removed {} phone upload(s) older than {} days", removed, 7));
}

struct Staged {
  std::size_t entries = 0;
  std::uint64_t bytes = 0;
};

// Counts whatever lies directly in the uploads folder as an entry, but adds up only the plain
// files one level below. Part files are included with the bytes they hold so far.
Staged measure_uploads(const fs::path& folder) {
  Staged staged;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    ++staged.entries;
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    std::error_code inner;
    for (const auto& file : fs::directory_iterator(entry.path(), inner)) {
      struct stat one {};
      if (::lstat(file.path().c_str(), &one) != 0 || !S_ISREG(one.st_mode)) continue;
      auto size = static_cast<std::uint64_t>(one.st_size);
      // The sum stops at the largest value instead of wrapping round to a small one that would
      // pass the storage limit.
      staged.bytes = size > std::numeric_limits<std::uint64_t>::max() - staged.bytes
                         ? std::numeric_limits<std::uint64_t>::max()
                         : staged.bytes + size;
    }
  }
  return staged;
}

std::optional<std::uint64_t> offset_of(std::string_view full_path) {
  std::size_t mark = full_path.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  // The first "offset" in the query decides, even when its value does not parse; later ones are
  // not looked at.
  for (const auto& [name, value] : system::parse_form_urlencoded(full_path.substr(mark + 1)))
    if (name == "offset") return system::parse_plus_unsigned<std::uint64_t>(value);
  return std::nullopt;
}

}  // namespace

bool is_upload_id(std::string_view text) {
  if (text.size() != 16) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string clean_upload_name(std::string_view given) {
  // Controls that reorder the text would let "exe.txt" pass for another name.
  const std::string visible = system::without_hidden_controls(given);
  std::string_view name = visible;
  // Both kinds of slash count, as the phone's name may carry a path from another system:
  // "a/b\c.txt" leaves "c.txt".
  if (std::size_t cut = name.find_last_of("/\\"); cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::vector<std::string> chars = characters(name);
  // Must run before the replacement below, which would turn a trailing space into "-" and keep it.
  cut_trailing(chars);
  for (auto& c : chars) {
    char32_t point = code_point(c);
    bool control = point < 0x20 || (point >= 0x7F && point <= 0x9F);
    if (control || system::is_unicode_space(point) || (c.size() == 1 && std::strchr("\"*:<>?|", c[0]) && c[0] != 0))
      c = "-";
  }
  // Leading dots go, so ".profile" is stored as "profile" and not as a hidden file.
  std::size_t dots = 0;
  while (dots < chars.size() && chars[dots] == ".") ++dots;
  chars.erase(chars.begin(), chars.begin() + static_cast<std::ptrdiff_t>(dots));
  cut_trailing(chars);
  // The suffix ".part" marks an unfinished file, so a finished one must not carry it: "a.part"
  // becomes "a.part-".
  if (ends_with_part(chars)) chars.push_back("-");
  if (chars.size() > 120) {
    std::string whole = joined(chars);
    std::string extension = fs::path(whole).extension().string();
    std::vector<std::string> ext = characters(extension.empty() ? "" : extension.substr(1));
    // A long name keeps its extension, as the content type is chosen by it. With "pdf" the first
    // 116 characters stay, and the dot and three letters bring it to 120. An extension of 119
    // characters or more is cut like the rest.
    if (!extension.empty() && ext.size() < 119) {
      std::vector<std::string> kept(chars.begin(), chars.begin() + static_cast<std::ptrdiff_t>(119 - ext.size()));
      kept.push_back(".");
      kept.insert(kept.end(), ext.begin(), ext.end());
      chars = std::move(kept);
    } else {
      chars.resize(120);
    }
    cut_trailing(chars);
    if (ends_with_part(chars)) {
      // The cut can expose a new ".part" ending. At 120 characters the last one makes room for the
      // "-", so the limit still holds.
      if (chars.size() > 119) chars.pop_back();
      chars.push_back("-");
    }
  }
  std::string out = joined(chars);
  if (out.empty()) return "file";
  if (system::is_reserved_device_name(out)) out = "_" + out;
  return out;
}

std::optional<fs::path> staged_upload_path(const fs::path& uploads, std::string_view id) {
  if (!is_upload_id(id)) return std::nullopt;
  fs::path folder = uploads / std::string(id);
  std::error_code ec;
  // symlink_status does not follow links, so a link in place of the upload's folder is refused.
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return std::nullopt;
  std::optional<fs::path> only;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (only) return std::nullopt;
    only = entry.path();
  }
  if (ec || !only) return std::nullopt;
  std::string name = only->filename().string();
  // An upload still in progress holds just its part file and is turned away here, as is a name
  // that is not valid UTF-8.
  if (name.ends_with(".part") || system::utf8_lossy(name) != name) return std::nullopt;
  // Only a plain file the upload wrote; a folder or a link there is no finished upload.
  if (!fs::is_regular_file(fs::symlink_status(*only, ec)) || ec) return std::nullopt;
  return only;
}

void release_phone_upload(PhoneHost* host, const fs::path& uploads, std::string_view id) {
  // The id becomes part of a path that is removed with its contents, so a text such as ".." must
  // not get past this line.
  if (!is_upload_id(id)) return;
  if (host) {
    std::lock_guard guard(host->uploads_lock);
    host->uploads.erase(std::string(id));
  }
  std::error_code ec;
  fs::remove_all(uploads / std::string(id), ec);
}

std::string content_type_for_path(const fs::path& path) {
  // Lower case first, so "IMG.JPG" is matched by ".jpg".
  std::string ext = system::to_lower_ascii(path.extension().string());
  static const std::pair<const char*, const char*> kTypes[] = {
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".png", "image/png"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".heic", "image/heic"},
      {".heif", "image/heic"},
      {".bmp", "image/bmp"},
      {".pdf", "application/pdf"},
      {".txt", "text/plain; charset=utf-8"},
      {".log", "text/plain; charset=utf-8"},
      {".md", "text/plain; charset=utf-8"},
  };
  for (const auto& [suffix, type] : kTypes)
    if (ext == suffix) return type;
  return "application/octet-stream";
}

PhoneReply start_upload(PhoneHost& host, const Device& device, std::string_view body) {
  auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object()) return json_error_reply(400, "The upload could not be read.");
  const Json& request = *parsed;
  auto name = request.find("name");
  auto size_value = request.find("size");
  if (name == request.end() || !name->is_string() || size_value == request.end() || !size_value->is_number())
    return json_error_reply(400, "The upload could not be read.");
  std::uint64_t size = 0;
  if (size_value->is_number_unsigned()) {
    size = size_value->get<std::uint64_t>();
  } else if (size_value->is_number_integer()) {
    if (size_value->get<std::int64_t>() < 0) return json_error_reply(400, "The upload could not be read.");
    size = static_cast<std::uint64_t>(size_value->get<std::int64_t>());
  } else {
    double d = size_value->get<double>();
    if (!(d >= 0) || d != static_cast<double>(static_cast<std::uint64_t>(d)) || d >= 1.8e19)
      return json_error_reply(400, "The upload could not be read.");
    size = static_cast<std::uint64_t>(d);
  }
  if (size == 0) return refuse_start(device, 400, "The file is empty.");
  if (size > kUploadLimit) return refuse_start(device, 413, fmt::format("The file is over {} MB.", 25));
  // Runs before both limits are checked, so expired uploads do not use up room for the new one.
  clean_old_uploads(host);
  {
    std::lock_guard guard(host.uploads_lock);
    if (host.uploads.size() >= kInProgressLimit)
      return refuse_start(device, 429, "Too many uploads in progress. Wait for one to finish.");
  }
  Staged staged = measure_uploads(host.uploads_folder);
  // The sum is tested as a subtraction, which cannot wrap because the staged bytes are compared
  // with the limit first. With 268000000 bytes staged, 435456 are left, so a file of 500000 is
  // refused.
  if (staged.entries > kEntryLimit || staged.bytes > kStagedLimit || size > kStagedLimit - staged.bytes)
    return refuse_start(device, 507, "Too much staged upload storage is in use.");
  std::string id = system::temp_name_token();
  std::string clean = clean_upload_name(name->get<std::string>());
  if (auto made = system::ensure_parent_dir(host.uploads_folder); !made) {
    system::log_line("mobile", fmt::format("upload {} folder not created: {}", id, made.error().text()));
    return refuse_start(device, 500, "This computer could not keep the file.");
  }
  fs::path folder = host.uploads_folder / id;
  if (auto made = system::ensure_parent_dir(folder); !made) {
    system::log_line("mobile", fmt::format("upload {} not started: {}", id, made.error().text()));
    return refuse_start(device, 500, "This computer could not keep the file.");
  }
  fs::path part = folder / (clean + ".part");
  // O_EXCL makes the call fail if the file exists, and mode 0600 keeps it to this user. The file
  // starts empty, which is why the first piece must have offset 0.
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    // The error text is taken before the folder is removed, since that may change errno.
    std::string error = std::strerror(errno);
    std::error_code ec;
    fs::remove_all(folder, ec);
    system::log_line("mobile", fmt::format("upload {} part not created: {}", id, error));
    return refuse_start(device, 500, "This computer could not keep the file.");
  }
  ::close(fd);
  {
    std::lock_guard guard(host.uploads_lock);
    // Entered only once the part file exists, so a start that failed leaves nothing in the
    // registry.
    host.uploads[id] = PendingUpload{clean, size};
  }
  std::string extension = fs::path(clean).extension().string();
  system::log_line("mobile", fmt::format("upload {} started: {} bytes, .{}", id, size,
                                         extension.empty() ? std::string() : extension.substr(1)));
  system::log_line("mobile", fmt::format("device {} uploads {}", device.id, id));
  Json answer = Json::object();
  answer["id"] = id;
  answer["name"] = clean;
  // The piece size the phone is told to use; a file of 26214400 bytes takes 267 pieces of 98304.
  answer["chunk"] = kUploadPiece;
  return json_reply(200, answer);
}

PhoneReply upload_piece(PhoneHost& host, const Device& device, std::string_view full_path, std::string_view id,
                        std::string_view body) {
  auto offset = offset_of(full_path);
  if (!offset || body.empty()) return json_error_reply(400, "The piece could not be read.");
  // Reads the offset, so it may be called only after the check above has found one.
  auto refuse = [&](std::uint16_t status, const std::string& text) {
    system::log_line("mobile", fmt::format("device {} upload {} piece at {} refused: {}", device.id,
                                           system::utf8_prefix(id, 16), *offset, text));
    return json_error_reply(status, text);
  };
  if (!is_upload_id(id)) return refuse(404, "No such upload.");
  // Held until the reply is made, so the size check, the append and the rename of one piece cannot
  // mix with those of another.
  std::lock_guard guard(host.uploads_lock);
  auto pending = host.uploads.find(std::string(id));
  if (pending == host.uploads.end()) return refuse(404, "No such upload.");
  fs::path folder = host.uploads_folder / std::string(id);
  fs::path part = folder / (pending->second.name + ".part");
  struct stat info {};
  if (::lstat(part.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    // Without its part file the upload cannot go on, so its entry is dropped and the phone has to
    // start anew.
    host.uploads.erase(pending);
    return refuse(404, "No such upload.");
  }
  auto held = static_cast<std::uint64_t>(info.st_size);
  // The part file's real size decides where the next piece goes. If the reply to a first piece of
  // 98304 bytes is lost and the phone sends it again at offset 0, it is refused with that count
  // and not appended twice.
  if (held != *offset) return refuse(409, fmt::format("This computer has {} bytes of this file.", held));
  // The body is compared first so that the subtraction cannot go below zero. With 100000 bytes
  // announced and offset 98304, at most 1696 more are taken.
  if (body.size() > pending->second.size || *offset > pending->second.size - body.size())
    return refuse(400, "The file is longer than announced.");
  int fd = ::open(part.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  std::string error;
  if (fd < 0) {
    error = std::strerror(errno);
  } else {
    std::string_view rest = body;
    while (!rest.empty()) {
      ssize_t wrote = ::write(fd, rest.data(), rest.size());
      // A signal interrupted the call before anything was written, so the same bytes are tried
      // again.
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        error = wrote < 0 ? std::strerror(errno) : "nothing written";
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
    // Closing can report a late write failure, which counts too, but an earlier error is the one
    // kept.
    if (::close(fd) != 0 && error.empty()) error = std::strerror(errno);
  }
  if (!error.empty()) {
    system::log_line("mobile", fmt::format("upload {} piece at {} not written: {}", id, *offset, error));
    // The entry stays, and so do bytes already written. The next piece must then start at the part
    // file's new size, which the 409 reply gives.
    return refuse(500, "This computer could not keep the file.");
  }
  std::uint64_t received = *offset + body.size();
  bool done = received == pending->second.size;
  if (done) {
    fs::path whole = folder / pending->second.name;
    // Losing the ".part" suffix is what makes the file visible to staged_upload_path. It stays in
    // the same folder, so the whole file appears in one step.
    if (::rename(part.c_str(), whole.c_str()) != 0) {
      system::log_line("mobile", fmt::format("upload {} not finished: {}", id, std::strerror(errno)));
      return refuse(500, "This computer could not keep the file.");
    }
    (void)::chmod(whole.c_str(), 0600);
    // Erased last, as the entry's name and size are used up to here and the iterator is invalid
    // afterwards.
    host.uploads.erase(pending);
    system::log_line("mobile", fmt::format("upload {} received whole ({} bytes)", id, received));
  }
  Json answer = Json::object();
  answer["received"] = received;
  answer["done"] = done;
  return json_reply(200, answer);
}

PhoneReply preview_upload(PhoneHost& host, const Device& device, std::string_view id) {
  // An unknown id, a malformed one and an unfinished upload get the same 404 reply.
  auto path = staged_upload_path(host.uploads_folder, id);
  if (!path) return json_error_reply(404, "No such upload.");
  auto bytes = system::posix::read_file(*path);
  if (!bytes) {
    system::log_line("mobile",
                     fmt::format("device {} could not read upload {}: {}", device.id, id, bytes.error().text()));
    return json_error_reply(404, "No such upload.");
  }
  system::log_line("mobile", fmt::format("device {} previewed upload {} ({} bytes)", device.id, id, bytes->size()));
  PhoneReply reply;
  reply.status = 200;
  reply.content_type = content_type_for_path(*path);
  reply.body = std::move(*bytes);
  return reply;
}

}  // namespace bm::phone
