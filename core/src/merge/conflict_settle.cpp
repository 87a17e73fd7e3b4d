/*
 * Settles a three-way text merge by lines, or gives nothing so that the conflict is left for the
 * agent. Both sides are matched against the base, and base lines found in both cut the texts into
 * regions that are resolved one by one. A region changed on one side takes that side; otherwise
 * key-value lines are merged per key or two insertions are put one after the other. The result is
 * a list of views into the inputs and into lines owned by `Output`, so both must live until the
 * final string is joined. One unresolved region gives up the whole text.
 */
#include "merge/conflict_settle.h"

#include <algorithm>
#include <fmt/format.h>

#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git/output.h"
#include "system/log.h"

namespace bm::merge {
namespace {

// Bounds the product of the two middle lengths in `match_lines`: 4000 by 4000 lines just fits, at
// 4 bytes a cell about 64 MB.
constexpr std::uint64_t kCellLimit = 16'000'000;

using Lines = std::vector<std::string_view>;
using Span = std::span<const std::string_view>;

bool same_lines(Span a, Span b) { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); }

// Rewritten lines live here so the result can stay a list of slices.
struct Output {
  // A deque does not move its elements when it grows at the end, so views handed out earlier stay
  // valid; a vector would move short strings and leave views dangling.
  std::deque<std::string> owned;
  Lines lines;
  std::string_view keep(std::string text) { return owned.emplace_back(std::move(text)); }
};

bool ends_with_lf(std::string_view line) { return !line.empty() && line.back() == '\n'; }

// `comma` marks a line of the quoted-comma style, whose trailing comma is set anew once the final
// order is known.
struct FromEntry {
  std::string_view line;
  bool comma = false;
};

// Theirs gives the order, and what only ours has is appended. Gives nothing when a hunk does not
// read, when neither side has a key, or when a key changed differently on both sides.
std::optional<std::vector<FromEntry>> key_value_merge(Span b, Span o, Span t, Output& out) {
  auto hb = read_key_value_hunk(b);
  auto ho = read_key_value_hunk(o);
  auto ht = read_key_value_hunk(t);
  if (!hb || !ho || !ht) return std::nullopt;
  if (ho->key_count() == 0 && ht->key_count() == 0) return std::nullopt;

  // For each key, whether ours' line (true) or theirs' line (false) is taken.
  std::vector<std::pair<std::string, bool>> choice;
  auto decide = [&](const std::string& key) -> bool {
    for (const auto& [k, _] : choice)
      if (k == key) return true;
    auto vo = settle_lookup_value(ho->entries, ho->keys, key);
    auto vt = settle_lookup_value(ht->entries, ht->keys, key);
    auto vb = settle_lookup_value(hb->entries, hb->keys, key);
    // A missing key compares as nothing, so a deletion counts as a change. With base 1, ours 2 and
    // theirs 1, theirs is unchanged and ours is taken; had ours deleted the key, choosing ours
    // drops it.
    if (vo == vt || vt == vb) {
      choice.emplace_back(key, true);
    } else if (vo == vb) {
      choice.emplace_back(key, false);
    } else {
      system::log_line(
          "merge", fmt::format("key-value hunk left for the agent: key {} changed on both sides", git::trim_text(key)));
      return false;
    }
    return true;
  };
  // The base's keys are included so that deletions are decided too, and the first clash ends the
  // merge.
  for (const auto* hunk : {&*hb, &*ho, &*ht})
    for (const auto& [key, _] : hunk->keys)
      if (!decide(key)) return std::nullopt;
  auto chosen = [&](const std::string& key) -> const KeyValueEntry* {
    for (const auto& [k, ours] : choice)
      if (k == key) return ours ? ho->find(key) : ht->find(key);
    return nullptr;
  };

  std::vector<FromEntry> result;
  // A key taken from ours still stands at theirs' place.
  for (const auto& entry : ht->entries) {
    if (entry.passive) {
      result.push_back({entry.line, false});
    } else if (const auto* pick = chosen(entry.key)) {
      result.push_back({pick->line, pick->style == KeyValueStyle::quoted_comma});
    }
  }
  std::size_t first_part = result.size();
  bool added_from_ours = false;
  for (const auto& entry : ho->entries) {
    if (entry.passive) {
      // A passive line of ours that theirs has is already placed, and one that only the base has
      // was removed by theirs; neither is added.
      bool seen =
          std::find(t.begin(), t.end(), entry.line) != t.end() || std::find(b.begin(), b.end(), entry.line) != b.end();
      if (seen) continue;
      result.push_back({entry.line, false});
      added_from_ours = true;
    } else if (ht->find(entry.key) == nullptr) {
      if (const auto* pick = chosen(entry.key)) {
        result.push_back({pick->line, pick->style == KeyValueStyle::quoted_comma});
        added_from_ours = true;
      }
    }
  }
  // Without a line feed at the end of theirs' part, the first appended line would run into it.
  if (added_from_ours && first_part > 0 && !ends_with_lf(result[first_part - 1].line)) return std::nullopt;

  // Reads the habit from the last quoted-comma line: it has a trailing comma if adding one changes
  // nothing.
  auto last_comma_habit = [](const KeyValueHunk& hunk) -> std::optional<bool> {
    for (auto it = hunk.entries.rbegin(); it != hunk.entries.rend(); ++it)
      if (!it->passive && it->style == KeyValueStyle::quoted_comma)
        return with_trailing_comma(it->line, true) == it->line;
    return std::nullopt;
  };
  // Theirs' habit goes before ours'; with neither, the comma stays.
  bool keep = last_comma_habit(*ht).value_or(last_comma_habit(*ho).value_or(true));
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < result.size(); ++i)
    if (result[i].comma) last = i;
  // The merge may move a former last line into the middle. If theirs ends without a comma and ours
  // appends a line, the old last line gains a comma and the new one has none.
  for (std::size_t i = 0; i < result.size(); ++i) {
    if (!result[i].comma) continue;
    result[i].line = out.keep(with_trailing_comma(result[i].line, i == *last ? keep : true));
  }
  system::log_line("merge", fmt::format("key-value hunk merged per key: {} entries kept",
                                        std::count_if(choice.begin(), choice.end(),
                                                      [&](const auto& c) { return chosen(c.first) != nullptr; })));
  return result;
}

