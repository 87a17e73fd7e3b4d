#pragma once

namespace bm::app::shell {
class Dispatcher;
}

namespace bm::app::commands {

// Puts every window command area into the dispatcher.
void register_all(shell::Dispatcher& dispatcher);

}  // namespace bm::app::commands
