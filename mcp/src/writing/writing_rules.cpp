/*
 * Settles the Korean particles over the whole text first, then walks the result line by line and
 * drops trailing blanks. The other functions only forward: one to the shared rules lookup, one to
 * this same cleaning.
 */
#include "writing/writing_rules.h"

#include "system/korean_particles.h"
#include "system/language.h"

namespace bm::mcp {

const WritingRules& language_entry(std::string_view language) { return writing_rules_entry(language); }

std::string tidy_polished_text(std::string_view text) {
  const std::string fixed = system::fix_korean_particles(text);
  // The pieces cut below are views into `fixed`, so it has to stay alive and unchanged until the
  // loop ends.
  std::string_view source = fixed;
  std::string out;
  out.reserve(source.size());
  std::size_t start = 0;
  while (true) {
    auto end = source.find('\n', start);
    std::string_view piece = source.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
    out += piece;
    // The last piece has no newline after it and none is added: "a \nb\t" becomes "a\nb", while
    // "a\n" keeps its newline through an empty last piece.
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

std::string fix_particles_and_line_ends(std::string_view text) { return tidy_polished_text(text); }

}  // namespace bm::mcp
