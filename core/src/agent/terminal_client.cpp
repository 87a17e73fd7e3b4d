/*
 * Connects to a session host's socket, sends it frames and turns the bytes it returns into events.
 * An attached terminal shares its connection and detached flag with a reader thread, which passes
 * received bytes through a decoder to a sink until an exit event, a detach or a lost connection.
 * The decoder keeps unfinished frames and characters between calls, so each stream needs its own,
 * fed in order. Peeking and one-off typing open connections of their own and leave attached
 * terminals alone.
 */
#include "agent/terminal_client.h"

#include <fmt/format.h>
#include <optional>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include "agent/host_socket.h"
#include "agent/session_record.h"
#include "agent/terminal_client_typing.h"
#include "system/json.h"
#include "system/json_writer.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "system/threads.h"

namespace bm::agent {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "terminal";
constexpr std::size_t kMaxInputFrame = 32768;
// Upper bound for a received payload; a larger length ends the stream, because the start of the
// next frame can no longer be trusted.
constexpr uint32_t kMaxFrame = 1048576;

std::string send_failed_text() {
  return system::ui_is_korean() ? "세션에 보내지 못했습니다." : "Could not send that to the session.";
}

// Decodes UTF-8 with U+FFFD for invalid sequences; an unfinished last character goes
// to `carry` instead.
std::string decode_keeping_tail(std::string bytes, std::string& carry) {
  carry.clear();
  std::size_t n = bytes.size();
  // Looks back at most three bytes, since a UTF-8 character has at most four and a complete one
  // needs no carrying. For "a" E2 82, the step back=2 finds E2, which needs 3 bytes, so E2 82 is
  // carried and "a" is decoded. An invalid lead byte counts as needing 1 and is left to be
  // replaced.
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    unsigned char c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t need = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
    if (need > back) {
      carry = bytes.substr(n - back);
      bytes.resize(n - back);
    }
    break;
  }
  return system::utf8_lossy(bytes);
}

