// Owners for GLib references, so a return or an early exit cannot leak or double-free.
#pragma once
#include <glib-object.h>

#include <memory>
#include <string>

namespace bm::app::shell {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
// Holds one reference of a GObject (a GtkWidget, a WebKit object, a stream...).
template <class T>
using GObjectRef = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a `_new` result, or one taken with ref).
template <class T>
GObjectRef<T> adopt_ref(T* object) {
  return GObjectRef<T>(object);
}

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
// A string GLib hands over to be freed with g_free.
using GText = std::unique_ptr<gchar, GFree>;

inline std::string text_of(const GText& text) { return text ? std::string(text.get()) : std::string(); }

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorRef = std::unique_ptr<GError, GErrorFree>;

}  // namespace bm::app::shell
