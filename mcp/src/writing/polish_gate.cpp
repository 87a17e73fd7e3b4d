/*
 * Decides whether a text about to be posted or saved goes through, judged against the record of
 * the last polish call. Two texts are compared by their shared pairs of neighbouring letters and
 * digits, so an unrelated text does not touch the record. The record lives in the caller's slot: a
 * first similar text with flagged phrases marks it as sent back and leaves it there, and the next
 * similar one takes it out. The wording of the refusal is built here too.
 */
#include "writing/polish_gate.h"

#include <fmt/format.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "system/text.h"

namespace bm::mcp {
namespace {

// Decodes UTF-8 leniently: a byte that starts no valid sequence stands for itself.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t at = 0; at < text.size();) {
    auto b = static_cast<unsigned char>(text[at]);
    // The lead byte gives the length of the sequence; 0 means it cannot start one. A sequence cut
    // off by the end of the text is read byte by byte.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || at + n > text.size()) {
      out.push_back(b);
      ++at;
      continue;
    }
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = true;
    for (std::size_t i = 1; i < n; ++i) {
      auto c = static_cast<unsigned char>(text[at + i]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Only the lead byte is consumed, so decoding picks up again at the very next byte.
    if (!ok) {
      out.push_back(b);
      ++at;
      continue;
    }
    out.push_back(cp);
    at += n;
  }
  return out;
}

bool counts_for_pairs(char32_t c) {
  if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
  return c >= 0xAA && system::is_alphanumeric_code_point(c);
}

// The text must already be lower-cased; only the phrase is lowered here. Its outer spaces take
// part in the match.
bool contains_phrase(std::string_view lowered_text, std::string_view phrase) {
  std::string needle = system::to_lower(phrase);
  return lowered_text.find(needle) != std::string_view::npos;
}

}  // namespace

std::set<std::pair<char32_t, char32_t>> char_pairs(std::string_view text) {
  std::vector<char32_t> kept;
  // Spaces and punctuation are dropped before pairing, so pairs run across words: "To do" gives
  // (t,o), (o,d) and (d,o). Fewer than two kept characters give an empty set.
  for (char32_t c : code_points(system::to_lower(text)))
    if (counts_for_pairs(c)) kept.push_back(c);
  std::set<std::pair<char32_t, char32_t>> pairs;
  for (std::size_t i = 1; i < kept.size(); ++i) pairs.emplace(kept[i - 1], kept[i]);
  return pairs;
}

bool similar_texts(std::string_view a, std::string_view b) {
  auto pa = char_pairs(a);
  auto pb = char_pairs(b);
  const auto& smaller = pa.size() <= pb.size() ? pa : pb;
  const auto& other = pa.size() <= pb.size() ? pb : pa;
  // Without this, 0 >= 0 below would make a text with no pairs similar to everything.
  if (smaller.empty()) return false;
  std::size_t shared = 0;
  for (const auto& pair : smaller) shared += other.contains(pair) ? 1 : 0;
  // Whole-number form of the 40 % limit: of 5 pairs, 2 shared give 20 >= 20 and pass, 1 gives 10
  // and fails.
  return 10 * shared >= 4 * smaller.size();
}

PolishGateOutcome polish_gate(std::optional<LastPolish>& slot, std::string_view text) {
  PolishGateOutcome outcome;
  if (!slot || !similar_texts(slot->text, text)) return outcome;
  const std::string lowered = system::to_lower(text);
  std::vector<std::string> still_in, rewritten;
  for (const auto& phrase : slot->flagged) (contains_phrase(lowered, phrase) ? still_in : rewritten).push_back(phrase);
  if (!still_in.empty() && !slot->sent_back) {
    slot->sent_back = true;
    outcome.kind = PolishGateOutcome::Kind::sent_back;
    outcome.still_in = std::move(still_in);
    return outcome;
  }
  // Reached when no flagged phrase is left, when the record had none, or when a text was already
  // sent back.
  outcome.kind = PolishGateOutcome::Kind::cleared;
  outcome.record = std::move(slot);
  // Moving from an optional leaves it engaged, so the slot has to be emptied explicitly.
  slot.reset();
  outcome.rewritten = std::move(rewritten);
  outcome.ignored = std::move(still_in);
  return outcome;
}

std::string sent_back_text(std::string_view verb, const std::vector<std::string>& phrases) {
  std::string joined;
  for (const auto& phrase : phrases) {
    if (!joined.empty()) joined += ", ";
    joined += fmt::format("\"{}\"", system::trim(phrase));
  }
  return fmt::format(
      "Not {} yet: your last polish call flagged {} still in the text. Rewrite each as the concrete fact it stands "
      "for and send it again. If one must stay as it is (a name or a quote), send the same text again and it goes "
      "through.",
      verb, joined);
}

std::string polish_refusal_text(std::string_view verb, const std::vector<std::string>& phrases) {
  return sent_back_text(verb, phrases);
}

}  // namespace bm::mcp
