#pragma once
#include <string_view>

#include "shell/dispatcher.h"

namespace bm::app::commands {

inline constexpr std::string_view kConsentRequired = "Diagnostics consent is required to start Brindlemor.";

// The one entry of every window call: refuses all but five commands until
// diagnostics consent is recorded, counts three usage events, then dispatches.
// Returns false only for a name the dispatcher does not know.
bool guarded_invoke(const shell::Dispatcher& dispatcher, std::string_view name, Json args, shell::Reply reply);

}  // namespace bm::app::commands
