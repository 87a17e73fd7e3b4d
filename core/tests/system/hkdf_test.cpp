#include "system/hkdf.h"

#include <gtest/gtest.h>

#include <string>

namespace bm::system {
namespace {

std::string bytes_from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

std::string run(unsigned char from, unsigned char to) {
  std::string out;
  for (unsigned c = from; c <= to; ++c) out += static_cast<char>(c);
  return out;
}

// RFC 5869 appendix A, the three SHA-256 cases: short inputs, long inputs, and no salt
// and no info (the salt then counts as 32 zero bytes).
TEST(Hkdf, MatchesTheRfc5869Vectors) {
  struct {
    std::string salt, input, info;
    std::size_t length;
    std::string prk, okm;
  } cases[] = {
      {run(0x00, 0x0c), std::string(22, '\x0b'), run(0xf0, 0xf9), 42,
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {run(0x60, 0xaf), run(0x00, 0x4f), run(0xb0, 0xff), 82,
       "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f"
       "09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"", std::string(22, '\x0b'), "", 42, "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    std::string prk = hkdf_extract(c.salt, c.input);
    EXPECT_EQ(prk, bytes_from_hex(c.prk)) << c.length;
    EXPECT_EQ(hkdf_expand(prk, c.info, c.length), bytes_from_hex(c.okm)) << c.length;
  }
}

// 255 blocks is all HKDF-SHA256 can give; one byte more must be refused, not made by a
// block counter that wraps around and repeats the first blocks.
TEST(Hkdf, RefusesMoreThan255Blocks) {
  std::string prk = hkdf_extract("salt", "input");
  auto longest = hkdf_expand(prk, "info", kHkdfSha256MaxLength);
  ASSERT_TRUE(longest);
  ASSERT_EQ(longest->size(), 8160u);
  EXPECT_EQ(longest->substr(0, 42), *hkdf_expand(prk, "info", 42));
  EXPECT_NE(longest->substr(0, 32), longest->substr(8128, 32));
  EXPECT_FALSE(hkdf_expand(prk, "info", kHkdfSha256MaxLength + 1));
  EXPECT_FALSE(hkdf_expand(prk, "info", 100000));
  EXPECT_EQ(hkdf_expand(prk, "info", 0), std::string());
  // A key shorter than one digest is not a pseudorandom key of this hash.
  EXPECT_FALSE(hkdf_expand(prk.substr(0, 31), "info", 32));
}

}  // namespace
}  // namespace bm::system
