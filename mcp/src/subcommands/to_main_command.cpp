/*
 * Runs a shell script as a child process and passes its exit status on. The script is taken from
 * disk, or written from the built-in copy into a temporary folder when no shipped one is found.
 * Unless the run is --pending, up to two file locks are taken first: one lets a duplicate --sync
 * end at once, the other makes runs in the same folder wait their turn. Locks and temporary folder
 * belong to local objects of to_main_command, so they last until the child has ended. Trouble with
 * a lock is not fatal; the run goes on without it.
 */
#include "subcommands/to_main_command.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <optional>
#include <ostream>
#include <system_error>
#include <utility>
#include <vector>

#include "git/protected.h"
#include "server/sip_hash.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"

extern char** environ;

namespace bm::mcp {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "cli";
constexpr std::string_view kToolName = "brindlemor-to-main.sh";

// Closes a descriptor on every way out; closing a lock file releases its lock.
class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int get() const { return m_fd; }
  // Gives the descriptor away and leaves -1 behind, so the destructor closes nothing. This is how
  // a lock moves to an outer Fd without being dropped on the way.
  int release() { return std::exchange(m_fd, -1); }
  void reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd;
};

// The folder of a written built-in copy, removed when the run ends.
class ToolFolder {
 public:
  ToolFolder() = default;
  ToolFolder(const ToolFolder&) = delete;
  ToolFolder& operator=(const ToolFolder&) = delete;
  ~ToolFolder() {
    // An empty path means no built-in copy was written, so there is nothing to remove.
    if (m_path.empty()) return;
    std::error_code ec;
    fs::remove_all(m_path, ec);
    if (ec || fs::exists(m_path)) system::log_line(kTag, fmt::format("{} still held at exit; the temp sweep removes it", m_path.string()));
  }
  void hold(fs::path path) { m_path = std::move(path); }

 private:
  fs::path m_path;
};

// Reads the link the Linux kernel keeps for the running program. Nothing is returned when /proc
// cannot be read, and callers then do without the path.
std::optional<fs::path> own_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The shipped tool: BRINDLEMOR_TOOLS_DIR, then the bundle's Resources/Tools above the
// program's folder, then the Tools folder beside the program.
std::optional<fs::path> shipped_tool(const std::optional<fs::path>& exe) {
  // A folder that is set but lacks the tool is no error; the search goes on to the next place.
  if (const char* dir = std::getenv("BRINDLEMOR_TOOLS_DIR"); dir && *dir) {
    fs::path candidate = fs::path(dir) / kToolName;
    if (regular_file(candidate)) return candidate;
  }
  if (!exe) return std::nullopt;
  std::error_code ec;
  // The bundle is looked for two levels above the resolved program: /opt/app/bin/zor leads to
  // /opt/app/Resources/Tools. The last place tried uses the path as given, without resolving it.
  fs::path real = fs::canonical(*exe, ec);
  if (ec) real = *exe;
  fs::path bundled = real.parent_path().parent_path() / "Resources" / "Tools" / kToolName;
  if (regular_file(bundled)) return bundled;
  fs::path beside = exe->parent_path() / "Tools" / kToolName;
  if (regular_file(beside)) return beside;
  return std::nullopt;
}

// Returns nothing on success and the error text on failure, so a filled result is the bad case. A
// failing fsync counts as a failed write.
std::optional<std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::strerror(errno);
    }
    // A write may take only part of the bytes: if 4096 of 10000 went out, the loop goes on with
    // the remaining 5904.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) return std::strerror(errno);
  return std::nullopt;
}

