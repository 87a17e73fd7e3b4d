/*
 * Checks the text JsonWriter produces into memory, a stream or a file descriptor, under the three
 * styles kSlashedStyle, kRecordStyle and kSortedStyle. The styles differ in whether slashes are
 * escaped, whether keys are sorted and how floats in a kept tree look. A writer buffers its output
 * and remembers a failure, so callers write first and ask finish() or failed() afterwards. Many
 * cases also parse the text back to show that no value changed.
 */
#include "system/json_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <thread>

#include "system/json.h"

namespace bm::system {
namespace {

// What one call on a fresh writer in memory writes.
template <typename Write>
std::string written_by(JsonStyle style, Write&& write) {
  JsonWriter w(style);
  write(w);
  return w.text();
}

// The same call on a writer into a stream, once finished.
template <typename Write>
std::string streamed_by(JsonStyle style, Write&& write) {
  // The stream is declared outside the block so that it outlives the writer, which may still hold
  // buffered text until it finishes.
  std::ostringstream out;
  {
    JsonWriter w(out, style);
    write(w);
    EXPECT_TRUE(w.finish());
  }
  return out.str();
}

TEST(SlashedJsonString, EscapesSlashesAndWhatJsonRequires) {
  struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"a/b", R"("a\/b")"},
      {"", R"("")"},
      {"/", R"("\/")"},
      {"\t\x01", R"("\t\u0001")"},
      {"\b\f\n\r\"\\\x1f", R"("\b\f\n\r\"\\\u001f")"},
      {"café 한국 \x7f", "\"café 한국 \x7f\""},
      {"a long run without any slash in it at all, then one / here and /another/",
       R"("a long run without any slash in it at all, then one \/ here and \/another\/")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto write = [&](JsonWriter& w) { w.string(c.text); };
    EXPECT_EQ(written_by(kSlashedStyle, write), c.written);
    EXPECT_EQ(streamed_by(kSlashedStyle, write), c.written);
    // An escaped slash parses back to a plain one, so the escaping never changes the value.
    EXPECT_EQ(Json::parse(c.written).get<std::string>(), c.text);
  }
}

TEST(SlashedJsonString, SlashesInEveryPositionOfLongRuns) {
  // Slashes at each offset of a 16-byte block must all be found.
  for (std::size_t at = 0; at < 40; ++at) {
    std::string text(40, 'x');
    text[at] = '/';
    std::string buffer = written_by(kSlashedStyle, [&](JsonWriter& w) { w.string(text); });
    // The opening quote moves everything by one: a slash at offset 0 has its backslash at 1.
    EXPECT_EQ(buffer.find("\\/"), at + 1) << at;
    EXPECT_EQ(Json::parse(buffer).get<std::string>(), text);
  }
}

TEST(SlashedJsonString, StreamFailureIsReturned) {
  std::ostringstream out;
  // The stream is already bad before the first write. The failure need not show at the call that
  // writes, but finish() has to report it.
  out.setstate(std::ios::badbit);
  JsonWriter text(out, kSlashedStyle);
  text.string("a/b");
  EXPECT_FALSE(text.finish());
  JsonWriter number(out, kSlashedStyle);
  number.number(1.5);
  EXPECT_FALSE(number.finish());
  EXPECT_TRUE(number.failed());
}

// number() drops the fraction of a whole value only below 9e15. So 8999999999999998 is written as
// an integer, 9e15 itself keeps its .0, and 1e17 goes over to an exponent. The rows run under two
// styles, because the rule belongs to the call and not to the style.
TEST(JsonDoubleWriter, WholeValuesBelowNineQuadrillionAreIntegers) {
  struct {
    double value;
    const char* written;
  } cases[] = {
      {5.0, "5"},
      {-3.0, "-3"},
      {0.0, "0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {8999999999999998.0, "8999999999999998"},
      {9e15, "9000000000000000.0"},
      {1e17, "1e17"},
      {1e-7, "1e-7"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    auto write = [&](JsonWriter& w) { w.number(c.value); };
    EXPECT_EQ(written_by(kSlashedStyle, write), c.written);
    EXPECT_EQ(streamed_by(kRecordStyle, write), c.written);
    // NaN and infinity have no JSON number and were written as null, so there is no value to
    // compare.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(Json::parse(c.written).get<double>(), c.value);
    }
  }
}

// floating() keeps a whole value recognisable as a float, where number() would write 700000000
// without the .0. From 1e16 on the exponent does that job, and small values stay in plain digits
// at 0.00001 but not at 1.25e-7.
TEST(RecordFloatWriter, KeepsAFractionOnWholeValues) {
  struct {
    double value;
    const char* written;
  } cases[] = {
      {700000000.0, "700000000.0"},
      {1e9, "1000000000.0"},
      {788000123.456789, "788000123.456789"},
      {-0.5, "-0.5"},
      {1e16, "1e16"},
      {0.00001, "0.00001"},
      {1.25e-7, "1.25e-7"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written_by(kRecordStyle, [&](JsonWriter& w) { w.floating(c.value); }), c.written);
  }
}

TEST(RecordStringWriter, LeavesSlashesAndNonAsciiAlone) {
  EXPECT_EQ(written_by(kRecordStyle, [](JsonWriter& w) { w.string("a/b\té\x02"); }), "\"a/b\\té\\u0002\"");
}

TEST(SortedJsonTree, SortsKeysByTheirBytesAtEveryDepth) {
  Json value = Json::parse(R"({"z":1,"é":2,"B":{"y":[{"b":1,"a":2}],"x":{}},"a":"s","":null})");
  JsonWriter w(kSortedStyle);
  w.value(value);
  ASSERT_FALSE(w.failed());
  // Bytes decide the order, not an alphabet: the empty key comes first, then B (0x42), a (0x61), z
  // (0x7a) and é, whose first byte is 0xc3. Array elements keep their places; only the keys inside
  // them are sorted.
  EXPECT_EQ(w.text(), R"({"":null,"B":{"x":{},"y":[{"a":2,"b":1}]},"a":"s","z":1,"é":2})");
}

TEST(SortedJsonTree, WritesNumbersInTheirShortestForm) {
  JsonWriter w(kSortedStyle);
  w.value(Json::parse("[0.1,-0.0,1e300,18446744073709551615,-9223372036854775808,2.5]"));
  ASSERT_FALSE(w.failed());
  // Floats from a tree carry a plus sign in the exponent, 1e+300, unlike those from number(),
  // which writes 1e17. Negative zero keeps its sign and fraction.
  EXPECT_EQ(w.text(), "[0.1,-0.0,1e+300,18446744073709551615,-9223372036854775808,2.5]");
}

TEST(SortedJsonTree, TextThatIsNotUtf8FailsTheWriter) {
  // The bad byte sits once in a value and once in a key, since both must be checked. 0xff never
  // occurs in UTF-8, and 0xc3 starts a two-byte character that is cut off here.
  for (const Json& value : {Json{{"id", 1}, {"result", "ok\xff"}}, Json{{"id", 1}, {"bad\xc3", 1}}}) {
    JsonWriter w(kSortedStyle);
    w.value(value);
    EXPECT_TRUE(w.failed()) << w.text();
    EXPECT_FALSE(w.finish());
  }
}

TEST(PlainJsonString, EscapesOnlyWhatJsonRequires) {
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
    for (JsonStyle style : {kRecordStyle, kSortedStyle})
      EXPECT_EQ(written_by(style, [&](JsonWriter& w) { w.string(c.in); }), c.out);
  }
}

TEST(JsonWriterStream, PassesLongTextThroughItsBufferWhole) {
  std::string text;
  // The numbers 0 to 2999 with their commas come to 13890 bytes, so the loop below makes 13 pieces
  // of 1000 and a last one of 890. Any piece lost, doubled or swapped would show in the digits.
  for (int i = 0; i < 3000; ++i) text += std::to_string(i) + ",";
  std::ostringstream stream;
  {
    // finish() is not called here: leaving the block destroys the writer, and that alone must push
    // out the bytes still buffered before the stream is read.
    JsonWriter out(stream, kSortedStyle);
    for (std::size_t at = 0; at < text.size(); at += 1000) out.raw(std::string_view(text).substr(at, 1000));
    out.string("end\n");
  }
  EXPECT_EQ(stream.str(), text + "\"end\\n\"");
}

// One kept value in each tree form: the record files copy it as the tree library
// writes it, the slashed stores rewrite it through their own strings and floats.
TEST(JsonWriterTree, KeptValuesFollowTheStyle) {
  Json kept = Json::parse(R"({"path":"a/b","n":5.0,"big":1e16,"list":[1,18446744073709551615,true,null]})");
  struct {
    JsonStyle style;
    std::string written;
  } cases[] = {
      {kRecordStyle, R"({"k\/":1,"path":"a/b","n":5.0,"big":1e+16,"list":[1,18446744073709551615,true,null]})"},
      {kSlashedStyle, R"({"k\/":1,"path":"a\/b","n":5.0,"big":1e16,"list":[1,18446744073709551615,true,null]})"},
      {kSortedStyle, R"({"k\/":1,"big":1e+16,"list":[1,18446744073709551615,true,null],"n":5.0,"path":"a/b"})"},
  };
  // The raw entry stays in front under the sorted style too, because sorting covers only the keys
  // of the kept tree. Its backslash passes through untouched in all three.
  for (const auto& c : cases) {
    std::string text = written_by(c.style, [&](JsonWriter& w) {
      w.begin_object();
      w.raw(R"("k\/":1)");  // a raw entry takes its comma like any other
      w.entries(kept);
      w.end_object();
    });
    EXPECT_EQ(text, c.written);
  }
}

TEST(JsonWriterTree, RecordStyleWritesKeptTextAsTheTreeDoes) {
  Json kept = Json::parse(R"({"a":[1,{"b":"x/y"}]})");
  // The bad byte is assigned after parsing because it is not valid UTF-8 and could not come in
  // through the JSON text.
  kept["bad"] = "\xff";
  ExtraKeys extra;
  extra.set("typed", 1);
  extra.set("kept", kept);
  // Keys listed here were already written by the caller, so entries() leaves them out; otherwise
  // the object could hold the same key twice.
  std::string_view typed[] = {"typed"};
  std::string text = written_by(kRecordStyle, [&](JsonWriter& w) {
    w.begin_object();
    w.key("bad");
    w.string("\xff");  // typed text is copied as it is
    w.entries(extra, typed);
    w.end_object();
  });
  EXPECT_EQ(text, "{\"bad\":\"\xff\",\"kept\":" + json_text(kept) + "}");
  // Inside the kept tree the byte 0xff turns into the replacement character U+FFFD, while the same
  // byte given to string() above stays as it is.
  EXPECT_EQ(json_text(kept), "{\"a\":[1,{\"b\":\"x/y\"}],\"bad\":\"\xef\xbf\xbd\"}");
}

TEST(JsonText, CompactOrIndentedTwoSpaces) {
  Json value = Json::parse(R"({"a":[1,"x/y"],"b":{}})");
  EXPECT_EQ(json_text(value), R"({"a":[1,"x/y"],"b":{}})");
  EXPECT_EQ(json_text(value, JsonLayout::indented), "{\n  \"a\": [\n    1,\n    \"x/y\"\n  ],\n  \"b\": {}\n}");
  EXPECT_EQ(json_text(Json::object(), JsonLayout::indented), "{}");
}

TEST(JsonWriterFile, WritesThroughItsBufferIntoTheFile) {
  std::string long_text(20000, 'q');
  long_text[10000] = '/';
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string read;
  // The thread drains the pipe while the writer fills it, so a write cannot block for want of a
  // reader.
  std::thread reader([&] {
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) read.append(chunk, static_cast<std::size_t>(n));
  });
  {
    JsonWriter w(fds[1], kSlashedStyle);
    w.begin_array();
    w.string(long_text);
    w.integer(-7);
    w.end_array();
    EXPECT_TRUE(w.finish());
  }
  ::close(fds[1]);
  // The reader's loop ends only when read returns 0, which needs the write end closed first.
  // Joining before that close would wait forever. After the join this thread may use the collected
  // text.
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(read, "[\"" + long_text.substr(0, 10000) + "\\/" + long_text.substr(10001) + "\",-7]");

  // /dev/full opens normally but fails each write for lack of space, so the error can only come
  // from the writer's own output.
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  JsonWriter refused(full, kSlashedStyle);
  refused.string(long_text);
  EXPECT_TRUE(refused.failed()) << "a full buffer is written at once";
  EXPECT_FALSE(refused.finish());
  ::close(full);
}

}  // namespace
}  // namespace bm::system
