#include "system_clipboard.h"

#include <algorithm>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "desktop_child.h"
#include "system/text.h"

namespace bm::app {

namespace {

using Program = std::vector<std::string>;
constexpr auto kLimit = std::chrono::seconds(10);

bool wayland_first() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return display && *display;
}

std::vector<Program> in_order(std::vector<Program> x11_first) {
  if (wayland_first()) std::rotate(x11_first.begin(), x11_first.begin() + 2, x11_first.end());
  return x11_first;
}

struct Ran {
  bool ok = false;
  std::string output;
  std::string failure;
};

Ran run(const Program& program, const std::string* input, bool read_output) {
  const std::string& name = program.front();
  DesktopRun ran = run_desktop_program(program, input, read_output, kLimit);
  if (!ran.started) return {false, {}, fmt::format("{}: {}", name, ran.start_error)};
  if (ran.write_failed) return {false, {}, fmt::format("{}: {}", name, ran.write_error)};
  if (ran.status == 0 && !ran.timed_out) return {true, std::move(ran.output), {}};
  return {false, {}, fmt::format("{} exited with {}", name, wait_status_text(ran.status))};
}

}  // namespace

[[nodiscard]] std::expected<std::string, std::string> read_clipboard_text() {
  std::string failure;
  for (const auto& program :
       in_order({{"xclip", "-o", "-selection", "clipboard"}, {"xsel", "--clipboard", "--output"}, {"wl-paste", "--no-newline"}})) {
    Ran ran = run(program, nullptr, true);
    if (ran.ok) return system::utf8_lossy(ran.output);
    failure = std::move(ran.failure);
  }
  return std::unexpected(failure);
}

[[nodiscard]] std::expected<void, std::string> write_clipboard_text(std::string_view text) {
  std::string input(text);
  std::string failure;
  for (const auto& program : in_order({{"xclip", "-selection", "clipboard"}, {"xsel", "--clipboard", "--input"}, {"wl-copy"}})) {
    Ran ran = run(program, &input, false);
    if (ran.ok) return {};
    failure = std::move(ran.failure);
  }
  return std::unexpected(failure);
}

}  // namespace bm::app
