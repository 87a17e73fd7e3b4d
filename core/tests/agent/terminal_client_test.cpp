// The host's frames turned into events, and the frames a viewer sends, on real sockets.
#include "agent/terminal_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "agent/host_frame.h"

namespace bm::agent {
namespace {

using Events = std::vector<TerminalEvent>;

std::string frame(char kind, std::string_view payload) {
  return encode_frame(static_cast<FrameKind>(kind), payload);
}
std::string be32(uint32_t value) {
  std::string out;
  put_be32(out, value);
  return out;
}

TEST(TerminalDecoder, SplitFramesHistoryAndExits) {
  std::string bytes = frame('O', "hello");
  TerminalDecoder split;
  Events got;
  for (char c : bytes)
    for (auto& event : split.decode(std::string_view(&c, 1))) got.push_back(event);
  EXPECT_EQ(got, (Events{TerminalOutput{"hello"}}));

  TerminalDecoder decoder;
  EXPECT_EQ(decoder.decode(frame('H', be32(0))), (Events{TerminalHistoryDone{}}));

  TerminalDecoder history;
  EXPECT_EQ(history.decode(frame('H', be32(10)) + frame('O', "0123456789abcde")),
            (Events{TerminalOutput{"0123456789"}, TerminalHistoryDone{}, TerminalOutput{"abcde"}}));

  TerminalDecoder skipping;
  EXPECT_EQ(skipping.decode(frame('H', "abc") + frame('X', "12345") + frame('Z', "zz") + frame('O', "ok")),
            (Events{TerminalOutput{"ok"}}));

  TerminalDecoder exits;
  EXPECT_EQ(exits.decode(frame('O', "a") + frame('X', "\xff\xff\xff\xff") + frame('O', "b")),
            (Events{TerminalOutput{"a"}, TerminalExit{-1}, TerminalOutput{"b"}}));
}

TEST(TerminalDecoder, FrameSizeLimit) {
  TerminalDecoder at_limit;
  std::string header = std::string("O") + be32(1048576);
  EXPECT_TRUE(at_limit.decode(header).empty());
  EXPECT_EQ(at_limit.decode(std::string(1048576, 'x')).size(), 1u);

  TerminalDecoder over;
  EXPECT_EQ(over.decode(frame('O', "a") + std::string("O") + be32(1048577) + "rest"),
            (Events{TerminalOutput{"a"}, TerminalExit{}}));
}

TEST(TerminalDecoder, CharactersCutBetweenReceives) {
  TerminalDecoder decoder;
  EXPECT_TRUE(decoder.decode(frame('O', "\xe2\x82")).empty());
  EXPECT_EQ(decoder.decode(frame('O', "\xac!")), (Events{TerminalOutput{"\xe2\x82\xac!"}}));
  EXPECT_EQ(decoder.decode(frame('O', "\xff")), (Events{TerminalOutput{"\xef\xbf\xbd"}}));
}

// A connected pair: the terminal on one end, the test reading frames at the other.
class Frames : public ::testing::Test {
 protected:
  Frames() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    peer.reset(fds[1]);
    terminal = std::make_unique<SessionTerminal>(std::make_shared<TerminalConnection>(system::UniqueFd(fds[0])), "S");
  }
  std::string read_exactly(std::size_t count) {
    std::string out(count, '\0');
    std::size_t got = 0;
    while (got < count) {
      ssize_t n = ::recv(peer.get(), out.data() + got, count - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
  }
  system::UniqueFd peer;
  std::unique_ptr<SessionTerminal> terminal;
};

TEST_F(Frames, InputIsCutIntoPiecesAndResizeIsNineBytes) {
  std::string input(70000, 'a');
  input[32768] = 'b';
  // Read concurrently: the socket buffer is smaller than what is sent.
  std::string received;
  std::thread reader([&] { received = read_exactly(3 * 5 + 70000); });
  ASSERT_TRUE(send_session_input(*terminal, input));
  reader.join();
  FrameReader frames;
  frames.append(received);
  std::vector<std::size_t> sizes;
  while (auto f = frames.next()) {
    EXPECT_EQ(f->kind, 'I');
    sizes.push_back(f->payload.size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{32768, 32768, 4464}));
  EXPECT_EQ(received[5 + 32768 + 5], 'b');

  ASSERT_TRUE(send_session_input(*terminal, ""));
  ASSERT_TRUE(resize_session_terminal(*terminal, 120, 32));
  EXPECT_EQ(read_exactly(9), std::string("\x52\x00\x00\x00\x04\x00\x78\x00\x20", 9));
}

TEST_F(Frames, DetachEndsTheReaderQuietlyAndSendingAfterwardsFails) {
  std::vector<TerminalEvent> seen;
  std::string out = frame('O', "hi");
  ASSERT_EQ(::send(peer.get(), out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
  auto hold = terminal->reader_hold();
  std::thread reader([&] { run_terminal_reader(hold, [&](const TerminalEvent& e) { seen.push_back(e); }); });
  // Wait for the output to be read before detaching.
  for (int i = 0; i < 200 && seen.empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  terminal->detach();
  reader.join();
  EXPECT_EQ(seen, (Events{TerminalOutput{"hi"}}));  // no exit event for a detach
  auto sent = send_session_input(*terminal, "x");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "Could not send that to the session.");
}

TEST_F(Frames, LostConnectionGivesOneExitWithoutCode) {
  std::vector<TerminalEvent> seen;
  auto hold = terminal->reader_hold();
  std::thread reader([&] { run_terminal_reader(hold, [&](const TerminalEvent& e) { seen.push_back(e); }); });
  std::string bytes = frame('O', "x") + frame('X', be32(3)) + frame('O', "dropped");
  ASSERT_EQ(::send(peer.get(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  reader.join();
  EXPECT_EQ(seen, (Events{TerminalOutput{"x"}, TerminalExit{3}}));

  seen.clear();
  std::thread second([&] { run_terminal_reader(hold, [&](const TerminalEvent& e) { seen.push_back(e); }); });
  peer.reset();
  second.join();
  EXPECT_EQ(seen, (Events{TerminalExit{}}));
}

}  // namespace
}  // namespace bm::agent
