// A switch for end-to-end tests of the real program: with BRINDLEMOR_TEST_LOOPBACK naming a
// file, the window's commands and events are also carried over 127.0.0.1, and the file
// (mode 0600) gets "<port> <token>".
#pragma once

#include "shell/dispatcher.h"

namespace bm::app {

namespace shell {
class EventBus;
struct AssetTable;
}  // namespace shell

// Does nothing without the variable; a transport that cannot start is logged.
void start_test_loopback(const shell::Invoker& invoke, shell::EventBus& events, const shell::AssetTable& assets);

}  // namespace bm::app
