#include "agent/host_frame.h"

#include <optional>

namespace bm::agent {

void put_be16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value));
}

void put_be32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

void put_be64(std::string& out, uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

namespace {
uint64_t get_be(std::string_view bytes, std::size_t count) {
  uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}
}  // namespace

uint16_t get_be16(std::string_view bytes) { return static_cast<uint16_t>(get_be(bytes, 2)); }
uint32_t get_be32(std::string_view bytes) { return static_cast<uint32_t>(get_be(bytes, 4)); }
uint64_t get_be64(std::string_view bytes) { return get_be(bytes, 8); }

void write_frame_header(char* at, FrameKind kind, uint32_t length) {
  at[0] = static_cast<char>(kind);
  for (int i = 0; i < 4; ++i) at[1 + i] = static_cast<char>(length >> (24 - 8 * i));
}

std::string encode_frame(FrameKind kind, std::string_view payload) {
  std::string out(kFrameHeader, '\0');
  write_frame_header(out.data(), kind, static_cast<uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

std::optional<uint32_t> FrameReader::announced() const {
  if (m_pending.size() < kFrameHeader) return std::nullopt;
  return get_be32(std::string_view(m_pending).substr(1));
}

std::optional<Frame> FrameReader::next() {
  auto length = announced();
  if (!length || m_pending.size() < kFrameHeader + *length) return std::nullopt;
  Frame frame{m_pending[0], m_pending.substr(kFrameHeader, *length)};
  m_pending.erase(0, kFrameHeader + *length);
  return frame;
}

std::string encode_peek(uint16_t rows, std::optional<uint64_t> generation) {
  std::string payload;
  put_be16(payload, rows);
  if (generation) put_be64(payload, *generation);
  return encode_frame(FrameKind::Peek, payload);
}

}  // namespace bm::agent
