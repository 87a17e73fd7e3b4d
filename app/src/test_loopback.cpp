#include "test_loopback.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "shell/loopback_transport.h"
#include "system/log.h"

namespace bm::app {

namespace {

void log(const std::string& message) { system::log_line("app", message); }

// Written beside the file and renamed over it, so a reader never sees half a line.
bool write_private(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::path part = file.string() + ".part";
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::close(fd) == 0 && ok;
  if (ok && std::rename(part.c_str(), file.c_str()) == 0) return true;
  ::unlink(part.c_str());
  return false;
}

}  // namespace

void start_test_loopback(const shell::Invoker& invoke, shell::EventBus& events, const shell::AssetTable& assets) {
  const char* file = std::getenv("BRINDLEMOR_TEST_LOOPBACK");
  if (!file || !*file) return;
  auto transport = shell::LoopbackTransport::start(invoke, events, assets);
  if (!transport) {
    log(fmt::format("test loopback did not start: {}", transport.error()));
    return;
  }
  // The transport serves until the process ends, as the window does.
  shell::LoopbackTransport* kept = transport->release();
  if (!write_private(file, fmt::format("{} {}\n", kept->port(), kept->token()))) {
    log(fmt::format("test loopback: {} could not be written: {}", file, std::strerror(errno)));
    return;
  }
  log(fmt::format("test loopback serving the window's commands on 127.0.0.1:{}", kept->port()));
}

}  // namespace bm::app
