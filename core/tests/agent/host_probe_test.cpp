/*
 * Feeds byte chunks to a ColorProbe and compares the replies it returns, or the state it ends in,
 * with what is expected. Each case starts with a fresh probe and passes its chunks to scan in
 * order. A query cut between two reads can be answered only because the probe carries its state
 * from one call to the next.
 */
#include "agent/host_probe.h"

#include <gtest/gtest.h>

#include <vector>

namespace bm::agent {
namespace {

TEST(ColorProbe, AnswersForegroundAndBackgroundQueriesInTheQuerysOwnTerminator) {
  struct {
    const char* name;
    std::vector<std::string> chunks;
    bool viewer;
    bool dark;
    std::string answer;
  } cases[] = {
      {"background, BEL", {"\x1b]11;?\a"}, false, false, "\x1b]11;rgb:ffff/ffff/ffff\a"},
      {"background, dark", {"\x1b]11;?\a"}, false, true, "\x1b]11;rgb:1515/1616/1919\a"},
      {"foreground, ST", {"\x1b]10;?\x1b\\"}, false, false, "\x1b]10;rgb:1d1d/1d1d/1f1f\x1b\\"},
      {"foreground, dark", {"\x1b]10;?\a"}, false, true, "\x1b]10;rgb:f5f5/f5f5/f7f7\a"},
      {"both among text",
       {"hi\x1b]10;?\ax\x1b]11;?\a"},
       false,
       false,
       "\x1b]10;rgb:1d1d/1d1d/1f1f\a\x1b]11;rgb:ffff/ffff/ffff\a"},
      {"split over reads", {"\x1b", "]1", "1;", "?", "\a"}, false, false, "\x1b]11;rgb:ffff/ffff/ffff\a"},
      {"split in the ST", {"\x1b]11;?\x1b", "\\"}, false, false, "\x1b]11;rgb:ffff/ffff/ffff\x1b\\"},
      {"a viewer answers itself", {"\x1b]11;?\a"}, true, false, ""},
      {"other commands", {"\x1b]0;title\a\x1b]11;rgb:0/0/0\a\x1b]12;?\a"}, false, false, ""},
      {"inside a device string", {"\x1bP\x1b]11;?\a"}, false, false, ""},
      {"after a device string", {"\x1bPdata\x1b\\\x1b]11;?\a"}, false, false, "\x1b]11;rgb:ffff/ffff/ffff\a"},
      {"ESC ESC ] still starts", {"\x1b\x1b]11;?\a"}, false, false, "\x1b]11;rgb:ffff/ffff/ffff\a"},
      {"broken ST drops it", {"\x1b]11;?\x1bx\a"}, false, false, ""},
      {"command over 32 bytes", {"\x1b]" + std::string(40, 'a') + "\x1b]11;?\a"}, false, false, ""},
      {"32 bytes then a query",
       {"\x1b]" + std::string(32, 'a') + "\a\x1b]11;?\a"},
       false,
       false,
       "\x1b]11;rgb:ffff/ffff/ffff\a"},
  };
  // The over-long row loses its query because a command past 32 bytes turns into a plain string
  // that swallows what follows. With exactly 32 letters the BEL still ends the command, so the
  // query after it is answered.
  for (const auto& c : cases) {
    ColorProbe probe;
    std::string answers;
    for (const auto& chunk : c.chunks) answers += probe.scan(chunk, c.viewer, c.dark);
    EXPECT_EQ(answers, c.answer) << c.name;
  }
}

TEST(ColorProbe, CountsHighBytesAsTwoTowardsTheLengthLimit) {
  // 16 bytes of 0xff make 32 bytes of text: the next byte overflows into a string.
  ColorProbe probe;
  // Each 0xff counts as two, so 16 of them fill the 32 and x would be number 33.
  EXPECT_EQ(probe.scan("\x1b]" + std::string(16, '\xff') + "x", false, false), "");
  EXPECT_EQ(probe.state(), ProbeState::String);
  ColorProbe shorter;
  // Here 15 of them count as 30 and x makes 31, so the probe is still collecting the command.
  EXPECT_EQ(shorter.scan("\x1b]" + std::string(15, '\xff') + "x", false, false), "");
  EXPECT_EQ(shorter.state(), ProbeState::Osc);
}

}  // namespace
}  // namespace bm::agent
