/*
 * Compiles a watch's regular expression into a graph of nodes for a yes/no match. The text is
 * decoded to code points and read by recursive descent: alternatives hold sequences, sequences
 * hold atoms with quantifiers, and a group starts again at alternatives. Steps append nodes to the
 * parser's one list and return a fragment, a start index plus the exits still to be linked, which
 * the caller connects with patch. Links are indexes, so they stay valid while the list grows.
 * Syntax errors and a full node list come back as a sentence that passes up unchanged.
 */
#include "bot/watch_regex.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "system/text.h"
#include "system/text_scan.h"

namespace bm::bot {
namespace {

using Result = std::expected<WatchRegexFragment, std::string>;

std::string char_text(char32_t c) {
  std::string out;
  system::append_utf8(out, c);
  return out;
}

std::string too_complex() { return "watch.regex is too complex."; }

bool at_end(const WatchRegexParser& p) { return p.position >= p.pattern.size(); }
// Gives 0 past the end, so callers can look ahead without a bounds check. U+0000 in the pattern
// looks the same, so at_end decides where the end itself matters.
char32_t peek(const WatchRegexParser& p, std::size_t ahead = 0) {
  return p.position + ahead < p.pattern.size() ? p.pattern[p.position + ahead] : 0;
}

std::expected<std::size_t, std::string> add_node(WatchRegexParser& p, WatchRegexNode node) {
  if (p.nodes.size() >= kWatchRegexMaxNodes) return std::unexpected(too_complex());
  p.nodes.push_back(std::move(node));
  return p.nodes.size() - 1;
}

// The flag of an exit picks the link: true is `second`, false is `next`. A link already set is
// overwritten, which repeat depends on when it copies nodes that were linked before.
void patch(std::vector<WatchRegexNode>& nodes, const std::vector<WatchRegexExit>& exits, std::size_t target) {
  for (const auto& exit : exits) (exit.second ? nodes[exit.node].second : nodes[exit.node].next) = target;
}

// A node that consumes nothing: a split whose two branches both stay open.
Result empty_fragment(WatchRegexParser& p) {
  WatchRegexNode split;
  split.kind = WatchRegexKind::split;
  auto at = add_node(p, std::move(split));
  if (!at) return std::unexpected(at.error());
  return WatchRegexFragment{*at, {{*at, false}, {*at, true}}};
}

Result single(WatchRegexParser& p, WatchRegexNode node) {
  auto at = add_node(p, std::move(node));
  if (!at) return std::unexpected(at.error());
  return WatchRegexFragment{*at, {{*at, false}}};
}

// Expects a letter that is_class_escape accepts, so the default case is "w" or "W". A capital
// shares the kind of its small letter and sets `negated`.
WatchRegexNode escape_class(char32_t letter) {
  WatchRegexNode node;
  switch (letter) {
    case 'd': case 'D': node.kind = WatchRegexKind::digit; break;
    case 's': case 'S': node.kind = WatchRegexKind::space; break;
    default: node.kind = WatchRegexKind::word; break;
  }
  node.negated = letter == 'D' || letter == 'S' || letter == 'W';
  return node;
}

bool is_class_escape(char32_t c) { return c == 'd' || c == 'D' || c == 's' || c == 'S' || c == 'w' || c == 'W'; }

// Any other character stands for itself, which is how "\." becomes a plain dot.
char32_t control_escape(char32_t c) {
  if (c == 'n') return '\n';
  if (c == 'r') return '\r';
  if (c == 't') return '\t';
  return c;
}

// Copies the nodes [from, to) to the end of the list, pointing their inner links at the copies.
std::expected<WatchRegexFragment, std::string> copy_fragment(WatchRegexParser& p, std::size_t from, std::size_t to,
                                                             const WatchRegexFragment& fragment) {
  // The whole range is counted before the first copy, so a refusal leaves the list as it was.
  if (p.nodes.size() + (to - from) > kWatchRegexMaxNodes) return std::unexpected(too_complex());
  std::size_t offset = p.nodes.size() - from;
  // With from 2, to 4 and 6 nodes in the list, the offset is 4: a link to 3 becomes 7, while a
  // link to 1 points outside the range and stays.
  auto moved = [&](std::size_t index) { return index >= from && index < to ? index + offset : index; };
  for (std::size_t i = from; i < to; ++i) {
    WatchRegexNode node = p.nodes[i];
    node.next = moved(node.next);
    node.second = moved(node.second);
    p.nodes.push_back(std::move(node));
  }
  WatchRegexFragment copy{moved(fragment.start), {}};
  // The copy's exits are open again even if the original's were linked in the meantime; the stale
  // targets are replaced when these exits are patched.
  for (auto exit : fragment.exits) copy.exits.push_back({moved(exit.node), exit.second});
  return copy;
}

// `left` is none for the first piece of a sequence, which then stands alone.
Result concatenate(WatchRegexParser& p, std::optional<WatchRegexFragment> left, WatchRegexFragment right) {
  if (!left) return right;
  patch(p.nodes, left->exits, right.start);
  return WatchRegexFragment{left->start, std::move(right.exits)};
}

// For "a*" with "a" at node 0, the split is node 1: node 0 leads to 1, `next` of 1 leads back to 0
// and `second` stays open. Entry is at the split, so zero rounds are possible.
Result star(WatchRegexParser& p, const WatchRegexFragment& atom) {
  WatchRegexNode split;
  split.kind = WatchRegexKind::split;
  split.next = atom.start;
  auto at = add_node(p, std::move(split));
  if (!at) return std::unexpected(at.error());
  patch(p.nodes, atom.exits, *at);
  return WatchRegexFragment{*at, {{*at, true}}};
}

// The same loop as star, but entered at the atom, so one round must pass before the split offers a
// way out.
Result plus(WatchRegexParser& p, const WatchRegexFragment& atom) {
  auto loop = star(p, atom);
  if (!loop) return loop;
  return WatchRegexFragment{atom.start, loop->exits};
}

// The atom's own exits stay open next to the split's `second`, so taking the atom and skipping it
// both lead to whatever follows.
Result optional(WatchRegexParser& p, const WatchRegexFragment& atom) {
  WatchRegexNode split;
  split.kind = WatchRegexKind::split;
  split.next = atom.start;
  auto at = add_node(p, std::move(split));
  if (!at) return std::unexpected(at.error());
  WatchRegexFragment out{*at, atom.exits};
  out.exits.push_back({*at, true});
  return out;
}

// "{m}", "{m,}" or "{m,n}" after the "{"; none for an unbounded top.
std::expected<std::pair<std::size_t, std::optional<std::size_t>>, std::string> read_bounds(WatchRegexParser& p) {
  auto number = [&]() -> std::optional<std::size_t> {
    std::size_t value = 0, digits = 0;
    while (!at_end(p) && peek(p) >= '0' && peek(p) <= '9') {
      // The cap keeps a long run of digits from overflowing to a small number; 100000 is still far
      // above the 32 allowed below.
      value = std::min<std::size_t>(value * 10 + (peek(p) - '0'), 100000);
      ++digits;
      ++p.position;
    }
    if (digits == 0) return std::nullopt;
    return value;
  };
  const std::string malformed = "Invalid watch.regex quantifier.";
  auto low = number();
  if (!low) return std::unexpected(malformed);
  // "{3}" keeps both bounds at 3, "{3,}" clears the upper one and "{3,5}" replaces it. "{,5}" has
  // been refused already, as the lower bound is required.
  std::optional<std::size_t> high = low;
  if (peek(p) == ',') {
    ++p.position;
    if (peek(p) == '}') high.reset();
    else if (!(high = number())) return std::unexpected(malformed);
  }
  if (at_end(p) || peek(p) != '}') return std::unexpected(malformed);
  ++p.position;
  if (*low > 32 || (high && (*high > 32 || *high < *low)))
    return std::unexpected("watch.regex quantifier bounds are invalid or too large (max 32).");
  return std::pair{*low, high};
}

// Expects the atom's nodes to be exactly those from `from` to the end of the list, so it must run
// before anything else is added. For "a{2,3}" with "a" at node 0, the copies are nodes 1 and 2 and
// a split is node 3: 0 leads to 1, 1 to 3, and 3 either to 2 or out.
Result repeat(WatchRegexParser& p, std::size_t from, const WatchRegexFragment& atom, std::size_t low,
              std::optional<std::size_t> high) {
  std::size_t to = p.nodes.size();
  auto copy = [&]() { return copy_fragment(p, from, to, atom); };
  std::optional<WatchRegexFragment> out;
  bool used_original = false;
  auto next_copy = [&]() -> Result {
    // The parsed atom serves as the first piece, so "a{1}" adds no nodes.
    if (!used_original) {
      used_original = true;
      return atom;
    }
    return copy();
  };
  for (std::size_t i = 0; i < low; ++i) {
    auto piece = next_copy();
    if (!piece) return piece;
    auto joined = concatenate(p, out, *piece);
    if (!joined) return joined;
    out = *joined;
  }
  // "a{2,}" becomes two required pieces and a starred third.
  if (!high) {
    auto piece = next_copy();
    if (!piece) return piece;
    auto loop = star(p, *piece);
    if (!loop) return loop;
    return concatenate(p, out, *loop);
  }
  // Each piece above the minimum is optional by itself, so "a{0,2}" is built like "a?a?".
  for (std::size_t i = low; i < *high; ++i) {
    auto piece = next_copy();
    if (!piece) return piece;
    auto maybe = optional(p, *piece);
    if (!maybe) return maybe;
    auto joined = concatenate(p, out, *maybe);
    if (!joined) return joined;
    out = *joined;
  }
  // The atom's nodes stay in the list unreached and still count towards the node limit.
  if (!out) return empty_fragment(p);  // {0} or {0,0}
  return *out;
}

// Starts just after the "[" and ends up as one node, however many ranges and escape classes it
// holds.
Result parse_class(WatchRegexParser& p) {
  WatchRegexNode node;
  node.kind = WatchRegexKind::char_class;
  if (peek(p) == '^' && !at_end(p)) {
    node.negated = true;
    ++p.position;
  }
  const std::string unclosed = "Unclosed '[' in watch.regex.";
  // One character of the class, or none when it was an escape class (added as a member).
  auto read_char = [&]() -> std::expected<std::optional<char32_t>, std::string> {
    char32_t c = peek(p);
    ++p.position;
    if (c != '\\') return c;
    if (at_end(p)) return std::unexpected(unclosed);
    char32_t escaped = peek(p);
    ++p.position;
    if (is_class_escape(escaped)) {
      node.members.push_back(escape_class(escaped));
      return std::nullopt;
    }
    return control_escape(escaped);
  };
  while (true) {
    if (at_end(p)) return std::unexpected(unclosed);
    // A "]" closes the class even right after the "[", so a literal one has to be written "\]".
    if (peek(p) == ']') {
      ++p.position;
      break;
    }
    auto low = read_char();
    if (!low) return std::unexpected(low.error());
    if (!*low) continue;
    char32_t first = **low;
    // A "-" makes a range only between two single characters. In "[a-]" and "[a-\d]" it is an
    // ordinary member.
    bool range = peek(p) == '-' && p.position + 1 < p.pattern.size() && peek(p, 1) != ']' &&
                 !(peek(p, 1) == '\\' && is_class_escape(peek(p, 2)));
    if (!range) {
      node.ranges.emplace_back(first, first);
      continue;
    }
    ++p.position;  // the "-"
    auto high = read_char();
    if (!high) return std::unexpected(high.error());
    char32_t last = high->value_or(first);
    // Both ends belong to the range, so "[a-a]" is valid and equals "[a]", while "[z-a]" is
    // refused.
    if (last < first)
      return std::unexpected(fmt::format("Invalid character range '{}-{}' in watch.regex.", char_text(first), char_text(last)));
    node.ranges.emplace_back(first, last);
  }
  return single(p, std::move(node));
}

Result parse_alternatives(WatchRegexParser& p);

// A group after its "(": the kind is read here, the closing ")" is checked.
Result parse_group(WatchRegexParser& p) {
  if (peek(p) == '?') {
    if (peek(p, 1) == ':') {
      p.position += 2;
    } else if (peek(p, 1) == 'i' && peek(p, 2) == ')') {
      // The flag sits on the parser and is handed to the finished program, so it is not limited to
      // the text after this mark. The mark still needs a fragment, one that consumes nothing.
      p.position += 3;
      p.ignore_case = true;
      return empty_fragment(p);
    } else if (peek(p, 1) == 'i' && peek(p, 2) == ':') {
      p.position += 3;
      p.ignore_case = true;
    } else {
      return std::unexpected("Unsupported group syntax in watch.regex.");
    }
  }
  auto inner = parse_alternatives(p);
  if (!inner) return inner;
  // parse_alternatives stops only at a ")" or at the end, so anything but a ")" here means the
  // pattern ran out.
  if (at_end(p) || peek(p) != ')') return std::unexpected("Unclosed '(' in watch.regex.");
  ++p.position;
  return inner;
}

bool is_quantifier(char32_t c) { return c == '*' || c == '+' || c == '?' || c == '{'; }

// The caller has made sure that a character is left and that it is no quantifier, "|" or ")".
Result parse_atom(WatchRegexParser& p) {
  char32_t c = peek(p);
  ++p.position;
  WatchRegexNode node;
  switch (c) {
    case '.': node.kind = WatchRegexKind::any; return single(p, std::move(node));
    case '^': node.kind = WatchRegexKind::assert_start; return single(p, std::move(node));
    case '$': node.kind = WatchRegexKind::assert_end; return single(p, std::move(node));
    case '(': return parse_group(p);
    case '[': return parse_class(p);
    case '\\': {
      if (at_end(p)) return std::unexpected("Trailing '\\' in watch.regex.");
      char32_t escaped = peek(p);
      ++p.position;
      if (is_class_escape(escaped)) return single(p, escape_class(escaped));
      node.kind = WatchRegexKind::character;
      node.character = control_escape(escaped);
      return single(p, std::move(node));
    }
    default:
      node.kind = WatchRegexKind::character;
      node.character = c;
      return single(p, std::move(node));
  }
}

// Atoms with their quantifiers up to a "|", a ")" or the end.
Result parse_sequence(WatchRegexParser& p) {
  std::optional<WatchRegexFragment> out;
  while (!at_end(p) && peek(p) != '|' && peek(p) != ')') {
    // This catches a leading quantifier as in "*a" and also a doubled one as in "a**", since the
    // first has been consumed with its atom.
    if (is_quantifier(peek(p)))
      return std::unexpected(fmt::format("Unexpected quantifier '{}' in watch.regex.", char_text(peek(p))));
    // Taken before the atom is parsed, so that repeat can copy all its nodes, including those of a
    // whole group.
    std::size_t from = p.nodes.size();
    auto atom = parse_atom(p);
    if (!atom) return atom;
    if (!at_end(p) && is_quantifier(peek(p))) {
      char32_t q = peek(p);
      ++p.position;
      if (q == '*') atom = star(p, *atom);
      else if (q == '+') atom = plus(p, *atom);
      else if (q == '?') atom = optional(p, *atom);
      else {
        auto bounds = read_bounds(p);
        if (!bounds) return std::unexpected(bounds.error());
        atom = repeat(p, from, *atom, bounds->first, bounds->second);
      }
      if (!atom) return atom;
      if (peek(p) == '?' && !at_end(p)) ++p.position;  // a lazy mark changes nothing for a yes/no match
    }
    auto joined = concatenate(p, out, *atom);
    if (!joined) return joined;
    out = *joined;
  }
  // An empty branch is accepted before a "|" or ")", as in "(a|)" or "|a", but not at the end of
  // the pattern, so "a|" is refused.
  if (!out) {
    if (at_end(p)) return std::unexpected("Unexpected end of watch.regex.");
    return empty_fragment(p);
  }
  return *out;
}

// Each further branch puts a new split in front of the earlier ones. "a|b|c" gives a 0, b 1, split
// 2 to 0 and 1, c 3, split 4 to 2 and 3; the start is 4 and the exits of a, b and c stay open
// together.
Result parse_alternatives(WatchRegexParser& p) {
  auto first = parse_sequence(p);
  if (!first) return first;
  WatchRegexFragment out = *first;
  while (!at_end(p) && peek(p) == '|') {
    ++p.position;
    auto other = parse_sequence(p);
    if (!other) return other;
    WatchRegexNode split;
    split.kind = WatchRegexKind::split;
    split.next = out.start;
    split.second = other->start;
    auto at = add_node(p, std::move(split));
    if (!at) return std::unexpected(at.error());
    out.start = *at;
    out.exits.insert(out.exits.end(), other->exits.begin(), other->exits.end());
  }
  return out;
}

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t at = 0; at < text.size();) {
    auto [cp, length] = system::code_point_at(text, at);
    // A byte that does not decode becomes U+FFFD, and stepping over one byte keeps the loop
    // moving.
    if (length == 0) {
      out.push_back(0xFFFD);
      at += 1;
    } else {
      out.push_back(cp);
      at += length;
    }
  }
  return out;
}

}  // namespace

