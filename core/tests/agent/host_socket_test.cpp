// What travels over the host's socket: viewers and their frames, peeks and the
// change counter, and the limits that protect the host.
#include "agent/host_socket.h"

#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>

#include <fstream>
#include <thread>

#include "agent/host_client.h"
#include "host_test_util.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/log.h"

namespace bm::agent {
namespace {

using namespace testing;

// Looks at the first byte alone: UTF-8 continuation bytes have the form 10xxxxxx, so a text that
// starts with one was cut inside a character. For 界 (E7 95 8C), E7 & C0 is C0 and passes, while 95
// & C0 is 80 and fails. Empty text passes before text[0] can be read.
bool valid_utf8_start(std::string_view text) {
  return text.empty() || (static_cast<unsigned char>(text[0]) & 0xc0) != 0x80;
}

TEST(HostViewer, AQuietClientBecomesTheViewerAndGetsTheReplayAtOnce) {
  HostSession host({fake_agent(), "line first screen", "wait"});
  // The text must be on the host's screen before the viewer connects; otherwise it could arrive as
  // live output, and the search in the replay below would depend on timing.
  ASSERT_TRUE(wait_peek(host.socket(), "first screen"));
  Viewer viewer(host.socket());
  ASSERT_TRUE(viewer.wait_replay());
  EXPECT_GT(*viewer.replay_length, 0u);
  EXPECT_NE(viewer.replay.find("first screen"), std::string::npos);
  EXPECT_TRUE(host.wait_log(fmt::format("viewer attached, {} bytes replayed at 80x24", *viewer.replay_length)));
}

TEST(HostViewer, TypesIntoTheProgramAndReattachesWhileItKeepsRunning) {
  HostSession host({"/bin/sh"});
  {
    Viewer first(host.socket());
    ASSERT_TRUE(first.wait_replay());
    // The terminal may echo the typed line, but that echo holds the unevaluated arithmetic.
    // Finding value-42 therefore proves that the shell ran the command.
    first.type("echo value-$((6*7))\n");
    ASSERT_TRUE(first.wait_output("value-42"));
  }
  // The first viewer is gone; the shell is not.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Viewer second(host.socket());
  ASSERT_TRUE(second.wait_replay());
  EXPECT_NE(second.replay.find("value-42"), std::string::npos) << "the screen was not replayed";
  second.type("echo again-$((1+1))\n");
  EXPECT_TRUE(second.wait_output("again-2"));
  second.type("exit 4\n");
  ASSERT_TRUE(second.wait_exit());
  EXPECT_EQ(*second.exit_code, 4);
}

TEST(HostViewer, AHostThatWentIdleStillReplaysPeeksAndTakesNewOutput) {
  HostSession host({fake_agent(), "line 넓은 before the pause", "echo"});
  ASSERT_TRUE(wait_peek(host.socket(), "before the pause"));
  // A quiet second packs the screen away; everything must still read back from it.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  auto seen = peek(host.socket(), 5);
  ASSERT_TRUE(seen);
  EXPECT_NE(seen->text.find("넓은 before the pause"), std::string::npos) << seen->text;
  Viewer viewer(host.socket());
  ASSERT_TRUE(viewer.wait_replay());
  EXPECT_NE(viewer.replay.find("넓은 before the pause"), std::string::npos);
  viewer.type("after\r");
  ASSERT_TRUE(viewer.wait_output("echo: after"));
  auto later = wait_peek(host.socket(), "echo: after", 5);
  ASSERT_TRUE(later);
  EXPECT_NE(later->text.find("넓은 before the pause"), std::string::npos) << later->text;
}

TEST(HostViewer, ANewViewerTakesThePlaceAndTheOldOnesLastKeysStillArrive) {
  HostSession host({fake_agent(), "echo"});
  Viewer first(host.socket());
  ASSERT_TRUE(first.wait_replay());
  // Sent without waiting for the echo, so these keys may still be unread by the host when the
  // second viewer connects.
  first.type("from-the-first\r");
  Viewer second(host.socket());
  ASSERT_TRUE(second.wait_replay());
  EXPECT_TRUE(first.wait_closed()) << "the old viewer was not closed";
  EXPECT_TRUE(host.log_has("a new viewer takes the place of the one before"));
  auto seen = wait_peek(host.socket(), "echo: from-the-first");
  EXPECT_TRUE(seen) << "the old viewer's keys were lost";
  second.type("from-the-second\r");
  EXPECT_TRUE(second.wait_output("echo: from-the-second"));
}

TEST(HostViewer, ResizesTheTerminalAndTheModelWithinTheirLimits) {
  HostSession host({fake_agent(), "line ready", "wait-resize", "wait-resize", "wait"});
  Viewer viewer(host.socket());
  ASSERT_TRUE(viewer.wait_output("ready"));
  auto before = peek(host.socket(), 5);
  ASSERT_TRUE(before);

  // Ignored: a column count under 2, and a payload that is not 4 bytes.
  viewer.resize(1, 30);
  // The explicit length of 5 is needed because the literal holds zero bytes. The first four bytes
  // would read as 100 columns (0x0064) and 30 rows (0x001e); the fifth makes the payload the wrong
  // size.
  viewer.send(FrameKind::Resize, std::string("\x00\x64\x00\x1e\x00", 5));
  viewer.resize(100, 30);
  ASSERT_TRUE(viewer.wait_output("size: 100x30"));
  EXPECT_EQ(viewer.output.find("size: 1x30"), std::string::npos);
  EXPECT_EQ(host.file("size"), "100 30");
  auto after = peek(host.socket(), 5, before->generation);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->changed);

