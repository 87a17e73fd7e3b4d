#pragma once
// Window captures turned into baseline JPEG files: scaled down to a longest side,
// converted from the X server's BGR(X) order, fingerprinted, and encoded by libjpeg-turbo
// with the standard tables of the JPEG standard scaled by a quality, no chroma subsampling.
#include <cstdint>
#include <expected>
#include <string>

namespace bm::browser {

struct CaptureEncoding {
  std::uint32_t bytes_per_pixel = 4;  // 3 or 4: blue, green, red (and an unused byte)
  std::uint32_t longest_side = 1280;
  std::uint8_t quality = 82;
};

struct EncodedImage {
  std::string jpeg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t fingerprint = 0;  // FNV-1a of the scaled RGB pixels
};

[[nodiscard]] std::expected<EncodedImage, std::string> encode_capture_jpeg(const unsigned char* pixels,
                                                                           std::size_t length, std::uint32_t width,
                                                                           std::uint32_t height,
                                                                           std::uint32_t bytes_per_line,
                                                                           const CaptureEncoding& setting);
// Empty only for a size JPEG cannot hold (a side of 0 or above 65500).
std::string encode_jpeg_rgb(const unsigned char* rgb, std::size_t length, std::uint32_t width, std::uint32_t height,
                            std::uint8_t quality);

}  // namespace bm::browser
