// libcurl's functions, each opening the library at its first call. Programs link this in
// place of libcurl, so that a process that never speaks HTTP (the companion's MCP session)
// never maps libcurl nor the TLS, Kerberos and LDAP libraries it brings.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>
#include <string>

#include "system/log.h"

// Hidden visibility means the definition has to be linked into the same binary as this code.
extern "C" __attribute__((visibility("hidden"))) void bm_openssl_open_first();

namespace bm::system::curl_on_use {
namespace {

// The table behind the curl functions defined below, filled once by library(). Those functions
// test only `loaded`, which is true when every pointer was found; after a partial failure some
// pointers may be set while `loaded` is false.
struct Library {
  decltype(&::curl_easy_init) easy_init = nullptr;
  // The pointer type must stay variadic like the real function, since calling a variadic function
  // through a fixed signature is undefined.
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_easy_recv) easy_recv = nullptr;
  decltype(&::curl_easy_send) easy_send = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  bool loaded = false;
};

// F is deduced from the slot, so the cast follows the member's declared type. Nothing checks that
// type against the library's real signature.
template <typename F>
bool bind(void* handle, const char* name, F& slot) {
  slot = reinterpret_cast<F>(::dlsym(handle, name));
  return slot != nullptr;
}

// Opened once; never closed, as handles made by it may live until the process ends.
const Library& library() {
  // A local static is initialised once even when several threads arrive together; the others wait.
  // A failure is kept as well, so the library is not tried again in this process.
  static const Library lib = [] {
    Library l;
    // libcurl initialises the OpenSSL it brings, and the first initialisation decides how
    // OpenSSL ends (system/openssl_on_use.cpp): this program's goes first.
    bm_openssl_open_first();
    // RTLD_NOW resolves the library's functions here, so an unresolved one fails the open and not
    // a later request. RTLD_LOCAL keeps its symbols out of the lookup for libraries loaded later.
    void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      // dlerror clears its message when read, so it is called once and the result kept.
      const char* why = ::dlerror();
      log_line("http", std::string("libcurl could not be opened: ") + (why ? why : "unknown reason"));
      return l;
    }
    // The chain stops at the first name not found, leaving the later pointers null and `loaded`
    // false.
    l.loaded = bind(handle, "curl_easy_init", l.easy_init) && bind(handle, "curl_easy_setopt", l.easy_setopt) &&
               bind(handle, "curl_easy_perform", l.easy_perform) &&
               bind(handle, "curl_easy_cleanup", l.easy_cleanup) &&
               bind(handle, "curl_easy_getinfo", l.easy_getinfo) &&
               bind(handle, "curl_easy_strerror", l.easy_strerror) && bind(handle, "curl_easy_recv", l.easy_recv) &&
               bind(handle, "curl_easy_send", l.easy_send) && bind(handle, "curl_free", l.free) &&
               bind(handle, "curl_slist_append", l.slist_append) &&
               bind(handle, "curl_slist_free_all", l.slist_free_all) && bind(handle, "curl_url", l.url) &&
               bind(handle, "curl_url_cleanup", l.url_cleanup) && bind(handle, "curl_url_get", l.url_get) &&
               bind(handle, "curl_url_set", l.url_set);
    if (!l.loaded) log_line("http", "libcurl lacks a function this program uses");
    return l;
  }();
  return lib;
}

}  // namespace
}  // namespace bm::system::curl_on_use

using bm::system::curl_on_use::library;

// Null is also libcurl's own answer when a handle cannot be made, so callers need one check for
// both cases.
CURL* curl_easy_init(void) { return library().loaded ? library().easy_init() : nullptr; }

// The one argument has the type the option's number range gives, as libcurl reads it.
CURLcode(curl_easy_setopt)(CURL* curl, CURLoption option, ...) {
  // Returning before va_start means there is no va_end to pair.
  if (!library().loaded) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode code;
  // The ranges rise in steps of 10000, so the tests must stay in ascending order: CURLOPT_TIMEOUT
  // (13) is read as a long, CURLOPT_URL (10002) as a pointer. Callers must pass exactly that type;
  // a plain int for a long option is undefined behaviour.
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = library().easy_setopt(curl, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    code = library().easy_setopt(curl, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    // One function pointer type serves for every callback; libcurl converts it back to the
    // signature the option asks for.
    code = library().easy_setopt(curl, option, va_arg(args, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    code = library().easy_setopt(curl, option, va_arg(args, curl_off_t));
  } else {
    // Blob options take a pointer to a curl_blob, so they are read like object pointers.
    code = library().easy_setopt(curl, option, va_arg(args, void*));
  }
  va_end(args);
  return code;
}

CURLcode curl_easy_perform(CURL* curl) { return library().loaded ? library().easy_perform(curl) : CURLE_FAILED_INIT; }

void curl_easy_cleanup(CURL* curl) {
  // `loaded` is tested first, so even a null handle opens the library.
  if (library().loaded && curl) library().easy_cleanup(curl);
}

// Every getinfo answer is written through a pointer.
CURLcode(curl_easy_getinfo)(CURL* curl, CURLINFO info, ...) {
  if (!library().loaded) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  // What is written depends on `info`, so the caller's variable must have the type that `info`
  // calls for.
  void* out = va_arg(args, void*);
  va_end(args);
  return library().easy_getinfo(curl, info, out);
}

// Without the library every code gets this one sentence, which suits the CURLE_FAILED_INIT the
// other functions then return.
const char* curl_easy_strerror(CURLcode code) {
  return library().loaded ? library().easy_strerror(code) : "the HTTP library (libcurl) could not be opened";
}

CURLcode curl_easy_recv(CURL* curl, void* buffer, size_t length, size_t* n) {
  // When the library is not loaded, *n is left as it was, so it means something only after a call
  // that reached libcurl.
  return library().loaded ? library().easy_recv(curl, buffer, length, n) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_send(CURL* curl, const void* buffer, size_t length, size_t* n) {
  return library().loaded ? library().easy_send(curl, buffer, length, n) : CURLE_FAILED_INIT;
}

void curl_free(void* p) {
  if (library().loaded && p) library().free(p);
}

curl_slist* curl_slist_append(curl_slist* list, const char* data) {
  // Null means nothing was appended; the old list is untouched and still the caller's to free, so
  // its pointer must not be overwritten with the result unchecked.
  return library().loaded ? library().slist_append(list, data) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (library().loaded && list) library().slist_free_all(list);
}

CURLU* curl_url(void) { return library().loaded ? library().url() : nullptr; }

void curl_url_cleanup(CURLU* handle) {
  if (library().loaded && handle) library().url_cleanup(handle);
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  // Without the library *part is not written. After a success the caller owns the string and
  // releases it with curl_free.
  return library().loaded ? library().url_get(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  return library().loaded ? library().url_set(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}
