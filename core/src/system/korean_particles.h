#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace bm::system {

// Korean templates write a particle in both forms ("을(를)", "(으)로", "(이)"); this
// settles each into the form the word before it takes. Nothing when no pattern is
// in the text, so the common case costs no copy.
std::optional<std::string> fix_korean_particles(std::string_view text);

}  // namespace bm::system