std::optional<std::string> receive_exact(int fd, std::size_t count) {
  std::string out(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    ssize_t n = ::recv(fd, out.data() + got, count - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // End of stream, an error and an expired receive timeout all end here, and the bytes read so
    // far are dropped.
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return out;
}

void set_timeouts(int fd, std::chrono::duration<double> timeout) {
  if (timeout.count() <= 0) return;
  // A zero timeval means waiting without limit, so a tiny positive timeout is raised to one
  // microsecond. 1.5 seconds becomes 1 second and 500000 microseconds.
  auto micros = std::max<long long>(1, std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
  timeval tv{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

SessionTerminal::SessionTerminal(std::shared_ptr<TerminalConnection> connection, std::string label)
    : m_connection(std::move(connection)), m_label(std::move(label)) {}

SessionTerminal::~SessionTerminal() { detach(); }

// The exchange lets only the first call shut the socket down. Shutdown wakes a reader blocked in
// recv, while the connection object stays alive for as long as the reader holds it.
void SessionTerminal::detach() {
  // The flag goes first so the reader's last line tells a detach from a lost connection.
  if (!m_detached->exchange(true)) ::shutdown(m_connection->fd(), SHUT_RDWR);
}

[[nodiscard]] std::expected<std::unique_ptr<SessionTerminal>, std::string> attach_session_terminal(const fs::path& socket) {
  auto connection = connect_session_terminal(socket.string());
  if (!connection) return std::unexpected(connection.error());
  // The label used in log lines is the name of the folder that holds the socket.
  return std::make_unique<SessionTerminal>(std::move(*connection),
                                           system::utf8_lossy(socket.parent_path().filename().string()));
}

[[nodiscard]] std::expected<void, std::string> send_terminal_frame(const SessionTerminal& terminal, FrameKind kind,
                                                     std::string_view payload) {
  auto sent = terminal.connection().send_frame(kind, payload);
  if (sent) return {};
  // The log gets the cause and the payload's size but not its content, which may be what the user
  // typed; the caller gets only the general sentence.
  system::log_line(kTag, fmt::format("{}: could not send a '{}' frame of {} bytes: {}", terminal.label(),
                                     static_cast<char>(kind), payload.size(), sent.error()));
  return std::unexpected(send_failed_text());
}

[[nodiscard]] std::expected<void, std::string> send_session_input(const SessionTerminal& terminal, std::string_view bytes) {
  // 70000 bytes go out as frames of 32768, 32768 and 4464. A failure stops the loop, but earlier
  // frames are already sent; empty input sends nothing.
  while (!bytes.empty()) {
    std::string_view piece = bytes.substr(0, kMaxInputFrame);
    if (auto sent = send_terminal_frame(terminal, FrameKind::Input, piece); !sent) return sent;
    bytes.remove_prefix(piece.size());
  }
  return {};
}

[[nodiscard]] std::expected<void, std::string> resize_session_terminal(const SessionTerminal& terminal, uint16_t cols,
                                                         uint16_t rows) {
  std::string payload;
  put_be16(payload, cols);
  put_be16(payload, rows);
  return send_terminal_frame(terminal, FrameKind::Resize, payload);
}

void TerminalDecoder::flush(std::string& buffer, std::vector<TerminalEvent>& events) {
  // The carried bytes go in front so that a character split between two frames or two reads is
  // decoded whole.
  std::string bytes = m_carry + buffer;
  buffer.clear();
  std::string text = decode_keeping_tail(std::move(bytes), m_carry);
  if (!text.empty()) events.push_back(TerminalOutput{std::move(text)});
}

std::vector<TerminalEvent> TerminalDecoder::decode(std::string_view bytes) {
  m_pending.append(bytes);
  std::string output;
  std::vector<TerminalEvent> events;
  std::size_t at = 0;
  // `at` moves over finished frames and the buffer is erased once after the loop, which keeps the
  // payload views valid and avoids shifting the rest for each frame.
  while (m_pending.size() - at >= kFrameHeader) {
    char kind = m_pending[at];
    uint32_t length = get_be32(std::string_view(m_pending).substr(at + 1, 4));
    if (length > kMaxFrame) {
      system::log_line(kTag, fmt::format("a frame of {} bytes is not one the host sends: the connection is taken "
                                         "for lost",
                                         length));
      flush(output, events);
      events.push_back(TerminalExit{});
      m_pending.clear();
      return events;
    }
    if (m_pending.size() - at - kFrameHeader < length) break;
    std::string_view payload = std::string_view(m_pending).substr(at + kFrameHeader, length);
    if (kind == 'H' && length == 4) {
      // Output gathered so far must become an event before any marker is added, or the sink would
      // see them out of order.
      flush(output, events);
      m_history_announced = true;
      uint32_t count = get_be32(payload);
      if (count == 0)
        events.emplace_back(std::in_place_type<TerminalHistoryDone>);
      else
        m_history_left = count;
    } else if (kind == 'O') {
      // The announced count is in payload bytes and may end inside a frame. With 10 announced, a
      // frame of 4 leaves 6; a following frame of 8 gives 6 bytes of history, then the done event,
      // then 2 bytes of live output.
      if (m_history_announced && m_history_left > 0) {
        if (length >= m_history_left) {
          output.append(payload.substr(0, m_history_left));
          flush(output, events);
          payload.remove_prefix(m_history_left);
          m_history_left = 0;
          events.emplace_back(std::in_place_type<TerminalHistoryDone>);
          output.append(payload);
        } else {
          output.append(payload);
          m_history_left -= length;
        }
      } else {
        output.append(payload);
      }
    } else if (kind == 'X' && length == 4) {
      flush(output, events);
      events.push_back(TerminalExit{static_cast<int32_t>(get_be32(payload))});
    }
    at += kFrameHeader + length;
  }
  m_pending.erase(0, at);
  // After a burst the string would keep its large allocation for the life of the connection, so a
  // small remainder moves to a fresh 16384-byte buffer.
  if (m_pending.capacity() > 65536 && m_pending.size() <= 16384) {
    std::string smaller;
    smaller.reserve(16384);
    smaller = m_pending;
    m_pending.swap(smaller);
  }
  flush(output, events);
  return events;
}

void run_terminal_reader(const SessionTerminal::ReaderHold& hold, const TerminalSink& sink) {
  TerminalDecoder decoder;
  std::string buffer(65536, '\0');
  uint64_t printed = 0;
  std::string reason;
  while (true) {
    ssize_t n = ::recv(hold.connection->fd(), buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = fmt::format("reading failed: {}", std::strerror(errno));
      break;
    }
    if (n == 0) {
      reason = "the host closed the connection";
      break;
    }
    for (const auto& event : decoder.decode(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
      if (const auto* output = std::get_if<TerminalOutput>(&event)) printed += output->text.size();
      if (const auto* exit = std::get_if<TerminalExit>(&event)) {
        system::log_line(kTag, fmt::format("{}: ended with {}, {} bytes printed since it was attached", hold.label,
                                           exit->code ? fmt::format("exit code {}", *exit->code) : "no exit code",
                                           printed));
        if (sink) sink(event);
        return;
      }
      if (sink) sink(event);
    }
  }
  // A detach also makes recv return 0, so the flag decides: the side that detached gets no exit
  // event, while a lost connection is reported as an exit without a code.
  if (hold.detached->load()) {
    system::log_line(kTag, fmt::format("{}: detached, {} bytes printed since it was attached", hold.label, printed));
    return;
  }
  system::log_line(kTag, fmt::format("{}: connection lost ({}), {} bytes printed since it was attached", hold.label,
                                     reason, printed));
  if (sink) sink(TerminalExit{});
}

[[nodiscard]] std::expected<void, std::string> start_terminal_reader(const SessionTerminal& terminal, TerminalSink sink) {
  // The thread owns copies of the shared pointers and the label, so it may outlive the
  // SessionTerminal it was started from.
  return system::spawn_detached("brindlemor.host", 512 * 1024, [hold = terminal.reader_hold(), sink = std::move(sink)] {
    run_terminal_reader(hold, sink);
  });
}

std::optional<ScreenPeek> peek_session_screen(const fs::path& socket, uint16_t lines, uint64_t known,
                                              std::chrono::duration<double> timeout) {
  auto fd = connect_unix(socket.string());
  if (!fd) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(timeout);
  set_timeouts(fd->get(), timeout);
  std::string payload;
  put_be16(payload, lines);
  put_be64(payload, known);
  if (!send_all(fd->get(), encode_frame(FrameKind::Peek, payload))) return std::nullopt;
  auto header = receive_exact(fd->get(), kFrameHeader);
  if (!header) return std::nullopt;
  if ((*header)[0] == 'P') {
    uint32_t length = get_be32(std::string_view(*header).substr(1, 4));
    // The body is an 8-byte generation, one flag byte and the text, so 9 is the shortest valid
    // length. A flag of 0 means unchanged since `known`.
    if (length < 9 || length > 65536) return std::nullopt;
    auto body = receive_exact(fd->get(), length);
    if (!body) return std::nullopt;
    uint64_t generation = get_be64(*body);
    if ((*body)[8] == 0) return PeekUnchanged{generation};
    std::string text = system::utf8_lossy(std::string_view(*body).substr(9));
    PeekLines out{{}, generation};
    // Empty text gives no lines instead of one empty line; "a\n" gives "a" and "".
    if (!text.empty()) {
      std::size_t start = 0;
      while (true) {
        auto end = text.find('\n', start);
        out.lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
      }
    }
    return out;
  }
  // A host that replays its screen as output instead of answering the peek.
  TerminalDecoder decoder;
  PeekReplay replay;
  auto feed = [&](std::string_view bytes) {
    for (const auto& event : decoder.decode(bytes)) {
      const auto* output = std::get_if<TerminalOutput>(&event);
      if (!output) return false;
      replay.text += output->text;
    }
    return true;
  };
  // The header bytes already read belong to the replay's first frame, so they are fed first. The
  // first event that is not output, such as the end of the history, stops the collecting; so do
  // the deadline and a failed read, and what was gathered is returned.
  bool going = feed(*header);
  std::string buffer(4096, '\0');
  while (going && std::chrono::steady_clock::now() < deadline) {
    ssize_t n = ::recv(fd->get(), buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    going = feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  return replay;
}

[[nodiscard]] std::expected<void, std::string> type_request_into_session(const fs::path& data, std::string_view id,
                                                           std::string_view text, TypedPart* done) {
  auto socket = session_socket_path(data, id);
  if (!socket) return std::unexpected(fmt::format("{} is no session id", system::json_text(Json(std::string(id)))));
  auto terminal = attach_session_terminal(*socket);
  if (!terminal) return std::unexpected(terminal.error());
  // The empty sink drops the host's output, but it is still read while the request is typed. On an
  // early return the handle's destructor detaches.
  if (auto started = start_terminal_reader(**terminal, {}); !started) return std::unexpected(started.error());
  auto typed = type_request(id, text, [&](std::string_view bytes) { return send_session_input(**terminal, bytes); }, done);
  (*terminal)->detach();
  return typed;
}

}  // namespace bm::agent