std::optional<Lines> kv_lines(Span b, Span o, Span t, Output& out) {
  auto merged = key_value_merge(b, o, t, out);
  if (!merged) return std::nullopt;
  Lines lines;
  for (const auto& entry : *merged) lines.push_back(entry.line);
  return lines;
}

// Joins two insertions at the same place: theirs first, then ours, with common first and last
// lines kept once. Ours x, a, z and theirs x, b, z give x, b, a, z.
std::optional<Lines> insertion_merge(Span o, Span t) {
  std::size_t p = 0;
  while (p < o.size() && p < t.size() && o[p] == t[p]) ++p;
  std::size_t s = 0;
  while (s < o.size() - p && s < t.size() - p && o[o.size() - 1 - s] == t[t.size() - 1 - s]) ++s;
  Span first, follow;
  Lines result;
  // Common lines are shared only if they balance by themselves. For "f {", "}" against "g {", "}"
  // the common "}" closes both blocks, so both insertions are kept whole.
  if (bracket_tally(o.subspan(0, p)).balanced() && bracket_tally(o.subspan(o.size() - s)).balanced()) {
    first = t.subspan(0, t.size() - s);
    follow = o.subspan(p, o.size() - p - s);
  } else {
    first = t;
    follow = o;
    s = 0;
  }
  if (!first.empty() && !ends_with_lf(first.back()) && !follow.empty()) return std::nullopt;
  result.insert(result.end(), first.begin(), first.end());
  result.insert(result.end(), follow.begin(), follow.end());
  auto tail = o.subspan(o.size() - s);
  result.insert(result.end(), tail.begin(), tail.end());
  return result;
}

