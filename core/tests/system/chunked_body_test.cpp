// The one chunked decoder, fed whole and byte by byte: both must agree, since the web
// watch feeds it as the network delivers and the other clients feed it all at once.
#include "system/chunked_body.h"

#include <gtest/gtest.h>

#include <string>

namespace bm::system {
namespace {

// A snapshot of the decoder taken after feeding, so that the two ways of feeding can be held
// against the same expected row. `used` is what feed() said it took, and the tests turn it into
// the bytes left over.
struct Decoded {
  std::string body;
  ChunkedEnd end;
  ChunkedPhase phase;
  std::size_t whole;
  std::size_t used;
};

// One feed() call gets the whole input and must stop by itself at the end of the body; whatever
// lies behind that point shows up as bytes.size() - used.
Decoded whole(std::string_view bytes, std::size_t limit, ChunkedDecoder::AtLimit rule) {
  ChunkedDecoder decoder(limit, rule);
  std::size_t used = decoder.feed(bytes);
  return {decoder.body(), decoder.end(), decoder.phase(), decoder.whole_chunks(), used};
}

// Every call offers a single byte, so size lines, line ends and data are split at each possible
// place. The loop advances by what feed() reports, so a decoder that returned 0 while its end is
// still `more` would hang here.
Decoded byte_by_byte(std::string_view bytes, std::size_t limit, ChunkedDecoder::AtLimit rule) {
  ChunkedDecoder decoder(limit, rule);
  std::size_t used = 0;
  while (used < bytes.size() && decoder.end() == ChunkedEnd::more) used += decoder.feed(bytes.substr(used, 1));
  return {decoder.body(), decoder.end(), decoder.phase(), decoder.whole_chunks(), used};
}

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
using AtLimit = ChunkedDecoder::AtLimit;

TEST(ChunkedDecoder, DecodesStopsAndNamesWhatStoppedIt) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t limit;
    AtLimit rule;
    std::string body;
    ChunkedEnd end;
    ChunkedPhase phase;     // where it stood when it stopped
    // Falls behind the body's length while a chunk is open: "ends inside a chunk" has 7 body
    // bytes, of which the 4 of "Wiki" count as whole.
    std::size_t whole;      // body bytes in whole chunks
    std::size_t unused;     // bytes after where it stopped (trailers, the next answer)
  };
  // Two rows share one input and a limit of 10, where 3 + 8 bytes would make 11. With `refuse` the
  // decoder stops right after the size line and leaves "abcdefgh\r\n0\r\n", 13 bytes; with `cut`
  // it takes 7 of the 8 and leaves "h\r\n0\r\n", 6 bytes. The first row's 2 unused bytes are the
  // blank line after the last chunk, which is left for the caller.
  const Case cases[] = {
      {"plain", "4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n", kNoLimit, AtLimit::refuse, "Wikipedia", ChunkedEnd::last_chunk,
       ChunkedPhase::size_line, 9, 2},
      {"extensions and blanks", "4;name=value\r\nWiki\r\n +5 ; a ; b=\"c;d\"\r\npedia\r\n0;last\r\n", kNoLimit,
       AtLimit::refuse, "Wikipedia", ChunkedEnd::last_chunk, ChunkedPhase::size_line, 9, 0},
      {"hex in both cases", "1a\r\n" + std::string(26, 'x') + "\r\nA\r\n0123456789\r\n0\r\n", kNoLimit, AtLimit::refuse,
       std::string(26, 'x') + "0123456789", ChunkedEnd::last_chunk, ChunkedPhase::size_line, 36, 0},
      {"trailers are left unread", "2\r\nab\r\n0\r\nExpires: never\r\nX-Sum: 1\r\n\r\n", kNoLimit, AtLimit::refuse, "ab",
       ChunkedEnd::last_chunk, ChunkedPhase::size_line, 2, 28},
      {"bare line feeds", "2\nab\n1\nc\n0\n", kNoLimit, AtLimit::refuse, "abc", ChunkedEnd::last_chunk,
       ChunkedPhase::size_line, 3, 0},
      {"no line end after the data", "4\r\nWikiA\r\n0123456789\r\n", kNoLimit, AtLimit::refuse, "Wiki0123456789",
       ChunkedEnd::more, ChunkedPhase::size_line, 14, 0},
      {"bad hex", "4\r\nWiki\r\nzz\r\nmore", kNoLimit, AtLimit::refuse, "Wiki", ChunkedEnd::bad_size,
       ChunkedPhase::size_line, 4, 4},
      {"a minus sign", "-1\r\nx\r\n", kNoLimit, AtLimit::refuse, "", ChunkedEnd::bad_size, ChunkedPhase::size_line, 0, 3},
      {"a lone plus", "+\r\nx", kNoLimit, AtLimit::refuse, "", ChunkedEnd::bad_size, ChunkedPhase::size_line, 0, 1},
      {"an empty size line", "\r\nab", kNoLimit, AtLimit::refuse, "", ChunkedEnd::bad_size, ChunkedPhase::size_line, 0,
       2},
      {"a size past 64 bits", "11111111111111111\r\nx", kNoLimit, AtLimit::refuse, "", ChunkedEnd::bad_size,
       ChunkedPhase::size_line, 0, 1},
      {"a size line that is not text", "\xff\xfe\r\nab", kNoLimit, AtLimit::refuse, "", ChunkedEnd::bad_size,
       ChunkedPhase::size_line, 0, 2},
      {"an endless size line", std::string(kChunkSizeLineLimit + 10, '0'), kNoLimit, AtLimit::refuse, "",
       ChunkedEnd::bad_size, ChunkedPhase::size_line, 0, 10},
      {"ends inside a chunk", "4\r\nWiki\r\n9\r\nped", kNoLimit, AtLimit::refuse, "Wikiped", ChunkedEnd::more,
       ChunkedPhase::data, 4, 0},
      {"ends after a chunk", "3\r\nabc", kNoLimit, AtLimit::refuse, "abc", ChunkedEnd::more, ChunkedPhase::data_end, 3, 0},
      {"empty", "", kNoLimit, AtLimit::refuse, "", ChunkedEnd::more, ChunkedPhase::size_line, 0, 0},
      {"oversize refused before its data", "3\r\nabc\r\n8\r\nabcdefgh\r\n0\r\n", 10, AtLimit::refuse, "abc",
       ChunkedEnd::over_limit, ChunkedPhase::size_line, 3, 13},
      {"exactly the limit", "3\r\nabc\r\n7\r\nabcdefg\r\n0\r\n", 10, AtLimit::refuse, "abcabcdefg",
       ChunkedEnd::last_chunk, ChunkedPhase::size_line, 10, 0},
      {"oversize cut at the limit", "3\r\nabc\r\n8\r\nabcdefgh\r\n0\r\n", 10, AtLimit::cut, "abcabcdefg",
       ChunkedEnd::cut, ChunkedPhase::data, 3, 6},
      {"cut when full, whatever follows", "5\r\nabcde\r\nzz\r\n", 5, AtLimit::cut, "abcde", ChunkedEnd::cut,
       ChunkedPhase::data, 5, 6},
      {"a size announcing more than exists", "ffffffffffffffff\r\nab", kNoLimit, AtLimit::refuse, "ab", ChunkedEnd::more,
       ChunkedPhase::data, 0, 0},
  };
  for (const Case& c : cases) {
    // Both functions have the same type, so `decode` is a plain function pointer and can be
    // compared with `whole` below to label a failure.
    for (auto decode : {whole, byte_by_byte}) {
      Decoded got = decode(c.bytes, c.limit, c.rule);
      const char* how = decode == whole ? "whole" : "byte by byte";
      EXPECT_EQ(got.body, c.body) << c.name << ", " << how;
      EXPECT_EQ(got.end, c.end) << c.name << ", " << how;
      EXPECT_EQ(got.phase, c.phase) << c.name << ", " << how;
      EXPECT_EQ(got.whole, c.whole) << c.name << ", " << how;
      // The rows state what is left rather than what was taken, so a row stays right when the part
      // before the stopping point is edited.
      EXPECT_EQ(c.bytes.size() - got.used, c.unused) << c.name << ", " << how;
    }
  }
}

TEST(ChunkedDecoder, AnEndedDecoderTakesNothingMore) {
  ChunkedDecoder decoder;
  // All nine bytes are taken, up to and including the line end of the 0 size line: three for
  // "1\r\n", three for "a\r\n" and three for "0\r\n".
  EXPECT_EQ(decoder.feed("1\r\na\r\n0\r\n"), 9u);
  EXPECT_EQ(decoder.feed("1\r\nb\r\n"), 0u);
  EXPECT_EQ(decoder.body(), "a");
  ChunkedDecoder bad;
  bad.feed("q1\r\n");
  EXPECT_EQ(bad.end(), ChunkedEnd::bad_size);
  // The refused size line is kept without its line end, and the later feed() takes nothing, just
  // as after a proper last chunk.
  EXPECT_EQ(bad.bad_line(), "q1");
  EXPECT_EQ(bad.feed("1\r\nb\r\n"), 0u);
}

}  // namespace
}  // namespace bm::system
