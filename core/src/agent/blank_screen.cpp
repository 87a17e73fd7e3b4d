/*
 * Builds the last known state of a session for a terminal that has nothing to replay.
 * blank_screen_state checks the id, reads the session's record, takes a note from the mission's
 * progress or else from the transcript, and adds the idle time measured from the last output.
 * clip_summary shortens whichever note was found, and blank_screen_json turns the result into the
 * object handed on. A session without a record is a normal, empty result, while a record that
 * cannot be read or parsed is an error.
 */
#include "agent/blank_screen.h"

#include <fmt/format.h>

#include <cmath>
#include <optional>

#include "agent/host_processes.h"
#include "agent/session_conversation.h"
#include "agent/session_record.h"
#include "agent/session_workflow.h"
#include "agent/turn_finished.h"
#include "hub/mission_files.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::agent {

namespace fs = std::filesystem;

namespace {

// Counted in code points, not bytes, so Korean text gets as many characters as English.
constexpr std::size_t kLongestNote = 200;
// In seconds, the unit of the idle time it is compared with.
constexpr double kStuckAfter = 120;

bool is_blank(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0d) || c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
         c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The next code point at `at` and its length in bytes; an invalid byte counts alone.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) {
  auto byte = static_cast<unsigned char>(text[at]);
  // The lead byte alone tells the length; a stray continuation byte (0x80 to 0xbf) counts as one.
  std::size_t length = byte < 0x80 ? 1 : byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
  // A sequence cut off by the end of the text is taken one byte at a time, which keeps the reads
  // below inside the view.
  if (at + length > text.size()) return {byte, 1};
  // The mask keeps the lead byte's payload bits. For E3 80 80 the length is 3, the mask 0x0f and
  // the start value 3; two shifts by six bits give 0x3000, which is_blank accepts.
  char32_t c = length == 1 ? byte : byte & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3f);
  return {c, length};
}

std::string quoted(std::string_view id) {
  std::string out = "\"";
  for (char c : id) {
    if (c == '"' || c == '\\') out += {'\\', c};
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (static_cast<unsigned char>(c) < 0x20) out += fmt::format("\\u{{{:x}}}", static_cast<int>(c));
    else out += c;
  }
  return out + "\"";
}

// Gives none at any missing step, which sends the caller on to the transcript.
std::optional<std::string> mission_progress(const Json& meta) {
  auto hub = meta.find("hub");
  auto mission = json_integer(meta, "mission");
  if (hub == meta.end() || !hub->is_string() || !mission) return std::nullopt;
  auto record = hub::read_mission_file(hub->get<std::string>(), *mission);
  if (!record) return std::nullopt;
  const Json* progress = record->extra.find("progress");
  if (!progress || !progress->is_string()) return std::nullopt;
  return progress->get<std::string>();
}

}  // namespace

std::string clip_summary(std::string_view text) {
  std::string joined;
  // A blank is only remembered here and written once another word follows, so "  a \n b " becomes
  // "a b" with nothing at either end.
  bool gap = false;
  for (std::size_t at = 0; at < text.size();) {
    auto [c, length] = decode(text, at);
    if (is_blank(c)) {
      gap = !joined.empty();
    } else {
      if (gap) joined += ' ';
      joined.append(text.substr(at, length));
      gap = false;
    }
    at += length;
  }
  std::size_t chars = 0;
  // `at` moves by whole code points, so the cut never splits one. Exactly 200 characters come back
  // unchanged; the 201st triggers the cut before itself.
  for (std::size_t at = 0; at < joined.size(); at += decode(joined, at).second)
    if (++chars > kLongestNote) return joined.substr(0, at) + "…";
  return joined;
}

std::expected<BlankScreenState, std::string> blank_screen_state(const fs::path& data, std::string_view id) {
  // The id becomes a folder name in the next step, so it is checked before a path is built from
  // it.
  if (!is_session_id(id)) return std::unexpected(fmt::format("{} is no session id", quoted(id)));
  const fs::path folder = data / "sessions" / std::string(id);
  std::error_code error;
  if (!fs::exists(folder / "meta.json", error)) {
    system::log_line("terminal", fmt::format("{}: blank screen skipped: session has no meta.json", id));
    return BlankScreenState{};
  }
  auto bytes = system::posix::read_file(folder / "meta.json");
  if (!bytes) return std::unexpected(bytes.error().text());
  auto meta = parse_json(*bytes);
  if (!meta) return std::unexpected(meta.error());

  std::optional<std::string> first, second;
  if (meta->is_object()) first = mission_progress(*meta);
  // The conversation is looked up only when the mission gives no progress string.
  if (!first) {
    if (auto conversation = session_conversation(folder, *meta); conversation && conversation->transcript)
      second = transcript_last_reply(*conversation->transcript);
  }
  BlankScreenState state;
  for (const auto* candidate : {&first, &second}) {
    if (!*candidate) continue;
    if (auto clipped = clip_summary(**candidate); !clipped.empty()) {
      state.note = std::move(clipped);
      break;
    }
  }
  if (auto printed = last_output_time(folder)) {
    double now = std::max(0.0, now_since_2001() + kSince2001Offset);
    double idle = now - *printed;
    // An output time ahead of the clock counts as idle for 0 seconds. Output at 1000 seen at 1120
    // gives 120, which is already stuck. Without an output time, `idle_seconds` stays empty and
    // `stuck` false.
    state.idle_seconds = idle > 0 ? idle : 0;
    state.stuck = *state.idle_seconds >= kStuckAfter;
  }
  state.mission = json_integer(*meta, "mission");
  system::log_line("terminal", fmt::format("{}: replayed 0 bytes: showing its last known state ({} chars, idle {}, "
                                           "stuck {})",
                                           id, system::utf8_char_count(state.note),
                                           state.idle_seconds ? fmt::format("{:.0f}s", *state.idle_seconds) : "unknown",
                                           state.stuck));
  return state;
}

// Absent values are written as null rather than left out, so a reader finds the same keys each
// time.
Json blank_screen_json(const BlankScreenState& state) {
  return Json{{"note", state.note},
              {"idleSeconds", state.idle_seconds ? Json(*state.idle_seconds) : Json(nullptr)},
              {"stuck", state.stuck},
              {"mission", state.mission ? Json(*state.mission) : Json(nullptr)}};
}

}  // namespace bm::agent
