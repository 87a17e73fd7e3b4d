/*
 * Verifies and writes lines made of a value, a blank and a digest computed from a key, a context
 * and that value. Verification recomputes the digest and hands back the bare value; the functions
 * for whole files do this line by line and drop what fails. Markers tied to a mission carry its id
 * inside the signed value, so one mission's marker does not match another's. The key file is
 * created atomically when absent, so programs starting together end up with one key.
 */
#include "mission/checks/signed_markers.h"

#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <sys/stat.h>

#include <deque>
#include <sstream>
#include <vector>

#include "hub/cached_reads.h"
#include "system/atomic_file.h"
#include "system/log.h"
#include "system/posix.h"

namespace bm::mission {
namespace {

constexpr std::string_view kTag = "mission";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_end(std::string_view text) {
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Every byte is looked at, so the time taken does not tell where a difference lies.
bool same_bytes(std::string_view a, std::string_view b) {
  // Lengths are compared first, so the loop can index both texts by the same position.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  return diff == 0;
}

// An unreadable file and one whose text is no key both give nothing; check_pass_key_file tells an
// empty file apart by its size.
std::optional<CheckPassKey> read_key_file(const std::filesystem::path& path) {
  auto text = system::posix::read_file(path);
  if (!text) return std::nullopt;
  return parse_check_pass_key(*text);
}

// The whole key appears at the name at once and never replaces one there, so two programs
// starting together keep one key, and a writer killed midway leaves no key file.
struct MadeKey {
  std::optional<CheckPassKey> key;
  bool lost_race = false;  // another process's key is there now
};

// The result has three forms: a key that was made, lost_race when a file already stood at the
// name, or neither when no random key could be had or the write failed otherwise.
MadeKey make_key_file(const std::filesystem::path& path) {
  auto key = random_check_pass_key();
  if (!key) return {};
  auto made = system::create_file_atomic(path, check_pass_key_hex(*key));
  if (made) return {key, false};
  return {std::nullopt, system::is_already_there(made.error())};
}

// A key file that an interrupted writer of an older version left empty is never a key:
// it is replaced by a fresh one. Healers take the file's lock one at a time; one that
// finds another file at the name by then reads that one.
std::optional<CheckPassKey> replace_empty_key_file(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto fd = system::posix::open(path, O_RDONLY);
    if (!fd) return read_key_file(path);
    if (!system::posix::lock_exclusive(fd->get())) return std::nullopt;
    auto held = system::posix::fstat(fd->get());
    auto named = system::posix::stat(path);
    if (!held || !named) return std::nullopt;
    // The lock belongs to the opened file, not to its name. If two healers open the same empty
    // file, the second gets the lock after the first has put a new file at the name; the inodes
    // then differ, and the next attempt opens the new file and reads its key.
    if (held->st_dev != named->st_dev || held->st_ino != named->st_ino) continue;  // replaced meanwhile
    // Content means that a key may already be in use, so only a file that is still empty under the
    // lock gets replaced.
    if (held->st_size != 0) return read_key_file(path);
    auto key = random_check_pass_key();
    if (!key) return std::nullopt;
    if (!system::write_file_atomic(path, check_pass_key_hex(*key))) return std::nullopt;
    system::log_line(kTag, fmt::format("replaced the empty check pass key {} with a new one", path.string()));
    return key;
  }
  // Three replacements in a row end the attempts, and whatever stands at the name now is read.
  return read_key_file(path);
}

}  // namespace

// The split is at the last blank, so the value may hold blanks itself: "a b c" gives the value "a
// b" and the digest "c". Trailing whitespace, such as a carriage return, is cut first. The
// returned view points into the caller's line and is valid only as long as that text.
std::optional<std::string_view> verify_signed_marker(const CheckPassKey& key, std::string_view context,
                                                     std::string_view line) {
  line = trim_end(line);
  std::size_t blank = line.rfind(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  std::string_view value = line.substr(0, blank);
  std::string_view digest = line.substr(blank + 1);
  if (!same_bytes(digest, marker_digest(key, context, value))) return std::nullopt;
  return value;
}

std::optional<std::string> verify_signed_value(std::string_view context, std::string_view line) {
  auto key = load_check_pass_key();
  if (!key) return std::nullopt;
  auto value = verify_signed_marker(*key, context, line);
  if (!value) return std::nullopt;
  // Copied, so the result does not depend on how long the caller's line lives.
  return std::string(*value);
}

std::vector<std::string> verify_signed_lines(const CheckPassKey& key, std::string_view context,
                                             std::string_view text, const std::filesystem::path& file) {
  std::vector<std::string> values;
  std::size_t rejected = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Blank lines, such as the empty piece after a final newline, are not counted as rejected.
    if (trim_end(line).empty()) continue;
    if (auto value = verify_signed_marker(key, context, line))
      values.emplace_back(*value);
    else
      ++rejected;
  }
  if (rejected != 0)
    system::log_line(kTag, fmt::format("ignored {} unsigned or wrongly signed line(s) in {}; their checks run again",
                                       rejected, file.string()));
  return values;
}

// Rewrites the whole file with one line per id, the newest last. With a limit of 2 and lines for a
// and b, putting c leaves b and c, while putting a again leaves b and a. The first word of value
// has to be the id, because a later call finds the line to replace by that word.
bool put_signed_line(const std::filesystem::path& file, const CheckPassKey& key, std::string_view context,
                     std::string_view id, std::string_view value, std::size_t max_lines) {
  std::deque<std::string> lines;
  std::istringstream in(hub::read_file_bytes(file).value_or(""));
  for (std::string line; std::getline(in, line);) {
    auto held = verify_signed_marker(key, context, line);
    // Lines that do not verify are left out too, so a rewrite also clears them from the file.
    if (held && held->substr(0, held->find(' ')) != id) lines.push_back(line);
  }
  lines.push_back(sign_marker(key, context, value));
  while (lines.size() > max_lines) lines.pop_front();
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return system::write_file_atomic(file, out).has_value();
}

std::optional<std::string> signed_graded_head(std::int64_t mission_id, std::string_view commit) {
  // An empty commit gets no marker, matching graded_head_of, which refuses a value with nothing
  // after the prefix.
  if (commit.empty()) return std::nullopt;
  auto key = load_check_pass_key();
  if (!key) return std::nullopt;
  return sign_marker(*key, marker_context::graded_head, fmt::format("mission-{}:{}", mission_id, commit));
}

std::optional<std::string> graded_head_of(std::int64_t mission_id, const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  auto verified = verify_signed_value(marker_context::graded_head, value->get_ref<const std::string&>());
  if (!verified) return std::nullopt;
  // The colon ends the id, so the prefix "mission-1:" does not match a marker for mission 12.
  std::string prefix = fmt::format("mission-{}:", mission_id);
  if (!verified->starts_with(prefix) || verified->size() <= prefix.size()) return std::nullopt;
  return verified->substr(prefix.size());
}

bool skip_merged_check_signed(std::int64_t mission_id, const Json* value) {
  if (!value || !value->is_string()) return false;
  auto verified = verify_signed_value(marker_context::skip_merged_check, value->get_ref<const std::string&>());
  // The whole value has to be equal; a prefix test would let mission 1 accept the marker of
  // mission 12.
  return verified && *verified == fmt::format("mission-{}", mission_id);
}

// Gives the key stored in the folder and makes one if no file is there. Only an absent or an empty
// file leads to a new key: a file with content that does not parse stays untouched, and the caller
// gets nothing.
std::optional<CheckPassKey> check_pass_key_file(const std::filesystem::path& folder) {
  std::filesystem::path path = folder / "check-pass.key";
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) {
    MadeKey made = make_key_file(path);
    if (made.key) {
      system::log_line(kTag, fmt::format("made the check pass key {} (development build, 0600)", path.string()));
      return made.key;
    }
    // Neither a key nor another process's file came of it, so there is nothing left to read.
    if (!made.lost_race) return std::nullopt;
    // Another process made it first: its key is the one.
    status = std::filesystem::status(path, ec);
  }
  if (status.type() == std::filesystem::file_type::regular) {
    if (auto key = read_key_file(path)) return key;
    // The size is asked only after the read failed, which separates an empty file from damaged
    // content. file_size reports an error through ec, so a file that cannot be measured is not
    // taken for an empty one.
    if (std::filesystem::file_size(path, ec) == 0 && !ec) return replace_empty_key_file(path);
    // A healer may have put its key at the name between the read and the size check.
    if (auto key = read_key_file(path)) return key;
    system::log_line(kTag, fmt::format("check pass key {} is unreadable; not used", path.string()));
    return std::nullopt;
  }
  system::log_line(kTag, fmt::format("check pass key {} is not a regular file; not used", path.string()));
  return std::nullopt;
}

}  // namespace bm::mission
