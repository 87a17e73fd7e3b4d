#pragma once
// The user's own Chrome (or Chromium) for agent windows: which program, whether it is new
// enough, the running browser process, and a new window at a place and size.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::browser {

inline constexpr std::uint32_t kMinChromeMajor = 132;

struct ChromeBinary {
  std::string program = "google-chrome";
  std::optional<std::string> version;
  bool found = false;
  bool version_ok = false;
};

// google-chrome, google-chrome-stable, chromium, chromium-browser: the first that runs
// `--version` and is no testing build.
ChromeBinary chrome_binary();
// The version word and whether its major is new enough, from what `--version` printed.
std::pair<std::optional<std::string>, bool> chrome_version_of(std::string_view output);

inline const std::vector<std::string_view> kGoogleChromeSuffixes = {"/google/chrome/chrome", "/google-chrome",
                                                                    "/google-chrome-stable", "/google-chrome-beta",
                                                                    "/google-chrome-unstable"};
inline const std::vector<std::string_view> kChromiumSuffixes = {"/chromium", "/chromium-browser",
                                                                "/chromium-browser/chrome", "/chromium/chrome"};

bool is_chrome_main_process(std::string_view command_line, const std::vector<std::string_view>& suffixes);
std::optional<pid_t> find_running_chrome();
// The main process among `ps` lines ("<pid> <args>"), Google Chrome before Chromium.
std::optional<pid_t> pick_running_chrome(std::string_view ps_output, std::size_t* scanned = nullptr);

// The address check of the tools (the web-address rules, with about:blank allowed).
using AddressNormalizer = std::function<std::expected<std::string, std::string>(std::string_view)>;

// Starts a new Chrome window and gives the browser process's id: the running one, or the
// one that appears within 15 seconds.
[[nodiscard]] std::expected<pid_t, std::string> launch_chrome_window(std::string_view address,
                                                                     const std::optional<std::string>& profile,
                                                                     std::int32_t x, std::int32_t y, std::int32_t width,
                                                                     std::int32_t height,
                                                                     const AddressNormalizer& normalize);

// The command line of a launch, for the given program, profile (when no Chrome runs) and place.
std::vector<std::string> chrome_launch_args(const std::optional<std::string>& profile, std::int32_t x, std::int32_t y,
                                            std::int32_t width, std::int32_t height, const std::string& address);

}  // namespace bm::browser
