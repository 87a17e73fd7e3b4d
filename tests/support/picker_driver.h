// Drives the real desktop folder chooser (zenity) on a test display with xdotool, the
// way a user would: typing a path into it or closing it.
#pragma once
#include <future>
#include <optional>
#include <string>

namespace bm::testing {

// Waits (up to 30 s) for a window with this title on the display, then types the path
// and Return into it, or presses Escape when no path is given. The future tells whether
// the window was found and the keys were sent.
std::future<bool> answer_chooser(const std::string& display, const std::string& title,
                                 std::optional<std::string> path);

// The same for a save window: the whole name field is replaced by the path typed.
std::future<bool> answer_save_window(const std::string& display, const std::string& title,
                                     std::optional<std::string> path);

}  // namespace bm::testing
