/*
 * Checks the encoder that turns captured pixels into JPEG, and the text rules for finding,
 * starting and reading the address of Chrome, without opening a browser. Encoded pictures are read
 * back by other decoders, the identify program for the size and libjpeg for the pixels, so the
 * encoder is not judged by its own code. For picture quality, gradient makes a source, decoded_rgb
 * brings the encoded copy back and psnr turns the difference into one number. The Chrome tests
 * feed fixed strings to the parsing rules and compare the results.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <optional>
#include <vector>

#include <jpeglib.h>

#include "browser/capture_jpeg.h"
#include "browser/chrome_launcher.h"
#include "browser/window_snapshot.h"
#include "reliability/process.h"
#include "support/temp_dir.h"

namespace bm::browser {
namespace {

// The size a standard decoder (ImageMagick) reads from the file.
std::string decoded_size(const std::string& jpeg) {
  testing::TempDir dir;
  std::ofstream(dir / "shot.jpg", std::ios::binary) << jpeg;
  reliability::ChildCommand identify;
  identify.program = "identify";
  identify.args = {"-format", "%wx%h %m", (dir / "shot.jpg").string()};
  auto ran = reliability::wait_with_timeout(identify, std::chrono::seconds(30), false);
  // A failure is returned as text, so the size comparison in the test fails and prints the
  // decoder's reason with it.
  return ran && ran->success ? ran->stdout_bytes : "decode failed: " + (ran ? ran->stderr_bytes : ran.error());
}

// The RGB pixels libjpeg decodes from the file; empty when it refuses it.
struct JumpOut {
  // Must stay the first member: the error handler gets a pointer to this manager and casts it back
  // to the whole JumpOut to reach the jump buffer.
  jpeg_error_mgr manager;
  std::jmp_buf back;
};
bool decode_into(const std::string& jpeg, std::vector<unsigned char>& rgb, jpeg_decompress_struct& cinfo,
                 JumpOut& error) {
  cinfo.err = jpeg_std_error(&error.manager);
  // The standard handler ends the process on a fatal error. This one jumps back to the setjmp
  // below, which must therefore run before the first libjpeg call that can fail.
  error.manager.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JumpOut*>(c->err)->back, 1); };
  // The vector, the decoder state and the jump buffer belong to the caller. A jump back here thus
  // skips no destructor in this function and leaves their values defined.
  if (setjmp(error.back) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  // Reading the header sets a default output format, so this choice has to come after it and
  // before decompression starts.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  // The output size is known only once decompression has started. Rows are packed without padding:
  // at 13 pixels wide, row 2 begins at byte 78.
  rgb.resize(static_cast<std::size_t>(cinfo.output_width) * cinfo.output_height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = &rgb[static_cast<std::size_t>(cinfo.output_scanline) * cinfo.output_width * 3];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}
std::vector<unsigned char> decoded_rgb(const std::string& jpeg) {
  std::vector<unsigned char> rgb;
  jpeg_decompress_struct cinfo{};
  JumpOut error{};
  // A decode that breaks off may have filled part of the buffer, so it is emptied to make the
  // failure plain to the caller.
  if (!decode_into(jpeg, rgb, cinfo, error)) rgb.clear();
  return rgb;
}

// Peak signal-to-noise ratio in decibels; higher means closer. Both pictures must have the same
// length. If each byte is off by 1 the mean square error is 1 and the result about 48.1; equal
// pictures would divide by zero and get 99 instead.
double psnr(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * double(a[i] - b[i]);
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

// Needs at least 3 bytes per pixel; a fourth stays 0. The values wrap at 256, so at x = 37 the
// first byte is 259 - 256 = 3, which puts sharp edges into wide pictures.
std::vector<unsigned char> gradient(std::uint32_t w, std::uint32_t h, std::uint32_t bpp) {
  std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * bpp);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &px[(static_cast<std::size_t>(y) * w + x) * bpp];
      p[0] = static_cast<unsigned char>(x * 7);
      p[1] = static_cast<unsigned char>(y * 3);
      p[2] = static_cast<unsigned char>((x + y) * 5);
    }
  return px;
}

TEST(CaptureJpeg, ScalesToTheLongestSideAndDecodesAtItsSize) {
  // 1440x900 shrinks by 1280/1440, and 900 * 1280 / 1440 = 800. For 3000x1 the height would come
  // to 0.43 and is held at 1. Pictures already within the limit are not enlarged.
  static const struct {
    std::uint32_t w, h, out_w, out_h;
  } cases[] = {{1440, 900, 1280, 800}, {640, 480, 640, 480}, {3000, 1, 1280, 1}, {13, 7, 13, 7}};
  for (const auto& c : cases) {
    auto px = gradient(c.w, c.h, 4);
    auto image = encode_capture_jpeg(px.data(), px.size(), c.w, c.h, c.w * 4, {4, 1280, 82});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, c.out_w);
    EXPECT_EQ(image->height, c.out_h);
    EXPECT_EQ(decoded_size(image->jpeg), fmt::format("{}x{} JPEG", c.out_w, c.out_h));
  }
}

TEST(CaptureJpeg, WritesBaselineJfifAtFullChromaAndKeepsTheColours) {
  // Blue, green, red, unused: a colour far from grey shows a swapped channel at once.
  std::vector<unsigned char> bgrx;
  // Neither 13 nor 7 is a multiple of the 8-pixel JPEG block, so the blocks at the right and
  // bottom edges are only partly covered by the picture.
  for (int i = 0; i < 13 * 7; ++i) bgrx.insert(bgrx.end(), {90, 40, 200, 0});
  auto image = encode_capture_jpeg(bgrx.data(), bgrx.size(), 13, 7, 13 * 4, {4, 1280, 82});
  ASSERT_TRUE(image);
  const std::string& jpeg = image->jpeg;
  // The explicit length of 20 is needed because the header contains zero bytes, at which a plain
  // literal would end.
  EXPECT_EQ(jpeg.substr(0, 20), std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20));
  EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9");
  auto sof = jpeg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // Length 17, precision 8, 7 rows, 13 columns, then Y, Cb, Cr each sampled 1x1.
  EXPECT_EQ(jpeg.substr(sof + 2, 17),
            std::string("\x00\x11\x08\x00\x07\x00\x0D\x03\x01\x11\x00\x02\x11\x01\x03\x11\x01", 17));
  auto rgb = decoded_rgb(jpeg);
  ASSERT_EQ(rgb.size(), 13u * 7 * 3);
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    EXPECT_NEAR(rgb[i], 200, 3);
    EXPECT_NEAR(rgb[i + 1], 40, 3);
    EXPECT_NEAR(rgb[i + 2], 90, 3);
  }
  // A smooth picture comes back close to what went in; a lower quality comes back further.
  auto px = gradient(96, 64, 3);
  std::vector<unsigned char> source;
  // The encoder takes blue first while the decoder returns red first, so the source is reordered
  // before the two are compared.
  for (std::size_t i = 0; i < px.size(); i += 3) source.insert(source.end(), {px[i + 2], px[i + 1], px[i]});
  auto good = encode_capture_jpeg(px.data(), px.size(), 96, 64, 96 * 3, {3, 1280, 82});
  auto poor = encode_capture_jpeg(px.data(), px.size(), 96, 64, 96 * 3, {3, 1280, 10});
  ASSERT_TRUE(good && poor);
  double good_db = psnr(decoded_rgb(good->jpeg), source), poor_db = psnr(decoded_rgb(poor->jpeg), source);
  EXPECT_GT(good_db, 30.0);
  EXPECT_LT(poor_db, good_db);
  EXPECT_LT(poor->jpeg.size(), good->jpeg.size());
}

TEST(CaptureJpeg, FingerprintsThePixelsAndRefusesBadLayouts) {
  unsigned char black[4] = {0, 0, 0, 0};
  auto one = encode_capture_jpeg(black, 4, 1, 1, 4, {4, 1280, 82});
  ASSERT_TRUE(one);
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // The fingerprint is 64-bit FNV-1a over the colour bytes. Three rounds for a four-byte pixel
  // show that the unused fourth byte is left out.
  for (int i = 0; i < 3; ++i) h = (h ^ 0) * 0x100000001b3ULL;
  EXPECT_EQ(one->fingerprint, h);
  auto px = gradient(64, 48, 3);
  auto a = encode_capture_jpeg(px.data(), px.size(), 64, 48, 64 * 3, {3, 1280, 82});
  auto b = encode_capture_jpeg(px.data(), px.size(), 64, 48, 64 * 3, {3, 1280, 82});
  EXPECT_EQ(a->fingerprint, b->fingerprint);
  // One changed byte, the middle one of pixel 33 in the first row, is enough to give another
  // fingerprint.
  px[100] ^= 0xFF;
  EXPECT_NE(encode_capture_jpeg(px.data(), px.size(), 64, 48, 64 * 3, {3, 1280, 82})->fingerprint, a->fingerprint);
  EXPECT_EQ(encode_capture_jpeg(px.data(), px.size(), 100, 100, 200, {2, 1280, 82}).error(),
            "invalid capture layout 100x100 bpp=2");
  EXPECT_EQ(encode_capture_jpeg(px.data(), px.size(), 0, 10, 200, {4, 1280, 82}).error(),
            "invalid capture layout 0x10 bpp=4");
  // Quality 0 is quality 1, quality 200 is quality 100.
  EXPECT_EQ(encode_jpeg_rgb(px.data(), px.size(), 16, 16, 0), encode_jpeg_rgb(px.data(), px.size(), 16, 16, 1));
  EXPECT_EQ(encode_jpeg_rgb(px.data(), px.size(), 16, 16, 200), encode_jpeg_rgb(px.data(), px.size(), 16, 16, 100));
  std::string best = encode_jpeg_rgb(px.data(), px.size(), 16, 16, 100);
  auto dqt = best.find("\xFF\xDB");
  ASSERT_NE(dqt, std::string::npos);
  // The entries begin 5 bytes after the marker's start: two for the marker, two for the length and
  // one for the table's precision and number.
  EXPECT_EQ(best.substr(dqt + 5, 64), std::string(64, '\x01'));  // every table entry is 1
  // A buffer shorter than the picture encodes the missing pixels as black.
  auto short_rgb = decoded_rgb(encode_jpeg_rgb(px.data(), 8 * 3, 8, 8, 100));
  // Only 24 bytes were given, the first of eight rows, so the last pixel checked below is one of
  // the missing ones.
  ASSERT_EQ(short_rgb.size(), 8u * 8 * 3);
  EXPECT_NEAR(short_rgb.back(), 0, 4);
  EXPECT_EQ(encode_jpeg_rgb(px.data(), px.size(), 0, 8, 82), "");
}

// The flag is false for major versions up to 131 and true from 132 on. It is also true when there
// is no version or its major part is not a number, as in "9x.1".
TEST(ChromeVersion, ReadsTheFirstNumberWord) {
  using R = std::pair<std::optional<std::string>, bool>;
  EXPECT_EQ(chrome_version_of("Chromium 120.0.6099.224 built on Debian\n"), R("120.0.6099.224", false));
  EXPECT_EQ(chrome_version_of("Google Chrome 131.0.6778.85 \n"), R("131.0.6778.85", false));
  EXPECT_EQ(chrome_version_of("Google Chrome 132.0.1.2\n"), R("132.0.1.2", true));
  EXPECT_EQ(chrome_version_of("Chrome 133\n"), R("133", true));
  EXPECT_EQ(chrome_version_of("Chrome canary\n"), R(std::nullopt, true));
  EXPECT_EQ(chrome_version_of("Chrome 9x.1\n"), R("9x.1", true));
}

TEST(ChromeMainProcess, IsFoundByItsProgramAndArguments) {
  // A --type argument marks a child process and rules the line out. A plain word such as "news"
  // after the program does so too, while about:blank is accepted. The program must be the first
  // thing on the line, so a shell running a chromium script does not count.
  static const struct {
    std::string_view line;
    bool google, chromium;
  } cases[] = {
      {"/opt/google/chrome/chrome --type=renderer", false, false},
      {"/opt/google/chrome/chrome --enable-features=X", true, false},
      {"google-chrome news", false, false},
      {"google-chrome about:blank", true, false},
      {"google-chrome", true, false},
      {"/usr/lib/chromium/chromium --no-sandbox", false, true},
      {"/home/me/My Apps/chromium --x", false, false},
      {"/opt/chrome-for-testing/google-chrome --x", false, false},
      {"/bin/bash /usr/bin/chromium --x", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_chrome_main_process(c.line, kGoogleChromeSuffixes), c.google) << c.line;
    EXPECT_EQ(is_chrome_main_process(c.line, kChromiumSuffixes), c.chromium) << c.line;
  }
  std::size_t scanned = 0;
  EXPECT_EQ(pick_running_chrome("  10 /usr/lib/chromium/chromium --no-sandbox\n"
                                "  11 /usr/lib/chromium/chromium --type=gpu-process\n"
                                "  12 /opt/google/chrome/chrome --x\n"
                                "bad line\n"
                                "  13\n",
                                &scanned),
            12);
  // Counted are the lines with both a pid and a command, including the gpu-process. Google Chrome,
  // pid 12, wins over the Chromium listed before it; Chromium is picked only when it is alone.
  EXPECT_EQ(scanned, 3u);
  EXPECT_EQ(pick_running_chrome("10 /usr/lib/chromium/chromium --no-sandbox\n"), 10);
}

TEST(ChromeLaunch, CommandLineInItsOrder) {
  // The "--" ends the options, so the address after it cannot be taken for a switch. Without a
  // profile its argument is left out, which gives six entries instead of seven.
  EXPECT_EQ(
      chrome_launch_args(std::string("Profile 2"), 2000, 1200, 720, 450, "https://a.test/"),
      (std::vector<std::string>{"--ozone-platform=x11", "--profile-directory=Profile 2", "--window-position=2000,1200",
                                "--window-size=720,450", "--new-window", "--", "https://a.test/"}));
  EXPECT_EQ(chrome_launch_args(std::nullopt, 1, 2, 3, 4, "about:blank").size(), 6u);
  // A refused address fails before any program is looked up.
  auto refused = launch_chrome_window(
      "chrome://settings", std::nullopt, 0, 0, 800, 600,
      [](std::string_view) -> std::expected<std::string, std::string> { return std::unexpected("refused address"); });
  EXPECT_EQ(refused.error(), "refused address");
}

TEST(AddressBar, PrintedTextBecomesAnAddress) {
  EXPECT_EQ(address_from_bar("example.com/path\n"), "https://example.com/path");
  EXPECT_EQ(address_from_bar("about:blank"), "about:blank");
  EXPECT_EQ(address_from_bar("http://127.0.0.1:8080/x"), "http://127.0.0.1:8080/x");
  EXPECT_EQ(address_from_bar("  "), "");
}

}  // namespace
}  // namespace bm::browser