  // The two limits differ: the program is told the full 2000 columns, while the host's screen
  // model stops at 1000, the width at which the next viewer's replay is logged.
  viewer.resize(2000, 50);
  ASSERT_TRUE(viewer.wait_output("size: 2000x50"));
  EXPECT_EQ(host.file("size"), "2000 50");
  Viewer next(host.socket());
  ASSERT_TRUE(next.wait_replay());
  EXPECT_TRUE(host.wait_log("replayed at 1000x50"));
}

TEST(HostViewer, AFrameOverTheLimitDropsTheViewerAndOneAtTheLimitIsTaken) {
  HostSession host({fake_agent(), "raw", "expect END", "line took it all", "wait"});
  Viewer greedy(host.socket());
  ASSERT_TRUE(greedy.wait_replay());
  // Keeps the kind byte of an empty frame and puts a false length behind it. No payload follows,
  // so the host has to drop the viewer on the header alone: 131073 is one more than the 131072
  // (128 KiB) accepted below.
  std::string header = encode_frame(FrameKind::Input, "").substr(0, 1);
  put_be32(header, 131073);
  greedy.send_raw(header);
  EXPECT_TRUE(greedy.wait_closed());
  EXPECT_TRUE(host.wait_log("a frame of 131073 bytes is no viewer's: viewer dropped"));

  Viewer viewer(host.socket());
  ASSERT_TRUE(viewer.wait_replay());
  // 131069 keys and the three of END make 131072 bytes, the largest payload taken. With END at the
  // tail, the program's answer shows that the last bytes arrived too.
  std::string keys(131069, 'k');
  keys += "END";
  std::string frame = encode_frame(FrameKind::Input, keys);
  // In pieces, so the host has to gather them.
  for (std::size_t at = 0; at < frame.size(); at += 50000) viewer.send_raw(frame.substr(at, 50000));
  EXPECT_TRUE(viewer.wait_output("took it all"));
}

// A program writing faster than one read takes is drained several reads a round; each
// read still goes out as its own Output frame, in order, and the model sees all of it.
TEST(HostViewer, AFastProgramsOutputArrivesWholeInOrderInFramesOfOneReadEach) {
  bm::testing::TempDir dir("bm-fast");
  std::string expected;
  {
    std::string file;
    for (int i = 0; file.size() < 600000; ++i) file += fmt::format("line {} of a fast program's output\n", i);
    bm::testing::write_file(dir / "out.txt", file);
    // The terminal turns each line feed into CR LF.
    for (char c : file) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  // The path is passed as the shell's $0, so it needs no quoting inside the script. The read holds
  // cat back until the go line is sent, and exec puts cat in the shell's place, so the session
  // ends when cat does.
  HostSession host({"/bin/sh", "-c", "stty -echo; read go; exec cat \"$0\"", (dir / "out.txt").string()}, 120, 40);
  // A bare socket and FrameReader are used here because Viewer joins the payloads together, and
  // this test has to see the size of each frame.
  auto fd = connect_unix(host.socket());
  ASSERT_TRUE(fd.has_value());
  set_receive_timeout(fd->get(), 20s);
  // Until the shell waits for its line with echo off.
  ASSERT_TRUE(host.wait_log("viewer attached"));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(send_all(fd->get(), encode_frame(FrameKind::Input, "go\n")));

  FrameReader reader;
  // Replay bytes still to come. No value means the H frame has not arrived; zero means that what
  // follows is live output.
  std::optional<uint32_t> replay_left;
  std::string live;
  std::size_t frames = 0, largest = 0;
  bool ended = false;
  char piece[65536];
  while (!ended) {
    ssize_t got = ::recv(fd->get(), piece, sizeof piece, 0);
    ASSERT_GT(got, 0) << "the host closed or went quiet before the exit code";
    reader.append(std::string_view(piece, static_cast<std::size_t>(got)));
    while (auto frame = reader.next()) {
      if (frame->kind == 'H') replay_left = get_be32(frame->payload);
      if (frame->kind == 'X') ended = true;
      if (frame->kind != 'O') continue;
      ASSERT_TRUE(replay_left.has_value()) << "output before the replay length";
      // Replay travels in O frames as well, so its bytes are counted off first and kept out of the
      // frame sizes. The min stops the unsigned counter from wrapping below zero if a frame holds
      // more than is left.
      if (*replay_left > 0) {
        *replay_left -= static_cast<uint32_t>(std::min<std::size_t>(*replay_left, frame->payload.size()));
        continue;
      }
      ++frames;
      largest = std::max(largest, frame->payload.size());
      live += frame->payload;
    }
  }
  EXPECT_LE(largest, 4096u);
  // At 4096 bytes a frame at the most, 600000 bytes would need 147 frames, while 600000 / 4096
  // rounds down to 146, hence the strict comparison.
  EXPECT_GT(frames, expected.size() / 4096);
  EXPECT_TRUE(live.ends_with(expected)) << "output was lost, reordered or changed on the way";
  // Both sizes are unsigned, so a live stream shorter than expected would wrap to a huge
  // difference and fail here as well.
  EXPECT_LE(live.size() - expected.size(), 64u) << "only what came before cat may precede it";
  auto last = peek(host.socket(), 1);
  ASSERT_TRUE(last.has_value());
  EXPECT_NE(last->text.find(fmt::format("line {} of a fast", std::count(expected.begin(), expected.end(), '\n') - 1)),
            std::string::npos)
      << last->text;
}

TEST(HostViewer, AViewerThatStopsReadingIsDroppedAndTheNextGetsAFullReplay) {
  HostSession host({"/bin/sh", "-c", "while :; do echo 0123456789abcdefghijklmnopqrstuvwxyz; done"});
  // Nothing reads from this viewer, so its frames pile up in the socket until the host gives it
  // up. Calling one of its wait methods before the log line appears would drain the socket and
  // defeat the test.
  Viewer stuck(host.socket());
  ASSERT_TRUE(stuck.connected());
  EXPECT_TRUE(host.wait_log("viewer dropped: ", std::chrono::seconds(30)));
  auto first = peek(host.socket(), 3);
  ASSERT_TRUE(first);
  Viewer next(host.socket());
  ASSERT_TRUE(next.wait_replay());
  EXPECT_NE(next.replay.find("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
  auto later = peek(host.socket(), 3, first->generation);
  ASSERT_TRUE(later);
  EXPECT_TRUE(later->changed) << "the program stopped";
}

TEST(HostPeek, GivesTheLastRowsAndOnlyAChangeFlagWhenNothingChanged) {
  HostSession host({fake_agent(), "line one", "line two", "line three", "expect more", "line four", "wait"});
  auto seen = wait_peek(host.socket(), "three", 2);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->changed);
  EXPECT_EQ(seen->text, "two\nthree");

  auto same = peek(host.socket(), 2, seen->generation);
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->changed);
  // 5 bytes of header, 8 of generation and 1 change flag make 14, so no text was sent.
  EXPECT_EQ(same->bytes, 14u);
  EXPECT_EQ(same->generation, seen->generation);

  // A generation that is not the current one gets the text in full, even though the screen is the
  // same as before.
  auto fresh = peek(host.socket(), 2, 0);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->changed);
  EXPECT_EQ(fresh->text, "two\nthree");

  Viewer viewer(host.socket());
  ASSERT_TRUE(viewer.wait_replay());
  viewer.type("more\r");
  ASSERT_TRUE(viewer.wait_output("four"));
  auto changed = peek(host.socket(), 2, seen->generation);
  ASSERT_TRUE(changed);
  EXPECT_TRUE(changed->changed);
  EXPECT_NE(changed->generation, seen->generation);
  EXPECT_NE(changed->text.find("four"), std::string::npos);
  // The viewer was not disturbed by the peeks.
  viewer.type("x");
  EXPECT_FALSE(viewer.wait_closed(std::chrono::milliseconds(200)));
}

TEST(HostPeek, ClosesARequestThatIsMalformedOrTooSlowWithoutAReply) {
  HostSession host({fake_agent(), "line here", "wait"});
  ASSERT_TRUE(wait_peek(host.socket(), "here"));
  // Each request begins with the kind P, which a four-byte length should follow. The first two are
  // complete but of a wrong size; the other two stop short, one with its 2-byte payload missing
  // and one after two of the header's five bytes. The sizes are given to std::string because the
  // literals hold zero bytes.
  struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"length 3", std::string("P\0\0\0\3\0\5\0", 8)},
      {"length 0", std::string("P\0\0\0\0", 5)},
      {"payload never comes", std::string("P\0\0\0\2", 5)},
      {"header never finishes", std::string("P\0", 2)},
  };
  for (const auto& c : cases) {
    auto fd = connect_unix(host.socket());
    ASSERT_TRUE(fd);
    ASSERT_TRUE(send_all(fd->get(), c.bytes));
    set_receive_timeout(fd->get(), std::chrono::seconds(5));
    char byte;
    // An end of stream, or a reset when unread request bytes were left behind.
    EXPECT_LE(::recv(fd->get(), &byte, 1, 0), 0) << c.name;
  }
  // The host still serves.
  EXPECT_TRUE(wait_peek(host.socket(), "here"));
}

