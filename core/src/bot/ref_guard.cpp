/*
 * Holds the text checks used around refs and standard input: which refs reach beyond the project,
 * which name a secret file, and how outside text is framed. stdin_note runs its input through a
 * size limit, a NUL test and a UTF-8 test before quoted_data wraps it. The functions work on views
 * of the caller's bytes and keep no state, so a view returned by utf8_before_cut lives only as
 * long as its input.
 */
#include "bot/ref_guard.h"

#include <fmt/format.h>
#include <optional>

#include "bot/ref_record.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::bot {
namespace {

constexpr std::size_t kStdinLimit = 4096;
constexpr std::string_view kBinaryInput = "standard input is binary: --stdin takes UTF-8 text.";

bool any_piece_secret(std::string_view text, std::string_view separators) {
  std::size_t start = 0;
  // The "<=" lets the empty piece after a final separator be tested too; the loop ends once start
  // is one past the size.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) end = text.size();
    if (is_secret_file_name(text.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

// The length of the valid UTF-8 prefix, and whether what follows is only one
// incomplete sequence at the very end.
std::pair<std::size_t, bool> valid_prefix(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[at]);
    // The top bits of the lead byte give the sequence length: 0xC3 shifted right by 5 is 6, so two
    // bytes. A stray continuation byte such as 0x82 gives 0 and ends the scan as a fault.
    std::size_t need = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (need == 0) return {at, false};
    // For "a" followed by 0xE2 0x82, at is 1 and three bytes are needed but two remain. Both fit
    // the start of a character, so the result is 1 and true.
    if (at + need > bytes.size()) {
      // Cut at the end: valid so far only if the bytes present are continuations.
      for (std::size_t i = at + 1; i < bytes.size(); ++i)
        if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) return {at, false};
      return {at, true};
    }
    if (!system::is_valid_utf8(bytes.substr(at, need))) return {at, false};
    at += need;
  }
  return {at, false};
}

}  // namespace

std::optional<std::string_view> utf8_before_cut(std::string_view bytes) {
  if (system::is_valid_utf8(bytes)) return bytes;
  auto [valid, cut_at_end] = valid_prefix(bytes);
  if (!cut_at_end) return std::nullopt;
  return bytes.substr(0, valid);
}

std::string escape_frame_close(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    if (text.compare(at, 3, ">>>") == 0) {
      out += ">> >";
      at += 3;
    } else {
      out += text[at++];
    }
  }
  return out;
}

std::string quoted_data(std::string_view text) {
  return fmt::format("{}\n{}\n{}", kQuotedDataOpen, escape_frame_close(text), kQuotedDataClose);
}

bool is_global_ref(std::string_view ref) {
  std::string lower = system::to_lower_ascii(system::trim(ref));
  if (lower.empty()) return false;
  for (std::string_view prefix : {"mail:", "crm:", "cal:", "table:"})
    if (lower.starts_with(prefix)) return true;
  // Channel marks are skipped before the test, so "msg:#@sam" counts as global and "msg:#general"
  // does not.
  if (lower.starts_with("msg:")) {
    std::string_view rest = system::trim(std::string_view(lower).substr(4));
    while (rest.starts_with('#')) rest.remove_prefix(1);
    return rest.starts_with('@');
  }
  return false;
}

bool names_secret_file(std::string_view ref) {
  std::string_view text = system::trim(ref);
  if (text.size() >= 5 && system::to_lower_ascii(text.substr(0, 5)) == "file:") text = system::trim(text.substr(5));
  // The first pass keeps names with spaces whole: "my key.txt" is tested as one name, then as "my"
  // and "key.txt".
  return any_piece_secret(text, "/\\") || any_piece_secret(text, " /\\");
}

std::expected<std::string, std::string> stdin_note(std::string_view bytes) {
  // Input that reaches the limit may have been cut inside a character, so a broken last character
  // is forgiven then. Shorter input is complete, and the same fault refuses it.
  bool full = bytes.size() >= kStdinLimit;
  std::string_view looked = bytes.substr(0, kStdinLimit);
  // NUL is valid UTF-8, so the encoding test below would not catch it.
  if (looked.find('\0') != std::string_view::npos) {
    system::log_line("bot", "bot ask --stdin refused: NUL byte in standard input");
    return std::unexpected(std::string(kBinaryInput));
  }
  if (!system::is_valid_utf8(looked)) {
    auto valid = full ? utf8_before_cut(looked) : std::nullopt;
    if (!valid) {
      system::log_line("bot", "bot ask --stdin refused: invalid UTF-8 in standard input");
      return std::unexpected(std::string(kBinaryInput));
    }
    looked = *valid;
  }
  std::string_view text = system::trim(looked);
  // Blank input is a success with an empty note, which callers can tell from a refusal.
  if (text.empty()) return std::string();
  system::log_line("bot", fmt::format("stdin note read for a bot: {} chars ({} bytes)", system::utf8_char_count(text),
                                      text.size()));
  return fmt::format("Standard input:\n{}", quoted_data(text));
}

}  // namespace bm::bot
