// Which OpenGL renderer the display really offers, asked of a short-lived child so that
// no GL driver is ever loaded into the window's own process. A software renderer
// (llvmpipe, softpipe, swrast) makes the web view draw without GPU acceleration: under
// software GL it only costs memory and gains no speed.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace bm::app::shell {

// GL_RENDERER of an EGL context on the display, or nothing when there is none. Loads
// the GL driver into the calling process: only the `--gl-renderer` mode calls it.
std::optional<std::string> read_gl_renderer();

bool is_software_renderer(std::string_view renderer);

// Starts finding the renderer: at once for an X server without direct rendering (its
// clients all draw in software), else by asking a child of this program
// (`--gl-renderer`) in the background.
void start_renderer_probe();
// The child's answer, waiting up to `within` for it; nothing when it gave none.
std::optional<std::string> probed_renderer(std::chrono::milliseconds within);

}  // namespace bm::app::shell
