#pragma once
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bm::mcp {

// The session's last `polish` call, kept by the server until a post clears it.
struct LastPolish {
  std::string label;  // the language code the text was polished in
  std::string text;   // the text the call returned
  std::vector<std::string> flagged;  // stock phrases flagged, in the call's order
  bool sent_back = false;  // a text was already sent back for this record
};

// What the gate decided about a text about to be posted or saved.
struct PolishGateOutcome {
  enum class Kind { pass, sent_back, cleared };
  Kind kind = Kind::pass;
  std::vector<std::string> still_in;  // sent_back: flagged phrases still in the text
  std::optional<LastPolish> record;   // cleared: the record taken out of the slot
  std::vector<std::string> rewritten;  // cleared: flagged phrases no longer in the text
  std::vector<std::string> ignored;    // cleared: flagged phrases still in it
};

// A text like the polished one that still holds a flagged phrase is sent back
// once; the same text again goes through and clears the record. An unrelated text
// passes and leaves the record for the one it belongs to.
PolishGateOutcome polish_gate(std::optional<LastPolish>& slot, std::string_view text);

// The ordered pairs of neighbouring letters and digits, lower-cased.
std::set<std::pair<char32_t, char32_t>> char_pairs(std::string_view text);
// At least 40 % of the smaller pair set is shared.
bool similar_texts(std::string_view a, std::string_view b);

// The answer that sends a text back: each phrase trimmed and quoted.
std::string sent_back_text(std::string_view verb, const std::vector<std::string>& phrases);
std::string polish_refusal_text(std::string_view verb, const std::vector<std::string>& phrases);

}  // namespace bm::mcp
