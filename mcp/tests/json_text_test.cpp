/*
 * Pins the exact bytes of the server's JSON writer: key order, number form, string escapes, and
 * the fixed line that replaces a response which cannot be written. The writers append to a plain
 * string or to a ChunkedOut, which passes the text on to a stream.
 */
#include "server/json_text.h"

#include <gtest/gtest.h>

#include <sstream>

namespace bm::mcp {
namespace {

// Byte order puts the empty key first, then capitals before small letters, and "é" last because
// its first byte, 0xC3, lies above ASCII.
TEST(WriteJsonSorted, SortsKeysByTheirBytesAtEveryDepth) {
  Json value = Json::parse(R"({"z":1,"é":2,"B":{"y":[{"b":1,"a":2}],"x":{}},"a":"s","":null})");
  std::string text;
  ASSERT_TRUE(write_json_sorted(value, text));
  EXPECT_EQ(text, R"({"":null,"B":{"x":{},"y":[{"a":2,"b":1}]},"a":"s","z":1,"é":2})");
}

TEST(WriteJsonSorted, WritesNumbersInTheirShortestForm) {
  std::string text;
  ASSERT_TRUE(write_json_sorted(Json::parse("[0.1,-0.0,1e300,18446744073709551615,-9223372036854775808,2.5]"), text));
  EXPECT_EQ(text, "[0.1,-0.0,1e+300,18446744073709551615,-9223372036854775808,2.5]");
}

TEST(AppendJsonString, EscapesOnlyWhatJsonRequires) {
  struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"\"\\", R"("\"\\")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"/\x7f", "\"/\x7f\""},
      {"\xed\x95\x9c\xea\xb8\x80", "\"\xed\x95\x9c\xea\xb8\x80\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    std::string text;
    append_json_string(text, c.in);
    EXPECT_EQ(text, c.out);
  }
}

// Keys are checked as well as values: 0xFF cannot occur in UTF-8, and 0xC3 needs another byte
// after it.
TEST(JsonResponseLine, FallsBackToTheFixedInternalErrorWhenAStringIsNotUtf8) {
  EXPECT_EQ(json_response_line(Json{{"id", 1}, {"result", "ok\xff"}}), kInternalErrorLine);
  EXPECT_EQ(json_response_line(Json{{"id", 1}, {"bad\xc3", 1}}), kInternalErrorLine);
  EXPECT_EQ(kInternalErrorLine.size(), 78u);
  EXPECT_EQ(json_response_line(Json{{"result", Json::object()}, {"id", 1}}), R"({"id":1,"result":{}})");
}

TEST(ChunkedOut, PassesLongTextThroughItsBufferWhole) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += std::to_string(i) + ",";
  std::ostringstream stream;
  {
    // The inner block ends the writer before the stream is read, so text still held in its buffer
    // has arrived. The input is 13890 characters, fed in pieces of 1000.
    ChunkedOut out(stream);
    for (std::size_t at = 0; at < text.size(); at += 1000) out.append(std::string_view(text).substr(at, 1000));
    append_json_string(out, "end\n");
  }
  EXPECT_EQ(stream.str(), text + "\"end\\n\"");
}

}  // namespace
}  // namespace bm::mcp
