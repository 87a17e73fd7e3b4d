#include "browser/window_capture.h"

#include <fmt/format.h>

#include <chrono>

#include "browser/capture_jpeg.h"
#include "browser/x11_client.h"

namespace bm::browser {
namespace {

using RedirectFn = void(x11::Display*, x11::Window, int);
using NamePixmapFn = x11::XID(x11::Display*, x11::Window);
using XGetImageFn = x11::Image*(x11::Display*, x11::XID, int, int, unsigned, unsigned, unsigned long, int);
using XFreePixmapFn = int(x11::Display*, x11::XID);
using XDestroyImageFn = int(x11::Image*);

}  // namespace

std::expected<WindowCapture, std::string> capture_window(std::uint32_t window) {
  auto start = std::chrono::steady_clock::now();
  auto d = open_x_display();
  if (!d) return std::unexpected(d.error());
  auto redirect = x_fn<RedirectFn>(kLibXcomposite, "XCompositeRedirectWindow");
  if (!redirect) return std::unexpected(redirect.error());
  auto name_pixmap = x_fn<NamePixmapFn>(kLibXcomposite, "XCompositeNameWindowPixmap");
  if (!name_pixmap) return std::unexpected(name_pixmap.error());
  auto get_image = x_fn<XGetImageFn>(kLibX11, "XGetImage");
  if (!get_image) return std::unexpected(get_image.error());
  auto free_pixmap = x_fn<XFreePixmapFn>(kLibX11, "XFreePixmap");
  if (!free_pixmap) return std::unexpected(free_pixmap.error());
  auto destroy_image = x_fn<XDestroyImageFn>(kLibX11, "XDestroyImage");
  if (!destroy_image) return std::unexpected(destroy_image.error());

  auto rect = window_rect(*d, d->root(), window);
  if (!rect) return std::unexpected(fmt::format("window {} geometry unavailable", hex_window(window)));
  if (rect->width == 0 || rect->height == 0)
    return std::unexpected(fmt::format("window {} has zero size", hex_window(window)));
  // Automatic redirection keeps the window's contents in a pixmap of its own; it is left on.
  (*redirect)(d->get(), window, 0);
  x_sync(*d);
  x11::XID pixmap = (*name_pixmap)(d->get(), window);
  if (pixmap == 0) return std::unexpected(fmt::format("XCompositeNameWindowPixmap failed for {}", hex_window(window)));
  x11::Image* image = (*get_image)(d->get(), pixmap, 0, 0, rect->width, rect->height, ~0UL, x11::kZPixmap);
  if (image == nullptr) {
    (*free_pixmap)(d->get(), pixmap);
    return std::unexpected(fmt::format("XGetImage failed for {}", hex_window(window)));
  }
  if (image->width <= 0 || image->height <= 0 || image->bytes_per_line <= 0 || image->data == nullptr) {
    (*destroy_image)(image);
    (*free_pixmap)(d->get(), pixmap);
    return std::unexpected("invalid XImage buffer");
  }
  CaptureEncoding setting{static_cast<std::uint32_t>(image->bits_per_pixel / 8), 1280, 82};
  auto encoded = encode_capture_jpeg(reinterpret_cast<const unsigned char*>(image->data),
                                     static_cast<std::size_t>(image->height) * image->bytes_per_line, rect->width,
                                     rect->height, static_cast<std::uint32_t>(image->bytes_per_line), setting);
  (*destroy_image)(image);
  (*free_pixmap)(d->get(), pixmap);
  if (!encoded) return std::unexpected(encoded.error());
  WindowCapture capture;
  capture.elapsed_ms = static_cast<unsigned __int128>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  capture.jpeg = std::move(encoded->jpeg);
  capture.fingerprint = encoded->fingerprint;
  capture.width = encoded->width;
  capture.height = encoded->height;
  return capture;
}

}  // namespace bm::browser
