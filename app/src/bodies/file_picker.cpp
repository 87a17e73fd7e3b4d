#include "bodies/file_picker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "system/language.h"
#include "system/text.h"
#include "system/unique_fd.h"

extern char** environ;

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
  ChooserRun run;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return run;
  system::UniqueFd out_read(pipe_fds[0]), out_write(pipe_fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> argv;
  for (const auto& arg : program) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int error = ::posix_spawnp(&pid, program[0].c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (error) return run;
  run.started = true;
  out_write.reset();

  auto deadline = std::chrono::steady_clock::now() + kChooserLimit;
  bool killed = false;
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(-pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd pfd{out_read.get(), POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    ssize_t n = ::read(out_read.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!killed && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

std::string no_picker_text() {
  return system::ui_is_korean() ? "파일 선택 창을 열지 못했습니다." : "No file picker could open.";
}

}  // namespace

std::expected<std::optional<std::string>, std::string> pick_file_dialog(std::string_view title, bool folders) {
  // Code 0 is a choice (an empty one counts as none), code 1 a cancel; anything else
  // means this chooser could not serve.
  auto answered = [](const ChooserRun& run) { return run.started && (run.exit_code == 0 || run.exit_code == 1); };
  auto choice = [](const ChooserRun& run) {
    std::string chosen(system::trim(run.output));
    if (run.exit_code == 1 || chosen.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(chosen));
  };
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
