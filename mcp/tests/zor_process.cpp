/*
 * Starts the companion program with pipes on its standard streams and lets a test talk to it, look
 * at its descriptors and collect its end. The constructor builds the pipes, the environment and
 * the spawn settings, and afterwards keeps only the test's ends. Output passes through
 * m_out_buffer, which read_line and rest_of_output share; error text passes through m_err_drained,
 * which wait() fills and rest_of_errors empties. run_zor shows the usual order: write, close the
 * input, read the output, wait, read the errors.
 */
#include "zor_process.h"

#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>
#include "support/env.h"

extern char** environ;

namespace bm::mcp::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(10);

// Descriptors far above the numbers the child gets, so no file action can
// collide with a source.
int high(int fd) {
  // Returns the lowest free number from 600 up, still closed on exec. The old number is closed
  // whether or not this works.
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 600);
  ::close(fd);
  if (moved < 0) throw std::runtime_error("fcntl F_DUPFD_CLOEXEC failed");
  return moved;
}

// Both ends close on exec, so the child keeps just the copies that the dup2 actions make. If it
// inherited the write end of its own input, it would never see the end of that input.
std::pair<system::UniqueFd, system::UniqueFd> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  return {system::UniqueFd(high(ends[0])), system::UniqueFd(high(ends[1]))};
}

void fill_pipe(int write_end) {
  // Without O_NONBLOCK the write that finds the pipe full would hang the test. The flag belongs to
  // the open pipe end, which the child will share, so the old flags must be put back at the end.
  int flags = ::fcntl(write_end, F_GETFL);
  ::fcntl(write_end, F_SETFL, flags | O_NONBLOCK);
  char chunk[4096] = {};
  // A write of this size goes into a pipe whole or not at all, so the loop can stop with up to
  // 4095 bytes still free.
  while (::write(write_end, chunk, sizeof chunk) > 0 || errno == EINTR) {
  }
  // One byte at a time for the last gap, then blocking again for the child.
  while (::write(write_end, chunk, 1) > 0 || errno == EINTR) {
  }
  ::fcntl(write_end, F_SETFL, flags);
}

std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  // A map keeps one value per name, so a change replaces the inherited entry instead of adding a
  // second one.
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text = *entry;
    // Splits at the first equals sign: "A=b=c" gives the name A and the value "b=c".
    auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    env[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
  }
  for (const auto& [name, value] : changes) {
    if (value)
      env[name] = *value;
    else
      env.erase(name);
  }
  std::vector<std::string> list;
  for (const auto& [name, value] : env) list.push_back(name + "=" + value);
  return list;
}

bool wait_readable(int fd, std::chrono::milliseconds patience) {
  pollfd watch{fd, POLLIN, 0};
  // The deadline is fixed once, so a poll interrupted by a signal waits just for the time left.
  auto deadline = Clock::now() + patience;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    int ready = ::poll(&watch, 1, static_cast<int>(left));
    // A closed writing end also wakes poll; the read that follows then returns 0.
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Reads until each writer of the pipe has closed it, so it blocks while the child or a process
// that inherited the end still runs. A read error other than EINTR ends it too, with the text read
// so far.
std::string drain(int fd) {
  std::string text;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      text.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return text;
    }
  }
}

}  // namespace

std::string zor_program() { return bm::testing::built_program("brindlemor-zor").string(); }

