#include "browser/chrome_launcher.h"

#include <algorithm>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "browser/chrome_profiles.h"
#include "reliability/process.h"
#include "system/log.h"
#include "system/text.h"
#include "system/text_scan.h"

namespace bm::browser {
namespace {

// A `--version` run answers at once; one that hangs must not hold the lookup forever.
constexpr auto kVersionLimit = std::chrono::seconds(20);
constexpr std::string_view kCandidates[] = {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser"};
constexpr std::string_view kDownloadPage = "https://www.google.com/chrome/";

std::optional<std::string> on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  for (;;) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      std::filesystem::path file = std::filesystem::path(dir) / name;
      struct stat st {};
      if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return file.string();
    }
    if (colon == std::string_view::npos) break;
    rest = rest.substr(colon + 1);
  }
  return std::nullopt;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string option_pid(std::optional<pid_t> pid) { return pid ? fmt::format("Some({})", *pid) : "None"; }

}  // namespace

std::pair<std::optional<std::string>, bool> chrome_version_of(std::string_view output) {
  for (std::string_view word : system::white_space_words(output)) {
    if (word.empty() || word[0] < '0' || word[0] > '9') continue;
    std::string_view major = word.substr(0, word.find('.'));
    bool digits = !major.empty() && major.find_first_not_of("0123456789") == std::string_view::npos;
    auto value = digits ? system::parse_plus_unsigned<std::uint32_t>(major) : std::nullopt;
    return {std::string(word), !(value && *value < kMinChromeMajor)};
  }
  return {std::nullopt, true};
}

ChromeBinary chrome_binary() {
  for (std::string_view name : kCandidates) {
    if (auto found = on_path(name)) {
      std::error_code ec;
      auto real = std::filesystem::canonical(*found, ec);
      std::string resolved = ec ? *found : real.string();
      if (is_testing_chrome_path(resolved)) {
        system::log_line(
            "browser",
            fmt::format("chrome launcher: skipping {} because it resolves to forbidden testing Chrome", name));
        continue;
      }
    }
    reliability::ChildCommand command;
    command.program = std::string(name);
    command.args = {"--version"};
    auto ran = reliability::wait_with_timeout(command, kVersionLimit, false);
    if (!ran || !ran->success) continue;
    std::string output = system::utf8_lossy(ran->stdout_bytes);
    if (is_testing_chrome_path(output)) {
      system::log_line("browser", fmt::format("chrome launcher: skipping {} because --version reports forbidden "
                                              "testing Chrome",
                                              name));
      continue;
    }
    auto [version, ok] = chrome_version_of(output);
    return {std::string(name), version, true, ok};
  }
  return {};
}

bool is_chrome_main_process(std::string_view command_line, const std::vector<std::string_view>& suffixes) {
  if (command_line.find("--type=") != std::string_view::npos ||
      command_line.find("Google Chrome Helper") != std::string_view::npos || is_testing_chrome_path(command_line))
    return false;
  std::string_view line = system::trim_ascii_space(command_line);
  auto program_matches = [&](std::string_view program) {
    for (std::string_view suffix : suffixes) {
      if (program == suffix.substr(1)) return true;
      if (program.starts_with('/') && program.size() > suffix.size() && program.ends_with(suffix)) {
        std::string_view before = program.substr(0, program.size() - suffix.size());
        if (std::none_of(before.begin(), before.end(), is_space)) return true;
      }
    }
    return false;
  };
  auto rest_looks_like_arguments = [](std::string_view rest) {
    std::string_view r = system::trim_ascii_space(rest);
    std::string_view first = r.substr(0, std::find_if(r.begin(), r.end(), is_space) - r.begin());
    return first.empty() || first[0] == '-' || first[0] == '/' || first[0] == '~' ||
           first.find(':') != std::string_view::npos || first.find('.') != std::string_view::npos;
  };
  for (std::size_t at = 1; at <= line.size(); ++at) {
    bool word_end = at == line.size() || (is_space(line[at]) && !is_space(line[at - 1]));
    if (!word_end) continue;
    if (rest_looks_like_arguments(line.substr(at)) && program_matches(line.substr(0, at))) return true;
  }
  return false;
}