std::optional<Lines> resolve(Span b, Span o, Span t, Output& out) {
  if (same_lines(o, t)) return Lines(o.begin(), o.end());
  if (same_lines(b, t)) return Lines(o.begin(), o.end());
  if (same_lines(b, o)) return Lines(t.begin(), t.end());
  // With base lines changed on both sides, only a merge per key can settle the region.
  if (!b.empty()) return kv_lines(b, o, t, out);
  auto ho = read_key_value_hunk(o);
  auto ht = read_key_value_hunk(t);
  // Tried before the plain insertion, which would keep a key added on both sides twice.
  if (ho && ht && ho->key_count() > 0 && ht->key_count() > 0) return kv_lines(b, o, t, out);
  if (auto inserted = insertion_merge(o, t)) return inserted;
  return kv_lines(b, o, t, out);
}

}  // namespace

// Each line keeps its line feed, so joining the lines gives back the exact text; a last line may
// have none.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto length = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return lines;
}

// Gives for each base line its partner in `side`, by a longest common subsequence. Partners
// strictly increase, which the caller needs to move forward through both texts. Equal lines at
// both ends are matched first to keep the table small.
std::vector<std::optional<std::size_t>> match_lines(Span base, Span side) {
  std::vector<std::optional<std::size_t>> match(base.size());
  std::size_t prefix = 0;
  while (prefix < base.size() && prefix < side.size() && base[prefix] == side[prefix]) {
    match[prefix] = prefix;
    ++prefix;
  }
  std::size_t suffix = 0;
  while (suffix < base.size() - prefix && suffix < side.size() - prefix &&
         base[base.size() - 1 - suffix] == side[side.size() - 1 - suffix]) {
    match[base.size() - 1 - suffix] = side.size() - 1 - suffix;
    ++suffix;
  }
  std::uint64_t b = base.size() - prefix - suffix;
  std::uint64_t s = side.size() - prefix - suffix;
  if (b == 0 || s == 0) return match;
  // Dividing instead of multiplying keeps the test itself from overflowing.
  if (s > kCellLimit / b) return match;  // above the bound the middle counts as wholly changed
  const std::uint64_t width = s + 1;
  // The extra row and column of zeros let the reads at i + 1 and j + 1 run past the last line.
  std::vector<std::uint32_t> table((b + 1) * width, 0);
  auto cell = [&](std::uint64_t i, std::uint64_t j) -> std::uint32_t& { return table[i * width + j]; };
  // Filled from the end, so that each cell holds the best count for the lines from there on and
  // the walk below can go forward.
  for (std::uint64_t i = b; i-- > 0;)
    for (std::uint64_t j = s; j-- > 0;)
      cell(i, j) =
          base[prefix + i] == side[prefix + j] ? cell(i + 1, j + 1) + 1 : std::max(cell(i + 1, j), cell(i, j + 1));
  std::uint64_t i = 0, j = 0;
  while (i < b && j < s) {
    if (base[prefix + i] == side[prefix + j]) {
      match[prefix + i] = prefix + j;
      ++i;
      // On a tie the base line is skipped: base x, y against side y, x matches only y.
      ++j;
    } else if (cell(i + 1, j) >= cell(i, j + 1)) {
      ++i;
    } else {
      ++j;
    }
  }
  return match;
}

// Counts opening minus closing characters for each kind, wherever they stand in the line; order
// plays no part, so ")(" tallies zero.
BracketTally bracket_tally(Span lines) {
  BracketTally tally;
  for (auto line : lines) {
    for (char c : line) {
      switch (c) {
        case '{':
          ++tally.braces;
          break;
        case '}':
          --tally.braces;
          break;
        case '(':
          ++tally.parens;
          break;
        case ')':
          --tally.parens;
          break;
        case '[':
          ++tally.squares;
          break;
        case ']':
          --tally.squares;
          break;
        default:
          break;
      }
    }
  }
  return tally;
}

namespace {

const KeyValueEntry* entry_of(std::span<const KeyValueEntry> entries,
                              std::span<const std::pair<std::string, std::size_t>> keys, std::string_view name) {
  for (const auto& [k, index] : keys)
    if (k == name) return index < entries.size() ? &entries[index] : nullptr;
  return nullptr;
}

}  // namespace

std::optional<std::string_view> settle_lookup_text(std::span<const KeyValueEntry> entries,
                                                   std::span<const std::pair<std::string, std::size_t>> keys,
                                                   std::string_view name) {
  const auto* entry = entry_of(entries, keys, name);
  if (!entry) return std::nullopt;
  return entry->line;
}

