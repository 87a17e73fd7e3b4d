/*
 * Runs command-line X tools with a time limit and turns their printed text into data. run_x_tool
 * returns a tool's output or one error line; the two parsers take such text and start no process
 * themselves. The display parser gathers each output from its header line and the indented mode
 * lines below it, then sorts it into lists once its last line is known. Lines that do not fit the
 * expected layout are passed over without an error.
 */
#include "browser/x_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "reliability/process.h"
#include "system/text.h"

namespace bm::browser {
namespace {

// The tools answer in milliseconds; a hung X server must not hold its caller forever.
constexpr auto kToolLimit = std::chrono::seconds(30);

// The words are views into the given text, so that text has to outlive them. Runs of spaces or
// tabs count as one gap, and blank text gives no words.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    std::size_t start = at;
    while (at < text.size() && text[at] != ' ' && text[at] != '\t') ++at;
    if (at > start) out.push_back(text.substr(start, at - start));
  }
  return out;
}

bool is_virtual_name(std::string_view name) {
  // Case matters: DUMMY0 and VIRTUAL1 match, Virtual-1 does not.
  return (name.starts_with("DUMMY") && name.size() >= 5) || (name.starts_with("VIRTUAL") && name.size() >= 7);
}

// WIDTHxHEIGHT+X+Y, each part a signed 32-bit number (x may read "+-1440").
std::optional<ActiveOutput> geometry_word(std::string_view word) {
  // "1920x1080+1280+0" gives width 1920, height 1080, x 1280 and y 0. Other words of a header line
  // fall out on the way: "primary" has no x, and "axis)" has one but no plus sign.
  auto x_at = word.find('x');
  if (x_at == std::string_view::npos) return std::nullopt;
  auto plus1 = word.find('+', x_at + 1);
  if (plus1 == std::string_view::npos) return std::nullopt;
  auto plus2 = word.find('+', plus1 + 1);
  // The x part may itself begin with a sign, as in 1920x1080+-1440+0.
  if (plus2 == plus1 + 1) plus2 = word.find('+', plus2 + 1);
  if (plus2 == std::string_view::npos) return std::nullopt;
  auto w = system::parse_signed_decimal<std::int32_t>(word.substr(0, x_at));
  auto h = system::parse_signed_decimal<std::int32_t>(word.substr(x_at + 1, plus1 - x_at - 1));
  auto x = system::parse_signed_decimal<std::int32_t>(word.substr(plus1 + 1, plus2 - plus1 - 1));
  auto y = system::parse_signed_decimal<std::int32_t>(word.substr(plus2 + 1));
  if (!w || !h || !x || !y) return std::nullopt;
  // The name is left empty here, as the word does not carry it; finish fills it in.
  return ActiveOutput{"", *x, *y, *w, *h};
}

std::string_view strip_trailing_commas(std::string_view s) {
  while (s.ends_with(',')) s.remove_suffix(1);
  return s;
}

// Collects what is known of one output while its lines are read. The header line sets the name,
// connection and geometry, and the mode lines set the two flags.
struct OutputBeingRead {
  std::string name;
  bool connected = false;
  std::optional<ActiveOutput> geometry;
  bool has_agent_mode = false;
  bool agent_mode_current = false;
};

void finish(XrandrState& state, OutputBeingRead& out) {
  // Recorded apart from the choice below: an output that merely offers the agent mode may also be
  // listed as active or spare.
  if (out.has_agent_mode) {
    state.agent_mode_defined = true;
    state.agent_mode_outputs.push_back(out.name);
  }
  // At most one of these lists receives the output. One that runs the agent mode is kept out of
  // the active list even though it has a geometry. A virtual output becomes spare when it is
  // disconnected or shows no geometry.
  if (out.agent_mode_current) {
    state.agent_mode_current_outputs.push_back(out.name);
  } else if (out.connected && out.geometry) {
    ActiveOutput active = *out.geometry;
    active.name = out.name;
    state.active_outputs.push_back(std::move(active));
  } else if (is_virtual_name(out.name)) {
    state.spare_outputs.push_back(out.name);
  }
}

}  // namespace

