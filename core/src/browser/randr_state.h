#pragma once
// The screen's outputs read through RandR on an open connection: what `xrandr --query`
// prints, without starting it.
#include <optional>

#include "browser/x11_client.h"
#include "browser/x_tools.h"

namespace bm::browser {

// None when libXrandr or the extension is missing or the server does not answer.
std::optional<XrandrState> read_randr_state(const X11Display& display);

}  // namespace bm::browser
