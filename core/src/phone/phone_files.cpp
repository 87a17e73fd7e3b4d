/*
 * Decides whether an attachment lies in a folder it may be sent from, and reads it with a hard
 * size limit. The bounds check works on resolved paths, so the caller must resolve the file's path
 * first; the read takes an already open descriptor and owns it.
 */
#include "phone/phone_files.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "hub/issue_files.h"

namespace bm::phone {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> real(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return out;
}

// Comparing parts keeps "/a/bc" out of "/a/b", which a text prefix would let in. A path equal to
// the outer folder counts as inside.
bool inside(const fs::path& outer, const fs::path& inner) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
    if (i == inner.end() || *o != *i) return false;
  return true;
}

}  // namespace

bool attachment_within_bounds(const fs::path& project_folder, const fs::path& hub, std::int64_t issue,
                              const fs::path& real_path) {
  if (auto project = real(project_folder); project && inside(*project, real_path)) return true;
  if (auto files = real(hub::issue_files_dir(hub, issue)); files && inside(*files, real_path)) return true;
  return false;
}

std::expected<std::string, std::string> read_attachment_capped(system::UniqueFd file) {
  std::string out;
  char buffer[65536];
  while (out.size() <= kAttachmentLimit) {
    // Asks for at most one byte past the limit: reaching 26214401 bytes proves the file too large
    // without reading the rest.
    std::size_t want = std::min<std::size_t>(sizeof buffer, kAttachmentLimit + 1 - out.size());
    ssize_t got = ::read(file.get(), buffer, want);
    if (got < 0) {
      // A signal interrupted the read before any data came, so it is tried again.
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  if (out.size() > kAttachmentLimit) return std::unexpected(std::string("attachment exceeds maximum size"));
  return out;
}

std::string json_text_member(const Json& value, std::string_view key) {
  if (!value.is_object()) return std::string();
  auto it = value.find(std::string(key));
  if (it == value.end() || !it->is_string()) return std::string();
  return it->get<std::string>();
}

}  // namespace bm::phone
