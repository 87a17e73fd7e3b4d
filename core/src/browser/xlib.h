#pragma once
// The X client libraries' own headers, for the sources that call them. The libraries are
// loaded at run time, never linked; BM_X_FN takes each function's type from its
// declaration here, so the compiler checks every call against the real signature.
// Only .cpp files include this: Xlib's macros (Bool, Status, None, True...) stay there.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>

#include <type_traits>

#include "browser/agent_input.h"
#include "browser/x11_client.h"

static_assert(std::is_same_v<bm::browser::x11::Display, Display>);
static_assert(std::is_same_v<bm::browser::x11::Window, Window>);
static_assert(std::is_same_v<bm::browser::x11::Atom, Atom>);

// The function `name` of `library` with its declared type, or "missing X11 symbol <name>".
#define BM_X_FN(library, name) ::bm::browser::x_fn<decltype(::name)>(library, #name)

namespace bm::browser {

// The opened XInput device behind the handle open_input_device gave.
inline XDevice* x_device(InputDevice device) { return static_cast<XDevice*>(device); }

}  // namespace bm::browser
