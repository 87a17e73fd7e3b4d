// The hand-written baseline encoder the screenshots used before libjpeg-turbo, kept only
// so the capture bench can compare the two on the same frames: 4:4:4, the standard tables
// scaled by the quality, a two-pass floating-point DCT.
#include "textbook_jpeg.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace bm::bench {
namespace {

// Encodes an RGB buffer as one JPEG byte string, built front to back in a single std::string. The
// quantisation tables are scaled first, because the same numbers must go into the header and
// divide the coefficients. After the headers, each 8x8 block is converted to luma and two chroma
// planes, and encode_block transforms, quantises and Huffman-codes each plane. BitWriter appends
// to the string that holds the headers, so those must be complete before the first bit, and the
// writer must be finished before the end marker.
constexpr int kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
// Stored row by row like the luminance table, and used for both colour planes.
constexpr int kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                  24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// zigzag[i]: the natural (row-major) position of the i-th coefficient in zigzag order.
constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                             41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                             30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// counts[i] is how many codes are i + 1 bits long, and values lists the symbols from the shortest
// code to the longest. The counts must add up to values.size(), because HuffmanCodes walks values
// by the counts alone.
struct HuffmanSpec {
  unsigned char counts[16];
  std::vector<unsigned char> values;
};
const HuffmanSpec kDcLuminance{{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                               {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
const HuffmanSpec kDcChrominance{{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
                                 {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
// The high four bits of an AC symbol are the number of zeros before a coefficient, and the low
// four are its size in bits. Two symbols carry no coefficient: 0x00 ends the block and 0xF0 stands
// for sixteen zeros.
const HuffmanSpec kAcLuminance{
    {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
    {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
     0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
     0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
     0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
     0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
     0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
     0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
     0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
     0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}};
const HuffmanSpec kAcChrominance{
    {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
    {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
     0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
     0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
     0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
     0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
     0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
     0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
     0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
     0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}};

// Code and length per symbol, built from the counts as T.81 Annex C does.
struct HuffmanCodes {
  unsigned short code[256] = {};
  unsigned char length[256] = {};
  // Codes of one length are consecutive, and the shift opens the next length. For kDcLuminance,
  // symbol 0 gets 00, leaving code_value at 1; the shift makes it 2, so symbols 1 to 5 get 010 to
  // 110, and after the next shift symbol 6 gets 1110.
  explicit HuffmanCodes(const HuffmanSpec& spec) {
    unsigned code_value = 0;
    std::size_t k = 0;
    for (int len = 1; len <= 16; ++len) {
      for (int i = 0; i < spec.counts[len - 1]; ++i, ++k) {
        code[spec.values[k]] = static_cast<unsigned short>(code_value++);
        length[spec.values[k]] = static_cast<unsigned char>(len);
      }
      code_value <<= 1;
    }
  }
};

// Packs bits into bytes, highest bit first, and appends them to a string it does not own, so that
// string must outlive the writer.
class BitWriter {
 public:
  explicit BitWriter(std::string& out) : m_out(out) {}
  void put(unsigned bits, int count) {
    for (int i = count - 1; i >= 0; --i) {
      m_byte = static_cast<unsigned char>((m_byte << 1) | ((bits >> i) & 1));
      if (++m_filled == 8) flush_byte();
    }
  }
  // Pads the last partial byte with ones. When the output already ends on a byte boundary, nothing
  // is added.
  void finish() {
    while (m_filled != 0) put(1, 1);
  }

 private:
  void flush_byte() {
    m_out.push_back(static_cast<char>(m_byte));
    // In JPEG scan data 0xFF introduces a marker, so a data byte of that value needs a zero after
    // it or a decoder would take the next byte for a marker code.
    if (m_byte == 0xFF) m_out.push_back('\0');
    m_byte = 0;
    m_filled = 0;
  }
  std::string& m_out;
  unsigned char m_byte = 0;
  int m_filled = 0;
};

void put16(std::string& out, unsigned v) {
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}

// Casting a float outside the int32 range is undefined behaviour, so large values are pinned to
// the limits first. NaN is handled before that because it fails both comparisons.
std::int32_t round_coefficient(float v) {
  if (std::isnan(v)) return 0;
  double r = std::round(static_cast<double>(v));
  if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

// Counts the bits in the magnitude: 0 gives 0, 1 gives 1, and both 5 and -5 give 3.
int size_category(std::int64_t v) {
  std::uint64_t a = static_cast<std::uint64_t>(v < 0 ? -v : v);
  int n = 0;
  while (a != 0) {
    ++n;
    a >>= 1;
  }
  return n;
}

void put_value(BitWriter& bits, std::int64_t v, int size) {
  if (size == 0) return;
  // Negative values are sent as the low bits of v - 1, so their first bit is 0 while a positive
  // value's is 1. With size 2, 3 is sent as 11, -2 as 01 and -3 as 00.
  std::int64_t raw = v < 0 ? v - 1 : v;
  bits.put(static_cast<unsigned>(static_cast<std::uint64_t>(raw) & ((1ULL << size) - 1)), size);
}

struct Dct {
  float c[8][8];
  Dct() {
    const double pi = std::acos(-1.0);
    for (int u = 0; u < 8; ++u)
      for (int x = 0; x < 8; ++x)
        c[u][x] = static_cast<float>((u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * x + 1) * u * pi / 16));
  }
  // The forward DCT of T.81 A.3.3 in two separable passes.
  void forward(const float in[64], float out[64]) const {
    // Rows are transformed into tmp, then the columns of tmp into out. That takes 2 x 512
    // multiplications, where the direct double sum would need 4096. Here u is the horizontal
    // frequency and v the vertical one, so out is row-major like the quantisation tables.
    float tmp[64];
    for (int y = 0; y < 8; ++y)
      for (int u = 0; u < 8; ++u) {
        float s = 0;
        for (int x = 0; x < 8; ++x) s += c[u][x] * in[y * 8 + x];
        tmp[y * 8 + u] = s;
      }
    for (int u = 0; u < 8; ++u)
      for (int v = 0; v < 8; ++v) {
        float s = 0;
        for (int y = 0; y < 8; ++y) s += c[v][y] * tmp[y * 8 + u];
        out[v * 8 + u] = s;
      }
  }
};

// Writes one block of one component. The caller must keep a separate previous_dc for each
// component and pass blocks in scan order, because a decoder rebuilds each DC value by adding up
// the differences.
void encode_block(BitWriter& bits, const float block[64], const int table[64], std::int64_t& previous_dc,
                  const HuffmanCodes& dc, const HuffmanCodes& ac, const Dct& dct) {
  float coefficients[64];
  dct.forward(block, coefficients);
  std::int32_t zz[64];
  for (int i = 0; i < 64; ++i)
    zz[i] = round_coefficient(coefficients[kZigzag[i]] / static_cast<float>(table[kZigzag[i]]));
  // Held in 64 bits because the difference of two saturated 32-bit values may not fit in 32.
  std::int64_t diff = std::int64_t{zz[0]} - previous_dc;
  previous_dc = zz[0];
  int size = size_category(diff);
  bits.put(dc.code[size], dc.length[size]);
  put_value(bits, diff, size);
  // Finding the last nonzero coefficient first means trailing zeros are covered by the
  // end-of-block code and never produce sixteen-zero codes.
  int last = 0;
  for (int i = 63; i > 0; --i)
    if (zz[i] != 0) {
      last = i;
      break;
    }
  int run = 0;
  for (int i = 1; i <= last; ++i) {
    if (zz[i] == 0) {
      ++run;
      continue;
    }
    // A symbol has room for a run of at most 15. Twenty zeros before a coefficient become one 0xF0
    // and a remaining run of 4.
    while (run >= 16) {
      bits.put(ac.code[0xF0], ac.length[0xF0]);
      run -= 16;
    }
    int s = std::min(size_category(zz[i]), 15);
    // Two zeros followed by -2 give run 2 and size 2, so symbol 0x22, and put_value then adds the
    // bits 01.
    int symbol = run * 16 + s;
    bits.put(ac.code[symbol], ac.length[symbol]);
    put_value(bits, zz[i], s);
    run = 0;
  }
  // A block whose final coefficient is nonzero is already full, so it takes no end-of-block code.
  if (last != 63) bits.put(ac.code[0x00], ac.length[0x00]);
}

void put_dht(std::string& out, unsigned char id, const HuffmanSpec& spec) {
  out += "\xFF\xC4";
  // 19 is two length bytes, one id byte and sixteen counts. A DC table with 12 values gives 31.
  put16(out, static_cast<unsigned>(19 + spec.values.size()));
  out.push_back(static_cast<char>(id));
  for (unsigned char c : spec.counts) out.push_back(static_cast<char>(c));
  for (unsigned char v : spec.values) out.push_back(static_cast<char>(v));
}

}  // namespace

std::string textbook_jpeg_rgb(const unsigned char* rgb, std::size_t length, std::uint32_t width, std::uint32_t height,
                            std::uint8_t quality) {
  int q = std::clamp<int>(quality, 1, 100);
  // Quality 50 gives 100 percent and leaves the tables as they are; 25 gives 200, turning 16 into
  // 32. Quality 100 gives 0, where the lower clamp of 1 prevents division by zero. The upper clamp
  // keeps entries within the one byte the header allots.
  int scale = q < 50 ? 5000 / q : 200 - 2 * q;
  int luminance[64], chrominance[64];
  for (int i = 0; i < 64; ++i) {
    luminance[i] = std::clamp((kLuminance[i] * scale + 50) / 100, 1, 255);
    chrominance[i] = std::clamp((kChrominance[i] * scale + 50) / 100, 1, 255);
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(width) * height / 4 + 1024);
  out += "\xFF\xD8\xFF\xE0";
  put16(out, 16);
  // The explicit lengths here and below keep the zero bytes, at which a plain C string would end.
  out.append("JFIF\0", 5);
  out += std::string("\x01\x01\x00", 3);
  put16(out, 1);
  put16(out, 1);
  out += std::string("\x00\x00", 2);
  for (int t = 0; t < 2; ++t) {
    out += "\xFF\xDB";
    put16(out, 67);
    out.push_back(static_cast<char>(t));
    // The file stores table entries in zigzag order, while the arrays stay in natural order for
    // encode_block.
    for (int i = 0; i < 64; ++i) out.push_back(static_cast<char>((t == 0 ? luminance : chrominance)[kZigzag[i]]));
  }
  out += "\xFF\xC0";
  put16(out, 17);
  out.push_back(8);
  put16(out, height);
  put16(out, width);
  // Three components, each sampled 1x1; the first uses quantisation table 0, the other two table
  // 1.
  out += std::string("\x03\x01\x11\x00\x02\x11\x01\x03\x11\x01", 10);
  put_dht(out, 0x00, kDcLuminance);
  put_dht(out, 0x10, kAcLuminance);
  put_dht(out, 0x01, kDcChrominance);
  put_dht(out, 0x11, kAcChrominance);
  out += "\xFF\xDA";
  put16(out, 12);
  out += std::string("\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 10);

  // Built on the first call and only read afterwards, so later calls skip the setup.
  static const HuffmanCodes dc_l(kDcLuminance), ac_l(kAcLuminance), dc_c(kDcChrominance), ac_c(kAcChrominance);
  static const Dct dct;
  BitWriter bits(out);
  std::int64_t prev[3] = {0, 0, 0};
  for (std::uint32_t by = 0; by < height; by += 8) {
    for (std::uint32_t bx = 0; bx < width; bx += 8) {
      float ys[64], cbs[64], crs[64];
      for (int r = 0; r < 8; ++r) {
        // Blocks past the right or bottom edge repeat the last column or row. At width 10 the
        // second block holds columns 8 and 9, then 9 six more times. A zero width or height never
        // gets here, so the subtraction cannot wrap.
        std::uint32_t y = std::min(by + r, height - 1);
        for (int col = 0; col < 8; ++col) {
          std::uint32_t x = std::min(bx + col, width - 1);
          std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
          float R = 0, G = 0, B = 0;
          // Pixels beyond the end of the buffer are encoded as black.
          if (at + 2 < length) {
            R = rgb[at];
            G = rgb[at + 1];
            B = rgb[at + 2];
          }
          // Luma is shifted to centre on zero. The chroma weights each sum to zero, so those
          // planes are centred already.
          ys[r * 8 + col] = 0.299f * R + 0.587f * G + 0.114f * B - 128.0f;
          cbs[r * 8 + col] = -0.168736f * R - 0.331264f * G + 0.5f * B;
          crs[r * 8 + col] = 0.5f * R - 0.418688f * G - 0.081312f * B;
        }
      }
      // The order must match the component order in the scan header.
      encode_block(bits, ys, luminance, prev[0], dc_l, ac_l, dct);
      encode_block(bits, cbs, chrominance, prev[1], dc_c, ac_c, dct);
      encode_block(bits, crs, chrominance, prev[2], dc_c, ac_c, dct);
    }
  }
  // Must come before the end marker, which has to start on a byte boundary and goes straight to
  // the string to avoid the zero stuffing.
  bits.finish();
  out += "\xFF\xD9";
  return out;
}

}  // namespace bm::bench