std::optional<pid_t> pick_running_chrome(std::string_view ps_output, std::size_t* scanned) {
  std::vector<std::pair<pid_t, std::string>> processes;
  for (const std::string& raw : system::lines_of(ps_output)) {
    std::string_view line = system::trim(raw);
    auto space = std::find_if(line.begin(), line.end(), is_space);
    if (space == line.end()) continue;
    auto pid = system::parse_signed_decimal<std::int32_t>(line.substr(0, space - line.begin()));
    if (!pid) continue;
    processes.emplace_back(*pid, std::string(system::trim(line.substr(space - line.begin()))));
  }
  if (scanned != nullptr) *scanned = processes.size();
  for (const auto* suffixes : {&kGoogleChromeSuffixes, &kChromiumSuffixes})
    for (const auto& [pid, args] : processes)
      if (is_chrome_main_process(args, *suffixes)) return pid;
  return std::nullopt;
}

std::optional<pid_t> find_running_chrome() {
  reliability::ChildCommand ps;
  ps.program = "ps";
  ps.args = {"-u", std::to_string(::getuid()), "-o", "pid=", "-o", "args="};
  auto ran = reliability::wait_with_timeout(ps, std::chrono::seconds(20), false);
  if (!ran) {
    system::log_line("browser", fmt::format("chrome launcher: ps failed: {}", ran.error()));
    return std::nullopt;
  }
  std::size_t scanned = 0;
  auto pid = pick_running_chrome(system::utf8_lossy(ran->stdout_bytes), &scanned);
  system::log_line("browser", fmt::format("chrome launcher: running Chrome lookup scanned {} processes, pid={}",
                                          scanned, option_pid(pid)));
  return pid;
}

std::vector<std::string> chrome_launch_args(const std::optional<std::string>& profile, std::int32_t x, std::int32_t y,
                                            std::int32_t width, std::int32_t height, const std::string& address) {
  std::vector<std::string> args = {"--ozone-platform=x11"};
  if (profile) args.push_back("--profile-directory=" + *profile);
  args.push_back(fmt::format("--window-position={},{}", x, y));
  args.push_back(fmt::format("--window-size={},{}", width, height));
  args.push_back("--new-window");
  args.push_back("--");
  args.push_back(address);
  return args;
}

std::expected<pid_t, std::string> launch_chrome_window(std::string_view address,
                                                       const std::optional<std::string>& profile, std::int32_t x,
                                                       std::int32_t y, std::int32_t width, std::int32_t height,
                                                       const AddressNormalizer& normalize) {
  auto url = normalize(address);
  if (!url) return std::unexpected(url.error());
  auto checked = validate_chrome_profile(profile);
  if (!checked) return std::unexpected(checked.error());
  auto binary = chrome_binary();
  if (!binary.found)
    return std::unexpected(fmt::format("Google Chrome is required. Install it from {}", kDownloadPage));
  if (!binary.version_ok)
    return std::unexpected(
        fmt::format("Google Chrome {} is too old (minimum supported major version: {}). Please "
                    "update Chrome.",
                    binary.version.value_or("unknown"), kMinChromeMajor));
  std::string use = profile && !profile->empty() ? *profile : current_chrome_profile();
  auto running = find_running_chrome();
  if (auto refused = refuse_testing_chrome("Chrome executable", binary.program); !refused)
    return std::unexpected(refused.error());
  reliability::ChildCommand command;
  command.program = binary.program;
  command.env_set = {{"DESKTOP_STARTUP_ID", "brindlemor_TIME0"}};
  command.args =
      chrome_launch_args(running ? std::nullopt : std::optional<std::string>(use), x, y, width, height, *url);
  command.stdout_mode = reliability::ChildCommand::Output::null;
  command.stderr_mode = reliability::ChildCommand::Output::null;
  system::log_line("browser", fmt::format("chrome launcher: opening {} window (running={}, profile={})", binary.program,
                                          option_pid(running), use));
  auto child = reliability::start_child(command);
  if (!child) return std::unexpected(fmt::format("failed to launch {}: {}", binary.program, child.error()));
  (void)reliability::start_reaper_thread("chrome-reap", std::move(*child));
  if (running) return *running;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline)
      return std::unexpected("Chrome/Chromium process did not appear within 15s");
    if (auto pid = find_running_chrome()) return *pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
  }
}

}  // namespace bm::browser