ZorProcess::ZorProcess(Options options) {
  // The child's ends live in these local pairs and close when the constructor returns. Only then
  // can the test see the end of output once the child is gone.
  auto [in_read, in_write] = make_pipe();
  auto [out_read, out_write] = make_pipe();
  auto [err_read, err_write] = make_pipe();
  if (options.block_on_stderr) fill_pipe(err_write.get());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
  // The file actions hold bare numbers, so the write ends must stay open until posix_spawn has
  // run.
  std::vector<system::UniqueFd> probe_writers;
  for (int target : options.probes) {
    auto [probe_read, probe_write] = make_pipe();
    posix_spawn_file_actions_adddup2(&actions, probe_write.get(), target);
    m_probes.push_back(std::move(probe_read));
    m_probe_targets.push_back(target);
    probe_writers.push_back(std::move(probe_write));
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 gives the child a group numbered like its own pid, which is what the kill calls with
  // -m_pid rely on. Signals ignored in the test process go back to their default in the child.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attributes, &all);

  std::string program = zor_program();
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // The pointers lead into argv_text, which must not change before the spawn; the same holds for
  // env_text below.
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  auto env_text = child_environment(options.env);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int error = posix_spawn(&m_pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (error != 0) throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(error));
  m_in = std::move(in_write);
  m_out = std::move(out_read);
  m_err = std::move(err_read);
}

ZorProcess::~ZorProcess() {
  // After wait() the pid is reaped and may belong to another process, so nothing is killed then.
  if (!m_reaped && m_pid > 0) {
    ::kill(-m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
}

bool ZorProcess::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(m_in.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A pipe may take just part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void ZorProcess::close_input() { m_in.reset(); }

std::optional<std::string> ZorProcess::read_line() { return read_line(kPatience); }

std::optional<std::string> ZorProcess::read_line(std::chrono::milliseconds patience) {
  for (;;) {
    // Looks in the buffer before reading: after "a\nb" arrives, "a" is returned and "b" stays for
    // the next call. A last line without a line end gives none and is left for rest_of_output.
    if (auto feed = m_out_buffer.find('\n'); feed != std::string::npos) {
      std::string line = m_out_buffer.substr(0, feed);
      m_out_buffer.erase(0, feed + 1);
      return line;
    }
    if (!wait_readable(m_out.get(), patience)) return std::nullopt;
    char chunk[4096];
    ssize_t n = ::read(m_out.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    m_out_buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// The buffered part was read earlier, so it has to come first.
std::string ZorProcess::rest_of_output() { return std::exchange(m_out_buffer, {}) + drain(m_out.get()); }

std::string ZorProcess::rest_of_errors() {
  std::string text = std::exchange(m_err_drained, {}) + drain(m_err.get());
  return text;
}

int ZorProcess::wait() {
  // A child can be reaped once; later calls return the stored status.
  if (m_reaped) return m_status;
  // A blocked child needs its error pipe emptied before it can end; the filler
  // bytes are zeros, which no message of the program holds.
  std::thread drainer([this] { m_err_drained = drain(m_err.get()); });
  auto deadline = Clock::now() + std::chrono::seconds(20);
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) break;
    if (Clock::now() > deadline) {
      ::kill(-m_pid, SIGKILL);
      ::waitpid(m_pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  m_reaped = true;
  // An exit with code 3 gives 3; an end by a signal, such as the kill above, gives -1.
  m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The drainer ends once every writer of the pipe is gone.
  drainer.join();
  std::erase(m_err_drained, '\0');
  return m_status;
}

bool ZorProcess::holds_fd(int fd) const {
  namespace fs = std::filesystem;
  std::error_code error;
  // The link text of a pipe holds its inode number, which both ends share. The child's write end
  // and the test's read end therefore read the same, for instance pipe:[4711], while a file opened
  // later on that number reads differently.
  fs::path held = fs::read_symlink(fs::path("/proc") / std::to_string(m_pid) / "fd" / std::to_string(fd), error);
  if (error) return false;
  for (std::size_t i = 0; i < m_probe_targets.size(); ++i)
    if (m_probe_targets[i] == fd)
      return held == fs::read_symlink(fs::path("/proc/self/fd") / std::to_string(m_probes[i].get()), error);
  return true;
}

bool ZorProcess::wait_blocked_in_write() const {
  auto deadline = Clock::now() + kPatience;
  // The file starts with the number of the system call the process is blocked in. The blank keeps
  // a write numbered 1 from matching 16 or 100.
  const std::string write_call = std::to_string(SYS_write) + " ";
  while (Clock::now() < deadline) {
    std::ifstream file("/proc/" + std::to_string(m_pid) + "/syscall");
    std::string text;
    std::getline(file, text);
    if (text.starts_with(write_call)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

ZorRun run_zor(std::vector<std::string> args, std::string_view input,
               std::vector<std::pair<std::string, std::optional<std::string>>> env) {
  ZorProcess child({std::move(args), std::move(env), {}, false});
  child.write(input);
  // A program that reads to the end of its input would not finish without this.
  child.close_input();
  std::string out = child.rest_of_output();
  int status = child.wait();
  return {status, std::move(out), child.rest_of_errors()};
}

}  // namespace bm::mcp::testing
