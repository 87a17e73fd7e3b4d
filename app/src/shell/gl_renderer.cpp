/*
 * Finds the name of the display's GL renderer and keeps it as one answer for the whole process.
 * start_renderer_probe first asks the X server about its extensions; if that settles nothing,
 * run_probe starts this same program as a child from a detached thread and takes the child's
 * trimmed output. Each path ends in finish_probe, which stores the answer, or none, and wakes the
 * threads waiting in probed_renderer. read_gl_renderer does the actual GL query and touches none
 * of this shared state.
 */
#include "shell/gl_renderer.h"

#include <dlfcn.h>

#include <condition_variable>
#include <filesystem>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "reliability/process.h"
#include "system/log.h"
#include "system/text.h"
#include "threads.h"

// Last: Xlib's macros (Status, None, True...) must not reach the headers above.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <X11/Xlib.h>

namespace bm::app::shell {
namespace {

// Passed to glGetString. It is spelled out because only EGL headers are included, not GL ones.
constexpr unsigned kGlRenderer = 0x1F01;
constexpr auto kProbeLimit = std::chrono::seconds(5);

std::mutex g_probe_mutex;
std::condition_variable g_probe_done;
// Kept apart from the finished flag so that probed_renderer can tell a probe that never began,
// where waiting is pointless, from one still under way.
bool g_probe_started = false;               // guarded by g_probe_mutex
bool g_probe_finished = false;              // guarded by g_probe_mutex
std::optional<std::string> g_probe_answer;  // guarded by g_probe_mutex

// Sets the answer and the flag under one lock, so a waiter that sees the flag also sees the
// answer. It takes g_probe_mutex itself, so callers must not hold it.
void finish_probe(std::optional<std::string> answer) {
  std::lock_guard lock(g_probe_mutex);
  g_probe_answer = std::move(answer);
  g_probe_finished = true;
  g_probe_done.notify_all();
}

void run_probe() {
  std::error_code ec;
  // Resolves to the running binary, so the child is this program whatever the working directory or
  // PATH.
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    system::log_line("ui", "the display's GL renderer was not asked: " + ec.message());
    return finish_probe(std::nullopt);
  }
  reliability::ChildCommand command;
  command.program = self.string();
  command.args = {"--gl-renderer"};
  auto outcome = reliability::wait_with_timeout(command, kProbeLimit, false);
  // No outcome means the child could not be asked; a non-zero code means it ran and had no
  // renderer to report. Only the log tells them apart.
  if (!outcome || outcome->code != 0) {
    system::log_line("ui", outcome ? "the display offers no GL renderer to ask"
                                   : "the display's GL renderer could not be asked: " + outcome.error());
    return finish_probe(std::nullopt);
  }
  std::string line(system::trim(outcome->stdout_bytes));
  // Blank output counts as no answer, so an empty name is not stored.
  finish_probe(line.empty() ? std::nullopt : std::optional<std::string>(line));
}

// The returned text contains "swrast" so that is_software_renderer recognizes it like a driver's
// own name. Without a DISPLAY, or with one that does not open, there is no verdict and the child
// is asked instead.
std::optional<std::string> x_server_without_direct_rendering() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return std::nullopt;
  Display* x = XOpenDisplay(name);
  if (!x) return std::nullopt;
  int opcode = 0, event = 0, error = 0;
  bool direct = XQueryExtension(x, "DRI3", &opcode, &event, &error) || XQueryExtension(x, "DRI2", &opcode, &event, &error);
  XCloseDisplay(x);
  if (direct) return std::nullopt;
  return "swrast (the X server offers neither DRI3 nor DRI2)";
}

}  // namespace

