// The screenshot encoder (libjpeg-turbo) against the hand-written encoder it replaced, on
// the same 1280x800 frames at the same quality and sampling (82, 4:4:4): a page-like frame
// (white ground, a coloured bar, lines of dark strokes, a photo) and a photo-like one.
// Each figure is the median of five runs. Prints the time ratios, the sizes and how close
// each file decodes to the frame (PSNR); asserts nothing.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "browser/capture_jpeg.h"
#include "ratio_reporter.h"
#include "textbook_jpeg.h"

namespace {

// Two synthetic RGB frames are built once from fixed seeds and shared through frame(), so both
// encoders get identical bytes on each run. The benchmarks time only the encoding. After they
// succeed, main encodes each frame once more with each encoder, and psnr_against decodes the
// result through decode_into and compares it with the source samples.
constexpr std::uint32_t kWidth = 1280, kHeight = 800;
constexpr std::uint8_t kQuality = 82;

struct Lcg {
  std::uint32_t state;
  // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
  std::uint32_t next() { return state = state * 1664525u + 1013904223u; }
};

std::vector<unsigned char> page_frame() {
  std::vector<unsigned char> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3, 255);
  // No bounds check here: the loops below must keep x and y inside the frame.
  auto set = [&](std::uint32_t x, std::uint32_t y, unsigned char r, unsigned char g, unsigned char b) {
    auto* p = &rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3];
    p[0] = r, p[1] = g, p[2] = b;
  };
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x) set(x, y, 26, 115, 232);
  // One generator feeds the text and then the photo, so a change to the text loops also changes
  // the photo's noise.
  Lcg lcg{7};
  // Lines of text: strokes 1-2 px wide, 10 px tall, words of random lengths.
  for (std::uint32_t line = 96; line + 12 < kHeight; line += 22) {
    std::uint32_t x = 40;
    while (x < 760) {
      std::uint32_t word = 4 + lcg.next() % 9;
      // A word has 4 to 12 shapes at a 7 px pitch. If the right limit cuts it short, x is at least
      // 753, so the gap added below ends the line.
      for (std::uint32_t c = 0; c < word && x + 7 < 760; ++c, x += 7) {
        // The bit index is taken modulo 31 to keep the shift below 32: dy 9 and dx 5 give 32,
        // which picks bit 1.
        std::uint32_t shape = lcg.next();
        for (std::uint32_t dy = 0; dy < 10; ++dy)
          for (std::uint32_t dx = 0; dx < 6; ++dx)
            if ((shape >> ((dy * 3 + dx) % 31)) & 1 && (dx == 0 || dx == 5 || dy == 0 || dy == 9 || dy == 5))
              set(x + dx, line + dy, 32, 33, 36);
      }
      x += 7;
    }
  }
  // A photo at the right.
  for (std::uint32_t y = 120; y < 520; ++y)
    for (std::uint32_t x = 820; x < 1240; ++x) {
      // The top four bits give noise from -8 to 7, added equally to all three channels.
      int n = static_cast<int>(lcg.next() >> 28) - 8;
      set(x, y, static_cast<unsigned char>(std::clamp(int((x - 820) * 255 / 420) + n, 0, 255)),
          static_cast<unsigned char>(std::clamp(int(128 + 100 * std::sin(y / 30.0)) + n, 0, 255)),
          static_cast<unsigned char>(std::clamp(int((y - 120) * 255 / 400) + n, 0, 255)));
    }
  return rgb;
}

std::vector<unsigned char> photo_frame() {
  std::vector<unsigned char> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
  Lcg lcg{11};
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      auto* p = &rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3];
      // The top five bits give noise from -16 to 15, twice the range used in the page's photo.
      int n = static_cast<int>(lcg.next() >> 27) - 16;
      p[0] = static_cast<unsigned char>(std::clamp(int(128 + 90 * std::sin(x / 40.0 + y / 90.0)) + n, 0, 255));
      p[1] = static_cast<unsigned char>(std::clamp(int(128 + 90 * std::cos(y / 55.0)) + n, 0, 255));
      p[2] = static_cast<unsigned char>(std::clamp(int(x * 255 / kWidth) + n, 0, 255));
    }
  return rgb;
}

