#include "support/temp_dir.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace bm::testing {
namespace {

std::mutex g_made_mutex;
std::vector<std::filesystem::path> g_made;  // every folder a TempDir made in this program

std::string link_text(const std::string& path) {
  char buffer[4096];
  ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string text(buffer, static_cast<std::size_t>(n));
  constexpr std::string_view deleted = " (deleted)";
  if (text.ends_with(deleted)) text.resize(text.size() - deleted.size());
  return text;
}

bool inside(const std::string& path, const std::string& folder) {
  return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

}  // namespace

std::vector<LeftProcess> processes_inside(const std::filesystem::path& folder) {
  std::vector<LeftProcess> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  const std::string root = folder.string();
  const pid_t self = ::getpid();
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (!end || *end != '\0' || pid <= 1 || pid == self) continue;
    const std::string base = std::string("/proc/") + entry->d_name;
    std::string exe = link_text(base + "/exe");
    std::string cwd = link_text(base + "/cwd");
    if (inside(exe, root) || inside(cwd, root)) found.push_back({static_cast<pid_t>(pid), inside(exe, root) ? exe : cwd});
  }
  ::closedir(proc);
  return found;
}

std::vector<LeftProcess> processes_left_behind() {
  std::vector<std::filesystem::path> made;
  {
    std::lock_guard lock(g_made_mutex);
    made = g_made;
  }
  std::vector<LeftProcess> left;
  for (const auto& folder : made)
    for (auto& process : processes_inside(folder)) left.push_back(std::move(process));
  return left;
}

TempDir::TempDir(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
  std::lock_guard lock(g_made_mutex);
  g_made.push_back(m_path);
}

TempDir::~TempDir() {
  // What runs from the folder or in it goes with it (an agent tool's own background
  // server, for one, outlives the session that started it): asked to end, then made to.
  for (int signal : {SIGTERM, SIGKILL}) {
    auto running = processes_inside(m_path);
    if (running.empty()) break;
    for (const auto& process : running) ::kill(process.pid, signal);
    for (int wait = 0; wait < 40 && !processes_inside(m_path).empty(); ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A terminal host that sees its folder go writes its last files while it ends, so a
  // first removal can race it; a few tries leave nothing behind.
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
    if (!std::filesystem::exists(m_path, ec)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

}  // namespace bm::testing
