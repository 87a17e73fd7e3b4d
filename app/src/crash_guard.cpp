#include "crash_guard.h"

#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "reliability/crash_marker.h"
#include "reliability/crash_guard.h"
#include "system/log.h"
#include "system/paths.h"
#include "threads.h"

namespace bm::app {
namespace {

// Set at most once, before other threads read them: A for the exit hook, B for the
// other clean ends (the quit path and a failed start).
std::once_flag g_cell_a_once;
std::filesystem::path g_cell_a;
std::atomic<bool> g_cell_a_set{false};
std::once_flag g_cell_b_once;
std::filesystem::path g_cell_b;
std::atomic<bool> g_cell_b_set{false};

#ifdef NDEBUG
constexpr bool kDebugBuild = false;
#else
constexpr bool kDebugBuild = true;
#endif

// A build made for debugging keeps the guard off unless BRINDLEMOR_NO_CRASH_RELAUNCH=0
// asks for it by name.
bool debug_build_skips_guard() {
  if (!kDebugBuild) return false;
  const char* off = std::getenv("BRINDLEMOR_NO_CRASH_RELAUNCH");
  return !(off && std::strcmp(off, "0") == 0);
}

}  // namespace

void arm_clean_exit(const std::filesystem::path& data) {
  bool first = false;
  std::call_once(g_cell_a_once, [&] {
    g_cell_a = data;
    g_cell_a_set = true;
    first = true;
  });
  if (first) std::atexit(clean_exit_on_process_exit);
  std::call_once(g_cell_b_once, [&] {
    g_cell_b = data;
    g_cell_b_set = true;
  });
}

void clean_exit_on_process_exit() {
  if (g_cell_a_set) (void)reliability::write_clean_exit_marker(g_cell_a, ::getpid());
}

void mark_clean_exit_now() {
  if (g_cell_b_set) (void)reliability::write_clean_exit_marker(g_cell_b, ::getpid());
}

bool crash_guard_turned_off() {
  const char* off = std::getenv("BRINDLEMOR_NO_CRASH_RELAUNCH");
  if (off && *off && std::strcmp(off, "0") != 0) return true;
  return system::data_dir_is_custom();
}

std::vector<std::string> crash_guard_command(const std::filesystem::path& executable, pid_t owner) {
  if (auto companion = reliability::companion_program_beside(executable))
    return {companion->string(), "--crash-guard", std::to_string(owner), executable.string()};
  return {executable.string(), "--crash-guard", std::to_string(owner)};
}

void start_crash_guard() {
  std::error_code ec;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  if (debug_build_skips_guard() || crash_guard_turned_off()) {
    system::log_line("app", "crash guard not started (debug build, test home, bare binary or turned off)");
    return;
  }
  arm_clean_exit(system::data_dir());
  auto command = crash_guard_command(executable, ::getpid());
  // Its own process group: a signal to the owner's group from the terminal must not
  // take the guard along.
  auto child = reliability::spawn_quiet_group(command);
  if (!child) {
    system::log_line("app", fmt::format("crash guard could not start: {}", child.error()));
    return;
  }
  // The reaper owns the child so that no zombie is left when it ends.
  pid_t pid = *child;
  (void)spawn_detached("crash-guard-reaper", 32 * 1024, [pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  system::log_line("app", fmt::format("crash guard {} watching pid {} from {}", pid, ::getpid(), command[0]));
}

int run_crash_guard_mode(std::span<const std::string> args, std::ostream& err) {
  return reliability::run_crash_guard(args, err);
}

}  // namespace bm::app