const std::vector<unsigned char>& frame(int which) {
  // Both frames are built on the first call, whichever is asked for.
  static const std::vector<unsigned char> page = page_frame(), photo = photo_frame();
  return which == 0 ? page : photo;
}

void BM_Libjpeg(benchmark::State& state) {
  // Fetched before the loop, so building the frames is not timed.
  const auto& rgb = frame(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(bm::browser::encode_jpeg_rgb(rgb.data(), rgb.size(), kWidth, kHeight, kQuality));
}
void BM_Textbook(benchmark::State& state) {
  const auto& rgb = frame(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(bm::bench::textbook_jpeg_rgb(rgb.data(), rgb.size(), kWidth, kHeight, kQuality));
}
// The arguments become part of the benchmark names that main looks up, so change both together.
BENCHMARK(BM_Libjpeg)->Arg(0)->Arg(1)->Apply(bm::bench::median_of_five);
BENCHMARK(BM_Textbook)->Arg(0)->Arg(1)->Apply(bm::bench::median_of_five);

struct JumpOut {
  // Must stay the first member: the error handler casts the pointer to it back to JumpOut.
  jpeg_error_mgr manager;
  std::jmp_buf back;
};
// The caller owns the vector and the structs because longjmp skips destructors; after a failed
// decode they are still released normally.
bool decode_into(const std::string& jpeg, std::vector<unsigned char>& rgb, jpeg_decompress_struct& cinfo,
                 JumpOut& error) {
  cinfo.err = jpeg_std_error(&error.manager);
  // libjpeg's default handler exits the process, and a replacement must not return.
  error.manager.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JumpOut*>(c->err)->back, 1); };
  // Set before the first libjpeg call that can fail; a jump lands here with 1.
  if (setjmp(error.back) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  // Reading the header sets a default colour space, so this goes after it and before decompression
  // starts.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  // The output size is known only once decompression has started.
  rgb.resize(static_cast<std::size_t>(cinfo.output_width) * cinfo.output_height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = &rgb[static_cast<std::size_t>(cinfo.output_scanline) * cinfo.output_width * 3];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

double psnr_against(const std::string& jpeg, const std::vector<unsigned char>& source) {
  std::vector<unsigned char> rgb;
  jpeg_decompress_struct cinfo{};
  JumpOut error{};
  // A failed decode or a different size scores 0 dB.
  if (!decode_into(jpeg, rgb, cinfo, error) || rgb.size() != source.size()) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < rgb.size(); ++i) sum += (rgb[i] - source[i]) * double(rgb[i] - source[i]);
  // Identical samples would divide by zero, hence the fixed 99. If every sample is off by 1, the
  // mean square error is 1 and the result about 48.1 dB.
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * rgb.size() / sum);
}

}  // namespace

int main(int argc, char** argv) {
  int rc = bm::bench::run_with_median_ratios(
      argc, argv,
      {{"textbook / libjpeg-turbo, page frame", "BM_Textbook/0/repeats:5/real_time", "BM_Libjpeg/0/repeats:5/real_time"},
       {"textbook / libjpeg-turbo, photo frame", "BM_Textbook/1/repeats:5/real_time", "BM_Libjpeg/1/repeats:5/real_time"}});
  if (rc != 0) return rc;
  for (int which : {0, 1}) {
    const auto& rgb = frame(which);
    auto ours = bm::browser::encode_jpeg_rgb(rgb.data(), rgb.size(), kWidth, kHeight, kQuality);
    auto old = bm::bench::textbook_jpeg_rgb(rgb.data(), rgb.size(), kWidth, kHeight, kQuality);
    fmt::print("{} frame: libjpeg-turbo {} bytes, {:.1f} dB; textbook {} bytes, {:.1f} dB\n",
               which == 0 ? "page" : "photo", ours.size(), psnr_against(ours, rgb), old.size(),
               psnr_against(old, rgb));
  }
  return 0;
}
