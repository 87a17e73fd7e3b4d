// Keystrokes for a program that is not reading: the host keeps serving output, peeks
// and signals while they wait, and hands every byte over in order once it reads.
#include "agent/host_input.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "host_test_util.h"
#include "system/unique_fd.h"

namespace bm::agent {
namespace {

using namespace testing;
using Clock = std::chrono::steady_clock;

// Numbered lines, so a lost, doubled or reordered piece shows in a comparison.
std::string numbered_text(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) text += fmt::format("{:09}\n", i);
  text.resize(size);
  return text;
}

// The text as Input frames of the given payload size.
std::string input_frames(std::string_view text, std::size_t piece) {
  std::string frames;
  for (std::size_t at = 0; at < text.size(); at += piece)
    frames += encode_frame(FrameKind::Input, text.substr(at, piece));
  return frames;
}

TEST(InputBacklog, HandsOverWhatTheReaderTakesInOrderAndKeepsTheRest) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
  system::UniqueFd reader(ends[0]), writer(ends[1]);
  std::string text = numbered_text(3 * kInputBacklogLimit / 2);
  InputBacklog backlog;
  for (std::size_t at = 0; at < text.size(); at += 100000) backlog.append(std::string_view(text).substr(at, 100000));
  EXPECT_TRUE(backlog.full());

  std::string got;
  char piece[65536];
  for (int round = 0; round < 10000 && got.size() < text.size(); ++round) {
    ASSERT_TRUE(write_backlog(writer.get(), backlog));  // takes what fits, never blocks
    int in_pipe = 0;
    ASSERT_EQ(::ioctl(reader.get(), FIONREAD, &in_pipe), 0);
    ASSERT_EQ(got.size() + static_cast<std::size_t>(in_pipe) + backlog.size(), text.size()) << "bytes went missing";
    ssize_t n = ::read(reader.get(), piece, sizeof piece);
    if (n > 0) got.append(piece, static_cast<std::size_t>(n));
  }
  EXPECT_TRUE(backlog.empty());
  EXPECT_FALSE(backlog.full());
  ASSERT_EQ(got.size(), text.size());
  EXPECT_TRUE(got == text);
}

TEST(HostInput, APasteIntoAProgramThatDoesNotReadLeavesTheHostServing) {
  HostSession host({fake_agent(), "raw", "line raw now", "wait"});
  ASSERT_EQ(host.start_status(), 0) << host.start_errors();
  Viewer viewer(host.socket());
  ASSERT_TRUE(viewer.wait_output("raw now"));

  std::string frames = input_frames(numbered_text(500 * 1024), 16 * 1024);
  EXPECT_EQ(viewer.send_within(frames, 10s), frames.size()) << "the host stopped taking the paste";

  auto asked = Clock::now();
  auto reply = peek(host.socket(), 5);
  ASSERT_TRUE(reply.has_value()) << "no peek answer while the paste waits";
  EXPECT_NE(reply->text.find("raw now"), std::string::npos) << reply->text;
  EXPECT_LT(Clock::now() - asked, 2s);

  // Output still flows to the viewer while the paste waits.
  Viewer second(host.socket());
  EXPECT_TRUE(second.wait_replay(5s));

  ::kill(host.daemon(), SIGTERM);
  EXPECT_TRUE(host.wait_gone(5s)) << "the termination signal was not acted on";
  EXPECT_TRUE(host.log_has("termination signal received"));
}

TEST(HostInput, AProgramThatWritesBeforeItReadsGetsEveryByteInOrder) {
  // A megabyte of output first, then a pause, then the program reads: the host must go on
  // draining the output while the input waits, and hold the viewer once the backlog is full.
  HostSession host({"/bin/sh", "-c",
                    "stty raw -echo; echo raw now; head -c 1048576 /dev/zero | tr '\\000' x; sleep 1; "
                    "exec cat > got"});
  ASSERT_EQ(host.start_status(), 0) << host.start_errors();
  Viewer viewer(host.socket());
  ASSERT_TRUE(viewer.wait_output("raw now"));

  std::string text = numbered_text(3 * 1024 * 1024);
  std::string frames = input_frames(text, 65536);
  EXPECT_EQ(viewer.send_within(frames, 60s), frames.size()) << "host and program are stuck";

  auto deadline = Clock::now() + 30s;
  std::optional<std::string> got;
  while (Clock::now() < deadline) {
    got = host.file("got");
    if (got && got->size() >= text.size()) break;
    viewer.read_for(100ms);
  }
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), text.size());
  EXPECT_TRUE(*got == text) << "the input arrived changed or out of order";
  EXPECT_GE(std::count(viewer.output.begin(), viewer.output.end(), 'x'), 1048576) << "output was lost";
  EXPECT_TRUE(host.log_has("the program takes no input: ")) << "the backlog never reached its bound";
}

}  // namespace
}  // namespace bm::agent
