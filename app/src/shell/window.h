#pragma once
#include <string>
#include <vector>

#include "shell/dispatcher.h"

namespace bm::app::shell {

class EventBus;
struct AssetTable;

struct WindowOptions {
  std::vector<std::string> links;  // brindlemor:// links given at start, held until the page listens
  bool stay_hidden = false;        // a measuring run never shows the window
};

// Opens the main window showing the embedded front end and runs the GUI loop on
// the calling thread until the window closes or SIGTERM/SIGINT arrives. Gives the
// process exit status.
int run_window(const Invoker& invoke, EventBus& events, const AssetTable& assets,
               WindowOptions options);

}  // namespace bm::app::shell
