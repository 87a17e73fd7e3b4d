#include "test_loopback.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

#include "shell/loopback_transport.h"
#include "shell/window.h"
#include "system/atomic_file.h"
#include "system/log.h"

namespace bm::app {

namespace {

void log(const std::string& message) { system::log_line("app", message); }

}  // namespace

void start_test_loopback(const shell::Invoker& invoke, shell::EventBus& events, const shell::AssetTable& assets) {
  const char* file = std::getenv("BRINDLEMOR_TEST_LOOPBACK");
  if (!file || !*file) return;
  auto transport = shell::LoopbackTransport::start(invoke, events, assets, {}, shell::evaluate_in_main_page);
  if (!transport) {
    log(fmt::format("test loopback did not start: {}", transport.error()));
    return;
  }
  // The transport serves until the process ends, as the window does.
  shell::LoopbackTransport* kept = transport->release();
  // Whole or absent for the reader, and private: the line carries the token.
  if (auto written = system::write_file_atomic(file, fmt::format("{} {}\n", kept->port(), kept->token())); !written) {
    log(fmt::format("test loopback: {} could not be written: {}", file, written.error().text()));
    return;
  }
  log(fmt::format("test loopback serving the window's commands on 127.0.0.1:{}", kept->port()));
}

}  // namespace bm::app
