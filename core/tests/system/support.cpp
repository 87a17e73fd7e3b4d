/*
 * Implements the helpers the system tests share: file access, permission bits, the app log's text
 * and readable failure output for waits.
 */
#include "support.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/files.h"
#include "system/log.h"

namespace bm::system::test {

std::string read_text(const std::filesystem::path& path) { return bm::testing::read_text(path); }

void write_text(const std::filesystem::path& path, const std::string& text) { bm::testing::write_file(path, text); }

unsigned mode_of(const std::filesystem::path& path) {
  // A path that cannot be examined gives 0. The mask keeps setuid, setgid and sticky bits but
  // drops the file type.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::string app_log() { return read_text(log_dir() / "brindlemor.log"); }

}  // namespace bm::system::test

namespace bm::system {
// GoogleTest finds PrintTo by argument-dependent lookup, so these belong in the types' own
// namespace.
void PrintTo(const WaitDetail& detail, std::ostream* out) { *out << wait_detail_to_json(detail).dump(); }
void PrintTo(const Wait& wait, std::ostream* out) {
  *out << (wait.kind == WaitKind::memory ? "memory " : "place ") << system::wait_detail_to_json(wait.detail).dump();
}
}  // namespace bm::system