std::expected<WatchRegexFragment, std::string> parse_watch_regex(WatchRegexParser& parser) {
  return parse_alternatives(parser);
}

std::expected<WatchRegexProgram, std::string> compile_watch_regex(std::string_view text) {
  std::string_view trimmed = system::trim(text);
  if (trimmed.empty()) return std::unexpected("watch.regex cannot be empty.");
  WatchRegexParser parser;
  parser.pattern = code_points(trimmed);
  // Counted in code points, not bytes, and checked before parsing, so it also limits how deep
  // groups can nest.
  if (parser.pattern.size() > kWatchRegexMaxChars)
    return std::unexpected(fmt::format("watch.regex is too long (at most {} characters).", kWatchRegexMaxChars));
  auto fragment = parse_watch_regex(parser);
  if (!fragment) return std::unexpected(fragment.error());
  // Outside a group nothing consumes a ")", so parsing that stops early has met one too many.
  if (parser.position < parser.pattern.size()) return std::unexpected("Unmatched ')' in watch.regex.");
  // The final node is added without add_node, so room for it is checked here.
  if (parser.nodes.size() >= kWatchRegexMaxNodes) return std::unexpected(too_complex());
  parser.nodes.push_back(WatchRegexNode{});
  // The exits still open are the ways through the whole pattern, and all of them lead to this last
  // node.
  patch(parser.nodes, fragment->exits, parser.nodes.size() - 1);
  return WatchRegexProgram{std::move(parser.nodes), fragment->start, parser.ignore_case};
}

// Compiles in full and drops the program, so it accepts exactly the patterns that
// compile_watch_regex accepts.
std::expected<void, std::string> check_watch_regex(std::string_view text) {
  auto program = compile_watch_regex(text);
  if (!program) return std::unexpected(program.error());
  return {};
}

}  // namespace bm::bot
