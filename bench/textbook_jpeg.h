#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace bm::bench {

// RGB bytes, 8 bits each, row after row, to a baseline JFIF file.
std::string textbook_jpeg_rgb(const unsigned char* rgb, std::size_t length, std::uint32_t width,
                              std::uint32_t height, std::uint8_t quality);

}  // namespace bm::bench
