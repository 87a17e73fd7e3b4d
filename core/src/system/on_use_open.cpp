/*
 * Wraps dlopen and dlsym so that a caller gets either a usable pointer or no return at all, as
 * each failure ends in abort.
 */
#include "system/on_use_open.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "system/log.h"

namespace bm::system {

void end_for_missing_library(std::string_view tag, const std::string& what) {
  log_line(tag, what);
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

void* open_library_for_use(const char* file, std::string_view label, std::string_view tag) {
  // RTLD_NOW binds the library's functions here, so an unresolved one fails at opening and not in
  // a later call.
  void* handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    end_for_missing_library(tag, std::string(label) + " could not be opened: " + (why ? why : "unknown reason"));
  }
  return handle;
}

void* library_function(void* library, const char* name, std::string_view label, std::string_view tag) {
  void* function = name ? ::dlsym(library, name) : nullptr;
  if (!function)
    end_for_missing_library(tag, std::string(label) + " lacks a function this program uses: " + (name ? name : "?"));
  return function;
}

}  // namespace bm::system
