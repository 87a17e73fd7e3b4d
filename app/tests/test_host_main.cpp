// Test tooling: the real window commands behind the loopback transport, for
// end-to-end tests in a headless browser. Prints "<port> <token>" and serves
// until its standard input closes. Each "--project FOLDER" is registered as a
// project first, as adding the folder in the window does; missions start their
// agent sessions as in the desktop program.
#include <cstdio>
#include <iostream>
#include <string_view>
#include <thread>

#include "commands/gate.h"
#include "commands/registry.h"
#include "deep_links.h"
#include "hub_watch/hub_watcher.h"
#include "shell/assets.h"
#include "shell/dispatcher.h"
#include "shell/events.h"
#include "window_events.h"
#include "shell/loopback_transport.h"
#include "shell/work_pool.h"
#include "app_start.h"
#include "mission/hub_context.h"
#include "system/paths.h"

int main(int argc, char** argv) {
  using namespace bm::app;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string_view(argv[i]) != "--project") continue;
    auto hub = bm::mission::hub_for_project(bm::system::data_dir(), argv[i + 1]);
    if (!hub) {
      std::cerr << hub.error() << "\n";
      return 1;
    }
  }
  shell::WorkPool pool(4);
  shell::Dispatcher dispatcher(pool);
  commands::register_all(dispatcher);
  // The hub watcher's thread outlives main; the bus lives as long as the process.
  auto& events = *new shell::EventBus;
  bm::app::set_window_events(&events);
  wire_mission_work(events);
  // Links reach the page as in the desktop program; there is no window to bring forward
  // and no browser to hand web links to.
  set_link_app({bm::system::data_dir(),
                [&events](std::string_view name, const bm::Json& payload) {
                  events.emit(name, payload);
                  return true;
                },
                [] {}, [](std::string_view) {}});
  shell::Invoker invoke = [&dispatcher](std::string_view name, bm::Json args, shell::Reply reply) {
    return commands::guarded_invoke(dispatcher, name, std::move(args), std::move(reply));
  };
  auto transport = shell::LoopbackTransport::start(invoke, events, shell::embedded_assets());
  if (!transport) {
    std::cerr << transport.error() << "\n";
    return 1;
  }
  hub_watch::start_hub_watch(events);
  std::cout << (*transport)->port() << " " << (*transport)->token() << std::endl;
  // Lines on standard input are events to send to the page: "<name> <json payload>".
  std::string line;
  while (std::getline(std::cin, line)) {
    auto space = line.find(' ');
    if (space == std::string::npos) continue;
    events.emit(line.substr(0, space), bm::Json::parse(line.substr(space + 1), nullptr, false));
  }
  // The watcher thread may still send events through the transport: keep it to the end.
  (void)transport->release();
  return 0;
}
