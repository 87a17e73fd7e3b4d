#pragma once
// One agent window's own pixels, read from its Composite pixmap (so a covered or
// off-screen window is captured as it is), scaled and encoded as JPEG.
#include <cstdint>
#include <expected>
#include <string>

namespace bm::browser {

struct WindowCapture {
  unsigned __int128 elapsed_ms = 0;
  std::string jpeg;
  std::uint64_t fingerprint = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

[[nodiscard]] std::expected<WindowCapture, std::string> capture_window(std::uint32_t window);

}  // namespace bm::browser
