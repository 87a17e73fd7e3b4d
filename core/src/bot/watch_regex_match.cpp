/*
 * Decides whether a pattern occurs anywhere in a subject by moving a set of program nodes through
 * the text one code point at a time, without backtracking. A call trims the pattern, takes its
 * program from a process-wide cache or compiles it, decodes the subject and runs the program.
 * Between characters add_closure follows branches and anchors, so the set holds just consuming and
 * accepting nodes, and node_accepts decides which of them lead on past the next character.
 */
#include "bot/watch_regex_match.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "system/text.h"
#include "system/text_scan.h"

namespace bm::bot {
namespace {

using SharedProgram = std::shared_ptr<const WatchRegexProgram>;

// The lock guards both other fields. Programs are shared and const, so a running match keeps its
// program even after the map drops it.
struct RegexCache {
  std::mutex lock;
  std::unordered_map<std::string, SharedProgram> programs;
  bool broken = false;  // an insertion failed half-way: the map is no longer trusted
};

RegexCache& cache() {
  static RegexCache instance;
  return instance;
}

std::string lowered(char32_t c) {
  std::string one;
  system::append_utf8(one, c);
  return system::to_lower(one);
}

bool same_folded(char32_t a, char32_t b) {
  if (a == b) return true;
  // Setting bit 0x20 turns 'K' (0x4B) into 'k' (0x6B), but it would also pair '[' (0x5B) with '{'
  // (0x7B), hence the letter check.
  if (a < 0x80 && b < 0x80) return (a | 0x20) == (b | 0x20) && ((a | 0x20) >= 'a' && (a | 0x20) <= 'z');
  return lowered(a) == lowered(b);
}

char32_t fold_ascii(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

SharedProgram program_for(const std::string& pattern) {
  auto& shared = cache();
  {
    std::lock_guard guard(shared.lock);
    if (!shared.broken)
      if (auto it = shared.programs.find(pattern); it != shared.programs.end()) return it->second;
  }
  // Compiled outside the lock, so a slow pattern holds up no other match. Two threads may compile
  // the same pattern at once; the later insertion then replaces the earlier one. A failed compile
  // is not cached, so a bad pattern is parsed again on the next call.
  auto compiled = compile_watch_regex(pattern);
  if (!compiled) return nullptr;
  auto program = std::make_shared<const WatchRegexProgram>(std::move(*compiled));
  std::lock_guard guard(shared.lock);
  if (shared.broken) return program;
  try {
    // A full cache is emptied whole: with 256 entries held, the next insertion leaves just one.
    if (shared.programs.size() >= kWatchRegexCacheSize) shared.programs.clear();
    shared.programs.insert_or_assign(pattern, program);
  } catch (...) {
    shared.broken = true;
  }
  return program;
}

std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    auto [cp, length] = system::code_point_at(text, at);
    // Where nothing decodes (length 0), one byte becomes U+FFFD, which also keeps the loop moving
    // forward.
    out.push_back(length == 0 ? char32_t{0xFFFD} : cp);
    at += length == 0 ? 1 : length;
  }
  return out;
}

// Adds the nodes reachable from `index` without consuming, at text position `pos` of `n`.
void add_closure(const WatchRegexProgram& program, std::size_t index, std::size_t pos, std::size_t n,
                 std::vector<char>& visited, std::vector<std::size_t>& into) {
  std::vector<std::size_t> stack{index};
  while (!stack.empty()) {
    std::size_t at = stack.back();
    stack.pop_back();
    // The visited check ends loops made of empty branches and keeps a node from being listed
    // twice.
    if (at >= program.nodes.size() || visited[at]) continue;
    visited[at] = 1;
    const auto& node = program.nodes[at];
    switch (node.kind) {
      case WatchRegexKind::split:
        // The second is pushed first so that the first branch is explored first.
        stack.push_back(node.second);
        stack.push_back(node.next);
        break;
      case WatchRegexKind::assert_start:
        if (pos == 0) stack.push_back(node.next);
        break;
      case WatchRegexKind::assert_end:
        if (pos == n) stack.push_back(node.next);
        break;
      default:
        into.push_back(at);
    }
  }
}

bool run(const WatchRegexProgram& program, const std::vector<char32_t>& text) {
  const std::size_t n = text.size();
  std::vector<char> visited(program.nodes.size(), 0);
  std::vector<std::size_t> current, next;
  for (std::size_t pos = 0;; ++pos) {
    std::fill(visited.begin(), visited.end(), 0);
    // Nodes carried over from the last character are marked first so that the closure does not add
    // them again. Seeding the start node at each position is what lets a match begin anywhere.
    for (auto at : current) visited[at] = 1;
    add_closure(program, program.start, pos, n, visited, current);
    for (auto at : current)
      if (program.nodes[at].kind == WatchRegexKind::match) return true;
    // Tested after the closure, so the end position gets its accepting check too. An empty subject
    // has one round, at position 0, where both anchors hold.
    if (pos == n) return false;
    std::fill(visited.begin(), visited.end(), 0);
    next.clear();
    for (auto at : current) {
      const auto& node = program.nodes[at];
      if (node.kind == WatchRegexKind::match) continue;
      if (node_accepts(node, text[pos], program.case_insensitive))
        add_closure(program, node.next, pos + 1, n, visited, next);
    }
    std::swap(current, next);
  }
}

}  // namespace

bool node_accepts(const WatchRegexNode& node, char32_t c, bool case_insensitive) {
  bool hit = false;
  switch (node.kind) {
    case WatchRegexKind::any: return c != '\n';
    case WatchRegexKind::character: return case_insensitive ? same_folded(node.character, c) : node.character == c;
    case WatchRegexKind::digit: hit = c >= '0' && c <= '9'; break;
    case WatchRegexKind::word: hit = system::is_word_code_point(c); break;
    case WatchRegexKind::space: hit = system::is_unicode_space(c); break;
    case WatchRegexKind::char_class: {
      // Range tests fold ASCII letters only: for a-f, 'C' is probed as 'c' and hits. The members
      // below get the unfolded character.
      char32_t probe = case_insensitive ? fold_ascii(c) : c;
      for (const auto& [low, high] : node.ranges) {
        char32_t from = case_insensitive ? fold_ascii(low) : low;
        char32_t to = case_insensitive ? fold_ascii(high) : high;
        if (probe >= from && probe <= to) {
          hit = true;
          break;
        }
      }
      if (!hit)
        for (const auto& member : node.members)
          if (node_accepts(member, c, case_insensitive)) {
            hit = true;
            break;
          }
      break;
    }
    default: return false;
  }
  // A member applies its own negation before the class does: for [^\D] and '5', \D gives false,
  // the class has no hit, and the negated result is true.
  return node.negated ? !hit : hit;
}

bool watch_regex_matches(std::string_view pattern, std::string_view subject) {
  // The trimmed text is the cache key, so the same pattern with and without outer spaces shares
  // one program.
  std::string trimmed(system::trim(pattern));
  if (trimmed.empty()) return false;
  auto program = program_for(trimmed);
  if (!program) return false;
  return run(*program, decode(subject));
}

std::size_t watch_regex_cache_size() {
  auto& shared = cache();
  std::lock_guard guard(shared.lock);
  return shared.programs.size();
}

}  // namespace bm::bot