// Writes the built-in copy into a new private folder; the path, or why not.
std::expected<fs::path, std::string> write_built_in(ToolFolder& folder) {
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
  auto n = static_cast<unsigned long long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  fs::path dir;
  for (;; ++n) {
    dir = base / fmt::format("bm-tool-{}-{}", ::getpid(), n);
    // mkdir fails when the name exists in any form, so success means this run made the folder
    // itself, with access for its owner only. A taken name just moves `n` on by one; any other
    // error ends the search.
    if (::mkdir(dir.c_str(), 0700) == 0) break;
    if (errno != EEXIST) return std::unexpected(fmt::format("{}: {}", dir.string(), std::strerror(errno)));
  }
  // Handed over before the file is made, so the early returns below still leave a folder that the
  // caller's ToolFolder removes.
  folder.hold(dir);
  fs::path file = dir / kToolName;
  Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
  if (fd.get() < 0) return std::unexpected(fmt::format("{}: {}", file.string(), std::strerror(errno)));
  if (auto failed = write_all(fd.get(), built_in_to_main_tool())) return std::unexpected(fmt::format("{}: {}", file.string(), *failed));
  system::log_line(kTag, "brindlemor-to-main runs the tool built into brindlemor-zor");
  return file;
}

std::string current_folder_text() {
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  return ec ? std::string(".") : here.string();
}

std::string work_branch() {
  // A WORK_BRANCH made only of blanks counts as unset, while one with text is returned as it
  // stands, untrimmed.
  if (const char* set = std::getenv("WORK_BRANCH"); set && !system::trim(set).empty()) return set;
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  return git::project_work_branch(ec ? fs::path(".") : here);
}

bool env_is_one(const char* name) {
  const char* value = std::getenv(name);
  return value && std::string_view(value) == "1";
}

bool has_arg(std::span<const std::string> args, std::string_view word) {
  return std::ranges::find(args, word) != args.end();
}

// Runs /bin/sh with the tool and the arguments; the exit status, or nothing when it
// could not start (the reason in `why`).
std::optional<int> run_tool(const fs::path& tool, std::span<const std::string> args, const std::string& zor,
                            const std::string& work, std::string& why) {
  std::vector<std::string> argv_text = {"/bin/sh", tool.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once argv_text is complete; adding to it afterwards could move the
  // strings and leave these dangling. The same holds for env_text below.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    // The inherited values are left out because new ones are appended below. With two entries of
    // one name, which of them the child sees would depend on its lookup.
    if (entry.starts_with("BRINDLEMOR_ZOR=") || entry.starts_with("WORK_BRANCH=")) continue;
    env_text.emplace_back(entry);
  }
  env_text.push_back("BRINDLEMOR_ZOR=" + zor);
  env_text.push_back("WORK_BRANCH=" + work);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn returns the error number itself instead of setting errno, hence strerror(rc). With
  // no file actions given, the child inherits the standard streams.
  if (int rc = ::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), envp.data()); rc != 0) {
    why = std::strerror(rc);
    return std::nullopt;
  }
  int status = 0;
  // A signal that interrupts the wait is retried, so the child is not left running behind an early
  // return. Any other failure is reported as 1.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 1;
}

}  // namespace

std::string lock_key_of_texts(std::span<const std::string> texts) {
  SipHash13 h(0, 0);
  h.write_le(static_cast<std::uint64_t>(texts.size()));
  const unsigned char end = 0xFF;
  for (const auto& text : texts) {
    // The end byte keeps different splits apart: {"ab", "c"} is hashed as ab FF c FF, but {"a",
    // "bc"} as a FF bc FF. FF does not occur in UTF-8 text.
    h.write(text.data(), text.size());
    h.write(&end, 1);
  }
  return fmt::format("{:016x}", h.finish());
}

