#include "browser/capture_jpeg.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>  // before jpeglib.h, which uses FILE and size_t
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

#include "system/hash.h"

namespace bm::browser {
namespace {

// libjpeg reports a fatal error through error_exit, which must not return; it jumps back
// to the encoding call, which then gives no bytes.
struct ErrorJump {
  jpeg_error_mgr manager;
  std::jmp_buf back;
};

[[noreturn]] void jump_back(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->back, 1);
}

void quiet(j_common_ptr, int) {}

// The plain-C part of the encoding, with no C++ object alive across the jump.
bool compress(jpeg_compress_struct& cinfo, ErrorJump& error, const unsigned char* rgb, std::uint32_t width,
              std::uint32_t height, int quality, unsigned char** out, unsigned long* size) {
  cinfo.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jump_back;
  error.manager.emit_message = quiet;
  if (setjmp(error.back) != 0) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // The standard tables scaled by the quality, standard Huffman tables, every component at
  // full resolution (text and thin lines of web pages lose their colour under 4:2:0), and
  // the floating-point DCT.
  jpeg_set_quality(&cinfo, quality, TRUE);
  for (int c = 0; c < cinfo.num_components; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  cinfo.optimize_coding = FALSE;
  cinfo.dct_method = JDCT_FLOAT;
  jpeg_start_compress(&cinfo, TRUE);
  std::size_t stride = static_cast<std::size_t>(width) * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPLE*>(rgb + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

std::string encode_jpeg_rgb(const unsigned char* rgb, std::size_t length, std::uint32_t width, std::uint32_t height,
                            std::uint8_t quality) {
  if (width == 0 || height == 0) return {};
  // Pixels the buffer does not reach are black.
  std::size_t needed = static_cast<std::size_t>(width) * height * 3;
  std::vector<unsigned char> padded;
  if (length < needed) {
    padded.assign(needed, 0);
    if (rgb != nullptr) std::copy(rgb, rgb + length, padded.begin());
    rgb = padded.data();
  }
  jpeg_compress_struct cinfo{};
  ErrorJump error{};
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  bool done = compress(cinfo, error, rgb, width, height, std::clamp<int>(quality, 1, 100), &bytes, &size);
  // After a failure the memory destination may hold a buffer it already released; it is
  // left alone rather than freed twice.
  if (!done || bytes == nullptr) return {};
  std::string out(reinterpret_cast<const char*>(bytes), size);
  std::free(bytes);
  return out;
}

std::expected<EncodedImage, std::string> encode_capture_jpeg(const unsigned char* pixels, std::size_t length,
                                                             std::uint32_t width, std::uint32_t height,
                                                             std::uint32_t bytes_per_line,
                                                             const CaptureEncoding& setting) {
  std::uint32_t bpp = setting.bytes_per_pixel;
  if (width == 0 || height == 0 || (bpp != 3 && bpp != 4))
    return std::unexpected(fmt::format("invalid capture layout {}x{} bpp={}", width, height, bpp));
  std::uint32_t new_w = width, new_h = height;
  std::uint32_t larger = std::max(width, height);
  if (setting.longest_side < larger) {
    double factor = static_cast<double>(setting.longest_side) / larger;
    auto scaled = [&](std::uint32_t side) {
      double v = std::round(side * factor);
      if (v > 4294967295.0) v = 4294967295.0;
      return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(v));
    };
    new_w = scaled(width);
    new_h = scaled(height);
  }
  std::vector<unsigned char> rgb(static_cast<std::size_t>(new_w) * new_h * 3, 0);
  for (std::uint32_t y = 0; y < new_h; ++y) {
    std::uint64_t sy = std::min<std::uint64_t>(std::uint64_t{y} * height / new_h, height - 1);
    for (std::uint32_t x = 0; x < new_w; ++x) {
      std::uint64_t sx = std::min<std::uint64_t>(std::uint64_t{x} * width / new_w, width - 1);
      std::uint64_t at = sy * bytes_per_line + sx * bpp;
      if (at + 3 > length) continue;
      auto* o = &rgb[(static_cast<std::size_t>(y) * new_w + x) * 3];
      o[0] = pixels[at + 2];
      o[1] = pixels[at + 1];
      o[2] = pixels[at];
    }
  }
  std::uint64_t hash = system::fnv1a64(std::string_view(reinterpret_cast<const char*>(rgb.data()), rgb.size()));
  EncodedImage image;
  image.jpeg = encode_jpeg_rgb(rgb.data(), rgb.size(), new_w, new_h, setting.quality);
  if (image.jpeg.empty()) return std::unexpected(fmt::format("JPEG encoding failed for {}x{}", new_w, new_h));
  image.width = new_w;
  image.height = new_h;
  image.fingerprint = hash;
  return image;
}

}  // namespace bm::browser
