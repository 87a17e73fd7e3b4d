#pragma once
#include <string_view>

#include "server/session.h"

namespace bm::mcp {

// The `instructions` text of `initialize` for the session kind, one paragraph.
// Inside the app it grows sections on the tool families this build carries;
// with none of them yet it is the opening sentence for every kind.
std::string_view instructions_text(SessionKind kind);

}  // namespace bm::mcp
