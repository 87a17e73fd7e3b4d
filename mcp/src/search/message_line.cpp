/*
 * Parses one JSON line into a MessageLine in a single forward pass of a JsonReader. The first
 * character picks between two layouts, a positional array and an object with one-letter keys, and
 * both fill the same five fields. Author, text and date are required, while the flag and the reply
 * id keep their defaults when left out. The first error ends the read and is handed back as text,
 * so the caller gets no half-filled line.
 */
#include "search/message_line.h"

#include <optional>

#include "system/json_reader.h"

namespace bm::mcp::search {
namespace {

using system::JsonReader;

// Null counts as false, so writing the flag as null and leaving it out give the same result.
std::expected<bool, std::string> read_flag(JsonReader& r) {
  auto v = r.read_opt_bool();
  if (!v) return std::unexpected(v.error());
  return v->value_or(false);
}

std::expected<std::optional<std::uint64_t>, std::string> read_reply(JsonReader& r) { return r.read_opt_u64(); }

}  // namespace

std::expected<MessageLine, std::string> read_message_line(std::string_view text) {
  JsonReader r(text);
  MessageLine line;
  if (r.peek() == '[') {
    if (auto b = r.begin_array(); !b) return std::unexpected(b.error());
    int index = 0;
    while (true) {
      auto more = r.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      std::expected<void, std::string> ok;
      switch (index) {
        case 0: if (auto v = r.read_string(); v) line.author = std::move(*v); else ok = std::unexpected(v.error()); break;
        case 1: if (auto v = r.read_string(); v) line.text = std::move(*v); else ok = std::unexpected(v.error()); break;
        case 2: if (auto v = r.read_f64(); v) line.date = *v; else ok = std::unexpected(v.error()); break;
        case 3: if (auto v = read_flag(r); v) line.never_hit = *v; else ok = std::unexpected(v.error()); break;
        case 4: if (auto v = read_reply(r); v) line.reply_to = *v; else ok = std::unexpected(v.error()); break;
        // Elements past the fifth are tolerated but still have to be consumed before the next one
        // can be read.
        default: ok = r.skip_value(); break;
      }
      if (!ok) return std::unexpected(ok.error());
      ++index;
    }
    // index now holds the number of elements read: ["ann","hi",5] gives 3 and passes, ["ann","hi"]
    // gives 2 and fails.
    if (index < 3) return std::unexpected(r.error("invalid length, expected struct Line with 5 elements"));
  } else {
    if (auto b = r.begin_object(); !b) return std::unexpected(b.error());
    system::SeenKeys seen;
    while (true) {
      auto key = r.next_key();
      if (!key) return std::unexpected(key.error());
      if (!*key) break;
      std::string k(**key);
      int index = k == "a" ? 0 : k == "t" ? 1 : k == "d" ? 2 : k == "n" ? 3 : k == "r" ? 4 : -1;
      if (index < 0) {
        // Unknown keys are passed over before the duplicate check, so they may repeat.
        if (auto s = r.skip_value(); !s) return std::unexpected(s.error());
        continue;
      }
      if (!seen.mark(index)) return std::unexpected(r.error("duplicate field `" + k + "`"));
      std::expected<void, std::string> ok;
      switch (index) {
        case 0: if (auto v = r.read_string(); v) line.author = std::move(*v); else ok = std::unexpected(v.error()); break;
        case 1: if (auto v = r.read_string(); v) line.text = std::move(*v); else ok = std::unexpected(v.error()); break;
        case 2: if (auto v = r.read_f64(); v) line.date = *v; else ok = std::unexpected(v.error()); break;
        case 3: if (auto v = read_flag(r); v) line.never_hit = *v; else ok = std::unexpected(v.error()); break;
        default: if (auto v = read_reply(r); v) line.reply_to = *v; else ok = std::unexpected(v.error()); break;
      }
      if (!ok) return std::unexpected(ok.error());
    }
    // The letters of "atd" stand in slot order: a line without "t" stops at i = 1 and names t.
    for (int i = 0; i < 3; ++i)
      if (!seen.has(i)) return std::unexpected(r.error(std::string("missing field `") + "atd"[i] + "`"));
  }
  // Anything left after the closing bracket makes the whole line invalid.
  if (auto end = r.expect_end(); !end) return std::unexpected(end.error());
  return line;
}

}  // namespace bm::mcp::search
