/*
 * Builds the files that conversation tests read: session folders with a record, agent tool files
 * with their parent folders, and modification times set by hand so that a test need not wait for
 * files to age.
 */
#include "conversation_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "agent/session_record.h"
#include "agent_test_support.h"

namespace bm::agent::testing {

namespace fs = std::filesystem;

void set_mtime(const fs::path& path, std::chrono::system_clock::time_point time) {
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  timespec times[2];
  // The first entry is the access time and the second the modification time; both get the same
  // whole seconds, and the rest goes into nanoseconds.
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(nanos / 1000000000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(nanos % 1000000000);
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void set_mtime_ago(const fs::path& path, std::chrono::seconds ago) {
  set_mtime(path, std::chrono::system_clock::now() - ago);
}

fs::path SessionsFixture::session(const std::string& id, const Json& record) {
  fs::path folder = data / "sessions" / id;
  fs::create_directories(folder / "ipc");
  (void)write_session_meta(folder, record);
  return folder;
}

fs::path SessionsFixture::file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  write_file(path, text);
  return path;
}

}  // namespace bm::agent::testing