// Looks for the names anywhere in the text, ignoring ASCII case: "LLVMPIPE (256 bits)" counts as
// software.
bool is_software_renderer(std::string_view renderer) {
  std::string lower = system::to_lower_ascii(renderer);
  for (std::string_view soft : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
    if (lower.find(soft) != std::string::npos) return true;
  return false;
}

std::optional<std::string> read_gl_renderer() {
  // Loaded here, not linked: the window's process never maps the GL libraries.
  void* egl = ::dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!egl) return std::nullopt;
  auto get_proc = reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(::dlsym(egl, "eglGetProcAddress"));
  if (!get_proc) return std::nullopt;
  auto proc = [&](const char* name) { return get_proc(name); };
  auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYPROC>(proc("eglGetPlatformDisplay"));
  auto get_display = reinterpret_cast<PFNEGLGETDISPLAYPROC>(proc("eglGetDisplay"));
  auto initialize = reinterpret_cast<PFNEGLINITIALIZEPROC>(proc("eglInitialize"));
  auto bind_api = reinterpret_cast<PFNEGLBINDAPIPROC>(proc("eglBindAPI"));
  auto choose_config = reinterpret_cast<PFNEGLCHOOSECONFIGPROC>(proc("eglChooseConfig"));
  auto create_context = reinterpret_cast<PFNEGLCREATECONTEXTPROC>(proc("eglCreateContext"));
  auto create_pbuffer = reinterpret_cast<PFNEGLCREATEPBUFFERSURFACEPROC>(proc("eglCreatePbufferSurface"));
  auto make_current = reinterpret_cast<PFNEGLMAKECURRENTPROC>(proc("eglMakeCurrent"));
  auto terminate = reinterpret_cast<PFNEGLTERMINATEPROC>(proc("eglTerminate"));
  using GetString = const unsigned char* (*)(unsigned);
  auto get_string = reinterpret_cast<GetString>(proc("glGetString"));
  // get_platform_display is left out of this check because the loop below can fall back on
  // eglGetDisplay.
  if (!get_display || !initialize || !bind_api || !choose_config || !create_context || !create_pbuffer ||
      !make_current || !terminate || !get_string)
    return std::nullopt;

  // The platform the window uses: X11 when there is an X display.
  // A busy X server can turn a connection away now and then: a few tries before giving up.
  EGLDisplay display = EGL_NO_DISPLAY;
  bool ready = false;
  for (int attempt = 0; attempt < 4 && !ready; ++attempt) {
    // Waits 100, 200 and 300 ms before the second, third and fourth try, so 600 ms in all when
    // none succeeds.
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
    display = EGL_NO_DISPLAY;
    if (const char* x = std::getenv("DISPLAY"); x && *x && get_platform_display)
      display = get_platform_display(EGL_PLATFORM_X11_KHR, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) display = get_display(EGL_DEFAULT_DISPLAY);
    ready = display != EGL_NO_DISPLAY && initialize(display, nullptr, nullptr);
  }
  if (!ready) return std::nullopt;
  std::optional<std::string> renderer;
  const EGLint config_attrs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
  const EGLint context_attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  // One off-screen pixel is enough: the query needs a current context, not a visible window.
  const EGLint surface_attrs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint found = 0;
  if (bind_api(EGL_OPENGL_ES_API) && choose_config(display, config_attrs, &config, 1, &found) && found > 0) {
    EGLContext context = create_context(display, config, EGL_NO_CONTEXT, context_attrs);
    EGLSurface surface = context != EGL_NO_CONTEXT ? create_pbuffer(display, config, surface_attrs) : EGL_NO_SURFACE;
    // glGetString answers only while a context is current on this thread. The text belongs to the
    // GL library, so it is copied before the display is terminated.
    if (surface != EGL_NO_SURFACE && make_current(display, surface, surface, context))
      if (const unsigned char* text = get_string(kGlRenderer)) renderer = reinterpret_cast<const char*>(text);
  }
  terminate(display);
  return renderer;
}

void start_renderer_probe() {
  {
    std::lock_guard lock(g_probe_mutex);
    if (g_probe_started) return;
    // Set before the slow work, so a second caller returns at once. The lock ends with this block
    // because finish_probe takes the same mutex.
    g_probe_started = true;
  }
  // An X server without direct rendering, such as Xvfb, gives every client software GL:
  // that is known at once, without loading a driver anywhere.
  if (auto software = x_server_without_direct_rendering()) return finish_probe(std::move(software));
  if (auto started = spawn_detached("gl-renderer-probe", 256 * 1024, run_probe); !started) {
    system::log_line("ui", "the display's GL renderer was not asked: " + started.error());
    // Without this, callers of probed_renderer would wait out their full time for a thread that
    // does not exist.
    finish_probe(std::nullopt);
  }
}

std::optional<std::string> probed_renderer(std::chrono::milliseconds within) {
  std::unique_lock lock(g_probe_mutex);
  if (!g_probe_started) return std::nullopt;
  // The predicate covers spurious wake-ups and an answer that came before the wait. After a
  // timeout the result is empty, but a later call can still get the answer.
  g_probe_done.wait_for(lock, within, [] { return g_probe_finished; });
  return g_probe_answer;
}

}  // namespace bm::app::shell
