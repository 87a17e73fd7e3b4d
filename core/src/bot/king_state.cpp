/*
 * Stores a commander bot's reign state as JSON and runs a reign when one is due. `run_king_reign`
 * reads the state, compares its time with the given one, lets the callback do the work, then
 * writes the new outcome and a trimmed journal back to the same file. That file is the only memory
 * between reigns, so the interval holds only as far as the write succeeds. `load_king_bot`
 * separately reads the bot record and accepts it only with its king flag set.
 */
#include "bot/king_state.h"

#include <fmt/format.h>
#include <optional>

#include "system/atomic_file.h"
#include "system/expected.h"
#include "system/json_reader.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/temp_path.h"

namespace bm::bot {
namespace {

using system::JsonReader;
// Parse failures travel as text through this type; `read_king_state` drops the text and gives the
// empty state.
template <typename T>
using Result = std::expected<T, std::string>;

Result<std::optional<std::string>> read_text_or_null(JsonReader& reader) { return reader.read_opt_string(); }

// An object with the four keys in any order, or an array of exactly the four values.
Result<KingState> parse_state(std::string_view text) {
  JsonReader reader(text);
  KingState state;
  // The array form has no names, so position decides: time, project, outcome, journal. Each of the
  // first three may be null, but none may be left out.
  if (reader.peek() == '[') {
    BM_TRY(reader.begin_array());
    bool more = BM_TRY(reader.next_element());
    if (!more) return std::unexpected(reader.error("a reign state lacks its time"));
    state.reigned = BM_TRY(reader.read_opt_f64());
    more = BM_TRY(reader.next_element());
    if (!more) return std::unexpected(reader.error("a reign state lacks its project"));
    state.project = BM_TRY(read_text_or_null(reader));
    more = BM_TRY(reader.next_element());
    if (!more) return std::unexpected(reader.error("a reign state lacks its outcome"));
    state.last = BM_TRY(read_text_or_null(reader));
    more = BM_TRY(reader.next_element());
    if (!more) return std::unexpected(reader.error("a reign state lacks its journal"));
    state.memory = BM_TRY(system::read_string_array(reader));
    // One more element is asked for after the fourth value: this consumes the end of the array and
    // refuses a fifth value.
    more = BM_TRY(reader.next_element());
    if (more) return std::unexpected(reader.error("a reign state has more than four values"));
  } else {
    BM_TRY(reader.begin_object());
    bool seen[4] = {};
    while (true) {
      std::optional<std::string_view> key = BM_TRY(reader.next_key());
      if (!key) break;
      // Maps a key to its place in `seen`. Unknown keys give -1 and their values are skipped, so a
      // file with extra keys still loads, even if those repeat.
      int slot = *key == "reigned" ? 0 : *key == "project" ? 1 : *key == "last" ? 2 : *key == "memory" ? 3 : -1;
      if (slot < 0) {
        BM_TRY(reader.skip_value());
        continue;
      }
      // A repeated known key fails the whole parse instead of letting the last value win. A
      // missing one is accepted and leaves its field empty.
      if (seen[slot]) return std::unexpected(reader.error("a reign state names a key twice"));
      seen[slot] = true;
      if (slot == 0) {
        state.reigned = BM_TRY(reader.read_opt_f64());
      } else if (slot == 1) {
        state.project = BM_TRY(read_text_or_null(reader));
      } else if (slot == 2) {
        state.last = BM_TRY(read_text_or_null(reader));
      } else {
        state.memory = BM_TRY(system::read_string_array(reader));
      }
    }
  }
  // Text after the closing bracket makes the file malformed, so a valid state followed by
  // leftovers is refused as a whole.
  BM_TRY(reader.expect_end());
  return state;
}

void text_or_null(system::JsonWriter& out, const std::optional<std::string>& text) {
  if (text)
    out.string(*text);
  else
    out.null();
}

}  // namespace

// Because failure and absence look alike, a damaged file counts as never having reigned, and the
// next run acts at once.
KingState read_king_state(const std::filesystem::path& path) {
  auto bytes = system::posix::read_file(path);
  if (!bytes) return {};
  auto state = parse_state(*bytes);
  return state ? std::move(*state) : KingState{};
}

// Absent values are written as null, so all four keys are present in the file and reading it back
// gives absent values again.
std::expected<void, std::string> write_king_state(const std::filesystem::path& path, const KingState& state) {
  system::JsonWriter out;
  out.begin_object();
  out.key("reigned");
  if (state.reigned)
    out.floating(*state.reigned);
  else
    out.null();
  out.key("project");
  text_or_null(out, state.project);
  out.key("last");
  text_or_null(out, state.last);
  out.key("memory");
  out.begin_array();
  for (const auto& line : state.memory) out.string(line);
  out.end_array();
  out.end_object();
  std::error_code ec;
  // The folder must exist before the write, as the temporary file is placed beside the target.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  auto written = system::write_file_atomic(
      path, out.text(), {.mode = 0666, .private_folder = false, .durable = false, .temp = system::temp_path_beside(path)});
  if (!written) return std::unexpected(written.error().text());
  return {};
}

std::optional<Bot> load_king_bot(const std::filesystem::path& data) {
  auto bytes = system::posix::read_file(data / "bots" / "king.json");
  if (!bytes) return std::nullopt;
  auto bot = parse_bot(*bytes);
  if (!bot) return std::nullopt;
  // The flag must be a real boolean: 1 or the string "true" does not make a king.
  const Json* king = bot->extra.find("king");
  if (!king || !king->is_boolean() || !king->get<bool>()) return std::nullopt;
  return std::move(*bot);
}

void run_king_reign(const std::filesystem::path& data, const Bot& bot, std::span<const std::string> projects,
                    double now, const std::filesystem::path& state_path, bool force, const ReignCallbacks& callbacks) {
  (void)data;
  KingState state = read_king_state(state_path);
  // With a last reign at 1000, a call at 87399 returns and one at 87400 goes on. A time earlier
  // than the stored one also returns, as the difference is negative. This path leaves the file
  // untouched.
  if (!force && state.reigned && now - *state.reigned < kReignInterval) return;
  std::optional<ReignOutcome> outcome;
  if (callbacks.act) outcome = callbacks.act(bot, projects, now);
  // The time is recorded even when there was no callback or it found nothing, so an idle reign
  // also uses up the day. Project and outcome are then cleared, while the journal still gains a
  // line.
  state.reigned = now;
  state.project = outcome ? outcome->project : std::nullopt;
  state.last = outcome ? std::optional<std::string>(outcome->last) : std::nullopt;
  state.memory.push_back(outcome ? outcome->last : std::string("nothing urgent to take on"));
  // The size test keeps the iterator subtraction inside the vector; at 8 lines it removes the
  // oldest one.
  if (state.memory.size() > kReignJournalLines)
    state.memory.erase(state.memory.begin(), state.memory.end() - kReignJournalLines);
  system::log_line("king", fmt::format("{} reigned over {} project(s): {}", bot.name, projects.size(),
                                       state.memory.back()));
  // The work is already done by now, so a failed save is only logged. The next call then measures
  // from whatever time is still on file.
  if (auto saved = write_king_state(state_path, state); !saved)
    system::log_line("king", fmt::format("king's state not saved: {}", saved.error()));
}

}  // namespace bm::bot
