#include "system/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace bm::system {
namespace {

TEST(Base64url, EncodesWithTheUrlAlphabetAndNoPadding) {
  EXPECT_EQ(base64url_encode(""), "");
  EXPECT_EQ(base64url_encode("a"), "YQ");
  EXPECT_EQ(base64url_encode("ab"), "YWI");
  EXPECT_EQ(base64url_encode("abc"), "YWJj");
  EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
  EXPECT_EQ(base64url_encode(std::string(32, '\xfb')).size(), 43u);
  std::string every;
  for (int c = 0; c < 256; ++c) every += static_cast<char>(c);
  std::string text = base64url_encode(every);
  EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
  EXPECT_EQ(base64url_decode(text, Base64urlRead::strict), every);
  EXPECT_EQ(base64url_decode(text, Base64urlRead::lenient), every);
}

// The share codes read strictly (one text per byte string); the phone link's keys and
// tokens come from other programs and may carry padding.
TEST(Base64url, StrictAndLenientReadings) {
  struct {
    const char* text;
    std::optional<std::string> strict, lenient;
  } cases[] = {
      {"", "", ""},
      {"YQ", "a", "a"},
      {"-_8", "\xfb\xff", "\xfb\xff"},
      {"YQ==", std::nullopt, "a"},        // padding
      {"+/8", std::nullopt, "\xfb\xff"},  // the standard alphabet
      {"Y", std::nullopt, std::nullopt},  // an impossible length
      {"YWJjZ", std::nullopt, std::nullopt},
      {"YR", std::nullopt, "a"},             // stray low bits in the last character
      {"YW I", std::nullopt, std::nullopt},  // anything else
      {"Y=Q", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64url_decode(c.text, Base64urlRead::strict), c.strict) << c.text;
    EXPECT_EQ(base64url_decode(c.text, Base64urlRead::lenient), c.lenient) << c.text;
  }
}

}  // namespace
}  // namespace bm::system
