// Confirms through polkit that the person at the desktop owns this program before the
// Info tab opens.
#pragma once
#include <expected>
#include <string>

namespace bm::app {

// The failure is one sentence: "the owner did not confirm with polkit" or "this Linux
// system could not ask polkit for the owner".
[[nodiscard]] std::expected<void, std::string> confirm_owner();

}  // namespace bm::app
