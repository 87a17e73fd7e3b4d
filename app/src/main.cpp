// The desktop program: one window showing the embedded front end.
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app_main.h"
#include "commands/gate.h"
#include "commands/registry.h"
#include "hub_changed.h"
#include "hub_watch/hub_watcher.h"
#include "project/worktree_states.h"
#include "run_modes.h"
#include "shell/assets.h"
#include "shell/dispatcher.h"
#include "shell/events.h"
#include "shell/window.h"
#include "shell/work_pool.h"
#include "system/text.h"

namespace {

int run_app(const std::vector<std::string>& args) {
  using namespace bm::app;
  set_program_args(args);
  shell::WindowOptions options;
  for (const auto& arg : args)
    if (arg.starts_with("brindlemor://")) options.links.push_back(arg);
  options.stay_hidden = is_measuring();

  shell::WorkPool pool(std::max(2u, std::thread::hardware_concurrency()));
  shell::Dispatcher dispatcher(pool);
  commands::register_all(dispatcher);
  shell::Invoker invoke = [&dispatcher](std::string_view name, bm::Json call_args, shell::Reply reply) {
    return commands::guarded_invoke(dispatcher, name, std::move(call_args), std::move(reply));
  };
  // Threads started here outlive this frame; the bus lives as long as the process.
  auto& events = *new shell::EventBus;
  hub_watch::start_hub_watch(events);
  // Worktree badges found changed in the background reach the window by the
  // project folder's last name.
  bm::project::install_sidebar_change_hook([&events](const std::filesystem::path& folder) {
    std::string name = folder.filename().string();
    if (!name.empty() && bm::system::is_valid_utf8(name)) notify_hub_changed(events, name, {"worktrees"});
  });
  return shell::run_window(invoke, events, shell::embedded_assets(), std::move(options));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return bm::app::app_main(args, std::cout, std::cerr, [&] { return run_app(args); });
}
