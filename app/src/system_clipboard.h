// The desktop clipboard through the system's clipboard programs (xclip, xsel,
// wl-clipboard), Wayland's first when a Wayland display is set.
#pragma once
#include <expected>
#include <string>
#include <string_view>

namespace bm::app {

// The clipboard's text, or the last program's failure.
[[nodiscard]] std::expected<std::string, std::string> read_clipboard_text();
[[nodiscard]] std::expected<void, std::string> write_clipboard_text(std::string_view text);

}  // namespace bm::app