TEST(HostPeek, CutsLongTextToItsLastBytesOnACharacterBoundary) {
  // 50 rows of 500 three-byte wide characters: 75,000 bytes of text.
  std::string row;
  // Each character fills two columns, so 500 of them exactly fill the 1000 columns given to the
  // host below, and each row stays one line of text.
  for (int i = 0; i < 500; ++i) row += "界";
  std::vector<std::string> command{fake_agent()};
  for (int i = 0; i < 50; ++i) command.push_back("print " + row);
  command.push_back("line \\r\\nend");
  command.push_back("wait");
  HostSession host(command, 1000, 60);
  auto seen = wait_peek(host.socket(), "end", 100);
  ASSERT_TRUE(seen);
  EXPECT_LE(seen->text.size(), kMaxPeekText);
  // Moving the cut to a character boundary costs at most 2 bytes of a three-byte character, so the
  // size is the limit, or 1 or 2 less.
  EXPECT_GT(seen->text.size(), kMaxPeekText - 3);
  EXPECT_TRUE(valid_utf8_start(seen->text));
  EXPECT_EQ(seen->bytes, seen->text.size() + 14);
  EXPECT_TRUE(seen->text.ends_with(row + "\nend"));
}

TEST(TerminalConnect, ReachesARunningHostAndSaysPlainlyWhenThereIsNone) {
  HostSession host({fake_agent(), "echo"});
  auto connection = connect_session_terminal(host.socket());
  ASSERT_TRUE(connection) << connection.error();
  ASSERT_TRUE((*connection)->send_frame(FrameKind::Input, "through-the-client\r"));
  EXPECT_TRUE(wait_peek(host.socket(), "echo: through-the-client"));

  // This path lies in the running host's own folder, so the failed attempt is logged under the
  // same session id.
  std::string missing = host.folder() + "/gone";
  auto none = connect_session_terminal(missing);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "This session has no running terminal now.");
  std::ifstream log(system::log_dir() / "brindlemor.log");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find("terminal: " + host.id() + ": no host answers on " + missing + ": "), std::string::npos);
  EXPECT_NE(text.find("terminal: " + host.id() + ": attached to its host on " + host.socket()), std::string::npos);

  bm::testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
  auto in_korean = connect_session_terminal(missing);
  ASSERT_FALSE(in_korean);
  EXPECT_EQ(in_korean.error(), "이 세션은 지금 실행 중인 터미널이 없습니다.");
}

}  // namespace
}  // namespace bm::agent
