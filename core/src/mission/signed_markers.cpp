/*
 * Checks marker lines made of a value, a blank and a signature, and keeps a signing key in a file.
 * Verification signs the value again with merge::sign_marker_line and compares the result with the
 * signature in the line, so reader and signer must agree on key and context. verify_signed_lines
 * applies this line by line, while verify_with_check_key loads the process's key first.
 * check_pass_key_file reads the key file or creates it with random bytes.
 */
#include "mission/signed_markers.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "hub/cached_reads.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::mission {

namespace {

std::optional<merge::CheckPassKey> read_key_file(const std::filesystem::path& path) {
  auto text = hub::read_file_bytes(path);
  if (!text) return std::nullopt;
  return merge::parse_key_hex(*text);
}

bool write_new_key_file(const std::filesystem::path& path, std::string_view text) {
  // O_EXCL lets the open fail when the name already exists, so of two processes creating the key
  // at once one writes it and the other goes back to reading.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < text.size()) {
    // A write may take fewer bytes than asked, so the loop goes on from the count reached.
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  bool ok = written == text.size() && ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::optional<std::string> verify_signed_marker(const merge::CheckPassKey& key, std::string_view context,
                                                std::string_view line) {
  // Trailing blanks go first, or the last of them would be taken for the separator and leave an
  // empty digest.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  // The value may contain blanks itself: "a b c SIG" splits into "a b c" and "SIG".
  std::size_t blank = line.rfind(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  std::string_view value = line.substr(0, blank);
  std::string_view digest = line.substr(blank + 1);
  std::string expected = merge::sign_marker_line(key, context, value).substr(value.size() + 1);
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the lengths must match before
  // it runs.
  if (digest.size() != expected.size()) return std::nullopt;
  if (CRYPTO_memcmp(digest.data(), expected.data(), expected.size()) != 0) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> verify_signed_lines(const merge::CheckPassKey& key, std::string_view context,
                                             std::string_view text, const std::filesystem::path& path) {
  std::vector<std::string> values;
  std::size_t rejected = 0;
  std::size_t start = 0;
  // A last line without a newline is still read: for "a\nb" the second end is 3, start becomes 4
  // and the loop stops.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (system::trim(line).empty()) continue;
    if (auto value = verify_signed_marker(key, context, line))
      values.push_back(std::move(*value));
    else
      ++rejected;
  }
  if (rejected)
    system::log_line("mission", fmt::format("ignored {} unsigned or wrongly signed line(s) in {}; their checks run again",
                                            rejected, system::display_path(path)));
  return values;
}

std::optional<std::string> verify_with_check_key(std::string_view context, std::string_view line) {
  auto key = merge::load_check_pass_key();
  if (!key) return std::nullopt;
  return verify_signed_marker(*key, context, line);
}

std::optional<merge::CheckPassKey> check_pass_key_file(const std::filesystem::path& folder) {
  std::filesystem::path path = folder / "check-pass.key";
  std::string shown = system::display_path(path);
  struct stat info {};
  // lstat looks at a symbolic link itself, so a link under this name fails the regular-file test
  // below and is not followed.
  if (::lstat(path.c_str(), &info) != 0) {
    merge::CheckPassKey key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return std::nullopt;
    std::string text = merge::hex_lower({reinterpret_cast<const char*>(key.data()), key.size()});
    if (write_new_key_file(path, text)) {
      system::log_line("mission", fmt::format("made the check pass key {} (development build, 0600)", shown));
      return key;
    }
    // Another process may have made it first.
    return read_key_file(path);
  }
  if (!S_ISREG(info.st_mode)) {
    system::log_line("mission", fmt::format("check pass key {} is not a regular file; not used", shown));
    return std::nullopt;
  }
  auto key = read_key_file(path);
  if (!key) system::log_line("mission", fmt::format("check pass key {} is unreadable; not used", shown));
  return key;
}

}  // namespace bm::mission
