// The socket's side of the host: one viewer at a time, short peek requests, and
// the frames that travel between them and the program.
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>

#include <cerrno>
#include <cstring>

#include "agent/host.h"
#include "agent/host_socket.h"
#include "agent/host_state.h"

namespace bm::agent {
namespace {

using namespace std::chrono_literals;

// How long a new client may stay silent before it is taken for a viewer; the host's single thread
// waits this long.
constexpr auto kClassifyWait = 5ms;
constexpr auto kPeekLimit = 500ms;
constexpr auto kViewerSendLimit = 2s;
constexpr auto kEndPatience = 600ms;
// A replay of more bytes than this is followed by handing freed heap memory back to the system.
constexpr std::size_t kLargeReplay = 16383;

// Reads exactly bytes.size() bytes within the socket's receive limit.
bool receive_exactly(int fd, char* into, std::size_t size) {
  std::size_t have = 0;
  while (have < size) {
    ssize_t got = ::recv(fd, into + have, size - have, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    have += static_cast<std::size_t>(got);
  }
  return true;
}

// The last kMaxPeekText bytes, starting on a character.
std::string_view cut_peek_text(std::string_view text) {
  if (text.size() <= kMaxPeekText) return text;
  // UTF-8 continuation bytes look like 10xxxxxx. If the cut lands on the second byte of a
  // three-byte character, the start moves on by two and the text is two bytes under the limit.
  std::size_t start = text.size() - kMaxPeekText;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) ++start;
  return text.substr(start);
}

// Answers one request and closes the connection on return, leaving the viewer untouched. Both
// limits are set first because the single thread that serves the program waits here. A malformed
// or late request gets no reply.
void serve_peek(HostState& state, system::UniqueFd conn) {
  set_receive_timeout(conn.get(), kPeekLimit);
  set_send_timeout(conn.get(), kPeekLimit);
  char header[kFrameHeader];
  if (!receive_exactly(conn.get(), header, kFrameHeader) || header[0] != 'P') return;
  uint32_t length = get_be32(std::string_view(header + 1, 4));
  // The payload is a two-byte row count, optionally followed by the eight-byte generation the
  // client saw last, so 2 and 10 are the only lengths; this also bounds the read into the ten-byte
  // buffer.
  if (length != 2 && length != 10) return;
  char payload[10];
  if (!receive_exactly(conn.get(), payload, length)) return;
  uint16_t rows = get_be16(std::string_view(payload, 2));

  std::string reply;
  if (length == 10) {
    uint64_t seen = get_be64(std::string_view(payload + 2, 8));
    // Generations start at 1 and skip 0 when they wrap, so 0 can stand for nothing seen yet. When
    // the client is up to date, the reply is the generation and a zero byte without any text;
    // otherwise a one byte comes before the text.
    if (seen != 0 && seen == state.generation) {
      std::string body;
      put_be64(body, state.generation);
      body.push_back('\0');
      (void)send_all(conn.get(), encode_frame(FrameKind::PeekReply, body));
      return;
    }
  }
  std::string text;
  auto lines = state.screen.tail_lines(rows);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  std::string body;
  put_be64(body, state.generation);
  body.push_back('\1');
  body.append(cut_peek_text(text));
  (void)send_all(conn.get(), encode_frame(FrameKind::PeekReply, body));
}

// Whole Input frames in the pending bytes go to the program; the rest is skipped.
void flush_pending_input(HostState& state) {
  FrameReader reader;
  reader.append(state.pending);
  state.pending.clear();
  while (auto length = reader.announced()) {
    if (*length > kMaxViewerPayload) break;
    auto frame = reader.next();
    if (!frame) break;
    if (frame->kind == static_cast<char>(FrameKind::Input)) write_to_program(state, frame->payload);
  }
}

void replace_viewer(HostState& state) {
  host_log(state, "a new viewer takes the place of the one before");
  // Without this the draining loop below would block once the old viewer's queued bytes were read;
  // now it stops at EAGAIN.
  set_nonblocking(state.viewer.get());
  char piece[kReadChunk];
  for (;;) {
    ssize_t got = ::recv(state.viewer.get(), piece, sizeof piece, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    state.pending.append(piece, static_cast<std::size_t>(got));
  }
  flush_pending_input(state);
  state.viewer.reset();
}

// The order matters: the old viewer's input is drained first, then the leftovers are cleared so
// that the new viewer's first frame starts at a header. The replay length goes out before the
// replay, and the exit code after it.
void attach_viewer(HostState& state, system::UniqueFd conn) {
  if (state.viewer) replace_viewer(state);
  state.pending.clear();
  set_send_timeout(conn.get(), kViewerSendLimit);
  state.viewer = std::move(conn);

  std::string replay = state.screen.replay();
  std::string length;
  put_be32(length, static_cast<uint32_t>(replay.size()));
  send_viewer_frame(state, FrameKind::ReplayLength, length);
  std::string_view rest = replay;
  // A failed send drops the viewer, which ends the loop early.
  while (!rest.empty() && state.viewer) {
    send_viewer_frame(state, FrameKind::Output, rest.substr(0, kMaxReplayPiece));
    rest.remove_prefix(std::min(rest.size(), kMaxReplayPiece));
  }
  if (replay.size() > kLargeReplay) release_memory_now();
  // A program that ended before this viewer came still has its exit code reported, after its last
  // screen.
  if (state.ended) send_exit_code(state);
  host_log(state, fmt::format("viewer attached, {} bytes replayed at {}x{}", replay.size(), state.screen.cols(),
                              state.screen.rows()));
}

void resize_program(HostState& state, std::string_view payload) {
  if (payload.size() != 4 || !state.master) return;
  uint16_t cols = get_be16(payload);
  uint16_t rows = get_be16(payload.substr(2));
  // Sizes below two columns or two rows are ignored, leaving screen, terminal and size file as
  // they were.
  if (cols < 2 || rows < 2) return;
  // The model, the terminal and the size file change together, so that later output is laid out at
  // the width the program was told. The generation moves too, as the same content may now wrap
  // differently.
  state.screen.resize(cols, rows);
  bump_generation(state);
  winsize size{};
  size.ws_col = cols;
  size.ws_row = rows;
  ::ioctl(state.master.get(), TIOCSWINSZ, &size);
  write_size_file(state.session_folder, cols, rows);
}

void end_asked(HostState& state) {
  host_log(state, "end asked");
  // After the end the process id may belong to someone else, so no signal is sent. The negative id
  // below reaches the whole process group.
  if (state.ended) return;
  ::kill(-state.program, SIGHUP);
  ::kill(-state.program, SIGTERM);
  state.end_deadline = HostClock::now() + kEndPatience;
}

}  // namespace

void drop_viewer(HostState& state, std::string_view error) {
  host_log(state, fmt::format("viewer dropped: {}", error));
  state.viewer.reset();
}

bool send_viewer_frame(HostState& state, FrameKind kind, std::string_view payload) {
  if (!state.viewer) return false;
  auto sent = send_all(state.viewer.get(), encode_frame(kind, payload));
  if (!sent) drop_viewer(state, sent.error());
  return sent.has_value();
}

void send_viewer_frames(HostState& state, std::string_view frames) {
  if (!state.viewer) return;
  auto sent = send_all(state.viewer.get(), frames);
  if (!sent) drop_viewer(state, sent.error());
}

void send_exit_code(HostState& state) {
  std::string code;
  put_be32(code, static_cast<uint32_t>(state.exit_code));
  send_viewer_frame(state, FrameKind::ExitCode, code);
  // A failed send has already dropped the viewer, so its presence now tells whether the code was
  // sent. With no viewer this stays false.
  state.exit_delivered = static_cast<bool>(state.viewer);
}

void accept_client(HostState& state, int listener) {
  int fd;
  do {
    fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  system::UniqueFd conn(fd);
  // The check comes before any byte is read from the client or any screen content sent to it.
  if (!peer_is_own_account(conn.get())) {
    auto uid = peer_uid(conn.get());
    host_log(state, fmt::format("a client of another account ({}) was refused",
                                uid ? fmt::format("uid {}", *uid) : std::string("unknown")));
    return;
  }
  // A peek request opens with P, while a viewer may say nothing until it has a replay. The byte is
  // only looked at, not taken, so that serve_peek can read the whole header.
  pollfd watch{conn.get(), POLLIN, 0};
  char first = 0;
  if (::poll(&watch, 1, static_cast<int>(kClassifyWait.count())) == 1 && (watch.revents & POLLIN) &&
      ::recv(conn.get(), &first, 1, MSG_PEEK) == 1 && first == 'P') {
    serve_peek(state, std::move(conn));
    return;
  }
  attach_viewer(state, std::move(conn));
}

void read_viewer(HostState& state) {
  char piece[kReadChunk];
  ssize_t got;
  do {
    got = ::recv(state.viewer.get(), piece, sizeof piece, 0);
  } while (got < 0 && errno == EINTR);
  // The viewer closed or failed. A partial frame may stay in the pending bytes; attach_viewer
  // clears it before the next viewer.
  if (got <= 0) {
    state.viewer.reset();
    return;
  }
  state.pending.append(piece, static_cast<std::size_t>(got));
  // Counts the bytes of finished frames. The payloads are views into the pending bytes, so these
  // are erased once after the loop rather than frame by frame.
  std::size_t at = 0;
  while (state.viewer && state.pending.size() - at >= kFrameHeader) {
    std::string_view rest = std::string_view(state.pending).substr(at);
    uint32_t length = get_be32(rest.substr(1));
    // Checked as soon as the header is in, so an oversized announcement is never waited for or
    // stored.
    if (length > kMaxViewerPayload) {
      host_log(state, fmt::format("a frame of {} bytes is no viewer's: viewer dropped", length));
      state.viewer.reset();
      state.pending.clear();
      return;
    }
    // The frame is incomplete; it stays pending and is tried again after the next read.
    if (rest.size() < kFrameHeader + length) break;
    std::string_view payload = rest.substr(kFrameHeader, length);
    switch (static_cast<FrameKind>(rest[0])) {
      case FrameKind::Input:
        write_to_program(state, payload);
        break;
      case FrameKind::Resize:
        resize_program(state, payload);
        break;
      case FrameKind::End:
        end_asked(state);
        break;
      // Unknown kinds are skipped by their length, which keeps the stream in step.
      default:
        break;
    }
    at += kFrameHeader + length;
  }
  state.pending.erase(0, at);
}

}  // namespace bm::agent
