#include "road/window_test.h"

#include <cmath>
#include <fmt/format.h>
#include <optional>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "agent/session_host.h"
#include "mission/setup/onboarding.h"
#include "reliability/process.h"
#include "reliability/reporting.h"
#include "system/paths.h"

namespace bm::app::road {

using namespace std::chrono_literals;

std::size_t pixels_of(const std::string& rgb, Rgb colour, int tolerance) {
  std::size_t count = 0;
  auto near = [&](unsigned char a, int b) { return std::abs(int(a) - b) <= tolerance; };
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
    if (near(rgb[i], colour.r) && near(rgb[i + 1], colour.g) && near(rgb[i + 2], colour.b)) ++count;
  return count;
}

std::optional<Rgb> parse_rgb(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  Rgb c{};
  if (std::sscanf(value.get<std::string>().c_str(), "rgb(%d, %d, %d)", &c.r, &c.g, &c.b) != 3) return std::nullopt;
  return c;
}

void prepare_returning_user() {
  const auto data = system::data_dir();
  ASSERT_TRUE(reliability::record_consent(data, true));
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::ofstream(data / "restarting-for-update") << now.count() << "\n";
  auto onboarded = mission::complete_onboarding(data, {}, mission::onboarding_inputs());
  ASSERT_TRUE(onboarded) << onboarded.error();
  ASSERT_TRUE(mission::complete_tour(data));
}

WindowTest::WindowTest(const std::string& screen_size, std::string_view work_prefix)
    : x(screen_size), work(work_prefix) {}

void WindowTest::SetUp() {
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  display.emplace("DISPLAY", x.display().c_str());
  prepare_returning_user();
  if (HasFatalFailure()) return;
  prepare();
  if (HasFatalFailure()) return;
  program.emplace(bm::testing::built_program("brindlemor"), work.path());
  auto connected = program->connect(60s);
  ASSERT_TRUE(connected) << connected.error() << program->output();
}

bool WindowTest::page_until(const std::string& script, std::chrono::seconds within) {
  return poll_until(within, [&] {
    auto value = program->page(script);
    return value && *value == Json(true);
  });
}

std::size_t session_folder_count() {
  std::size_t n = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(system::data_dir() / "sessions", error), end; !error && it != end;
       it.increment(error))
    ++n;
  return n;
}

void end_session_hosts() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(system::data_dir() / "sessions", error))
    if (auto pid = agent::live_host_pid(entry.path() / "sock")) ::kill(*pid, SIGTERM);
}

Box WindowTest::box_of(const std::string& selector) {
  Json r = page_value(fmt::format(
      "const e = document.querySelector('{}'); if (!e) return null; const r = e.getBoundingClientRect();"
      "const top = window.screenY + (window.outerHeight - window.innerHeight);"
      "return [Math.round(r.left + window.screenX), Math.round(r.top + top), Math.round(r.width), "
      "Math.round(r.height)];",
      selector));
  if (!r.is_array()) return {};
  return {r[0].get<int>(), r[1].get<int>(), r[2].get<int>(), r[3].get<int>()};
}

Json WindowTest::page_value(const std::string& script) {
  auto value = program->page(script);
  EXPECT_TRUE(value) << value.error();
  return value.value_or(Json());
}

void WindowTest::press(const std::string& keys) {
  reliability::ChildCommand focus;
  focus.program = "xdotool";
  focus.args = {"search", "--sync", "--onlyvisible", "--name", "Brindlemor", "windowfocus", "--sync",
                "key",    "--clearmodifiers"};
  std::string_view rest = keys;
  while (!rest.empty()) {
    std::size_t blank = rest.find(' ');
    if (blank != 0) focus.args.emplace_back(rest.substr(0, blank));
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  }
  auto done = reliability::wait_with_timeout(focus, 10s, false);
  ASSERT_TRUE(done) << done.error();
  ASSERT_TRUE(done->success) << "xdotool: " << done->stderr_bytes;
}

std::string WindowTest::screen() {
  auto shot = program->screen(x.display(), work.path() / "screen.rgb");
  EXPECT_TRUE(shot) << "no screenshot";
  return shot.value_or("");
}

}  // namespace bm::app::road
