#include "bodies/file_picker.h"

#include <optional>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "desktop_child.h"
#include "system/language.h"
#include "system/text.h"

namespace bm::app::bodies {

namespace {

struct ChooserRun {
  bool started = false;
  int exit_code = -1;  // -1: killed or ended by a signal
  std::string output;
};

// The user may take long over a choice, but a chooser that never returns must not hold
// a blocking thread for ever.
constexpr auto kChooserLimit = std::chrono::hours(1);

ChooserRun run_chooser(const std::vector<std::string>& program) {
  DesktopRun ran = run_desktop_program(program, nullptr, true, kChooserLimit);
  ChooserRun run;
  run.started = ran.started;
  run.output = std::move(ran.output);
  if (ran.started && !ran.timed_out && WIFEXITED(ran.status)) run.exit_code = WEXITSTATUS(ran.status);
  return run;
}

std::string no_picker_text() {
  return system::ui_is_korean() ? "파일 선택 창을 열지 못했습니다." : "No file picker could open.";
}

std::string no_save_window_text() {
  return system::ui_is_korean() ? "저장 창을 열지 못했습니다." : "No save window could open.";
}

bool has_display() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

// Code 0 is a choice (an empty one counts as none), code 1 a cancel; anything else
// means this chooser could not serve.
bool answered(const ChooserRun& run) { return run.started && (run.exit_code == 0 || run.exit_code == 1); }

std::optional<std::string> choice(const ChooserRun& run) {
  std::string chosen(system::trim(run.output));
  if (run.exit_code == 1 || chosen.empty()) return std::nullopt;
  return chosen;
}

}  // namespace

[[nodiscard]] std::expected<std::optional<std::string>, std::string> pick_save_dialog(std::string_view title,
                                                                                      std::string_view suggested) {
  if (!has_display()) return std::unexpected(no_save_window_text());
  ChooserRun run = run_chooser({"zenity", "--file-selection", "--save", "--confirm-overwrite",
                                "--filename=" + std::string(suggested), "--title", std::string(title)});
  if (answered(run)) return choice(run);
  run = run_chooser({"kdialog", "--getsavefilename", std::string(suggested), "--title", std::string(title)});
  if (answered(run)) return choice(run);
  return std::unexpected(no_save_window_text());
}

[[nodiscard]] std::expected<std::optional<std::string>, std::string> pick_file_dialog(std::string_view title, bool folders) {
  // Without a display a chooser exits as if cancelled, which would hide the page's own
  // fallback behind a choice the user never saw.
  if (!has_display()) return std::unexpected(no_picker_text());
  std::vector<std::string> zenity = {"zenity", "--file-selection"};
  if (folders) zenity.push_back("--directory");
  zenity.push_back("--title");
  zenity.emplace_back(title);
  ChooserRun run = run_chooser(zenity);
  if (answered(run)) return choice(run);
  run = run_chooser({"kdialog", folders ? "--getexistingdirectory" : "--getopenfilename", ".", "--title",
                     std::string(title)});
  if (answered(run)) return choice(run);
  return std::unexpected(no_picker_text());
}

}  // namespace bm::app::bodies
