#include "run_modes.h"

#include <algorithm>
#include <mutex>

namespace bm::app {
namespace {

std::mutex g_mutex;
std::vector<std::string> g_args;  // guarded by g_mutex; set once at start

}  // namespace

void set_program_args(std::vector<std::string> args) {
  std::lock_guard lock(g_mutex);
  g_args = std::move(args);
}

std::optional<std::string> smoke_mode_arg() {
  std::lock_guard lock(g_mutex);
  if (g_args.empty()) return std::nullopt;
  const std::string& first = g_args.front();
  if (first == "--smoke" || first == "--smoke-lang" || first == "--smoke-restore") return first;
  return std::nullopt;
}

bool is_measuring() {
  std::lock_guard lock(g_mutex);
  return std::find(g_args.begin(), g_args.end(), "--measure") != g_args.end();
}

}  // namespace bm::app