int open_lock_file(const fs::path& folder, std::string_view name) {
  // O_CLOEXEC keeps the descriptor out of the child. An flock lasts while any copy of its
  // descriptor is open, so a process left behind by the tool could otherwise keep the lock after
  // this run ends.
  return ::open((folder / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
}

int to_main_command(const Invocation& call) {
  auto exe = own_executable();
  std::string zor = exe ? exe->string() : std::string("brindlemor-zor");

  // Declared outside the branch that fills it, so the folder is removed when the function returns,
  // after the child has finished reading the script.
  ToolFolder written;
  fs::path tool;
  if (auto shipped = shipped_tool(exe)) {
    tool = *shipped;
  } else {
    auto made = write_built_in(written);
    if (!made) {
      std::string line = fmt::format("Could not write the brindlemor-to-main tool built into {}: {}", zor, made.error());
      system::log_line(kTag, line);
      call.io.err << line << '\n' << std::flush;
      return 1;
    }
    tool = *made;
  }

  std::string work = work_branch();
  std::string folder = current_folder_text();
  bool pending = has_arg(call.args, "--pending");
  bool hand_off = env_is_one("CLASH_HAND_OFF");
  if (!pending) {
    system::log_line(kTag, fmt::format("brindlemor-to-main carries '{}' to main", work));
    system::log_line(kTag, fmt::format("brindlemor-to-main started in {} with {} argument(s)", folder, call.args.size()));
  }
  if (has_arg(call.args, "--hand-off") || hand_off)
    system::log_line(kTag, "brindlemor-to-main hands a clash to the next step (--hand-off or CLASH_HAND_OFF=1)");

  // Both stay empty until a lock is really held, and both close on return, which lets the next run
  // in.
  Fd sync_lock;
  Fd folder_lock;
  if (!pending) {
    fs::path locks = system::data_dir() / "locks" / "brindlemor-to-main";
    std::error_code ec;
    fs::create_directories(locks, ec);
    if (!ec) fs::permissions(locks, fs::perms::all, fs::perm_options::replace, ec);
    // An error alone does not stop the locking: if the folder is there but its mode could not be
    // set, the lock files are still tried.
    if (ec && !fs::is_directory(locks)) {
      system::log_line(kTag, fmt::format("brindlemor-to-main runs without a folder turn: {}", ec.message()));
    } else {
      if (has_arg(call.args, "--sync")) {
        // The key covers folder, hand-off setting and all arguments in order, so only an identical
        // run is a duplicate: "--sync" and "--sync origin" use different files. The hand-off slot
        // is filled even when off, which keeps the positions fixed.
        std::vector<std::string> key = {folder, hand_off ? "hand-off" : ""};
        key.insert(key.end(), call.args.begin(), call.args.end());
        Fd fd(open_lock_file(locks, lock_key_of_texts(key) + ".sync"));
        if (fd.get() >= 0) {
          if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            // Moves the locked descriptor outward. Left in `fd`, it would be closed at the end of
            // this block and the lock lost.
            sync_lock.reset(fd.release());
          } else if (errno == EWOULDBLOCK) {
            system::log_line(kTag, fmt::format("brindlemor-to-main --sync already runs in {}: this one is skipped", folder));
            return 0;
          }
        }
      }
      // This key holds only the folder, so runs with different arguments share it. A --sync run
      // already holds its own lock while it waits here, so an identical one that arrives meanwhile
      // is skipped instead of queued.
      std::vector<std::string> key = {folder};
      Fd fd(open_lock_file(locks, lock_key_of_texts(key) + ".folder"));
      if (fd.get() >= 0) {
        bool held = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
        // The lock is tried without blocking first, so that a wait can be logged before it begins.
        // An error other than EWOULDBLOCK leaves `held` false and the run goes on without a turn.
        if (!held && errno == EWOULDBLOCK) {
          system::log_line(kTag, fmt::format("brindlemor-to-main waits for the run already working in {}", folder));
          auto start = std::chrono::steady_clock::now();
          int rc;
          // Blocks with no time limit until the other run lets go; a signal only restarts the
          // wait.
          while ((rc = ::flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
          }
          held = rc == 0;
          if (held) {
            auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            system::log_line(kTag, fmt::format("brindlemor-to-main in {} waited {} ms for its turn", folder, waited.count()));
          }
        }
        if (held) {
          folder_lock.reset(fd.release());
        }
      }
    }
  }

  // Text still buffered here has to leave before the child writes to the inherited streams, or it
  // could show up after the child's output.
  call.io.out << std::flush;
  call.io.err << std::flush;
  std::string why;
  auto status = run_tool(tool, call.args, zor, work, why);
  if (!status) {
    std::string line = fmt::format("Could not start {} for brindlemor-to-main: {}", "/bin/sh", why);
    system::log_line(kTag, line);
    call.io.err << line << '\n' << std::flush;
    return 1;
  }
  return *status;
}

}  // namespace bm::mcp
