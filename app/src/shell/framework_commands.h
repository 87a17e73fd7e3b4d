#pragma once
#include <gtk/gtk.h>

#include <optional>
#include <string_view>

#include "shell/dispatcher.h"

namespace bm::app::shell {

class EventBus;
struct AppContext;

// The window layer's own page commands ("plugin:window|close", "plugin:event|listen",
// ...), named apart from the program's window commands by their "plugin:" prefix.
inline bool is_framework_command(std::string_view name) { return name.starts_with("plugin:"); }

// Runs a framework command for the page in `window` on the GUI thread. The permission
// check comes first: a command the page's window and origin are not granted is refused
// with a sentence naming it. A granted command this layer does not serve is refused
// as well.
CommandResult run_framework_command(GtkWindow* window, std::string_view label, bool local, std::string_view key,
                                    const Json& args, const AppContext& context, const EventBus& events);

}  // namespace bm::app::shell
