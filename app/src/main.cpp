// The desktop program: one window showing the embedded front end.
#include <string>
#include <thread>
#include <vector>

#include "commands/registry.h"
#include "shell/assets.h"
#include "shell/dispatcher.h"
#include "shell/events.h"
#include "shell/window.h"
#include "shell/work_pool.h"

int main(int argc, char** argv) {
  using namespace bm::app;
  shell::WindowOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.starts_with("brindlemor://")) options.links.push_back(arg);
  }
  shell::WorkPool pool(std::max(2u, std::thread::hardware_concurrency()));
  shell::Dispatcher dispatcher(pool);
  commands::register_all(dispatcher);
  shell::EventBus events;
  return shell::run_window(dispatcher, events, shell::embedded_assets(), std::move(options));
}
