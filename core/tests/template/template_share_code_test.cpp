/*
 * Checks share codes in both directions: a template goes through make_share_code, and the
 * resulting text goes back through parse_share_code. Two local helpers, a zlib compressor and a
 * URL-safe base64 writer, build hand-made codes so that a chosen decoding stage can be made to
 * fail. Failures are matched by their exact message, which tells whether the prefix, the base64,
 * the decompression or the template reading refused the input.
 */
#include "template/template_share_code.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "template/template_builtin.h"

namespace bm::templates {
namespace {

std::string deflated(std::string_view bytes) {
  // compressBound gives the worst-case buffer size. compress2 then overwrites size with the real
  // length, so the resize has to come after it.
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
            static_cast<uLong>(bytes.size()), 6);
  out.resize(size);
  return out;
}

// URL-safe, unpadded, as a code carries it.
std::string url_base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    // Bits already written drift off the top of the unsigned buffer and the mask hides the rest.
    // At most 4 bits wait between bytes, so bits never passes 12.
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(buffer >> bits) & 63]);
    }
  }
  // Leftover bits are filled with zeros on the right: the single byte 0xFF gives 63, then 3 << 4 =
  // 48, so the text is "_w".
  if (bits > 0) out.push_back(kAlphabet[(buffer << (6 - bits)) & 63]);
  return out;
}

TEST(TemplateShareCode, EveryBuiltInTemplateRoundTrips) {
  for (const auto& tmpl : system_templates(false)) {
    auto code = make_share_code(tmpl);
    ASSERT_TRUE(code) << code.error();
    EXPECT_TRUE(code->starts_with("brindlemor-tpl:v2:"));
    EXPECT_EQ(code->find_first_of("=+/\n "), std::string::npos);
    auto back = parse_share_code(*code);
    ASSERT_TRUE(back) << back.error();
    // Watches come back as the watch reader gives them: the scout's with the stand-in
    // workflow number, the default action "judge" left unset.
    SystemTemplate expected = tmpl;
    for (auto& bot : expected.bots) {
      if (bot.watch_workflow_name) bot.watch->workflow = 1;
      if (bot.watch->action == "judge") bot.watch->action.reset();
    }
    // The JSON comparison comes first because a mismatch prints both texts; the comparison below
    // covers the structs themselves.
    EXPECT_EQ(template_json(*back).dump(), template_json(expected).dump());
    EXPECT_TRUE(*back == expected) << tmpl.meta.id;
  }
}

TEST(TemplateShareCode, BrokenAndSpacedCodes) {
  auto code = make_share_code(system_templates(false)[0]);
  ASSERT_TRUE(code);
  // The prefix brindlemor-tpl:v2: is 18 characters long, so body is the base64 part alone.
  std::string body = code->substr(18);
  // Whitespace is put around and inside the code, as a wrapped message would do, including a
  // carriage return, a tab and the non-ASCII space U+3000.
  std::string broken =
      "  " + code->substr(0, 30) + "\n   " + code->substr(30, 40) + "\r\n\t " + code->substr(70) + "\u3000";
  auto read = parse_share_code(broken);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->meta.id, "solo-builder");

  std::string standard = body;
  for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
  struct Case {
    const char* what;
    std::string text;
    const char* error;
  };
  // Each text gets one stage further than a simpler mistake would. "A" holds 6 bits, too few for a
  // byte; "AB" holds one byte plus the spare bits 0001, which must be zero. The truncated body
  // keeps whole groups of four, so its base64 stays valid, but loses at least 8 characters and
  // with them the end of the zlib stream.
  const Case cases[] = {
      {"empty", " \n ", "Paste a share code or template JSON."},
      {"upper-case prefix", "BRINDLEMOR-TPL:V2:" + body,
       "Invalid Brindlemor template share code (expected brindlemor-tpl:v2:...)."},
      {"other version", "brindlemor-tpl:v3:" + body,
       "Invalid Brindlemor template share code (expected brindlemor-tpl:v2:...)."},
      {"json after a stray character", "x{\"format\":2}",
       "Invalid Brindlemor template share code (expected brindlemor-tpl:v2:...)."},
      {"padding", *code + "==", "The share code is corrupted or incomplete."},
      {"impossible length", "brindlemor-tpl:v2:A", "The share code is corrupted or incomplete."},
      {"unused bits set", "brindlemor-tpl:v2:AB", "The share code is corrupted or incomplete."},
      {"not zlib", "brindlemor-tpl:v2:" + url_base64("plain bytes, no stream"), "Could not decompress the share code."},
      {"truncated stream", "brindlemor-tpl:v2:" + body.substr(0, (body.size() / 4 - 2) * 4),
       "Could not decompress the share code."},
      {"zlib of a list", "brindlemor-tpl:v2:" + url_base64(deflated("[1,2]")),
       "This is not a Brindlemor template or share file."},
  };
  // Without a - or _ in the body the swapped text equals the original and would parse, so the
  // check runs only when they differ.
  if (standard != body) {
    EXPECT_EQ(parse_share_code("brindlemor-tpl:v2:" + standard).error(), "The share code is corrupted or incomplete.");
  }
  for (const auto& c : cases) {
    auto result = parse_share_code(c.text);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
}

TEST(TemplateShareCode, PastedJsonIsReadAsAPayload) {
  auto read = parse_share_code("   {\"bots\":[{\"name\":\"Scout\",\"role\":\"r\"}]}  ");
  ASSERT_TRUE(read) << read.error();
  // The payload has no id of its own; the one read back matches the bot's name in lower case.
  EXPECT_EQ(read->meta.id, "scout");
}

TEST(TemplateShareCode, SizeLimitsOnBothSides) {
  SystemTemplate tmpl;
  tmpl.meta = {"t", "T", "", "", {}, "", "", ""};
  tmpl.settings.emplace();
  auto base = template_compact_json(tmpl);
  ASSERT_TRUE(base);
  // Fill the description so the compact JSON lands exactly on the limit, then one past it.
  tmpl.meta.description = std::string(kTemplateMaxBytes - base->size(), 'x');
  // An x needs no JSON escaping, so each one adds exactly one byte. The limit itself is still
  // accepted.
  ASSERT_EQ(template_compact_json(tmpl)->size(), kTemplateMaxBytes);
  auto at_limit = make_share_code(tmpl);
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_TRUE(parse_share_code(*at_limit));
  tmpl.meta.description.push_back('x');
  auto over = make_share_code(tmpl);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "The template exceeds the 4 MB size limit.");
  // A tiny code that inflates past the limit is refused without holding it all.
  auto bomb = parse_share_code("brindlemor-tpl:v2:" + url_base64(deflated(std::string(kTemplateMaxBytes + 1, ' '))));
  ASSERT_FALSE(bomb);
  // The payload is only spaces, yet the error is about decompression, so the refusal comes before
  // JSON parsing.
  EXPECT_EQ(bomb.error(), "Could not decompress the share code.");
}

}  // namespace
}  // namespace bm::templates