std::expected<std::string, std::string> run_x_tool(std::string_view program, const std::vector<std::string>& args) {
  reliability::ChildCommand command;
  command.program = std::string(program);
  command.args = args;
  auto ran = reliability::wait_with_timeout(command, kToolLimit, false);
  if (!ran) return std::unexpected(fmt::format("{} failed to execute: {}", program, ran.error()));
  // Errors are usually printed on the second stream, so both are joined for the message. On
  // success the caller also gets both, standard output first.
  std::string text = system::utf8_lossy(ran->stdout_bytes) + system::utf8_lossy(ran->stderr_bytes);
  if (ran->success) return text;
  std::string quoted;
  // Each argument is quoted for the message alone: the arguments --output and DUMMY0 appear as
  // ["--output", "DUMMY0"].
  for (const auto& arg : args) quoted += fmt::format("{}\"{}\"", quoted.empty() ? "" : ", ", arg);
  // An exit code is preferred when there is one. Without a code, the time limit is checked before
  // the end is put down to a signal.
  std::string how = ran->code        ? fmt::format("exit status: {}", *ran->code)
                    : ran->timed_out ? fmt::format("after its limit of {}s", kToolLimit.count())
                                     : std::string("by a signal");
  return std::unexpected(fmt::format("{} [{}] exited {}: {}", program, quoted, how, system::trim(text)));
}

XrandrState parse_xrandr_query(std::string_view text) {
  XrandrState state;
  std::optional<OutputBeingRead> current;
  for (const std::string& line : system::lines_of(text)) {
    std::string_view l = line;
    if (l.starts_with("Screen ")) {
      if (auto at = l.find("maximum "); at != std::string_view::npos) {
        // The 8 is the length of "maximum " with its space. From "maximum 16384 x 16384" the three
        // words are 16384, x and 16384, and both numbers must parse before either is stored.
        auto parts = words(l.substr(at + 8));
        if (parts.size() >= 3 && parts[1] == "x") {
          auto w = system::parse_signed_decimal<std::int32_t>(strip_trailing_commas(parts[0]));
          auto h = system::parse_signed_decimal<std::int32_t>(strip_trailing_commas(parts[2]));
          if (w && h) {
            state.screen_max_width = static_cast<std::uint32_t>(*w);
            state.screen_max_height = static_cast<std::uint32_t>(*h);
          }
        }
      }
      continue;
    }
    if (l.starts_with(' ') || l.starts_with('\t')) {
      // Mode lines carry no output name and belong to the last header read. If that line was not
      // an output header, there is nothing to attach them to.
      if (!current) continue;
      std::string_view trimmed = system::trim(l);
      auto first = words(trimmed);
      if (!first.empty() && first[0] == kAgentModeName) {
        current->has_agent_mode = true;
        // The star marks the mode in use, so a line with the agent mode's name but no star only
        // shows that the mode is offered.
        if (trimmed.find('*') != std::string_view::npos) current->agent_mode_current = true;
      }
      continue;
    }
    // A line that is not indented ends the previous output, which can be sorted only now that all
    // its modes have been seen.
    if (current) finish(state, *current);
    current.reset();
    auto parts = words(l);
    if (parts.size() >= 2 && (parts[1] == "connected" || parts[1] == "disconnected")) {
      OutputBeingRead out;
      out.name = std::string(parts[0]);
      out.connected = parts[1] == "connected";
      // Stops at the first word that reads as a geometry, since a word such as "primary" may stand
      // before it. An output that is not showing anything keeps an empty geometry.
      for (std::size_t i = 2; i < parts.size() && !out.geometry; ++i) out.geometry = geometry_word(parts[i]);
      current = std::move(out);
    }
  }
  // The last output has no header after it, so without this call it would be lost.
  if (current) finish(state, *current);
  return state;
}

// From a line such as "bm-agent pointer id=14 [master pointer (3)]" this takes "14". Ids are
// returned as text, in the order found and without repeats.
std::vector<std::string> agent_master_pointer_ids(std::string_view text) {
  std::vector<std::string> ids;
  for (const std::string& line : system::lines_of(text)) {
    if (line.find("master pointer") == std::string::npos) continue;
    auto id_at = line.find("id=");
    if (id_at == std::string::npos) continue;
    auto agent_at = line.find("bm-agent");
    // The name must stand before the id, where the device name is printed; a match later in the
    // line does not count.
    if (agent_at == std::string::npos || agent_at >= id_at) continue;
    std::size_t end = id_at + 3;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    std::string id = line.substr(id_at + 3, end - id_at - 3);
    // An "id=" without digits after it gives no entry.
    if (id.empty() || std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
    ids.push_back(std::move(id));
  }
  return ids;
}

}  // namespace bm::browser
