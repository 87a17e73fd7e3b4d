// The terminal socket's framing, shared by the host and its clients: one ASCII kind
// letter, a 4-byte big-endian payload length, then the payload.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bm::agent {

enum class FrameKind : char {
  Input = 'I',         // viewer to host: bytes for the program's terminal
  Resize = 'R',        // viewer to host: columns and rows, 16 bits each
  End = 'K',           // viewer to host: end the program
  Peek = 'P',          // peeking client to host: row count [, generation]
  ReplayLength = 'H',  // host to viewer: length of the replay that follows
  Output = 'O',        // host to viewer: terminal output
  ExitCode = 'X',      // host to viewer: the program's exit code
  PeekReply = 'P',     // host to peeking client
};

inline constexpr std::size_t kFrameHeader = 5;
inline constexpr std::size_t kMaxViewerPayload = 131072;
inline constexpr std::size_t kMaxReplayPiece = 32768;
inline constexpr std::size_t kMaxPeekText = 61440;

void put_be16(std::string& out, uint16_t value);
void put_be32(std::string& out, uint32_t value);
void put_be64(std::string& out, uint64_t value);
uint16_t get_be16(std::string_view bytes);
uint32_t get_be32(std::string_view bytes);
uint64_t get_be64(std::string_view bytes);

// Writes the 5-byte header into the first bytes of `at`.
void write_frame_header(char* at, FrameKind kind, uint32_t length);
std::string encode_frame(FrameKind kind, std::string_view payload);

struct Frame {
  char kind = 0;
  std::string payload;
};

// Takes whole frames out of bytes that arrive in pieces.
class FrameReader {
 public:
  void append(std::string_view bytes) { m_pending.append(bytes); }
  // The next whole frame, or none until more bytes arrive.
  std::optional<Frame> next();
  // The length the first pending header announces, when a header is there.
  std::optional<uint32_t> announced() const;
  std::size_t pending() const { return m_pending.size(); }

 private:
  std::string m_pending;
};

// A peek request: row count, and the generation the client last saw (0 for none).
std::string encode_peek(uint16_t rows, std::optional<uint64_t> generation);

}  // namespace bm::agent
