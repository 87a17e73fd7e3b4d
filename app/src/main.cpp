// The desktop program: one window showing the embedded front end.
#include <fmt/format.h>

#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app_main.h"
#include "commands/gate.h"
#include "commands/registry.h"
#include "deep_links.h"
#include "run_modes.h"
#include "shell/assets.h"
#include "shell/dispatcher.h"
#include "shell/events.h"
#include "shell/window.h"
#include "shell/work_pool.h"
#include "system/log.h"
#include "system/paths.h"

namespace {

int run_app(const std::vector<std::string>& args) {
  using namespace bm::app;
  shell::WindowOptions options;
  options.stay_hidden = is_measuring();

  shell::WorkPool pool(std::max(2u, std::thread::hardware_concurrency()));
  shell::Dispatcher dispatcher(pool);
  commands::register_all(dispatcher);
  shell::Invoker invoke = [&dispatcher](std::string_view name, bm::Json call_args, shell::Reply reply) {
    return commands::guarded_invoke(dispatcher, name, std::move(call_args), std::move(reply));
  };
  shell::EventBus events;
  set_link_app({bm::system::data_dir(),
                [&events](std::string_view name, const bm::Json& payload) {
                  events.emit(name, payload);
                  return true;
                },
                [] { shell::bring_main_window_forward(); }, [](std::string_view link) { open_external_url(link); }});
  for (const auto& link : launch_links(args)) {
    bm::system::log_line("deeplink", fmt::format("received {} from {}", link_for_log(link), "a launch argument"));
    hold_launch_link(link);
  }
  options.on_setup = [] {
    start_held_links_timer();
    start_spool_watch();
  };
  return shell::run_window(invoke, events, shell::embedded_assets(), std::move(options));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return bm::app::app_main(args, std::cout, std::cerr, [&] { return run_app(args); });
}
