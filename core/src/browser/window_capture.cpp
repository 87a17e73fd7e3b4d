/*
 * Captures one X11 window as a JPEG by reading the pixmap that the Composite extension keeps for
 * it, rather than the screen. The window is measured, redirected, named as a pixmap, copied into
 * an image and passed to the encoder. Each failure comes back as a text.
 */
#include "browser/window_capture.h"

#include <fmt/format.h>

#include <chrono>

#include "browser/capture_jpeg.h"
#include "browser/x11_client.h"
#include "browser/xlib.h"

namespace bm::browser {
std::expected<WindowCapture, std::string> capture_window(std::uint32_t window) {
  auto start = std::chrono::steady_clock::now();
  auto d = open_x_display();
  if (!d) return std::unexpected(d.error());
  // Every library function is looked up before a pixmap or image exists, so these early returns
  // have nothing to release.
  auto redirect = BM_X_FN(kLibXcomposite, XCompositeRedirectWindow);
  if (!redirect) return std::unexpected(redirect.error());
  auto name_pixmap = BM_X_FN(kLibXcomposite, XCompositeNameWindowPixmap);
  if (!name_pixmap) return std::unexpected(name_pixmap.error());
  auto get_image = BM_X_FN(kLibX11, XGetImage);
  if (!get_image) return std::unexpected(get_image.error());
  auto free_pixmap = BM_X_FN(kLibX11, XFreePixmap);
  if (!free_pixmap) return std::unexpected(free_pixmap.error());

  auto rect = window_rect(*d, d->root(), window);
  if (!rect) return std::unexpected(fmt::format("window {} geometry unavailable", hex_window(window)));
  if (rect->width == 0 || rect->height == 0)
    return std::unexpected(fmt::format("window {} has zero size", hex_window(window)));
  // Automatic redirection keeps the window's contents in a pixmap of its own; it is left on.
  (*redirect)(d->get(), window, CompositeRedirectAutomatic);
  // Naming the pixmap works only for a redirected window, so the redirect must have reached the
  // server first.
  x_sync(*d);
  // The name is a reference the caller owns; each exit after this one has to free it.
  Pixmap pixmap = (*name_pixmap)(d->get(), window);
  if (pixmap == 0) return std::unexpected(fmt::format("XCompositeNameWindowPixmap failed for {}", hex_window(window)));
  XImage* image = (*get_image)(d->get(), pixmap, 0, 0, rect->width, rect->height, AllPlanes, ZPixmap);
  if (image == nullptr) {
    (*free_pixmap)(d->get(), pixmap);
    return std::unexpected(fmt::format("XGetImage failed for {}", hex_window(window)));
  }
  // XDestroyImage is only a macro over the image's own destroy function.
  if (image->width <= 0 || image->height <= 0 || image->bytes_per_line <= 0 || image->data == nullptr) {
    image->f.destroy_image(image);
    (*free_pixmap)(d->get(), pixmap);
    return std::unexpected("invalid XImage buffer");
  }
  CaptureEncoding setting{static_cast<std::uint32_t>(image->bits_per_pixel / 8), 1280, 82};
  // Rows are stepped by bytes_per_line, not width, since they may be padded: 1366 pixels of 3
  // bytes take 4098 bytes, but 4100 with 32-bit padding.
  auto encoded = encode_capture_jpeg(reinterpret_cast<const unsigned char*>(image->data),
                                     static_cast<std::size_t>(image->height) * image->bytes_per_line, rect->width,
                                     rect->height, static_cast<std::uint32_t>(image->bytes_per_line), setting);
  // The encoder reads the image's own buffer, so it is released only now, and before the result is
  // checked so that both outcomes free it.
  image->f.destroy_image(image);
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