// Nothing for a missing key and an empty view for an empty value are different answers, which lets
// the merge tell a deletion from an emptied value. The view points into the entry, so the hunk
// must outlive it.
std::optional<std::string_view> settle_lookup_value(std::span<const KeyValueEntry> entries,
                                                    std::span<const std::pair<std::string, std::size_t>> keys,
                                                    std::string_view name) {
  const auto* entry = entry_of(entries, keys, name);
  if (!entry) return std::nullopt;
  if (entry->passive) return std::string_view();
  return std::string_view(entry->value);
}

const KeyValueEntry* KeyValueHunk::find(std::string_view key) const { return entry_of(entries, keys, key); }

std::optional<KeyValueHunk> read_key_value_hunk(Span lines) {
  KeyValueHunk hunk;
  for (auto line : lines) {
    auto read = read_key_value_line(line);
    if (std::holds_alternative<RefusedLine>(read)) return std::nullopt;
    if (std::holds_alternative<PassiveLine>(read)) {
      hunk.entries.push_back({line, true, {}, {}, KeyValueStyle::bare});
      continue;
    }
    auto& keyed = std::get<KeyedLine>(read);
    // A repeated key refuses the whole hunk, since a choice per key needs one line for each.
    if (hunk.find(keyed.key)) return std::nullopt;
    // Taken before the push, so the size is the index of the entry added next.
    hunk.keys.emplace_back(keyed.key, hunk.entries.size());
    hunk.entries.push_back({line, false, std::move(keyed.key), std::move(keyed.value), keyed.style});
  }
  return hunk;
}

// Blanks before the line ending and one comma are cut, then the ending is put back as it was: "x,
// " with CRLF becomes "x," with CRLF when `add` is true.
std::string with_trailing_comma(std::string_view line, bool add) {
  auto end = line.size();
  while (end > 0 && (line[end - 1] == '\r' || line[end - 1] == '\n')) --end;
  auto ending = line.substr(end);
  auto content = line.substr(0, end);
  while (!content.empty() &&
         (content.back() == ' ' || content.back() == '\t' || content.back() == '\f' || content.back() == '\v'))
    content.remove_suffix(1);
  if (content.ends_with(',')) content.remove_suffix(1);
  std::string result(content);
  if (add) result += ',';
  result += ending;
  return result;
}

// With base a, b, c, ours a, B, c and theirs a, b, c, d, the lines a and c are stable. The region
// between them takes B from ours, the one after c takes d from theirs, and the result is a, B, c,
// d.
std::optional<std::string> settle_three_way_text(std::string_view base, std::string_view ours,
                                                 std::string_view theirs) {
  auto b = split_lines(base);
  auto o = split_lines(ours);
  auto t = split_lines(theirs);
  auto mo = match_lines(b, o);
  auto mt = match_lines(b, t);
  Output out;
  std::size_t pb = 0, po = 0, pt = 0;
  while (true) {
    std::size_t stable = pb;
    while (stable < b.size() && !(mo[stable] && mt[stable])) ++stable;
    bool last = stable == b.size();
    // Without a further stable line the region runs to the end of all three texts.
    std::size_t eo = last ? o.size() : *mo[stable];
    std::size_t et = last ? t.size() : *mt[stable];
    auto region =
        resolve(Span(b).subspan(pb, stable - pb), Span(o).subspan(po, eo - po), Span(t).subspan(pt, et - pt), out);
    if (!region) return std::nullopt;
    out.lines.insert(out.lines.end(), region->begin(), region->end());
    if (last) break;
    out.lines.push_back(b[stable]);
    // Steps past the stable line in each text, as it was just added once from the base.
    pb = stable + 1;
    po = eo + 1;
    pt = et + 1;
  }
  auto tb = bracket_tally(b), to = bracket_tally(o), tt = bracket_tally(t);
  // Checked only when all three inputs tally alike; if they differ, there is no common count to
  // hold the result to.
  if (tb == to && to == tt && bracket_tally(out.lines) != tb) {
    system::log_line("merge", "settled text left for the agent: its brackets no longer balance as on both sides");
    return std::nullopt;
  }
  std::string settled;
  for (auto line : out.lines) settled += line;
  return settled;
}

}  // namespace bm::merge
