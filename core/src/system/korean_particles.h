#pragma once

#include <string>
#include <string_view>

namespace bm::system {

// Settles the dual-form particles of Korean templates ("을(를)", "이(가)", "(으)로", ...)
// into the form that fits the word before them.
std::string fix_korean_particles(std::string_view text);

}  // namespace bm::system
