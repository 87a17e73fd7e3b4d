#pragma once
#include <functional>
#include <iosfwd>
#include <span>
#include <string>

namespace bm::app {

// The desktop program's entry: the first argument alone selects a headless mode;
// anything else starts the application through `run_app`. Gives the exit status.
int app_main(std::span<const std::string> args, std::ostream& out, std::ostream& err,
             const std::function<int()>& run_app);

}  // namespace bm::app
